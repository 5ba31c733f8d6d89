// The telephony service: numbered line devices and their phone devices behind a
// TAPI-2.x-shaped API, with the published constant values, variable-size structures,
// request ids, replies and messages.
//
// Delivery. lineInitializeExW/lineInitialize (and the phone counterparts) register a
// callback. Every message for that application is delivered through the event core on the
// thread that initialised it (the scheduler's owner thread), synchronously, one message at
// a time, in the order things happened. A message is never delivered from inside the
// function call that caused it: an asynchronous request returns its positive request id
// first, and its LINE_REPLY / PHONE_REPLY follows from the message loop. A callback that
// runs the message pump (Scheduler::processPending) may receive the next messages nested,
// as with a hidden window.
//
// Calls made by lineMakeCall, lineSetupTransfer, lineSetupConference and
// lineCompleteTransfer: the new call handle is written to the caller's holder just before
// the successful LINE_REPLY is delivered, and the call's LINE_CALLSTATE messages always
// come after that reply. The holder must stay valid until the reply has arrived (or the
// application has shut down).
//
// Texts. Each line has one string format (LINEDEVCAPS::dwStringFormat): STRINGFORMAT_UNICODE
// lines return UTF-16 texts (NUL-terminated, size in bytes including the NUL),
// STRINGFORMAT_ASCII lines return 8-bit UTF-8 texts. The *W names are the same functions.
// Strings passed in (dial strings, device classes) are UTF-8; phoneSetDisplay takes the
// display text in the line's own string format.
//
// Handles are 32-bit and never 0; a handle is not reused while the process lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rvx::tapi {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using DWORD_PTR = std::uintptr_t;
using HLINEAPP = std::uint32_t;
using HLINE = std::uint32_t;
using HCALL = std::uint32_t;
using HPHONEAPP = std::uint32_t;
using HPHONE = std::uint32_t;
using HINSTANCE = void*;
using HWND = void*;

// (device handle, message, callback instance, param1, param2, param3)
using LINECALLBACK = std::function<void(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                        DWORD_PTR dwParam2, DWORD_PTR dwParam3)>;
using PHONECALLBACK = LINECALLBACK;

constexpr LONG tapiError(std::uint32_t v) { return static_cast<LONG>(v); }

// ---------------------------------------------------------------------------------------
// Versions
constexpr DWORD TAPI_VERSION1_0 = 0x00010003;
constexpr DWORD TAPI_VERSION1_4 = 0x00010004;
constexpr DWORD TAPI_VERSION2_0 = 0x00020000;
constexpr DWORD TAPI_VERSION2_1 = 0x00020001;
constexpr DWORD TAPI_VERSION2_2 = 0x00020002;
// The range this service speaks.
constexpr DWORD TAPI_LOWEST_VERSION = TAPI_VERSION1_0;
constexpr DWORD TAPI_CURRENT_VERSION = TAPI_VERSION2_2;

// ---------------------------------------------------------------------------------------
// Messages
constexpr DWORD LINE_ADDRESSSTATE = 0;
constexpr DWORD LINE_CALLINFO = 1;
constexpr DWORD LINE_CALLSTATE = 2;
constexpr DWORD LINE_CLOSE = 3;
constexpr DWORD LINE_DEVSPECIFIC = 4;
constexpr DWORD LINE_DEVSPECIFICFEATURE = 5;
constexpr DWORD LINE_GATHERDIGITS = 6;
constexpr DWORD LINE_GENERATE = 7;
constexpr DWORD LINE_LINEDEVSTATE = 8;
constexpr DWORD LINE_MONITORDIGITS = 9;
constexpr DWORD LINE_MONITORMEDIA = 10;
constexpr DWORD LINE_MONITORTONE = 11;
constexpr DWORD LINE_REPLY = 12;
constexpr DWORD LINE_REQUEST = 13;
constexpr DWORD PHONE_BUTTON = 14;
constexpr DWORD PHONE_CLOSE = 15;
constexpr DWORD PHONE_DEVSPECIFIC = 16;
constexpr DWORD PHONE_REPLY = 17;
constexpr DWORD PHONE_STATE = 18;
constexpr DWORD LINE_CREATE = 19;
constexpr DWORD PHONE_CREATE = 20;
constexpr DWORD LINE_AGENTSPECIFIC = 21;
constexpr DWORD LINE_AGENTSTATUS = 22;
constexpr DWORD LINE_APPNEWCALL = 23;
constexpr DWORD LINE_PROXYREQUEST = 24;
constexpr DWORD LINE_REMOVE = 25;
constexpr DWORD PHONE_REMOVE = 26;
// Message parameters in brief:
//   LINE_CALLSTATE     hDevice = call, p1 = LINECALLSTATE_*, p2 = state detail (disconnect,
//                      busy, dial-tone or connected mode), p3 = privilege when the
//                      application has just been given the call (LINECALLPRIVILEGE_*), else 0
//   LINE_REPLY         hDevice = 0, p1 = request id, p2 = 0 or LINEERR_*
//   LINE_MONITORDIGITS hDevice = call, p1 = digit in the low byte, p2 = LINEDIGITMODE_*,
//                      p3 = milliseconds on the scheduler clock
//   LINE_MONITORMEDIA  hDevice = call, p1 = LINEMEDIAMODE_*, p3 = milliseconds
//   LINE_MONITORTONE   hDevice = call, p1 = dwAppSpecific of the matching entry, p3 = ms
//   LINE_GENERATE      hDevice = call, p1 = LINEGENERATETERM_*, p3 = ms
//   LINE_CALLINFO      hDevice = call, p1 = LINECALLINFOSTATE_* bits
//   LINE_LINEDEVSTATE  hDevice = line, p1 = LINEDEVSTATE_*, p2 = ring mode for RINGING
//   LINE_CLOSE         hDevice = line
//   PHONE_STATE        hDevice = phone, p1 = PHONESTATE_* bit, p2 = detail (hook-switch
//                      device, lamp id)
//   PHONE_REPLY        hDevice = 0, p1 = request id, p2 = 0 or PHONEERR_*
//   PHONE_CLOSE        hDevice = phone

// ---------------------------------------------------------------------------------------
// Line errors
constexpr LONG LINEERR_ALLOCATED = tapiError(0x80000001);
constexpr LONG LINEERR_BADDEVICEID = tapiError(0x80000002);
constexpr LONG LINEERR_BEARERMODEUNAVAIL = tapiError(0x80000003);
constexpr LONG LINEERR_CALLUNAVAIL = tapiError(0x80000005);
constexpr LONG LINEERR_COMPLETIONOVERRUN = tapiError(0x80000006);
constexpr LONG LINEERR_CONFERENCEFULL = tapiError(0x80000007);
constexpr LONG LINEERR_DIALBILLING = tapiError(0x80000008);
constexpr LONG LINEERR_DIALDIALTONE = tapiError(0x80000009);
constexpr LONG LINEERR_DIALPROMPT = tapiError(0x8000000A);
constexpr LONG LINEERR_DIALQUIET = tapiError(0x8000000B);
constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = tapiError(0x8000000C);
constexpr LONG LINEERR_INCOMPATIBLEEXTVERSION = tapiError(0x8000000D);
constexpr LONG LINEERR_INIFILECORRUPT = tapiError(0x8000000E);
constexpr LONG LINEERR_INUSE = tapiError(0x8000000F);
constexpr LONG LINEERR_INVALADDRESS = tapiError(0x80000010);
constexpr LONG LINEERR_INVALADDRESSID = tapiError(0x80000011);
constexpr LONG LINEERR_INVALADDRESSMODE = tapiError(0x80000012);
constexpr LONG LINEERR_INVALADDRESSSTATE = tapiError(0x80000013);
constexpr LONG LINEERR_INVALAPPHANDLE = tapiError(0x80000014);
constexpr LONG LINEERR_INVALAPPNAME = tapiError(0x80000015);
constexpr LONG LINEERR_INVALBEARERMODE = tapiError(0x80000016);
constexpr LONG LINEERR_INVALCALLCOMPLMODE = tapiError(0x80000017);
constexpr LONG LINEERR_INVALCALLHANDLE = tapiError(0x80000018);
constexpr LONG LINEERR_INVALCALLPARAMS = tapiError(0x80000019);
constexpr LONG LINEERR_INVALCALLPRIVILEGE = tapiError(0x8000001A);
constexpr LONG LINEERR_INVALCALLSELECT = tapiError(0x8000001B);
constexpr LONG LINEERR_INVALCALLSTATE = tapiError(0x8000001C);
constexpr LONG LINEERR_INVALCALLSTATELIST = tapiError(0x8000001D);
constexpr LONG LINEERR_INVALCARD = tapiError(0x8000001E);
constexpr LONG LINEERR_INVALCOMPLETIONID = tapiError(0x8000001F);
constexpr LONG LINEERR_INVALCONFCALLHANDLE = tapiError(0x80000020);
constexpr LONG LINEERR_INVALCONSULTCALLHANDLE = tapiError(0x80000021);
constexpr LONG LINEERR_INVALCOUNTRYCODE = tapiError(0x80000022);
constexpr LONG LINEERR_INVALDEVICECLASS = tapiError(0x80000023);
constexpr LONG LINEERR_INVALDEVICEHANDLE = tapiError(0x80000024);
constexpr LONG LINEERR_INVALDIALPARAMS = tapiError(0x80000025);
constexpr LONG LINEERR_INVALDIGITLIST = tapiError(0x80000026);
constexpr LONG LINEERR_INVALDIGITMODE = tapiError(0x80000027);
constexpr LONG LINEERR_INVALDIGITS = tapiError(0x80000028);
constexpr LONG LINEERR_INVALEXTVERSION = tapiError(0x80000029);
constexpr LONG LINEERR_INVALGROUPID = tapiError(0x8000002A);
constexpr LONG LINEERR_INVALLINEHANDLE = tapiError(0x8000002B);
constexpr LONG LINEERR_INVALLINESTATE = tapiError(0x8000002C);
constexpr LONG LINEERR_INVALLOCATION = tapiError(0x8000002D);
constexpr LONG LINEERR_INVALMEDIALIST = tapiError(0x8000002E);
constexpr LONG LINEERR_INVALMEDIAMODE = tapiError(0x8000002F);
constexpr LONG LINEERR_INVALMESSAGEID = tapiError(0x80000030);
constexpr LONG LINEERR_INVALPARAM = tapiError(0x80000032);
constexpr LONG LINEERR_INVALPARKID = tapiError(0x80000033);
constexpr LONG LINEERR_INVALPARKMODE = tapiError(0x80000034);
constexpr LONG LINEERR_INVALPOINTER = tapiError(0x80000035);
constexpr LONG LINEERR_INVALPRIVSELECT = tapiError(0x80000036);
constexpr LONG LINEERR_INVALRATE = tapiError(0x80000037);
constexpr LONG LINEERR_INVALREQUESTMODE = tapiError(0x80000038);
constexpr LONG LINEERR_INVALTERMINALID = tapiError(0x80000039);
constexpr LONG LINEERR_INVALTERMINALMODE = tapiError(0x8000003A);
constexpr LONG LINEERR_INVALTIMEOUT = tapiError(0x8000003B);
constexpr LONG LINEERR_INVALTONE = tapiError(0x8000003C);
constexpr LONG LINEERR_INVALTONELIST = tapiError(0x8000003D);
constexpr LONG LINEERR_INVALTONEMODE = tapiError(0x8000003E);
constexpr LONG LINEERR_INVALTRANSFERMODE = tapiError(0x8000003F);
constexpr LONG LINEERR_LINEMAPPERFAILED = tapiError(0x80000040);
constexpr LONG LINEERR_NOCONFERENCE = tapiError(0x80000041);
constexpr LONG LINEERR_NODEVICE = tapiError(0x80000042);
constexpr LONG LINEERR_NODRIVER = tapiError(0x80000043);
constexpr LONG LINEERR_NOMEM = tapiError(0x80000044);
constexpr LONG LINEERR_NOREQUEST = tapiError(0x80000045);
constexpr LONG LINEERR_NOTOWNER = tapiError(0x80000046);
constexpr LONG LINEERR_NOTREGISTERED = tapiError(0x80000047);
constexpr LONG LINEERR_OPERATIONFAILED = tapiError(0x80000048);
constexpr LONG LINEERR_OPERATIONUNAVAIL = tapiError(0x80000049);
constexpr LONG LINEERR_RATEUNAVAIL = tapiError(0x8000004A);
constexpr LONG LINEERR_RESOURCEUNAVAIL = tapiError(0x8000004B);
constexpr LONG LINEERR_REQUESTOVERRUN = tapiError(0x8000004C);
constexpr LONG LINEERR_STRUCTURETOOSMALL = tapiError(0x8000004D);
constexpr LONG LINEERR_TARGETNOTFOUND = tapiError(0x8000004E);
constexpr LONG LINEERR_TARGETSELF = tapiError(0x8000004F);
constexpr LONG LINEERR_UNINITIALIZED = tapiError(0x80000050);
constexpr LONG LINEERR_USERUSERINFOTOOBIG = tapiError(0x80000051);
constexpr LONG LINEERR_REINIT = tapiError(0x80000052);
constexpr LONG LINEERR_ADDRESSBLOCKED = tapiError(0x80000053);
constexpr LONG LINEERR_BILLINGREJECTED = tapiError(0x80000054);
constexpr LONG LINEERR_INVALFEATURE = tapiError(0x80000055);
constexpr LONG LINEERR_NOMULTIPLEINSTANCE = tapiError(0x80000056);

// Phone errors
constexpr LONG PHONEERR_ALLOCATED = tapiError(0x90000001);
constexpr LONG PHONEERR_BADDEVICEID = tapiError(0x90000002);
constexpr LONG PHONEERR_INCOMPATIBLEAPIVERSION = tapiError(0x90000003);
constexpr LONG PHONEERR_INCOMPATIBLEEXTVERSION = tapiError(0x90000004);
constexpr LONG PHONEERR_INIFILECORRUPT = tapiError(0x90000005);
constexpr LONG PHONEERR_INUSE = tapiError(0x90000006);
constexpr LONG PHONEERR_INVALAPPHANDLE = tapiError(0x90000007);
constexpr LONG PHONEERR_INVALAPPNAME = tapiError(0x90000008);
constexpr LONG PHONEERR_INVALBUTTONLAMPID = tapiError(0x90000009);
constexpr LONG PHONEERR_INVALBUTTONMODE = tapiError(0x9000000A);
constexpr LONG PHONEERR_INVALBUTTONSTATE = tapiError(0x9000000B);
constexpr LONG PHONEERR_INVALDATAID = tapiError(0x9000000C);
constexpr LONG PHONEERR_INVALDEVICECLASS = tapiError(0x9000000D);
constexpr LONG PHONEERR_INVALEXTVERSION = tapiError(0x9000000E);
constexpr LONG PHONEERR_INVALHOOKSWITCHDEV = tapiError(0x9000000F);
constexpr LONG PHONEERR_INVALHOOKSWITCHMODE = tapiError(0x90000010);
constexpr LONG PHONEERR_INVALLAMPMODE = tapiError(0x90000011);
constexpr LONG PHONEERR_INVALPARAM = tapiError(0x90000012);
constexpr LONG PHONEERR_INVALPHONEHANDLE = tapiError(0x90000013);
constexpr LONG PHONEERR_INVALPHONESTATE = tapiError(0x90000014);
constexpr LONG PHONEERR_INVALPOINTER = tapiError(0x90000015);
constexpr LONG PHONEERR_INVALPRIVILEGE = tapiError(0x90000016);
constexpr LONG PHONEERR_INVALRINGMODE = tapiError(0x90000017);
constexpr LONG PHONEERR_NODEVICE = tapiError(0x90000018);
constexpr LONG PHONEERR_NODRIVER = tapiError(0x90000019);
constexpr LONG PHONEERR_NOMEM = tapiError(0x9000001A);
constexpr LONG PHONEERR_NOTOWNER = tapiError(0x9000001B);
constexpr LONG PHONEERR_OPERATIONFAILED = tapiError(0x9000001C);
constexpr LONG PHONEERR_OPERATIONUNAVAIL = tapiError(0x9000001D);
constexpr LONG PHONEERR_RESOURCEUNAVAIL = tapiError(0x9000001F);
constexpr LONG PHONEERR_REQUESTOVERRUN = tapiError(0x90000020);
constexpr LONG PHONEERR_STRUCTURETOOSMALL = tapiError(0x90000021);
constexpr LONG PHONEERR_UNINITIALIZED = tapiError(0x90000022);
constexpr LONG PHONEERR_REINIT = tapiError(0x90000023);

// ---------------------------------------------------------------------------------------
// Line constants
constexpr DWORD LINEINITIALIZEEXOPTION_USEHIDDENWINDOW = 0x00000001;
constexpr DWORD LINEINITIALIZEEXOPTION_USEEVENT = 0x00000002;
constexpr DWORD LINEINITIALIZEEXOPTION_USECOMPLETIONPORT = 0x00000003;

constexpr DWORD STRINGFORMAT_ASCII = 0x00000001;
constexpr DWORD STRINGFORMAT_DBCS = 0x00000002;
constexpr DWORD STRINGFORMAT_UNICODE = 0x00000003;
constexpr DWORD STRINGFORMAT_BINARY = 0x00000004;

constexpr DWORD LINECALLSTATE_IDLE = 0x00000001;
constexpr DWORD LINECALLSTATE_OFFERING = 0x00000002;
constexpr DWORD LINECALLSTATE_ACCEPTED = 0x00000004;
constexpr DWORD LINECALLSTATE_DIALTONE = 0x00000008;
constexpr DWORD LINECALLSTATE_DIALING = 0x00000010;
constexpr DWORD LINECALLSTATE_RINGBACK = 0x00000020;
constexpr DWORD LINECALLSTATE_BUSY = 0x00000040;
constexpr DWORD LINECALLSTATE_SPECIALINFO = 0x00000080;
constexpr DWORD LINECALLSTATE_CONNECTED = 0x00000100;
constexpr DWORD LINECALLSTATE_PROCEEDING = 0x00000200;
constexpr DWORD LINECALLSTATE_ONHOLD = 0x00000400;
constexpr DWORD LINECALLSTATE_CONFERENCED = 0x00000800;
constexpr DWORD LINECALLSTATE_ONHOLDPENDCONF = 0x00001000;
constexpr DWORD LINECALLSTATE_ONHOLDPENDTRANSFER = 0x00002000;
constexpr DWORD LINECALLSTATE_DISCONNECTED = 0x00004000;
constexpr DWORD LINECALLSTATE_UNKNOWN = 0x00008000;

constexpr DWORD LINEDISCONNECTMODE_NORMAL = 0x00000001;
constexpr DWORD LINEDISCONNECTMODE_UNKNOWN = 0x00000002;
constexpr DWORD LINEDISCONNECTMODE_REJECT = 0x00000004;
constexpr DWORD LINEDISCONNECTMODE_PICKUP = 0x00000008;
constexpr DWORD LINEDISCONNECTMODE_FORWARDED = 0x00000010;
constexpr DWORD LINEDISCONNECTMODE_BUSY = 0x00000020;
constexpr DWORD LINEDISCONNECTMODE_NOANSWER = 0x00000040;
constexpr DWORD LINEDISCONNECTMODE_BADADDRESS = 0x00000080;
constexpr DWORD LINEDISCONNECTMODE_UNREACHABLE = 0x00000100;
constexpr DWORD LINEDISCONNECTMODE_CONGESTION = 0x00000200;
constexpr DWORD LINEDISCONNECTMODE_INCOMPATIBLE = 0x00000400;
constexpr DWORD LINEDISCONNECTMODE_UNAVAIL = 0x00000800;
constexpr DWORD LINEDISCONNECTMODE_NODIALTONE = 0x00001000;
constexpr DWORD LINEDISCONNECTMODE_NUMBERCHANGED = 0x00002000;
constexpr DWORD LINEDISCONNECTMODE_OUTOFORDER = 0x00004000;
constexpr DWORD LINEDISCONNECTMODE_TEMPFAILURE = 0x00008000;
constexpr DWORD LINEDISCONNECTMODE_QOSUNAVAIL = 0x00010000;
constexpr DWORD LINEDISCONNECTMODE_BLOCKED = 0x00020000;
constexpr DWORD LINEDISCONNECTMODE_DONOTDISTURB = 0x00040000;
constexpr DWORD LINEDISCONNECTMODE_CANCELLED = 0x00080000;

constexpr DWORD LINEDIALTONEMODE_NORMAL = 0x00000001;
constexpr DWORD LINEDIALTONEMODE_SPECIAL = 0x00000002;
constexpr DWORD LINEDIALTONEMODE_INTERNAL = 0x00000004;
constexpr DWORD LINEDIALTONEMODE_EXTERNAL = 0x00000008;
constexpr DWORD LINEDIALTONEMODE_UNKNOWN = 0x00000010;
constexpr DWORD LINEDIALTONEMODE_UNAVAIL = 0x00000020;

constexpr DWORD LINEBUSYMODE_STATION = 0x00000001;
constexpr DWORD LINEBUSYMODE_TRUNK = 0x00000002;
constexpr DWORD LINEBUSYMODE_UNKNOWN = 0x00000004;
constexpr DWORD LINEBUSYMODE_UNAVAIL = 0x00000008;

constexpr DWORD LINECONNECTEDMODE_ACTIVE = 0x00000001;
constexpr DWORD LINECONNECTEDMODE_INACTIVE = 0x00000002;
constexpr DWORD LINEOFFERINGMODE_ACTIVE = 0x00000001;
constexpr DWORD LINEOFFERINGMODE_INACTIVE = 0x00000002;

constexpr DWORD LINEMEDIAMODE_UNKNOWN = 0x00000002;
constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 0x00000004;
constexpr DWORD LINEMEDIAMODE_AUTOMATEDVOICE = 0x00000008;
constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x00000010;
constexpr DWORD LINEMEDIAMODE_G3FAX = 0x00000020;
constexpr DWORD LINEMEDIAMODE_TDD = 0x00000040;
constexpr DWORD LINEMEDIAMODE_G4FAX = 0x00000080;
constexpr DWORD LINEMEDIAMODE_DIGITALDATA = 0x00000100;
constexpr DWORD LINEMEDIAMODE_TELETEX = 0x00000200;
constexpr DWORD LINEMEDIAMODE_VIDEOTEX = 0x00000400;
constexpr DWORD LINEMEDIAMODE_TELEX = 0x00000800;
constexpr DWORD LINEMEDIAMODE_MIXED = 0x00001000;
constexpr DWORD LINEMEDIAMODE_ADSI = 0x00002000;
constexpr DWORD LINEMEDIAMODE_VOICEVIEW = 0x00004000;
constexpr DWORD LINEMEDIAMODE_VIDEO = 0x00008000;

constexpr DWORD LINEBEARERMODE_VOICE = 0x00000001;
constexpr DWORD LINEBEARERMODE_SPEECH = 0x00000002;
constexpr DWORD LINEBEARERMODE_MULTIUSE = 0x00000004;
constexpr DWORD LINEBEARERMODE_DATA = 0x00000008;
constexpr DWORD LINEBEARERMODE_ALTSPEECHDATA = 0x00000010;
constexpr DWORD LINEBEARERMODE_NONCALLSIGNALING = 0x00000020;
constexpr DWORD LINEBEARERMODE_PASSTHROUGH = 0x00000040;
constexpr DWORD LINEBEARERMODE_RESTRICTEDDATA = 0x00000080;

constexpr DWORD LINECALLPRIVILEGE_NONE = 0x00000001;
constexpr DWORD LINECALLPRIVILEGE_MONITOR = 0x00000002;
constexpr DWORD LINECALLPRIVILEGE_OWNER = 0x00000004;

constexpr DWORD LINECALLSELECT_LINE = 0x00000001;
constexpr DWORD LINECALLSELECT_ADDRESS = 0x00000002;
constexpr DWORD LINECALLSELECT_CALL = 0x00000004;
constexpr DWORD LINECALLSELECT_DEVICEID = 0x00000008;
constexpr DWORD LINECALLSELECT_CALLID = 0x00000010;

constexpr DWORD LINEDIGITMODE_PULSE = 0x00000001;
constexpr DWORD LINEDIGITMODE_DTMF = 0x00000002;
constexpr DWORD LINEDIGITMODE_DTMFEND = 0x00000004;

constexpr DWORD LINEGENERATETERM_DONE = 0x00000001;
constexpr DWORD LINEGENERATETERM_CANCEL = 0x00000002;

constexpr DWORD LINETONEMODE_CUSTOM = 0x00000001;
constexpr DWORD LINETONEMODE_RINGBACK = 0x00000002;
constexpr DWORD LINETONEMODE_BUSY = 0x00000004;
constexpr DWORD LINETONEMODE_BEEP = 0x00000008;
constexpr DWORD LINETONEMODE_BILLING = 0x00000010;

constexpr DWORD LINEDEVSTATE_OTHER = 0x00000001;
constexpr DWORD LINEDEVSTATE_RINGING = 0x00000002;
constexpr DWORD LINEDEVSTATE_CONNECTED = 0x00000004;
constexpr DWORD LINEDEVSTATE_DISCONNECTED = 0x00000008;
constexpr DWORD LINEDEVSTATE_MSGWAITON = 0x00000010;
constexpr DWORD LINEDEVSTATE_MSGWAITOFF = 0x00000020;
constexpr DWORD LINEDEVSTATE_INSERVICE = 0x00000040;
constexpr DWORD LINEDEVSTATE_OUTOFSERVICE = 0x00000080;
constexpr DWORD LINEDEVSTATE_MAINTENANCE = 0x00000100;
constexpr DWORD LINEDEVSTATE_OPEN = 0x00000200;
constexpr DWORD LINEDEVSTATE_CLOSE = 0x00000400;
constexpr DWORD LINEDEVSTATE_NUMCALLS = 0x00000800;
constexpr DWORD LINEDEVSTATE_NUMCOMPLETIONS = 0x00001000;
constexpr DWORD LINEDEVSTATE_TERMINALS = 0x00002000;
constexpr DWORD LINEDEVSTATE_ROAMMODE = 0x00004000;
constexpr DWORD LINEDEVSTATE_BATTERY = 0x00008000;
constexpr DWORD LINEDEVSTATE_SIGNAL = 0x00010000;
constexpr DWORD LINEDEVSTATE_DEVSPECIFIC = 0x00020000;
constexpr DWORD LINEDEVSTATE_REINIT = 0x00040000;
constexpr DWORD LINEDEVSTATE_LOCK = 0x00080000;
constexpr DWORD LINEDEVSTATE_CAPSCHANGE = 0x00100000;
constexpr DWORD LINEDEVSTATE_CONFIGCHANGE = 0x00200000;
constexpr DWORD LINEDEVSTATE_TRANSLATECHANGE = 0x00400000;
constexpr DWORD LINEDEVSTATE_COMPLCANCEL = 0x00800000;
constexpr DWORD LINEDEVSTATE_REMOVED = 0x01000000;

constexpr DWORD LINEADDRESSSTATE_OTHER = 0x00000001;
constexpr DWORD LINEADDRESSSTATE_DEVSPECIFIC = 0x00000002;
constexpr DWORD LINEADDRESSSTATE_INUSEZERO = 0x00000004;
constexpr DWORD LINEADDRESSSTATE_INUSEONE = 0x00000008;
constexpr DWORD LINEADDRESSSTATE_INUSEMANY = 0x00000010;
constexpr DWORD LINEADDRESSSTATE_NUMCALLS = 0x00000020;
constexpr DWORD LINEADDRESSSTATE_FORWARD = 0x00000040;
constexpr DWORD LINEADDRESSSTATE_TERMINALS = 0x00000080;
constexpr DWORD LINEADDRESSSTATE_CAPSCHANGE = 0x00000100;

constexpr DWORD LINECALLINFOSTATE_OTHER = 0x00000001;
constexpr DWORD LINECALLINFOSTATE_DEVSPECIFIC = 0x00000002;
constexpr DWORD LINECALLINFOSTATE_BEARERMODE = 0x00000004;
constexpr DWORD LINECALLINFOSTATE_RATE = 0x00000008;
constexpr DWORD LINECALLINFOSTATE_MEDIAMODE = 0x00000010;
constexpr DWORD LINECALLINFOSTATE_APPSPECIFIC = 0x00000020;
constexpr DWORD LINECALLINFOSTATE_CALLID = 0x00000040;
constexpr DWORD LINECALLINFOSTATE_RELATEDCALLID = 0x00000080;
constexpr DWORD LINECALLINFOSTATE_ORIGIN = 0x00000100;
constexpr DWORD LINECALLINFOSTATE_REASON = 0x00000200;
constexpr DWORD LINECALLINFOSTATE_COMPLETIONID = 0x00000400;
constexpr DWORD LINECALLINFOSTATE_NUMOWNERINCR = 0x00000800;
constexpr DWORD LINECALLINFOSTATE_NUMOWNERDECR = 0x00001000;
constexpr DWORD LINECALLINFOSTATE_NUMMONITORS = 0x00002000;
constexpr DWORD LINECALLINFOSTATE_TRUNK = 0x00004000;
constexpr DWORD LINECALLINFOSTATE_CALLERID = 0x00008000;
constexpr DWORD LINECALLINFOSTATE_CALLEDID = 0x00010000;
constexpr DWORD LINECALLINFOSTATE_CONNECTEDID = 0x00020000;
constexpr DWORD LINECALLINFOSTATE_REDIRECTIONID = 0x00040000;
constexpr DWORD LINECALLINFOSTATE_REDIRECTINGID = 0x00080000;
constexpr DWORD LINECALLINFOSTATE_DISPLAY = 0x00100000;
constexpr DWORD LINECALLINFOSTATE_USERUSERINFO = 0x00200000;
constexpr DWORD LINECALLINFOSTATE_HIGHLEVELCOMP = 0x00400000;
constexpr DWORD LINECALLINFOSTATE_LOWLEVELCOMP = 0x00800000;
constexpr DWORD LINECALLINFOSTATE_CHARGINGINFO = 0x01000000;
constexpr DWORD LINECALLINFOSTATE_TERMINAL = 0x02000000;
constexpr DWORD LINECALLINFOSTATE_DIALPARAMS = 0x04000000;
constexpr DWORD LINECALLINFOSTATE_MONITORMODES = 0x08000000;

constexpr DWORD LINECALLPARTYID_BLOCKED = 0x00000001;
constexpr DWORD LINECALLPARTYID_OUTOFAREA = 0x00000002;
constexpr DWORD LINECALLPARTYID_NAME = 0x00000004;
constexpr DWORD LINECALLPARTYID_ADDRESS = 0x00000008;
constexpr DWORD LINECALLPARTYID_PARTIAL = 0x00000010;
constexpr DWORD LINECALLPARTYID_UNKNOWN = 0x00000020;
constexpr DWORD LINECALLPARTYID_UNAVAIL = 0x00000040;

constexpr DWORD LINECALLORIGIN_OUTBOUND = 0x00000001;
constexpr DWORD LINECALLORIGIN_INTERNAL = 0x00000002;
constexpr DWORD LINECALLORIGIN_EXTERNAL = 0x00000004;
constexpr DWORD LINECALLORIGIN_UNKNOWN = 0x00000010;
constexpr DWORD LINECALLORIGIN_UNAVAIL = 0x00000020;
constexpr DWORD LINECALLORIGIN_CONFERENCE = 0x00000040;
constexpr DWORD LINECALLORIGIN_INBOUND = 0x00000080;

constexpr DWORD LINECALLREASON_DIRECT = 0x00000001;
constexpr DWORD LINECALLREASON_FWDBUSY = 0x00000002;
constexpr DWORD LINECALLREASON_FWDNOANSWER = 0x00000004;
constexpr DWORD LINECALLREASON_FWDUNCOND = 0x00000008;
constexpr DWORD LINECALLREASON_PICKUP = 0x00000010;
constexpr DWORD LINECALLREASON_UNPARK = 0x00000020;
constexpr DWORD LINECALLREASON_REDIRECT = 0x00000040;
constexpr DWORD LINECALLREASON_CALLCOMPLETION = 0x00000080;
constexpr DWORD LINECALLREASON_TRANSFER = 0x00000100;
constexpr DWORD LINECALLREASON_REMINDER = 0x00000200;
constexpr DWORD LINECALLREASON_UNKNOWN = 0x00000400;
constexpr DWORD LINECALLREASON_UNAVAIL = 0x00000800;

constexpr DWORD LINECALLPARAMFLAGS_SECURE = 0x00000001;
constexpr DWORD LINECALLPARAMFLAGS_IDLE = 0x00000002;
constexpr DWORD LINECALLPARAMFLAGS_BLOCKID = 0x00000004;
constexpr DWORD LINECALLPARAMFLAGS_ORIGOFFHOOK = 0x00000008;
constexpr DWORD LINECALLPARAMFLAGS_DESTOFFHOOK = 0x00000010;

constexpr DWORD LINEADDRESSMODE_ADDRESSID = 0x00000001;
constexpr DWORD LINEADDRESSMODE_DIALABLEADDR = 0x00000002;

constexpr DWORD LINEADDRESSSHARING_PRIVATE = 0x00000001;
constexpr DWORD LINEADDRESSSHARING_BRIDGEDEXCL = 0x00000002;
constexpr DWORD LINEADDRESSSHARING_BRIDGEDNEW = 0x00000004;
constexpr DWORD LINEADDRESSSHARING_BRIDGEDSHARED = 0x00000008;
constexpr DWORD LINEADDRESSSHARING_MONITORED = 0x00000010;

constexpr DWORD LINETRANSFERMODE_TRANSFER = 0x00000001;
constexpr DWORD LINETRANSFERMODE_CONFERENCE = 0x00000002;

constexpr DWORD LINEANSWERMODE_NONE = 0x00000001;
constexpr DWORD LINEANSWERMODE_DROP = 0x00000002;
constexpr DWORD LINEANSWERMODE_HOLD = 0x00000004;

constexpr DWORD LINEDEVCAPFLAGS_CROSSADDRCONF = 0x00000001;
constexpr DWORD LINEDEVCAPFLAGS_HIGHLEVCOMP = 0x00000002;
constexpr DWORD LINEDEVCAPFLAGS_LOWLEVCOMP = 0x00000004;
constexpr DWORD LINEDEVCAPFLAGS_MEDIACONTROL = 0x00000008;
constexpr DWORD LINEDEVCAPFLAGS_MULTIPLEADDR = 0x00000010;
constexpr DWORD LINEDEVCAPFLAGS_CLOSEDROP = 0x00000020;
constexpr DWORD LINEDEVCAPFLAGS_DIALBILLING = 0x00000040;
constexpr DWORD LINEDEVCAPFLAGS_DIALQUIET = 0x00000080;
constexpr DWORD LINEDEVCAPFLAGS_DIALDIALTONE = 0x00000100;

constexpr DWORD LINECALLFEATURE_ANSWER = 0x00000004;
constexpr DWORD LINECALLFEATURE_BLINDTRANSFER = 0x00000008;
constexpr DWORD LINECALLFEATURE_COMPLETETRANSF = 0x00000040;
constexpr DWORD LINECALLFEATURE_DIAL = 0x00000080;
constexpr DWORD LINECALLFEATURE_DROP = 0x00000100;
constexpr DWORD LINECALLFEATURE_GENERATEDIGITS = 0x00000400;
constexpr DWORD LINECALLFEATURE_HOLD = 0x00001000;
constexpr DWORD LINECALLFEATURE_MONITORDIGITS = 0x00002000;
constexpr DWORD LINECALLFEATURE_MONITORMEDIA = 0x00004000;
constexpr DWORD LINECALLFEATURE_MONITORTONES = 0x00008000;
constexpr DWORD LINECALLFEATURE_SETCALLPARAMS = 0x00040000;
constexpr DWORD LINECALLFEATURE_SETUPCONF = 0x00100000;
constexpr DWORD LINECALLFEATURE_SETUPTRANSFER = 0x00200000;
constexpr DWORD LINECALLFEATURE_UNHOLD = 0x01000000;

constexpr DWORD LINEFEATURE_MAKECALL = 0x00000008;

// ---------------------------------------------------------------------------------------
// Phone constants
constexpr DWORD PHONEINITIALIZEEXOPTION_USEHIDDENWINDOW = 0x00000001;
constexpr DWORD PHONEINITIALIZEEXOPTION_USEEVENT = 0x00000002;
constexpr DWORD PHONEINITIALIZEEXOPTION_USECOMPLETIONPORT = 0x00000003;

constexpr DWORD PHONEPRIVILEGE_MONITOR = 0x00000001;
constexpr DWORD PHONEPRIVILEGE_OWNER = 0x00000002;

constexpr DWORD PHONEHOOKSWITCHDEV_HANDSET = 0x00000001;
constexpr DWORD PHONEHOOKSWITCHDEV_SPEAKER = 0x00000002;
constexpr DWORD PHONEHOOKSWITCHDEV_HEADSET = 0x00000004;

constexpr DWORD PHONEHOOKSWITCHMODE_ONHOOK = 0x00000001;
constexpr DWORD PHONEHOOKSWITCHMODE_MIC = 0x00000002;
constexpr DWORD PHONEHOOKSWITCHMODE_SPEAKER = 0x00000004;
constexpr DWORD PHONEHOOKSWITCHMODE_MICSPEAKER = 0x00000008;
constexpr DWORD PHONEHOOKSWITCHMODE_UNKNOWN = 0x00000010;

constexpr DWORD PHONESTATE_OTHER = 0x00000001;
constexpr DWORD PHONESTATE_CONNECTED = 0x00000002;
constexpr DWORD PHONESTATE_DISCONNECTED = 0x00000004;
constexpr DWORD PHONESTATE_OWNER = 0x00000008;
constexpr DWORD PHONESTATE_MONITORS = 0x00000010;
constexpr DWORD PHONESTATE_DISPLAY = 0x00000020;
constexpr DWORD PHONESTATE_LAMP = 0x00000040;
constexpr DWORD PHONESTATE_RINGMODE = 0x00000080;
constexpr DWORD PHONESTATE_RINGVOLUME = 0x00000100;
constexpr DWORD PHONESTATE_HANDSETHOOKSWITCH = 0x00000200;
constexpr DWORD PHONESTATE_HANDSETVOLUME = 0x00000400;
constexpr DWORD PHONESTATE_HANDSETGAIN = 0x00000800;
constexpr DWORD PHONESTATE_SPEAKERHOOKSWITCH = 0x00001000;
constexpr DWORD PHONESTATE_SPEAKERVOLUME = 0x00002000;
constexpr DWORD PHONESTATE_SPEAKERGAIN = 0x00004000;
constexpr DWORD PHONESTATE_HEADSETHOOKSWITCH = 0x00008000;
constexpr DWORD PHONESTATE_HEADSETVOLUME = 0x00010000;
constexpr DWORD PHONESTATE_HEADSETGAIN = 0x00020000;
constexpr DWORD PHONESTATE_SUSPEND = 0x00040000;
constexpr DWORD PHONESTATE_RESUME = 0x00080000;
constexpr DWORD PHONESTATE_DEVSPECIFIC = 0x00100000;
constexpr DWORD PHONESTATE_REINIT = 0x00200000;
constexpr DWORD PHONESTATE_CAPSCHANGE = 0x00400000;
constexpr DWORD PHONESTATE_REMOVED = 0x00800000;

constexpr DWORD PHONELAMPMODE_DUMMY = 0x00000001;
constexpr DWORD PHONELAMPMODE_OFF = 0x00000002;
constexpr DWORD PHONELAMPMODE_STEADY = 0x00000004;
constexpr DWORD PHONELAMPMODE_WINK = 0x00000008;
constexpr DWORD PHONELAMPMODE_FLASH = 0x00000010;
constexpr DWORD PHONELAMPMODE_FLUTTER = 0x00000020;
constexpr DWORD PHONELAMPMODE_BROKENFLUTTER = 0x00000040;
constexpr DWORD PHONELAMPMODE_UNKNOWN = 0x00000080;

constexpr DWORD PHONESTATUSFLAGS_CONNECTED = 0x00000001;
constexpr DWORD PHONESTATUSFLAGS_SUSPENDED = 0x00000002;

// ---------------------------------------------------------------------------------------
// Structures. Variable-size ones begin with dwTotalSize (set by the caller: the size of the
// whole buffer), dwNeededSize and dwUsedSize (set by the service). Variable parts lie in
// the same buffer after the fixed part and are located by Size/Offset pairs counted from
// the start of the structure.
//
// Size rule, for every query that fills one of them:
//   dwTotalSize below the fixed size  -> LINEERR_STRUCTURETOOSMALL (PHONEERR_ for phone
//                                        structures); nothing is written but dwNeededSize
//                                        when at least 12 bytes are there;
//   fixed part fits, variable part not -> success; the fixed part is filled, dwNeededSize
//                                        tells the whole size, dwUsedSize = the fixed size,
//                                        and every Size/Offset pair is 0;
//   everything fits                    -> success; dwUsedSize = dwNeededSize.

struct LINEDIALPARAMS {
    DWORD dwDialPause = 0;
    DWORD dwDialSpeed = 0;
    DWORD dwDigitDuration = 0;
    DWORD dwWaitForDialtone = 0;
};

struct LINEEXTENSIONID {
    DWORD dwExtensionID0 = 0;
    DWORD dwExtensionID1 = 0;
    DWORD dwExtensionID2 = 0;
    DWORD dwExtensionID3 = 0;
};
using PHONEEXTENSIONID = LINEEXTENSIONID;

struct LINEINITIALIZEEXPARAMS {
    DWORD dwTotalSize = 0;
    DWORD dwNeededSize = 0;
    DWORD dwUsedSize = 0;
    DWORD dwOptions = 0;
    DWORD hEvent = 0;  // event / completion port options are not offered
    DWORD dwCompletionKey = 0;
};
using PHONEINITIALIZEEXPARAMS = LINEINITIALIZEEXPARAMS;

struct LINEMONITORTONE {
    DWORD dwAppSpecific = 0;
    DWORD dwDuration = 0;
    DWORD dwFrequency1 = 0;
    DWORD dwFrequency2 = 0;
    DWORD dwFrequency3 = 0;
};

struct VARSTRING {
    DWORD dwTotalSize = 0;
    DWORD dwNeededSize = 0;
    DWORD dwUsedSize = 0;
    DWORD dwStringFormat = 0;
    DWORD dwStringSize = 0;
    DWORD dwStringOffset = 0;
};

struct LINECALLPARAMS {
    DWORD dwTotalSize = 0;
    DWORD dwBearerMode = 0;
    DWORD dwMinRate = 0;
    DWORD dwMaxRate = 0;
    DWORD dwMediaMode = 0;
    DWORD dwCallParamFlags = 0;
    DWORD dwAddressMode = 0;
    DWORD dwAddressID = 0;
    LINEDIALPARAMS DialParams;
    DWORD dwOrigAddressSize = 0;
    DWORD dwOrigAddressOffset = 0;
    DWORD dwDisplayableAddressSize = 0;
    DWORD dwDisplayableAddressOffset = 0;
    DWORD dwCalledPartySize = 0;
    DWORD dwCalledPartyOffset = 0;
    DWORD dwCommentSize = 0;
    DWORD dwCommentOffset = 0;
    DWORD dwUserUserInfoSize = 0;
    DWORD dwUserUserInfoOffset = 0;
    DWORD dwHighLevelCompSize = 0;
    DWORD dwHighLevelCompOffset = 0;
    DWORD dwLowLevelCompSize = 0;
    DWORD dwLowLevelCompOffset = 0;
    DWORD dwDevSpecificSize = 0;
    DWORD dwDevSpecificOffset = 0;
    DWORD dwPredictiveAutoTransferStates = 0;
    DWORD dwTargetAddressSize = 0;
    DWORD dwTargetAddressOffset = 0;
    DWORD dwSendingFlowspecSize = 0;
    DWORD dwSendingFlowspecOffset = 0;
    DWORD dwReceivingFlowspecSize = 0;
    DWORD dwReceivingFlowspecOffset = 0;
    DWORD dwDeviceClassSize = 0;
    DWORD dwDeviceClassOffset = 0;
    DWORD dwDeviceConfigSize = 0;
    DWORD dwDeviceConfigOffset = 0;
    DWORD dwCallDataSize = 0;
    DWORD dwCallDataOffset = 0;
    DWORD dwNoAnswerTimeout = 0;  // seconds; 0 = the line's own
    DWORD dwCallingPartyIDSize = 0;
    DWORD dwCallingPartyIDOffset = 0;
};

struct LINEDEVCAPS {
    DWORD dwTotalSize = 0;
    DWORD dwNeededSize = 0;
    DWORD dwUsedSize = 0;
    DWORD dwProviderInfoSize = 0;
    DWORD dwProviderInfoOffset = 0;
    DWORD dwSwitchInfoSize = 0;
    DWORD dwSwitchInfoOffset = 0;
    DWORD dwPermanentLineID = 0;
    DWORD dwLineNameSize = 0;
    DWORD dwLineNameOffset = 0;
    DWORD dwStringFormat = 0;
    DWORD dwAddressModes = 0;
    DWORD dwNumAddresses = 0;
    DWORD dwBearerModes = 0;
    DWORD dwMaxRate = 0;
    DWORD dwMediaModes = 0;
    DWORD dwGenerateToneModes = 0;
    DWORD dwGenerateToneMaxNumFreq = 0;
    DWORD dwGenerateDigitModes = 0;
    DWORD dwMonitorToneMaxNumFreq = 0;
    DWORD dwMonitorToneMaxNumEntries = 0;
    DWORD dwMonitorDigitModes = 0;
    DWORD dwGatherDigitsMinTimeout = 0;
    DWORD dwGatherDigitsMaxTimeout = 0;
    DWORD dwMedCtlDigitMaxListSize = 0;
    DWORD dwMedCtlMediaMaxListSize = 0;
    DWORD dwMedCtlToneMaxListSize = 0;
    DWORD dwMedCtlCallStateMaxListSize = 0;
    DWORD dwDevCapFlags = 0;
    DWORD dwMaxNumActiveCalls = 0;
    DWORD dwAnswerMode = 0;
    DWORD dwRingModes = 0;
    DWORD dwLineStates = 0;
    DWORD dwUUIAcceptSize = 0;
    DWORD dwUUIAnswerSize = 0;
    DWORD dwUUIMakeCallSize = 0;
    DWORD dwUUIDropSize = 0;
    DWORD dwUUISendUserUserInfoSize = 0;
    DWORD dwUUICallInfoSize = 0;
    LINEDIALPARAMS MinDialParams;
    LINEDIALPARAMS MaxDialParams;
    LINEDIALPARAMS DefaultDialParams;
    DWORD dwNumTerminals = 0;
    DWORD dwTerminalCapsSize = 0;
    DWORD dwTerminalCapsOffset = 0;
    DWORD dwTerminalTextEntrySize = 0;
    DWORD dwTerminalTextSize = 0;
    DWORD dwTerminalTextOffset = 0;
    DWORD dwDevSpecificSize = 0;
    DWORD dwDevSpecificOffset = 0;
    DWORD dwLineFeatures = 0;
    DWORD dwSettableDevStatus = 0;
    DWORD dwDeviceClassesSize = 0;  // NUL-separated list of the line's device classes
    DWORD dwDeviceClassesOffset = 0;
    std::uint8_t PermanentLineGuid[16] = {};
};

struct LINEADDRESSCAPS {
    DWORD dwTotalSize = 0;
    DWORD dwNeededSize = 0;
    DWORD dwUsedSize = 0;
    DWORD dwLineDeviceID = 0;
    DWORD dwAddressSize = 0;
    DWORD dwAddressOffset = 0;
    DWORD dwDevSpecificSize = 0;
    DWORD dwDevSpecificOffset = 0;
    DWORD dwAddressSharing = 0;
    DWORD dwAddressStates = 0;
    DWORD dwCallInfoStates = 0;
    DWORD dwCallerIDFlags = 0;
    DWORD dwCalledIDFlags = 0;
    DWORD dwConnectedIDFlags = 0;
    DWORD dwRedirectionIDFlags = 0;
    DWORD dwRedirectingIDFlags = 0;
    DWORD dwCallStates = 0;
    DWORD dwDialToneModes = 0;
    DWORD dwBusyModes = 0;
    DWORD dwSpecialInfo = 0;
    DWORD dwDisconnectModes = 0;
    DWORD dwMaxNumActiveCalls = 0;
    DWORD dwMaxNumOnHoldCalls = 0;
    DWORD dwMaxNumOnHoldPendingCalls = 0;
    DWORD dwMaxNumConference = 0;
    DWORD dwMaxNumTransConf = 0;
    DWORD dwAddrCapFlags = 0;
    DWORD dwCallFeatures = 0;
    DWORD dwRemoveFromConfCaps = 0;
    DWORD dwRemoveFromConfState = 0;
    DWORD dwTransferModes = 0;
    DWORD dwParkModes = 0;
    DWORD dwForwardModes = 0;
    DWORD dwMaxForwardEntries = 0;
    DWORD dwMaxSpecificEntries = 0;
    DWORD dwMinFwdNumRings = 0;
    DWORD dwMaxFwdNumRings = 0;
    DWORD dwMaxCallCompletions = 0;
    DWORD dwCallCompletionConds = 0;
    DWORD dwCallCompletionModes = 0;
    DWORD dwNumCompletionMessages = 0;
    DWORD dwCompletionMsgTextEntrySize = 0;
    DWORD dwCompletionMsgTextSize = 0;
    DWORD dwCompletionMsgTextOffset = 0;
    DWORD dwAddressFeatures = 0;
    DWORD dwPredictiveAutoTransferStates = 0;
    DWORD dwNumCallTreatments = 0;
    DWORD dwCallTreatmentListSize = 0;
    DWORD dwCallTreatmentListOffset = 0;
    DWORD dwDeviceClassesSize = 0;
    DWORD dwDeviceClassesOffset = 0;
    DWORD dwMaxCallDataSize = 0;
    DWORD dwCallFeatures2 = 0;
    DWORD dwMaxNoAnswerTimeout = 0;
    DWORD dwConnectedModes = 0;
    DWORD dwOfferingModes = 0;
    DWORD dwAvailableMediaModes = 0;
};

struct LINECALLINFO {
    DWORD dwTotalSize = 0;
    DWORD dwNeededSize = 0;
    DWORD dwUsedSize = 0;
    HLINE hLine = 0;
    DWORD dwLineDeviceID = 0;
    DWORD dwAddressID = 0;
    DWORD dwBearerMode = 0;
    DWORD dwRate = 0;
    DWORD dwMediaMode = 0;
    DWORD dwAppSpecific = 0;
    DWORD dwCallID = 0;
    DWORD dwRelatedCallID = 0;
    DWORD dwCallParamFlags = 0;
    DWORD dwCallStates = 0;
    DWORD dwMonitorDigitModes = 0;
    DWORD dwMonitorMediaModes = 0;
    LINEDIALPARAMS DialParams;
    DWORD dwOrigin = 0;
    DWORD dwReason = 0;
    DWORD dwCompletionID = 0;
    DWORD dwNumOwners = 0;
    DWORD dwNumMonitors = 0;
    DWORD dwCountryCode = 0;
    DWORD dwTrunk = 0;
    DWORD dwCallerIDFlags = 0;
    DWORD dwCallerIDSize = 0;
    DWORD dwCallerIDOffset = 0;
    DWORD dwCallerIDNameSize = 0;
    DWORD dwCallerIDNameOffset = 0;
    DWORD dwCalledIDFlags = 0;
    DWORD dwCalledIDSize = 0;
    DWORD dwCalledIDOffset = 0;
    DWORD dwCalledIDNameSize = 0;
    DWORD dwCalledIDNameOffset = 0;
    DWORD dwConnectedIDFlags = 0;
    DWORD dwConnectedIDSize = 0;
    DWORD dwConnectedIDOffset = 0;
    DWORD dwConnectedIDNameSize = 0;
    DWORD dwConnectedIDNameOffset = 0;
    DWORD dwRedirectionIDFlags = 0;
    DWORD dwRedirectionIDSize = 0;
    DWORD dwRedirectionIDOffset = 0;
    DWORD dwRedirectionIDNameSize = 0;
    DWORD dwRedirectionIDNameOffset = 0;
    DWORD dwRedirectingIDFlags = 0;
    DWORD dwRedirectingIDSize = 0;
    DWORD dwRedirectingIDOffset = 0;
    DWORD dwRedirectingIDNameSize = 0;
    DWORD dwRedirectingIDNameOffset = 0;
    DWORD dwAppNameSize = 0;
    DWORD dwAppNameOffset = 0;
    DWORD dwDisplayableAddressSize = 0;
    DWORD dwDisplayableAddressOffset = 0;
    DWORD dwCalledPartySize = 0;
    DWORD dwCalledPartyOffset = 0;
    DWORD dwCommentSize = 0;
    DWORD dwCommentOffset = 0;
    DWORD dwDisplaySize = 0;
    DWORD dwDisplayOffset = 0;
    DWORD dwUserUserInfoSize = 0;
    DWORD dwUserUserInfoOffset = 0;
    DWORD dwHighLevelCompSize = 0;
    DWORD dwHighLevelCompOffset = 0;
    DWORD dwLowLevelCompSize = 0;
    DWORD dwLowLevelCompOffset = 0;
    DWORD dwChargingInfoSize = 0;
    DWORD dwChargingInfoOffset = 0;
    DWORD dwTerminalModesSize = 0;
    DWORD dwTerminalModesOffset = 0;
    DWORD dwDevSpecificSize = 0;
    DWORD dwDevSpecificOffset = 0;
    DWORD dwCallTreatment = 0;
    DWORD dwCallDataSize = 0;
    DWORD dwCallDataOffset = 0;
    DWORD dwSendingFlowspecSize = 0;
    DWORD dwSendingFlowspecOffset = 0;
    DWORD dwReceivingFlowspecSize = 0;
    DWORD dwReceivingFlowspecOffset = 0;
};

struct PHONECAPS {
    DWORD dwTotalSize = 0;
    DWORD dwNeededSize = 0;
    DWORD dwUsedSize = 0;
    DWORD dwProviderInfoSize = 0;
    DWORD dwProviderInfoOffset = 0;
    DWORD dwPhoneInfoSize = 0;
    DWORD dwPhoneInfoOffset = 0;
    DWORD dwPermanentPhoneID = 0;
    DWORD dwPhoneNameSize = 0;
    DWORD dwPhoneNameOffset = 0;
    DWORD dwStringFormat = 0;
    DWORD dwPhoneStates = 0;
    DWORD dwHookSwitchDevs = 0;
    DWORD dwHandsetHookSwitchModes = 0;
    DWORD dwSpeakerHookSwitchModes = 0;
    DWORD dwHeadsetHookSwitchModes = 0;
    DWORD dwVolumeFlags = 0;  // PHONEHOOKSWITCHDEV_* bits whose volume can be set
    DWORD dwGainFlags = 0;    // PHONEHOOKSWITCHDEV_* bits whose gain can be set
    DWORD dwDisplayNumRows = 0;
    DWORD dwDisplayNumColumns = 0;
    DWORD dwNumRingModes = 0;
    DWORD dwNumButtonLamps = 0;
    DWORD dwButtonModesSize = 0;
    DWORD dwButtonModesOffset = 0;
    DWORD dwButtonFunctionsSize = 0;
    DWORD dwButtonFunctionsOffset = 0;
    DWORD dwLampModesSize = 0;
    DWORD dwLampModesOffset = 0;
    DWORD dwNumSetData = 0;
    DWORD dwSetDataSize = 0;
    DWORD dwSetDataOffset = 0;
    DWORD dwNumGetData = 0;
    DWORD dwGetDataSize = 0;
    DWORD dwGetDataOffset = 0;
    DWORD dwDevSpecificSize = 0;
    DWORD dwDevSpecificOffset = 0;
    DWORD dwDeviceClassesSize = 0;
    DWORD dwDeviceClassesOffset = 0;
    DWORD dwPhoneFeatures = 0;
    DWORD dwSettableHandsetHookSwitchModes = 0;
    DWORD dwSettableSpeakerHookSwitchModes = 0;
    DWORD dwSettableHeadsetHookSwitchModes = 0;
    DWORD dwMonitoredHandsetHookSwitchModes = 0;
    DWORD dwMonitoredSpeakerHookSwitchModes = 0;
    DWORD dwMonitoredHeadsetHookSwitchModes = 0;
};

struct PHONESTATUS {
    DWORD dwTotalSize = 0;
    DWORD dwNeededSize = 0;
    DWORD dwUsedSize = 0;
    DWORD dwStatusFlags = 0;
    DWORD dwNumOwners = 0;
    DWORD dwNumMonitors = 0;
    DWORD dwRingMode = 0;
    DWORD dwRingVolume = 0;
    DWORD dwHandsetHookSwitchMode = 0;
    DWORD dwHandsetVolume = 0;
    DWORD dwHandsetGain = 0;
    DWORD dwSpeakerHookSwitchMode = 0;
    DWORD dwSpeakerVolume = 0;
    DWORD dwSpeakerGain = 0;
    DWORD dwHeadsetHookSwitchMode = 0;
    DWORD dwHeadsetVolume = 0;
    DWORD dwHeadsetGain = 0;
    DWORD dwDisplaySize = 0;
    DWORD dwDisplayOffset = 0;
    DWORD dwLampModesSize = 0;
    DWORD dwLampModesOffset = 0;
    DWORD dwOwnerNameSize = 0;
    DWORD dwOwnerNameOffset = 0;
    DWORD dwDevSpecificSize = 0;
    DWORD dwDevSpecificOffset = 0;
    DWORD dwPhoneFeatures = 0;
};

static_assert(sizeof(LINEINITIALIZEEXPARAMS) == 24);
static_assert(sizeof(VARSTRING) == 24);
static_assert(sizeof(LINECALLPARAMS) == 176);
static_assert(sizeof(LINEDEVCAPS) == 268);
static_assert(sizeof(LINEADDRESSCAPS) == 228);
static_assert(sizeof(LINECALLINFO) == 324);
static_assert(sizeof(PHONECAPS) == 180);
static_assert(sizeof(PHONESTATUS) == 104);

// ---------------------------------------------------------------------------------------
// Line functions. Results: 0 (or a positive request id for asynchronous functions) on
// success, a LINEERR_* value (negative) on failure. Asynchronous functions are marked
// [async]: a request id > 0 returned now, the outcome later as LINE_REPLY.

// Only the hidden-window option is offered (USEEVENT / USECOMPLETIONPORT ->
// LINEERR_INVALPARAM). *lpdwAPIVersion in: highest version the application speaks; out:
// the service's version.
LONG lineInitializeExW(HLINEAPP* lphLineApp, HINSTANCE hInstance, LINECALLBACK lpfnCallback,
                       const char16_t* lpszFriendlyAppName, DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion,
                       LINEINITIALIZEEXPARAMS* lpLineInitializeExParams);
LONG lineInitialize(HLINEAPP* lphLineApp, HINSTANCE hInstance, LINECALLBACK lpfnCallback, const char* lpszAppName,
                    DWORD* lpdwNumDevs);
// Closes the application's lines (their calls are dropped) and forgets its handles;
// messages still queued for it are discarded.
LONG lineShutdown(HLINEAPP hLineApp);

LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion, DWORD dwAPIHighVersion,
                             DWORD* lpdwAPIVersion, LINEEXTENSIONID* lpExtensionID);
LONG lineGetDevCaps(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                    LINEDEVCAPS* lpLineDevCaps);
LONG lineGetAddressCaps(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAddressID, DWORD dwAPIVersion,
                        DWORD dwExtVersion, LINEADDRESSCAPS* lpAddressCaps);
// Device classes: "wave/out", "wave/in" (DWORD wave device number), "tapi/line" (DWORD
// line device id), "tapi/phone" (DWORD phone device id). A class the line or call does
// not have -> LINEERR_INVALDEVICECLASS. hLine may be 0 with LINECALLSELECT_CALL.
LONG lineGetID(HLINE hLine, DWORD dwAddressID, HCALL hCall, DWORD dwSelect, VARSTRING* lpDeviceID,
               const char* lpszDeviceClass);
// dwCallbackInstance is passed back with every message of the line and its calls.
LONG lineOpen(HLINEAPP hLineApp, DWORD dwDeviceID, HLINE* lphLine, DWORD dwAPIVersion, DWORD dwExtVersion,
              DWORD_PTR dwCallbackInstance, DWORD dwPrivileges, DWORD dwMediaModes,
              const LINECALLPARAMS* lpCallParams);
// Closing a line drops the calls it alone owns and takes back the call handles it had;
// messages already queued for them are still delivered.
LONG lineClose(HLINE hLine);
LONG lineSetStatusMessages(HLINE hLine, DWORD dwLineStates, DWORD dwAddressStates);

LONG lineMakeCall(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, DWORD dwCountryCode,
                  const LINECALLPARAMS* lpCallParams);  // [async]
LONG lineDial(HCALL hCall, const char* lpszDestAddress, DWORD dwCountryCode);  // [async]
LONG lineAnswer(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);        // [async]
LONG lineDrop(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);          // [async]
// The last owner may deallocate a call only when it is idle (else LINEERR_INVALCALLSTATE).
LONG lineDeallocateCall(HCALL hCall);
LONG lineHold(HCALL hCall);    // [async]
LONG lineUnhold(HCALL hCall);  // [async]
LONG lineBlindTransfer(HCALL hCall, const char* lpszDestAddress, DWORD dwCountryCode);  // [async]
LONG lineSetupTransfer(HCALL hCall, HCALL* lphConsultCall, const LINECALLPARAMS* lpCallParams);  // [async]
LONG lineSetupConference(HCALL hCall, HLINE hLine, HCALL* lphConfCall, HCALL* lphConsultCall, DWORD dwNumParties,
                         const LINECALLPARAMS* lpCallParams);  // [async]
LONG lineCompleteTransfer(HCALL hCall, HCALL hConsultCall, HCALL* lphConfCall, DWORD dwTransferMode);  // [async]
LONG lineAddToConference(HCALL hConfCall, HCALL hConsultCall);                                        // [async]
LONG lineSetCallParams(HCALL hCall, DWORD dwBearerMode, DWORD dwMinRate, DWORD dwMaxRate,
                       const LINEDIALPARAMS* lpDialParams);  // [async]

// Synchronous; LINE_GENERATE (LINEGENERATETERM_DONE) when the digits have been sent.
// dwDuration 0 = the line's default digit length.
LONG lineGenerateDigits(HCALL hCall, DWORD dwDigitMode, const char* lpszDigits, DWORD dwDuration);
// dwDigitModes 0 cancels. One LINE_MONITORDIGITS per digit received.
LONG lineMonitorDigits(HCALL hCall, DWORD dwDigitModes);
// dwMediaModes 0 cancels. LINE_MONITORMEDIA when a monitored media mode is detected.
LONG lineMonitorMedia(HCALL hCall, DWORD dwMediaModes);
// lpToneList null / dwNumEntries 0 cancels. LINE_MONITORTONE when a tone matching an
// entry's first frequency is heard.
LONG lineMonitorTones(HCALL hCall, const LINEMONITORTONE* lpToneList, DWORD dwNumEntries);

LONG lineGetCallInfo(HCALL hCall, LINECALLINFO* lpCallInfo);

// The line's configuration block (binary, provider-defined). Device classes "tapi/line",
// "comm" and "comm/datamodem" all name it; "" too.
LONG lineGetDevConfig(DWORD dwDeviceID, VARSTRING* lpDeviceConfig, const char* lpszDeviceClass);
LONG lineSetDevConfig(DWORD dwDeviceID, const void* lpDeviceConfig, DWORD dwSize, const char* lpszDeviceClass);
// Runs the provider's configuration dialog for the line (modal; lines without settings to
// show return 0 at once).
LONG lineConfigDialog(DWORD dwDeviceID, HWND hwndOwner, const char* lpszDeviceClass);

// The same functions under their wide-text names (texts follow the line's string format).
inline LONG lineGetDevCapsW(HLINEAPP a, DWORD d, DWORD v, DWORD e, LINEDEVCAPS* c) { return lineGetDevCaps(a, d, v, e, c); }
inline LONG lineGetAddressCapsW(HLINEAPP a, DWORD d, DWORD ad, DWORD v, DWORD e, LINEADDRESSCAPS* c) {
    return lineGetAddressCaps(a, d, ad, v, e, c);
}
inline LONG lineGetCallInfoW(HCALL c, LINECALLINFO* i) { return lineGetCallInfo(c, i); }
inline LONG lineGetIDW(HLINE l, DWORD a, HCALL c, DWORD s, VARSTRING* v, const char* cls) {
    return lineGetID(l, a, c, s, v, cls);
}

// ---------------------------------------------------------------------------------------
// Phone functions. Phone devices are numbered separately from 0, in the order of the lines
// that have one; lineGetID(..., "tapi/phone") gives a line's phone device id.
// [async] ones reply with PHONE_REPLY; a real change of state (nothing when the value was
// already in force) is also reported as PHONE_STATE
// to every open phone handle that asked for it with phoneSetStatusMessages.

LONG phoneInitializeExW(HPHONEAPP* lphPhoneApp, HINSTANCE hInstance, PHONECALLBACK lpfnCallback,
                        const char16_t* lpszFriendlyAppName, DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion,
                        PHONEINITIALIZEEXPARAMS* lpPhoneInitializeExParams);
LONG phoneInitialize(HPHONEAPP* lphPhoneApp, HINSTANCE hInstance, PHONECALLBACK lpfnCallback, const char* lpszAppName,
                     DWORD* lpdwNumDevs);
LONG phoneShutdown(HPHONEAPP hPhoneApp);
LONG phoneNegotiateAPIVersion(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPILowVersion, DWORD dwAPIHighVersion,
                              DWORD* lpdwAPIVersion, PHONEEXTENSIONID* lpExtensionID);
LONG phoneGetDevCaps(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                     PHONECAPS* lpPhoneCaps);
LONG phoneOpen(HPHONEAPP hPhoneApp, DWORD dwDeviceID, HPHONE* lphPhone, DWORD dwAPIVersion, DWORD dwExtVersion,
               DWORD_PTR dwCallbackInstance, DWORD dwPrivilege);
LONG phoneClose(HPHONE hPhone);
LONG phoneSetStatusMessages(HPHONE hPhone, DWORD dwPhoneStates, DWORD dwButtonModes, DWORD dwButtonStates);
LONG phoneGetStatus(HPHONE hPhone, PHONESTATUS* lpPhoneStatus);

LONG phoneSetHookSwitch(HPHONE hPhone, DWORD dwHookSwitchDevs, DWORD dwHookSwitchMode);  // [async]
LONG phoneGetHookSwitch(HPHONE hPhone, DWORD* lpdwHookSwitchDevs);  // devices off hook
LONG phoneSetVolume(HPHONE hPhone, DWORD dwHookSwitchDev, DWORD dwVolume);  // [async] 0..0xFFFF
LONG phoneGetVolume(HPHONE hPhone, DWORD dwHookSwitchDev, DWORD* lpdwVolume);
LONG phoneSetGain(HPHONE hPhone, DWORD dwHookSwitchDev, DWORD dwGain);  // [async] 0..0xFFFF
LONG phoneGetGain(HPHONE hPhone, DWORD dwHookSwitchDev, DWORD* lpdwGain);
// Ring mode 0 = silent, 1..dwNumRingModes the device's patterns.
LONG phoneSetRing(HPHONE hPhone, DWORD dwRingMode, DWORD dwVolume);  // [async]
LONG phoneGetRing(HPHONE hPhone, DWORD* lpdwRingMode, DWORD* lpdwVolume);
LONG phoneSetLamp(HPHONE hPhone, DWORD dwButtonLampID, DWORD dwLampMode);  // [async]
LONG phoneGetLamp(HPHONE hPhone, DWORD dwButtonLampID, DWORD* lpdwLampMode);
// Writes dwSize bytes of text (in the line's string format) at row/column of the display;
// text beyond the display is cut off.
LONG phoneSetDisplay(HPHONE hPhone, DWORD dwRow, DWORD dwColumn, const char* lpsDisplay, DWORD dwSize);  // [async]
// The whole display, rows one after the other, in the line's string format.
LONG phoneGetDisplay(HPHONE hPhone, VARSTRING* lpDisplay);

inline LONG phoneGetDevCapsW(HPHONEAPP a, DWORD d, DWORD v, DWORD e, PHONECAPS* c) { return phoneGetDevCaps(a, d, v, e, c); }

// ---------------------------------------------------------------------------------------
// Service set-up (not part of the TAPI shape).

// Problems found in the telephony configuration file the last time it was read, one
// message each ("<file>:<line>: ..."). Empty when the file was fine or absent.
const std::vector<std::string>& configurationMessages();

}  // namespace rvx::tapi

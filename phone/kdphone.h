// KDPhone: the phone-line component. It owns one telephone line device of the telephony
// service (and the phone device that belongs to it, when there is one), places, answers,
// drops and manipulates calls, and turns the service's messages into typed events.
//
// Everything runs on the GUI thread. The service delivers its line and phone messages
// synchronously through the component's message window; event handlers run inside that
// processing and may call any operation (Hangup included) and pump messages.
//
// Operations return an error number (0 = success, texts from GetErrorText); they never
// throw for device or argument errors. Late failures arrive as events.
#pragma once

#include "foundation/common/kdcommon.h"
#include "foundation/core/message_sink.h"
#include "foundation/core/scheduler.h"
#include "foundation/tapi/tapi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <cstddef>
#include <vector>

namespace rvx {

class KDPhone;

// ---- enumerations (ordinals are stable) ----
enum TMediaMode : std::uint8_t { mmVoice, mmData, mmFax };
enum TLineState : std::uint8_t { lsActivated, lsDeactivated, lsError };
enum TLinePrivilege : std::uint8_t { lpOwner, lpMonitor };
enum TTypeOfInfo : std::uint8_t { tiDisplayInfo, tiUserInfo, tiOrigin, tiReason };
enum TExtPhoneState : std::uint8_t { tpsDisplay, tpsLamp, tpsRingMode, tpsRingVolume };
enum TModemSpeakerVolume : std::uint8_t { svLow, svMedium, svHigh, svDefault };
enum TModemSpeakerMode : std::uint8_t { smOff, smDial, smOn, smCallSetup, smDefault };

enum TCallState : std::uint8_t {
    csDisconnected,
    csConnected,
    csProceeding,
    csDialing,
    csRemotePartyDisconnected,
    csBusy,
    csOffering,
    csRing,
    csError,
    csOfferedCallDropped,
    csWaitingDisconnection,
    csNoDialTone,
    csDialTone,
    csRingBack,
    csOnHold,
    csUnhold,
    csInConference,
    csRemovedFromConference,
    csWaitingForFaxCommand,
};

enum TConsultCallState : std::uint8_t {
    ccsStarted,
    ccsProceeding,
    ccsDialing,
    ccsConnected,
    ccsRemotePartyDisconnected,
    ccsBusy,
    ccsError,
    ccsWaitingDisconnection,
    ccsDisconnected,
    ccsNoDialTone,
    ccsDialTone,
    ccsRingBack,
};

// Kinds of asynchronous requests awaiting their reply; the numbers are the stored values.
enum TRequestKind : std::uint8_t {
    rkDial = 1,
    rkConsultDial = 2,
    rkBlindTransfer = 3,
    rkConsultFinish = 4,
    rkConsultSetup = 5,
    rkPickUpCall = 6,
    rkPickUpDial = 7,
    rkAnswer = 8,
    rkDrop = 10,
    rkHookSwitch = 11,
    rkSetCallParams = 12,
    rkHold = 13,
    rkConference = 14,
    rkTransferAToB = 15,
    rkExtPhone = 16,
};

// The enumeration names as written in code ("csConnected", "lsError", ...).
const char* CallStateName(TCallState s);
const char* ConsultCallStateName(TConsultCallState s);
const char* LineStateName(TLineState s);

// ---- event types; the first argument is the sending component ----
using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TLineStateEvent = std::function<void(TComponent* Sender, TLineState LineState, int Param1)>;
using TCallStateEvent =
    std::function<void(TComponent* Sender, TCallState CallState, int Param1, int Param2, int CallHandle)>;
using TConsultCallStateEvent = std::function<void(TComponent* Sender, TConsultCallState CallState, int Param1,
                                                  int ConsultCallHandle, int PrimaryCallHandle)>;
using TCallEvent = std::function<void(TComponent* Sender, int CallHandle)>;
using TCallerIDEvent = std::function<void(TComponent* Sender, int Error, const std::wstring& Number,
                                          const std::wstring& Name, int CallHandle)>;
using TCallInfoEvent = std::function<void(TComponent* Sender, TTypeOfInfo TypeOfInfo, const std::wstring& StrInfo,
                                          int NumInfo, int CallHandle)>;
using TDigitDetectedEvent = std::function<void(TComponent* Sender, char Digit, int CallHandle)>;
using TOnToneDetectedEvent = std::function<void(TComponent* Sender, int RefNum, int CallHandle)>;
using THookStateEvent = std::function<void(TComponent* Sender, bool OnHook)>;
using TExtPhoneEvent = std::function<void(TComponent* Sender, TExtPhoneState ExtPhoneState)>;

// Message interface of the component's message window.
constexpr std::uint32_t WM_KDPHONE_LINE = core::WM_USER + 400;       // wParam 0..3
constexpr std::uint32_t WM_KDPHONE_PHONE = core::WM_USER + 401;
constexpr std::uint32_t WM_KDPHONE_HANGUP = core::WM_USER + 402;     // lParam = call handle
constexpr std::uint32_t WM_KDPHONE_PASSTHROUGH = core::WM_USER + 404;  // lParam = MessageSink*

// Roots of the settings store for saved line configurations.
constexpr std::uintptr_t HKEY_CLASSES_ROOT = 0x80000000u;
constexpr std::uintptr_t HKEY_CURRENT_USER = 0x80000001u;
constexpr std::uintptr_t HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr std::uintptr_t HKEY_USERS = 0x80000003u;

// Send a 0..10 level to the phone device: round(v / 10 * 65535), ties to even.
std::uint32_t ScaleLevel(int v);

// ---- handset and speaker hook-switch devices of the line's phone device ----
class TExtDev {
public:
    TExtDev(KDPhone& owner, std::uint32_t device);

    int MicGain() const { return micGain_; }
    void SetMicGain(int v);
    int SpeakerVolume() const { return speakerVolume_; }
    void SetSpeakerVolume(int v);

    // States: 0 on hook, 1 microphone only, 2 speaker only, 3 microphone and speaker.
    int SetMicSpeakerState(int state);
    int GetMicSpeakerState(int& state);

    std::uint32_t Device() const { return device_; }

private:
    friend class KDPhone;
    void Apply();  // hook switch, volume and gain to an open phone
    using SendLevel = tapi::LONG (*)(tapi::HPHONE, tapi::DWORD, tapi::DWORD);
    void SetLevel(int& level, int v, const char* refusal, SendLevel send);

    KDPhone& owner_;
    std::uint32_t device_;
    int micGain_ = 10;
    int speakerVolume_ = 10;
    std::uint8_t requestedState_ = 0;
};

// The modem's own loudspeaker; written into the modem configuration at the next opening.
class TModemSpeaker {
public:
    explicit TModemSpeaker(KDPhone& owner) : owner_(owner) {}
    TModemSpeakerVolume Volume() const { return volume_; }
    void SetVolume(TModemSpeakerVolume v) { volume_ = v; }
    TModemSpeakerMode Mode() const { return mode_; }
    void SetMode(TModemSpeakerMode m) { mode_ = m; }

private:
    [[maybe_unused]] KDPhone& owner_;
    TModemSpeakerVolume volume_ = svDefault;
    TModemSpeakerMode mode_ = smDefault;
};

// The request timer: ticks every Interval ms on its own message window while enabled.
class TKDTimer {
public:
    explicit TKDTimer(KDPhone& owner);
    ~TKDTimer();
    TKDTimer(const TKDTimer&) = delete;
    TKDTimer& operator=(const TKDTimer&) = delete;

    void Enable(bool flag);
    bool Enabled() const { return enabled_; }
    std::uint32_t Interval = 150;
    std::function<void()> OnTick;

private:
    void WindowProc(core::Message& m);
    KDPhone& owner_;
    std::unique_ptr<core::MessageSink> window_;
    bool enabled_ = false;
};

// What the capability query learnt about one line.
struct TLineInfo {
    int lineDeviceID = 0;
    int waveInID = -2;
    int waveOutID = -2;
    int dataModemID = -2;
    int phoneID = -2;
    std::uint32_t caps = 0;
    bool valid = false;
    int validFor = -1;
    bool texts16 = false;
    std::uint32_t numRingModes = 0;
    std::uint32_t numLamps = 0;
    std::uint32_t displayRows = 0;
    std::uint32_t displayCols = 0;
    std::uint32_t lineApiVersion = 0;
    std::uint32_t phoneApiVersion = 0;
    std::uint32_t mediaModes = 0;
    std::uint32_t monitorMediaModes = 0;
    std::uint32_t digitModes = 0;
};

class KDPhone : public TTEL_ComponentVCL {
public:
    explicit KDPhone(TComponent* owner = nullptr);
    ~KDPhone() override;

    // ---- properties ----
    bool IsConnected() const;
    bool IsActive() const;
    bool AutoDisconnect() const { return autoDisconnect_; }
    void SetAutoDisconnect(bool v) { autoDisconnect_ = v; }
    int NumberOfLines();
    int NumberOfActiveCalls() const { return static_cast<int>(calls_.size()); }
    int LineID() const { return lineID_; }
    TMediaMode CurrentMediaMode() const { return currentMediaMode_; }
    // Why the line said the last call it reported down was disconnected (LINEDISCONNECTMODE_*;
    // 0 before any): read in the csRemotePartyDisconnected handler to tell a refusal of the
    // network from a number that could not be reached.
    std::uint32_t LastDisconnectMode() const { return lastDisconnectMode_; }
    TLinePrivilege CurrentLinePrivilege() const { return currentLinePrivilege_; }
    TMediaMode MediaMode() const { return mediaMode_; }
    void SetMediaMode(TMediaMode v) { mediaMode_ = v; }
    TLinePrivilege LinePrivilege() const { return linePrivilege_; }
    void SetLinePrivilege(TLinePrivilege v) { linePrivilege_ = v; }
    int WaveRecID() const { return current_.waveInID; }
    int WavePlayID() const { return current_.waveOutID; }
    TExtDev& ExtDevHandSet() { return *extDevHandSet_; }
    TExtDev& ExtDevAux() { return *extDevAux_; }
    int ExtPhoneNumOfRings() const { return current_.valid ? static_cast<int>(current_.numRingModes) : 0; }
    int ExtPhoneNumOfLamps() const { return current_.valid ? static_cast<int>(current_.numLamps) : 0; }
    int ExtPhoneNumOfDisplayRows() const { return current_.valid ? static_cast<int>(current_.displayRows) : 0; }
    int ExtPhoneNumOfDisplayCols() const { return current_.valid ? static_cast<int>(current_.displayCols) : 0; }
    TModemSpeaker& ModemSpeaker() { return *modemSpeaker_; }
    bool ShowModemIcon() const { return showModemIcon_; }
    void SetShowModemIcon(bool v) { showModemIcon_ = v; }
    bool WaitForDialTone() const { return waitForDialTone_; }
    void SetWaitForDialTone(bool v) { waitForDialTone_ = v; }
    // The caller ID the next dials ask the line for ("Name <user>", "<user>" or "user");
    // empty: the line's own. Lines that cannot set one ignore it.
    const std::string& CallingPartyID() const { return callingPartyID_; }
    void SetCallingPartyID(std::string id) { callingPartyID_ = std::move(id); }
    int TimeOut() const { return timeOut_; }
    void SetTimeOut(int ms) {
        if (ms >= 0) timeOut_ = ms;
    }
    int InitialRingNumber() const { return initialRingNumber_; }
    void SetInitialRingNumber(int v) { initialRingNumber_ = v; }
    int AddressID() const { return addressID_; }
    void SetAddressID(int v) { addressID_ = v; }

    // ---- events (raised only when assigned) ----
    TLineStateEvent OnLineState;
    TCallStateEvent OnCallState;
    TConsultCallStateEvent OnConsultCallState;
    TCallEvent OnBeforeDisconnect;
    TCallerIDEvent OnCallerID;
    TCallerIDEvent OnCalledID;
    TCallInfoEvent OnCallInfo;
    TDigitDetectedEvent OnDigitDetected;
    TOnToneDetectedEvent OnToneDetected;
    TCallEvent OnFaxToneDetected;
    THookStateEvent OnHookState;
    TNotifyEvent OnExtDevAuxChanged;
    TNotifyEvent OnExtDevHandsetChanged;
    TExtPhoneEvent OnExtPhoneChanged;

    // ---- activation ----
    int LineActive(int lineDeviceID, bool activate);
    int LineReactivate(bool quiet);

    // ---- call control ----
    int DialNumber(const std::string& dialString, int userData);
    int PickUp(int userData);
    int Answer(int userData);
    int Hangup();
    int Hold();
    int Unhold();
    int Transfer(const std::string& destination);
    int TransferAToB(int callA, int callB);
    int CreateConferenceCall(int callA, int callB, int userData);
    int ConsultCallDialNumber(bool forTransfer, const std::string& dialString);
    int ConsultCallComplete();
    int ConsultCallCancel();
    int GenerateDTMFDigits(const std::string& digits);
    int MonitorTones(int refNum, int duration, int freq1, int freq2, int freq3);
    int MonitorTonesCancel();
    int Passthrough(bool on);
    bool IsCallConnected(int callHandle) const;

    // ---- call list ----
    int GetCallState(int index, TCallState& state) const;
    int GetCallHandle(int index, int& handle) const;
    // The call that operations without a call handle act on.
    int CurrentCall() const { return static_cast<int>(currentCall_); }

    // ---- line information and configuration ----
    int GetLineCaps(int lineDeviceID, std::uint32_t& caps);
    int GetLineName(int lineDeviceID, std::wstring& name);
    // The new calls a second the active line starts at most, over all the channels of its
    // section (0: the line sets no pace).
    int GetCallsPerSecond(int& callsPerSecond);
    int GetNumberOfAddresses(int lineDeviceID, int& count);
    int GetAddressName(int lineDeviceID, int addressID, std::wstring& name);
    int GetAddressID(int callHandle, int& addressID);
    int GetWaveRecIDFrom(bool fromAddress, int n, int& deviceID);
    int GetWavePlayIDFrom(bool fromAddress, int n, int& deviceID);
    // The data-modem handle of the current call; owned by the component.
    int GetCommHandle(std::intptr_t& handle);
    int LineConfigDialog(std::uintptr_t ownerWindow, int lineDeviceID);
    int LineConfigDialogSave(std::uintptr_t ownerWindow, std::uintptr_t rootKey, const std::string& keyPath,
                             const std::string& valueName, int lineDeviceID);
    int LineConfigLoad(std::uintptr_t rootKey, const std::string& keyPath, const std::string& valueName,
                       int lineDeviceID);

    // ---- external phone ----
    int ExtPhoneSetRing(int ringMode, int volume);
    int ExtPhoneGetRing(int& ringMode, int& volume);
    int ExtPhoneSetLamp(int lampID, int lampMode);
    int ExtPhoneGetLamp(int lampID, int& lampMode);
    int ExtPhoneSetDisplay(int row, int column, const std::wstring& text);
    int ExtPhoneGetDisplay(std::wstring& text);

    // ---- the service's messages (also reachable through the message window) ----
    void LineMessage(std::uint32_t device, std::uint32_t msg, std::uintptr_t p1, std::uintptr_t p2,
                     std::uintptr_t p3);
    void PhoneMessage(std::uint32_t device, std::uint32_t msg, std::uintptr_t p1, std::uintptr_t p2,
                      std::uintptr_t p3);

    void MessageWindowProc(core::Message& msg) override;

    // Pending requests (for callers that want to wait for quiet): the count and whether
    // one concerns the call.
    int PendingRequestCount() const { return static_cast<int>(pending_.size()); }
    bool RequestPending(int callHandle) const;
    // The modem command a fax-mode DialNumber left for the fax software ("ATD<number>\r");
    // Hangup clears it.
    const std::string& PendingFaxDialCommand() const { return faxDialCommand_; }

private:
    friend class TExtDev;
    friend class TKDTimer;

    using DWORD = tapi::DWORD;
    using LONG = tapi::LONG;

    enum TapiState { tsNone, tsInitialized, tsLineOpen };

    struct TCallEntry {
        DWORD handle = 0;
        TCallState state = csDisconnected;
        int ringCount = 1;
        int userData = 0;
        bool dropping = false;
    };

    struct TConsults {
        DWORD primary = 0;
        std::unique_ptr<DWORD> consult;     // filled by the service when the set-up completes
        std::unique_ptr<DWORD> conference;  // conference set-up only
        std::string number;
        bool reported = false;
        bool completed = false;
        TConsultCallState state = ccsStarted;
        bool transfer = true;
        DWORD consultHandle() const { return consult ? *consult : 0; }
        DWORD conferenceHandle() const { return conference ? *conference : 0; }
    };

    struct TPendingRequest {
        DWORD requestID = 0;
        core::TimePoint deadline{};
        DWORD call = 0;
        TRequestKind kind = rkDial;
        std::uintptr_t userValue = 0;
        std::unique_ptr<DWORD> holder;        // new call handle (make-call, conference)
        core::MessageSink* window = nullptr;  // notification window (passthrough)
        core::SinkRef windowRef;
    };

    // The latest callback's values, handed to the message window.
    struct TEventBlock {
        core::MessageSink* window = nullptr;
        DWORD device = 0;
        DWORD msg = 0;
        std::uintptr_t p1 = 0, p2 = 0, p3 = 0;
    };

    // ---- start-up and activation ----
    int InitTapi();
    int OpenLine();
    int CloseLine();
    void ClosePhoneDevice();
    void ApplyModemSettings();
    void DropTapi();

    // ---- raising events (assigned only; state events not while being destroyed) ----
    void RaiseLineState(TLineState s, int p1);
    void RaiseCallState(TCallState s, int p1, int p2, DWORD call);
    void RaiseConsultCallState(TConsultCallState s, int p1, DWORD consult, DWORD primary);
    void RaiseBeforeDisconnect(DWORD call);

    // ---- call list ----
    TCallEntry* FindCall(DWORD h);
    const TCallEntry* FindCall(DWORD h) const;
    TCallEntry& FindOrAppend(DWORD h);
    TCallState CallStateOf(DWORD h) const;
    int UserDataOf(DWORD h) const;
    void SetUserData(DWORD h, int v);
    void SetCallState(DWORD h, TCallState s);
    void MarkDropping(DWORD h);
    void RemoveCall(DWORD h);
    bool AnyCallNotDisconnected() const;

    // ---- consultation list ----
    TConsults* ConsultByConsultCall(DWORD h);
    TConsults* ConsultByPrimary(DWORD h);
    TConsults* ConsultByConference(DWORD h);
    TConsults* ConsultByHolder(std::uintptr_t holder);
    TConsultCallState ConsultStateOf(DWORD h);
    void RemoveConsultIfDone(TConsults* rec);

    // ---- call control helpers ----
    int MakeCall(const std::string& dialString, int userData, bool pickUp);
    int DialConsult(TConsults& rec);
    void ContinueDropChain(DWORD call, std::uintptr_t level);
    int PassthroughRequest(bool on, bool fixedRate, core::MessageSink* window);
    int HoldRequest(bool hold);
    void CloseCommHandle();
    bool CanCallOperate(int& err) const;

    // ---- event dispatch ----
    void HandleCallState(DWORD h, DWORD state, DWORD detail);
    void StartMonitoring(DWORD h);
    void Release(DWORD h);
    void HandleRinging(DWORD p1);
    void HandleFaxTone(DWORD h, DWORD mode);
    void CallerIDReport(DWORD h, bool called);
    void CallInfoReport(DWORD h, TTypeOfInfo type);
    void HandlePhoneState(DWORD bits);
    int HangupCall(DWORD h);  // make h current, hang up, restore

    // ---- line information ----
    int NegotiateLine(int lineDeviceID, DWORD& version);
    int NegotiatePhone(int phoneDeviceID, DWORD& version);
    int CapabilityQuery(int lineDeviceID, DWORD& bits);
    int DeviceIDQuery(DWORD line, DWORD address, DWORD call, DWORD select, const char* cls, int& id);
    int ReadCallInfo(DWORD h, std::vector<std::byte>& buf, LONG& tapiResult);
    int ReadDevCaps(int lineDeviceID, DWORD version, std::vector<std::byte>& buf);
    static int TextOf(const std::vector<std::byte>& buf, DWORD size, DWORD offset, bool texts16, std::wstring& text);
    int WaveIDFrom(bool fromAddress, int n, const char* cls, int& deviceID);

    // ---- requests ----
    void Register(DWORD call, LONG requestID, int extraMs, std::unique_ptr<DWORD> holder, std::uintptr_t userValue,
                  TRequestKind kind, core::MessageSink* window = nullptr);
    void LineReply(DWORD requestID, LONG result);
    void PhoneReply(DWORD requestID, LONG result);
    void DeadlineCheck();
    void FinishOrphan(TPendingRequest& r);

    static void LineCallback(KDPhone* self, DWORD device, DWORD msg, std::uintptr_t instance, std::uintptr_t p1,
                             std::uintptr_t p2, std::uintptr_t p3);
    static void PhoneCallback(KDPhone* self, DWORD device, DWORD msg, std::uintptr_t instance, std::uintptr_t p1,
                              std::uintptr_t p2, std::uintptr_t p3);


    // settings
    bool autoDisconnect_ = true;
    TMediaMode currentMediaMode_ = mmVoice;
    std::uint32_t lastDisconnectMode_ = 0;
    TLinePrivilege currentLinePrivilege_ = lpOwner;
    TMediaMode mediaMode_ = mmVoice;
    TLinePrivilege linePrivilege_ = lpOwner;
    bool showModemIcon_ = false;
    bool waitForDialTone_ = false;
    std::string callingPartyID_;
    int timeOut_ = 10000;
    int initialRingNumber_ = 1;
    int addressID_ = 0;

    // owned objects
    std::unique_ptr<TExtDev> extDevAux_;
    std::unique_ptr<TModemSpeaker> modemSpeaker_;
    std::unique_ptr<TExtDev> extDevHandSet_;
    std::unique_ptr<TKDTimer> timer_;

    // state
    TapiState tapiState_ = tsNone;
    tapi::HLINEAPP lineApp_ = 0;
    tapi::HPHONEAPP phoneApp_ = 0;
    tapi::HLINE line_ = 0;
    tapi::HPHONE phone_ = 0;
    int numLines_ = 0;
    int lineID_ = 0;
    DWORD currentCall_ = 0;
    DWORD bearerMode_ = 1;
    bool passthrough_ = false;
    std::wstring callerIDKey_;
    std::wstring calledIDKey_;
    std::optional<core::TimePoint> lastFaxTone_;
    enum HookState { hsNone, hsOnHook, hsOffHook } lastHook_ = hsNone;
    std::intptr_t commHandle_ = -1;  // -1: none cached
    DWORD commCall_ = 0;
    bool suppressLineEvents_ = false;
    std::string faxDialCommand_;
    bool destroying_ = false;

    std::unique_ptr<TEventBlock> lineBlock_;
    std::unique_ptr<TEventBlock> phoneBlock_;

    std::vector<TCallEntry> calls_;
    std::vector<std::unique_ptr<TConsults>> consults_;
    std::vector<TPendingRequest> pending_;
    std::vector<DWORD> pickedUp_;
    // Handle holders whose request ended before the service answered; kept until the
    // service is shut down so that a late answer never writes into freed memory.
    std::vector<std::unique_ptr<DWORD>> orphanHolders_;

    TLineInfo current_;
    TLineInfo queried_;

    std::string displayText8_;
    std::u16string displayText16_;
};

}  // namespace rvx

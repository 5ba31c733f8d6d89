// What a kind of telephone line implements beneath the telephony service, the service side
// a line reports to, and the registry of line types that the configuration file names.
//
// Threads: every call into a LineDevice, and every report a device makes (Call methods,
// LineSite methods, Completion), happens on the scheduler's owner thread. A device that
// runs its own threads (a SIP stack, a serial port) hands its events to the owner thread
// with core::Scheduler::post() first.
//
// The service queues every report as a message for the applications; nothing a device
// reports is delivered from inside the device's own call, so a device may report from
// anywhere on the owner thread, also from inside makeCall() or drop().
#pragma once

#include "foundation/tapi/tapi.h"
#include "foundation/wave/wave.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rvx::tapi {

// ---------------------------------------------------------------------------------------
// What a line offers

struct PhoneDeviceCaps {
    std::string name;                // UTF-8
    DWORD hookSwitchDevs = 0;        // PHONEHOOKSWITCHDEV_HANDSET / _SPEAKER
    DWORD handsetModes = 0;          // PHONEHOOKSWITCHMODE_* the handset can be put in
    DWORD speakerModes = 0;          // PHONEHOOKSWITCHMODE_* of the speaker device
    DWORD volumeFlags = 0;           // PHONEHOOKSWITCHDEV_* whose volume can be set
    DWORD gainFlags = 0;             // PHONEHOOKSWITCHDEV_* whose gain can be set
    DWORD numRingModes = 0;
    DWORD numLamps = 0;
    DWORD displayRows = 0;
    DWORD displayColumns = 0;
};

struct LineDeviceCaps {
    std::string name;                           // UTF-8; empty = the line has no name
    std::string providerInfo;                   // UTF-8, e.g. "Rovanix simulated line"
    DWORD stringFormat = STRINGFORMAT_UNICODE;  // STRINGFORMAT_UNICODE or STRINGFORMAT_ASCII
    DWORD mediaModes = 0;                       // LINEMEDIAMODE_*
    DWORD bearerModes = LINEBEARERMODE_VOICE;
    DWORD maxRate = 0;
    DWORD monitorDigitModes = 0;                // LINEDIGITMODE_* the line detects
    DWORD generateDigitModes = 0;               // LINEDIGITMODE_* the line can send
    DWORD monitorToneMaxNumFreq = 0;
    DWORD monitorToneMaxNumEntries = 0;
    DWORD callerIDFlags = 0;                    // LINECALLPARTYID_* reported for callers
    DWORD calledIDFlags = 0;                    // LINECALLPARTYID_* reported for called parties
    DWORD callFeatures = 0;                     // LINECALLFEATURE_* the line supports
    DWORD transferModes = 0;                    // LINETRANSFERMODE_*
    DWORD maxActiveCalls = 1;
    std::vector<std::string> addresses{std::string()};  // one entry per address: its number/name
    // Wave devices the line registered with the wave service (foundation/wave/device.h);
    // unset when the line has none. They answer "wave/out" and "wave/in".
    std::optional<wave::UINT> waveOut;
    std::optional<wave::UINT> waveIn;
    // The line's phone device, when it has one ("tapi/phone").
    std::optional<PhoneDeviceCaps> phone;
    // The serial port of a modem line ("comm/datamodem"); empty when the line has none.
    std::string commDevice;
    // New calls the line starts per second at most, over all the channels of its section
    // (lineGetID "rovanix/pace"); 0: no pace.
    DWORD callsPerSecond = 0;
};

// What lineGetCallInfo reports about a call besides its state. Texts are UTF-8; the
// service converts them to the line's string format.
struct CallData {
    DWORD addressID = 0;
    DWORD bearerMode = LINEBEARERMODE_VOICE;
    DWORD rate = 0;
    DWORD mediaMode = 0;
    DWORD origin = LINECALLORIGIN_OUTBOUND;
    DWORD reason = LINECALLREASON_DIRECT;
    DWORD callerIDFlags = LINECALLPARTYID_UNKNOWN;
    std::string callerID, callerIDName;
    DWORD calledIDFlags = LINECALLPARTYID_UNKNOWN;
    std::string calledID, calledIDName;
    std::string displayableAddress;
    std::string calledParty;
    std::string comment;
    std::string display;
    std::string userUserInfo;  // bytes
    LINEDIALPARAMS dialParams;
    DWORD callParamFlags = 0;
};

// Kinds of request a line can be asked to carry out (also the keys of scripted faults).
enum class RequestKind {
    MakeCall,
    Dial,
    Answer,
    Drop,
    Hold,
    Unhold,
    BlindTransfer,
    SetupTransfer,
    SetupConference,
    CompleteTransfer,
    AddToConference,
    SetCallParams,
    PhoneHookSwitch,
    PhoneVolume,
    PhoneGain,
    PhoneRing,
    PhoneLamp,
    PhoneDisplay,
};
const char* requestKindName(RequestKind kind);

namespace detail {
struct Request;
class Service;
struct CallState;
}  // namespace detail

// The reply to one asynchronous request. Copyable; the first complete() counts, later
// ones are ignored. A request nobody completes never gets its reply.
class Completion {
public:
    Completion() = default;
    DWORD requestId() const;
    RequestKind kind() const;
    // 0 for success, a LINEERR_* (PHONEERR_* for phone requests) for failure.
    void complete(LONG result) const;
    bool completed() const;

private:
    friend class detail::Service;
    explicit Completion(std::shared_ptr<detail::Request> r) : r_(std::move(r)) {}
    std::shared_ptr<detail::Request> r_;
};

// A call as the service keeps it. The device reports through it; the applications see it
// through their call handles. Reports on a call that no application holds any more are
// ignored.
class Call {
public:
    DWORD callId() const;      // unique in the process, never 0
    DWORD lineDeviceId() const;
    DWORD state() const;       // LINECALLSTATE_*, LINECALLSTATE_IDLE at creation
    DWORD stateDetail() const;
    const CallData& data() const;
    // The dial string of lineMakeCall plus everything lineDial added, as given.
    const std::string& dialled() const;
    // Monitoring requested by the applications (union over the call's handles).
    DWORD monitoredDigitModes() const;
    DWORD monitoredMediaModes() const;
    std::vector<LINEMONITORTONE> monitoredTones() const;
    // Whether any application still holds a handle to the call.
    bool alive() const;

    // ---- reports ----
    // LINE_CALLSTATE to every handle of the call. Nothing when state and detail are
    // unchanged.
    void setState(DWORD state, DWORD detail = 0);
    // LINE_CALLINFO with the given LINECALLINFOSTATE_* bits after `change` ran.
    void updateData(const std::function<void(CallData&)>& change, DWORD infoStates);
    // A digit from the far end: LINE_MONITORDIGITS to the handles that monitor `mode`.
    void digitReceived(char digit, DWORD mode = LINEDIGITMODE_DTMF);
    // A media mode recognised on the call: LINE_MONITORMEDIA where monitored.
    void mediaDetected(DWORD mediaMode);
    // A tone heard on the call: LINE_MONITORTONE for each monitored entry whose first
    // frequency equals `frequency` (Hz).
    void toneDetected(DWORD frequency);
    // lineGenerateDigits finished: LINE_GENERATE.
    void generateFinished(DWORD term = LINEGENERATETERM_DONE);

    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    friend class detail::Service;
    explicit Call(std::shared_ptr<detail::CallState> s);
    std::shared_ptr<detail::CallState> s_;
};
using CallPtr = std::shared_ptr<Call>;

// The service side of one line device, handed to the device when it joins the service.
class LineSite {
public:
    virtual ~LineSite() = default;
    virtual DWORD deviceId() const = 0;
    // Whether any application has the line open.
    virtual bool isOpen() const = 0;
    // A new incoming call in LINECALLSTATE_OFFERING, given to the applications that have
    // the line open (owners first). Null when nobody has the line open: the caller hears
    // ringing that nobody answers.
    virtual CallPtr offerCall(const CallData& data) = 0;
    // LINE_LINEDEVSTATE(LINEDEVSTATE_RINGING, ringMode) to the open handles that asked for it.
    virtual void ring(DWORD ringMode = 1) = 0;
    // The line went away by itself: its calls become idle and every open handle gets
    // LINE_CLOSE.
    virtual void closeLine() = 0;
    // The phone's hardware changed by itself (the handset was lifted): PHONE_STATE.
    virtual void phoneHookSwitchChanged(DWORD hookSwitchDev, DWORD mode) = 0;
};

// One line device. The service owns it. Asynchronous operations return 0 and complete
// `done` later, or return an error (LINEERR_*) to fail at once without a reply. Unless
// a device overrides them, the optional operations fail with LINEERR_OPERATIONUNAVAIL.
class LineDevice {
public:
    virtual ~LineDevice() = default;
    virtual const LineDeviceCaps& caps() const = 0;

    // Given once, when the device joins the service.
    virtual void attached(LineSite* site) { site_ = site; }
    LineSite* site() const { return site_; }

    // The first application opened the line / the last one closed it.
    virtual void opened() {}
    virtual void closed() {}

    // `call` is new (IDLE); the device moves it through its states. An empty dial string
    // asks for dial tone only; lineDial adds digits later.
    virtual LONG makeCall(const CallPtr& call, const std::string& dialString, const LINECALLPARAMS* params,
                          Completion done) = 0;
    virtual LONG dial(const CallPtr& call, const std::string& dialString, Completion done);
    virtual LONG answer(const CallPtr& call, Completion done) = 0;
    // The call should end up IDLE.
    virtual LONG drop(const CallPtr& call, Completion done) = 0;
    virtual LONG hold(const CallPtr& call, Completion done);
    virtual LONG unhold(const CallPtr& call, Completion done);
    virtual LONG blindTransfer(const CallPtr& call, const std::string& dialString, Completion done);
    virtual LONG setupTransfer(const CallPtr& call, const CallPtr& consult, Completion done);
    virtual LONG setupConference(const CallPtr& call, const CallPtr& conference, const CallPtr& consult,
                                 DWORD numParties, Completion done);
    // conference is null for LINETRANSFERMODE_TRANSFER.
    virtual LONG completeTransfer(const CallPtr& call, const CallPtr& consult, const CallPtr& conference,
                                  DWORD transferMode, Completion done);
    virtual LONG addToConference(const CallPtr& conference, const CallPtr& consult, Completion done);
    virtual LONG setCallParams(const CallPtr& call, DWORD bearerMode, DWORD minRate, DWORD maxRate,
                               Completion done);
    // Synchronous: 0 and Call::generateFinished() later, or an error.
    virtual LONG generateDigits(const CallPtr& call, DWORD digitMode, const std::string& digits, DWORD durationMs);
    // The applications changed what they monitor on the call.
    virtual void monitoringChanged(const CallPtr& call) { (void)call; }
    // No application holds the call any more.
    virtual void released(const CallPtr& call) { (void)call; }

    // Phone requests. The service keeps the phone's state and applies the change when the
    // request completes with 0. Default: accepted at once.
    virtual LONG phoneRequest(RequestKind kind, Completion done);

    // The line's configuration block (lineGetDevConfig / lineSetDevConfig).
    virtual std::vector<std::uint8_t> devConfig() const { return config_; }
    virtual LONG setDevConfig(const std::uint8_t* data, std::size_t size);
    // lineConfigDialog. Default: nothing to show, 0.
    virtual LONG configDialog(HWND owner) { (void)owner; return 0; }
    // The open file descriptor of the line's "comm/datamodem" port, owned by the line;
    // -1 while the port is closed.
    virtual int commHandle() const { return -1; }

private:
    LineSite* site_ = nullptr;
    std::vector<std::uint8_t> config_;
};

// ---------------------------------------------------------------------------------------
// Line types and the configuration file
//
// The file holds one section per line device, [line1], [line2], ... (the number orders
// the devices: device ids count the accepted lines from 0 in that order). Every section
// has `type` and `name`; the other keys belong to the type. A section with a problem is
// refused as a whole with one message per problem; the other lines still work.

// The keys of one [lineN] section, for a type's factory.
class LineConfig {
public:
    struct Entry {
        std::string key;
        std::string value;
        int line = 0;  // line number in the file
        bool used = false;
    };
    LineConfig(std::string file, std::string section, int sectionLine, std::vector<Entry> entries);

    const std::string& file() const { return file_; }
    const std::string& section() const { return section_; }
    // The `name` key (already checked to be there).
    const std::string& name() const { return name_; }

    // A key's value; marks the key as understood. Keys never taken are refused as
    // unknown after the factory returns.
    std::optional<std::string> take(const std::string& key);
    // Value helpers that report a bad value themselves and return the fallback.
    bool takeBool(const std::string& key, bool fallback);
    long takeInt(const std::string& key, long fallback, long min, long max);
    // One of `choices`; reports anything else.
    std::string takeChoice(const std::string& key, const std::string& fallback,
                           const std::vector<std::string>& choices);

    // Refuse the line because of a key: "<file>:<line>: [lineN] <key>: <message>".
    // An empty key names the section.
    void error(const std::string& key, const std::string& message);
    bool hasErrors() const { return !errors_.empty(); }
    const std::vector<std::string>& errors() const { return errors_; }
    std::vector<Entry>& entries() { return entries_; }

    void setName(std::string n) { name_ = std::move(n); }

private:
    std::string file_, section_, name_;
    int sectionLine_ = 0;
    std::vector<Entry> entries_;
    std::vector<std::string> errors_;
};

// Builds one line device from its section; report problems with config.error() (the
// returned device is then discarded) or return null after reporting.
using ProviderFactory = std::function<std::unique_ptr<LineDevice>(LineConfig& config)>;
// For a type whose section may say `channels = N`: builds the N line devices of the section
// (in channel order), or nothing after reporting. Read the count with takeChannels() and
// name each device with channelName().
using ChannelsFactory = std::function<std::vector<std::unique_ptr<LineDevice>>(LineConfig& config)>;

// The most channels one section may have.
inline constexpr long kMaxChannels = 200;
// `channels` of a section: 1 when the key is absent, else 1 to kMaxChannels.
long takeChannels(LineConfig& config);
// The name of channel `index` (from 1) of `count`: the section's name for a single
// channel, else "NAME / index".
std::string channelName(const std::string& name, long index, long count);

// Make `type` known to the configuration file. Call before the first telephony function
// (the program does it at start-up for the types it links). Replaces an earlier factory
// of the same name. "sim" is always known.
void registerProviderType(const std::string& type, ProviderFactory factory);
void registerProviderType(const std::string& type, ChannelsFactory factory);
bool isProviderTypeKnown(const std::string& type);

// ---------------------------------------------------------------------------------------
// Service set-up (owner thread)

// The file the service reads: $RVX_TELEPHONY_CONFIG when set, else
// $XDG_CONFIG_HOME/Rovanix/telephony.ini (~/.config/Rovanix/telephony.ini).
std::string defaultConfigurationPath();
// Read the line devices from a file now, replacing the lines there were. A missing file
// gives the one simulated line "Rovanix demo line"; problems go to configurationMessages()
// and standard error. Returns the number of lines.
DWORD loadConfiguration(const std::string& path);
// Add a line device; returns its device id. Lines added before the first telephony call
// stand instead of the configuration file.
DWORD addLine(std::unique_ptr<LineDevice> device);
// The device behind a line device id, or null.
LineDevice* lineDevice(DWORD deviceId);
DWORD lineCount();
// Forget every application, call and line and every queued message; the next telephony
// call reads the configuration again unless lines are added first. For tests and start-up.
void resetService();

}  // namespace rvx::tapi

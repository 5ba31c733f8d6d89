// The simulated telephone line.
#include "foundation/tapi/providers/sim/sim.h"

#include "foundation/wave/device.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace rvx::tapi::sim {

using core::Scheduler;

// ---------------------------------------------------------------------------------------
// Party scripts

Party Party::answers(Duration after) {
    // Only ringFor changes. It is how long an outgoing call rings back before connect() runs.
    Party p;
    p.ringFor = after;
    return p;
}
Party Party::busy() {
    Party p;
    p.outcome = Outcome::Busy;
    return p;
}
Party Party::noAnswer() {
    Party p;
    p.outcome = Outcome::NoAnswer;
    return p;
}
Party Party::unreachable() {
    Party p;
    p.outcome = Outcome::Unreachable;
    return p;
}
Party Party::congestion() {
    Party p;
    p.outcome = Outcome::Congestion;
    return p;
}
Party Party::noDialTone() {
    Party p;
    p.outcome = Outcome::NoDialTone;
    return p;
}
// Offsets are counted from connection, because connect() schedules each key only once the call is
// connected.
Party& Party::press(char key, Duration at) {
    keys.emplace_back(at, key);
    return *this;
}
// Example: "12#" at 5 s with a 1 s gap queues '1' at 5 s, '2' at 6 s and '#' at 7 s.
Party& Party::pressKeys(const std::string& ks, Duration at, Duration gap) {
    for (char k : ks) {
        keys.emplace_back(at, k);
        at += gap;
    }
    return *this;
}
// connect() acts on this only if the call is still connected or on hold at that moment.
Party& Party::hangUp(Duration at) {
    hangUpAfter = at;
    return *this;
}
Party& Party::tone(DWORD frequency, Duration at) {
    tones.emplace_back(at, frequency);
    return *this;
}
Party& Party::detectMedia(DWORD mediaMode, Duration at) {
    media.emplace_back(at, mediaMode);
    return *this;
}
Party& Party::says(std::vector<char> pcm) {
    speech = std::move(pcm);
    return *this;
}
Party& Party::named(std::string calledName) {
    name = std::move(calledName);
    return *this;
}
// A second fault of the same kind replaces the first. Unlike failNext, a party fault is not
// consumed, so it hits every request of that kind on the call.
Party& Party::fail(RequestKind kind, LONG error, Fault::When when) {
    faults[kind] = Fault{when, error};
    return *this;
}
Party& Party::neverReply(RequestKind kind) {
    faults[kind] = Fault{Fault::When::Never, 0};
    return *this;
}

// Keeps digits, '*', '#' and A-D, uppercased, and drops everything else. For example "+1 (555)
// 12-34 a" becomes "15551234A".
std::string normaliseNumber(const std::string& dialString) {
    std::string out;
    for (char c : dialString) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (std::isdigit(static_cast<unsigned char>(u)) || u == '*' || u == '#' || (u >= 'A' && u <= 'D'))
            out.push_back(u);
    }
    return out;
}

// The last digit decides, so "1234A" is judged by '4'. "555-0106" ends in 6 and is busy; a string
// without digits is unreachable.
Party Line::demoParty(const std::string& number) {
    const std::string n = normaliseNumber(number);
    const auto pos = n.find_last_of("0123456789");
    if (pos == std::string::npos) return Party::unreachable();
    switch (n[pos]) {
    case '0':
    case '1':
    case '2':
    case '3': return Party::answers().press('1', core::seconds(5));
    case '4':
    case '5': return Party::answers().press('2', core::seconds(5));
    case '6': return Party::busy();
    case '7': return Party::noAnswer();
    case '8': return Party::answers();
    // Only '9' reaches this case: the party answers and hangs up four seconds after connecting.
    default: return Party::answers().hangUp(core::seconds(4));
    }
}

// ---------------------------------------------------------------------------------------
// The line

struct Line::Impl {
    LineOptions o;
    LineDeviceCaps caps;
    // Keyed by the normalised number.
    std::map<std::string, Party> scripts;
    // One-shot faults from failNext. fault() checks them before the party's own faults and removes
    // each one it uses.
    std::map<RequestKind, Fault> next;
    // Records are only appended, so the index held in Active keeps pointing at its call's record.
    std::vector<CallRecord> records;
    std::shared_ptr<wave::VirtualOutputDevice> out;
    std::shared_ptr<wave::VirtualInputDevice> in;

    struct Active {
        CallPtr call;
        std::size_t record = 0;
        Party party;
        std::vector<core::EventId> events;
    };
    // Calls still tracked, by call id; released() removes them.
    std::map<DWORD, Active> active;
    std::map<DWORD, std::vector<DWORD>> conferences;  // conference call -> its parties
    std::vector<core::EventId> scheduled;  // everything scheduled, cancelled when the line goes

    ~Impl() {
        for (auto id : scheduled) Scheduler::instance().cancel(id);
    }

    core::EventId later(Duration d, std::function<void()> f) {
        auto& s = Scheduler::instance();
        // Pruning ids that are no longer pending keeps the list bounded. Every event still goes
        // through here, so the destructor can cancel whatever remains.
        if (scheduled.size() > 256)
            std::erase_if(scheduled, [&](core::EventId id) { return !s.isPending(id); });
        const auto id = s.after(d, std::move(f));
        scheduled.push_back(id);
        return id;
    }
    // An event of one call; dropped with the call.
    void callLater(DWORD callId, Duration d, std::function<void(Active&)> f) {
        // A call that is not active gets nothing scheduled. A fired event looks the call up again,
        // so it does nothing for a call released in the meantime. The id also goes into the call's
        // own list, so cancelEvents can stop it.
        auto it = active.find(callId);
        if (it == active.end()) return;
        it->second.events.push_back(later(d, [this, callId, f = std::move(f)] {
            auto a = active.find(callId);
            if (a != active.end()) f(a->second);
        }));
    }
    void cancelEvents(Active& a) {
        for (auto id : a.events) Scheduler::instance().cancel(id);
        a.events.clear();
    }

    CallRecord& record(const Active& a) { return records[a.record]; }
    // Start keeping a call.
    void track(const CallPtr& call, const std::string& number, Party party, bool incoming = false) {
        // Tracking the same call id again replaces its Active entry but adds a second record.
        CallRecord r;
        r.callId = call->callId();
        r.number = number;
        r.incoming = incoming;
        r.started = Scheduler::instance().now();
        records.push_back(r);
        active[call->callId()] = Active{call, records.size() - 1, std::move(party), {}};
    }
    void noteRequest(DWORD callId, RequestKind k) {
        if (auto it = active.find(callId); it != active.end())
            record(it->second).requests.emplace_back(k, Scheduler::instance().now());
    }

    Party partyFor(const std::string& number) const {
        // A scripted number wins. Otherwise the demo rule decides, and with the demo rule off the
        // call goes unanswered.
        if (auto it = scripts.find(number); it != scripts.end()) return it->second;
        return o.demoRule ? Line::demoParty(number) : Party::noAnswer();
    }

    void reply(Completion done, LONG result, std::function<void()> then = {}) {
        // The completion fires after replyDelay and only then runs `then`, so state changes follow
        // the request's reply.
        later(o.replyDelay, [done, result, then = std::move(then)] {
            done.complete(result);
            if (then) then();
        });
    }

    // A fault for this request, if one is set: the synchronous result (0 when the reply is
    // faulty or never comes).
    std::optional<LONG> fault(RequestKind k, const Party* party, const Completion& done) {
        std::optional<Fault> f;
        // A one-shot fault takes precedence over the party's fault. AtOnce returns the error
        // synchronously, Reply returns 0 and completes later with the error, and Never returns 0
        // and leaves the completion pending.
        if (auto it = next.find(k); it != next.end()) {
            f = it->second;
            next.erase(it);
        } else if (party) {
            if (auto it = party->faults.find(k); it != party->faults.end()) f = it->second;
        }
        if (!f) return std::nullopt;
        switch (f->when) {
        case Fault::When::AtOnce: return f->error;
        case Fault::When::Reply: reply(done, f->error); return 0;
        case Fault::When::Never: return 0;
        }
        return 0;
    }
    const Party* partyOf(const CallPtr& c) {
        auto it = active.find(c->callId());
        return it == active.end() ? nullptr : &it->second.party;
    }

    // Change a call's state and keep the record's times.
    void setState(Active& a, DWORD state, DWORD detail = 0) {
        const auto now = Scheduler::instance().now();
        auto& r = record(a);
        auto isUp = [](DWORD s) {
            return s == LINECALLSTATE_CONNECTED || s == LINECALLSTATE_ONHOLD || s == LINECALLSTATE_CONFERENCED;
        };
        // wasUp must be read before a.call->setState changes the state. The first time the call
        // comes up stamps connected. Leaving the up states silences the input and stamps ended.
        // IDLE stamps ended for a call that never came up.
        const bool wasUp = isUp(a.call->state());
        const bool up = isUp(state);
        if (up && !r.connected) r.connected = now;
        if (wasUp && !up) silence();
        if (wasUp && !up && !r.ended) r.ended = now;
        if (state == LINECALLSTATE_IDLE && !r.ended) r.ended = now;
        a.call->setState(state, detail);
    }
    void setState(DWORD callId, DWORD state, DWORD detail = 0) {
        if (auto it = active.find(callId); it != active.end()) setState(it->second, state, detail);
    }

    // ---- outgoing ----
    void startCall(DWORD callId, bool dialTone) {
        // makeCall passes true when it has no number, so the call waits at dial tone for dial();
        // consultation calls always wait there.
        callLater(callId, o.dialToneAfter, [this, callId, dialTone](Active& a) {
            if (a.party.outcome == Party::Outcome::NoDialTone) {
                setState(a, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE);
                return;
            }
            setState(a, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL);
            if (!dialTone) dialNumber(callId);
        });
    }
    void dialNumber(DWORD callId) {
        auto it = active.find(callId);
        if (it == active.end()) return;
        // Timing: DIALING at 100 ms, then PROCEEDING at 100 ms plus perDialledDigit for each
        // digit, then the outcome after proceedingFor more. A ten-digit number reaches PROCEEDING
        // at 100 ms plus ten times perDialledDigit.
        const auto digits = static_cast<std::int64_t>(record(it->second).number.size());
        callLater(callId, core::ms(100), [this](Active& a) { setState(a, LINECALLSTATE_DIALING); });
        const Duration proceeding = core::ms(100) + o.perDialledDigit * digits;
        callLater(callId, proceeding, [this](Active& a) { setState(a, LINECALLSTATE_PROCEEDING); });
        callLater(callId, proceeding + o.proceedingFor, [this, callId](Active& a) { outcome(callId, a); });
    }
    void outcome(DWORD callId, Active& a) {
        // Answer rings back for party.ringFor and then connects. NoAnswer rings back for
        // noAnswerTime and then disconnects. Busy stays in BUSY and is not disconnected. The other
        // outcomes disconnect at once with their own mode.
        switch (a.party.outcome) {
        case Party::Outcome::Answer:
            setState(a, LINECALLSTATE_RINGBACK);
            callLater(callId, a.party.ringFor, [this, callId](Active& x) { connect(callId, x); });
            break;
        case Party::Outcome::NoAnswer:
            setState(a, LINECALLSTATE_RINGBACK);
            callLater(callId, o.noAnswerTime, [this](Active& x) {
                setState(x, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER);
            });
            break;
        case Party::Outcome::Busy: setState(a, LINECALLSTATE_BUSY, LINEBUSYMODE_UNKNOWN); break;
        case Party::Outcome::Unreachable:
            setState(a, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BADADDRESS);
            break;
        case Party::Outcome::NoDialTone:
            setState(a, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE);
            break;
        case Party::Outcome::Congestion:
            setState(a, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_CONGESTION);
            break;
        }
    }

    // The party is on the line: run its script.
    void connect(DWORD callId, Active& a) {
        setState(a, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
        const Party& p = a.party;
        // Each key gives a DTMF event at its offset and a DTMFEND event 100 ms later.
        for (const auto& [at, key] : p.keys) {
            const char k = key;
            callLater(callId, at, [k](Active& x) { x.call->digitReceived(k, LINEDIGITMODE_DTMF); });
            callLater(callId, at + core::ms(100), [k](Active& x) { x.call->digitReceived(k, LINEDIGITMODE_DTMFEND); });
        }
        for (const auto& [at, f] : p.tones) {
            const DWORD freq = f;
            callLater(callId, at, [freq](Active& x) { x.call->toneDetected(freq); });
        }
        for (const auto& [at, m] : p.media) {
            const DWORD mode = m;
            callLater(callId, at, [mode](Active& x) { x.call->mediaDetected(mode); });
        }
        if (p.hangUpAfter)
            callLater(callId, *p.hangUpAfter, [this](Active& x) {
                // A call that has been conferenced or dropped by then is left alone.
                if (x.call->state() == LINECALLSTATE_CONNECTED || x.call->state() == LINECALLSTATE_ONHOLD)
                    setState(x, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
            });
        if (!p.speech.empty()) speak(p.speech);
    }

    // "wave/in" carries what the connected party says, from now on; silence otherwise.
    std::size_t inScript = 0;  // bytes in the input device's script
    void speak(const std::vector<char>& pcm) {
        // A closed stream gets the speech as a new script from its start. An open one is padded
        // with zero bytes up to delivered(). Example: 16000 bytes delivered with inScript 0
        // appends 16000 zero bytes, then the speech.
        if (!in) return;
        if (!in->isOpen()) {
            in->setScript(pcm, wave::VirtualInputDevice::After::Silence);
            inScript = pcm.size();
            return;
        }
        // An open stream has delivered up to delivered(): the speech starts there.
        const std::uint64_t at = in->delivered();
        if (at > inScript) {
            const std::vector<char> pad(static_cast<std::size_t>(at - inScript), '\0');
            in->appendScript(pad.data(), pad.size());
            inScript = static_cast<std::size_t>(at);
        }
        in->appendScript(pcm.data(), pcm.size());
        inScript += pcm.size();
    }
    void silence() {
        // Does nothing when nothing is scripted. Otherwise it resets the script to empty, with
        // silence after it.
        if (!in || !inScript) return;
        in->setScript({}, wave::VirtualInputDevice::After::Silence);
        inScript = 0;
    }

    // ---- incoming ----
    void ringLoop(DWORD callId, Duration every, int giveUpAfter, int count) {
        auto it = active.find(callId);
        // Ringing stops once the call is gone or no longer offering, as after answer or drop.
        if (it == active.end() || it->second.call->state() != LINECALLSTATE_OFFERING) return;
        if (site) site->ring(1);
        ++count;
        // giveUpAfter 0 or less rings forever. With 3, rings go out at 0, every and 2*every; one
        // interval later the call goes IDLE if it is still offering.
        if (giveUpAfter > 0 && count >= giveUpAfter) {
            callLater(callId, every, [this](Active& a) {
                if (a.call->state() == LINECALLSTATE_OFFERING) setState(a, LINECALLSTATE_IDLE);
            });
            return;
        }
        callLater(callId, every,
                  [this, callId, every, giveUpAfter, count](Active&) { ringLoop(callId, every, giveUpAfter, count); });
    }
    // Set by attached(). Without it, incoming, ring, hook switch and unplug do nothing.
    LineSite* site = nullptr;
};

Line::Line(LineOptions options) : d(std::make_unique<Impl>()) {
    d->o = std::move(options);
    const auto& o = d->o;
    auto& c = d->caps;
    c.name = o.name;
    c.providerInfo = "Rovanix simulated line";
    c.stringFormat = o.stringFormat;
    // Voice lines offer voice media; other lines offer only the data-modem media mode.
    if (o.voice) {
        c.mediaModes = LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;
        c.bearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH;
    } else {
        // A modem on an analogue line: data calls ride a voice bearer, as dialling asks.
        c.mediaModes = LINEMEDIAMODE_DATAMODEM;
        c.bearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_DATA | LINEBEARERMODE_PASSTHROUGH;
    }
    c.maxRate = 57600;
    c.monitorDigitModes = o.digitModes;
    c.generateDigitModes = LINEDIGITMODE_DTMF | LINEDIGITMODE_PULSE;
    c.monitorToneMaxNumFreq = 3;
    c.monitorToneMaxNumEntries = 4;
    c.callerIDFlags = o.callerID ? LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME | LINECALLPARTYID_BLOCKED |
                                       LINECALLPARTYID_OUTOFAREA | LINECALLPARTYID_UNKNOWN | LINECALLPARTYID_UNAVAIL
                                 : LINECALLPARTYID_UNAVAIL;
    c.calledIDFlags = o.callerID ? LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME | LINECALLPARTYID_UNKNOWN
                                 : LINECALLPARTYID_UNAVAIL;
    c.callFeatures = LINECALLFEATURE_ANSWER | LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP |
                     LINECALLFEATURE_GENERATEDIGITS | LINECALLFEATURE_HOLD | LINECALLFEATURE_UNHOLD |
                     LINECALLFEATURE_MONITORDIGITS | LINECALLFEATURE_MONITORMEDIA | LINECALLFEATURE_MONITORTONES |
                     LINECALLFEATURE_SETCALLPARAMS | LINECALLFEATURE_BLINDTRANSFER | LINECALLFEATURE_SETUPTRANSFER |
                     LINECALLFEATURE_SETUPCONF | LINECALLFEATURE_COMPLETETRANSF;
    c.transferModes = LINETRANSFERMODE_TRANSFER | LINETRANSFERMODE_CONFERENCE;
    c.maxActiveCalls = 1;  // new calls; consultation calls come on top
    c.addresses.clear();
    // At least one address, so an addresses value of 0 still gives "Address 1".
    for (DWORD i = 0; i < std::max<DWORD>(o.addresses, 1); ++i) c.addresses.push_back("Address " + std::to_string(i + 1));
    // Phone caps exist only when a phone kind is set. The speaker is added only for
    // HandsetAndSpeaker, and volume and gain flags mirror the hook switch devices.
    if (o.phone != PhoneKind::None) {
        PhoneDeviceCaps p;
        p.name = o.name + " phone";
        const DWORD modes = PHONEHOOKSWITCHMODE_ONHOOK | PHONEHOOKSWITCHMODE_MIC | PHONEHOOKSWITCHMODE_SPEAKER |
                            PHONEHOOKSWITCHMODE_MICSPEAKER;
        p.hookSwitchDevs = PHONEHOOKSWITCHDEV_HANDSET;
        p.handsetModes = modes;
        if (o.phone == PhoneKind::HandsetAndSpeaker) {
            p.hookSwitchDevs |= PHONEHOOKSWITCHDEV_SPEAKER;
            p.speakerModes = modes;
        }
        p.volumeFlags = p.gainFlags = p.hookSwitchDevs;
        p.numRingModes = o.ringModes;
        p.numLamps = o.lamps;
        p.displayRows = o.displayRows;
        p.displayColumns = o.displayColumns;
        c.phone = p;
    }
}

Line::~Line() = default;

void Line::attached(LineSite* site) {
    LineDevice::attached(site);
    d->site = site;
    // Wave devices are made once, and only for voice lines; attaching again keeps the existing
    // ones. Input starts out as silence.
    if (!d->o.voice || d->out) return;
    wave::VirtualDeviceOptions vo;
    vo.name = d->o.name;
    vo.keepAudio = d->o.keepAudio;
    d->out = std::make_shared<wave::VirtualOutputDevice>(vo);
    d->in = std::make_shared<wave::VirtualInputDevice>(vo);
    d->in->setScript({}, wave::VirtualInputDevice::After::Silence);
    d->caps.waveOut = wave::addOutputDevice(d->out);
    d->caps.waveIn = wave::addInputDevice(d->in);
}

const LineOptions& Line::options() const { return d->o; }
const LineDeviceCaps& Line::caps() const { return d->caps; }
// Normalising the key lets "555-0100" and "5550100" reach the same script.
void Line::script(const std::string& number, Party party) { d->scripts[normaliseNumber(number)] = std::move(party); }
void Line::clearScripts() { d->scripts.clear(); }
void Line::failNext(RequestKind kind, Fault fault) { d->next[kind] = fault; }
const std::vector<CallRecord>& Line::calls() const { return d->records; }
wave::VirtualOutputDevice* Line::waveOutDevice() const { return d->out.get(); }
wave::VirtualInputDevice* Line::waveInDevice() const { return d->in.get(); }

// Returns the newest outgoing record whose normalised number matches.
const CallRecord* Line::lastCallTo(const std::string& number) const {
    const std::string n = normaliseNumber(number);
    for (auto it = d->records.rbegin(); it != d->records.rend(); ++it)
        if (!it->incoming && it->number == n) return &*it;
    return nullptr;
}

std::vector<char> Line::heardBy(const CallRecord& call) const {
    // An empty answer would read as "heard nothing".
    if (!d->o.keepAudio) throw std::logic_error("the simulated line keeps no audio: make it with keepAudio");
    std::vector<char> heard;
    // Returns empty when there is no output device or the call never connected.
    if (!d->out || !call.connected) return heard;
    const TimePoint to = call.ended ? *call.ended : Scheduler::instance().now();
    // Joins what each opening of the output device played between connection and the end of the
    // call, or now if the call is still up.
    for (std::size_t i = 0; i < d->out->openCount(); ++i) {
        const auto part = d->out->log(i).heardBetween(*call.connected, to);
        heard.insert(heard.end(), part.begin(), part.end());
    }
    return heard;
}

DWORD Line::incoming(Incoming inc) {
    // Returns 0 without a site, or when offerCall refuses the call.
    if (!d->site) return 0;
    CallData data;
    data.origin = LINECALLORIGIN_EXTERNAL;
    data.reason = LINECALLREASON_DIRECT;
    data.mediaMode = d->o.voice ? LINEMEDIAMODE_INTERACTIVEVOICE : LINEMEDIAMODE_DATAMODEM;
    data.bearerMode = d->o.voice ? LINEBEARERMODE_VOICE : LINEBEARERMODE_DATA;
    if (!d->o.callerID) {
        data.callerIDFlags = LINECALLPARTYID_UNAVAIL;
    } else {
        DWORD flags = inc.callerIDFlags;
        // Flags given by the caller are used as they are. Otherwise they come from the number and
        // name, and with neither the caller is UNKNOWN. With caller ID off, the line reports
        // UNAVAIL and passes no number.
        if (!flags) {
            if (!inc.number.empty()) flags |= LINECALLPARTYID_ADDRESS;
            if (!inc.name.empty()) flags |= LINECALLPARTYID_NAME;
            if (!flags) flags = LINECALLPARTYID_UNKNOWN;
        }
        data.callerIDFlags = flags;
        if (flags & LINECALLPARTYID_ADDRESS) data.callerID = inc.number;
        if (flags & LINECALLPARTYID_NAME) data.callerIDName = inc.name;
    }
    CallPtr call = d->site->offerCall(data);
    if (!call) return 0;
    d->track(call, inc.number, inc.party, true);
    if (d->o.callerID) call->updateData(nullptr, LINECALLINFOSTATE_CALLERID);
    // The first ring goes out at once, with count 0.
    d->ringLoop(call->callId(), inc.ringEvery, inc.giveUpAfterRings, 0);
    return call->callId();
}

void Line::userSetHookSwitch(DWORD hookSwitchDev, DWORD mode) {
    if (d->site) d->site->phoneHookSwitchChanged(hookSwitchDev, mode);
}

void Line::unplug() {
    if (d->site) d->site->closeLine();
}

LONG Line::makeCall(const CallPtr& call, const std::string& dialString, const LINECALLPARAMS*, Completion done) {
    const std::string number = normaliseNumber(dialString);
    const Party party = d->partyFor(number);
    // The call is tracked and the request noted before the fault check, so a failed request still
    // leaves a record.
    d->track(call, number, party);
    d->noteRequest(call->callId(), RequestKind::MakeCall);
    if (auto f = d->fault(RequestKind::MakeCall, &party, done)) return *f;
    if (d->o.callerID && !number.empty())
        call->updateData(
            [&](CallData& cd) {
                cd.calledIDFlags = LINECALLPARTYID_ADDRESS | (party.name.empty() ? 0 : LINECALLPARTYID_NAME);
                cd.calledID = number;
                cd.calledIDName = party.name;
            },
            0);
    const DWORD id = call->callId();
    // After the reply, startCall runs; an empty number waits at dial tone.
    d->reply(done, 0, [this, id, empty = number.empty()] { d->startCall(id, empty); });
    return 0;
}

LONG Line::dial(const CallPtr& call, const std::string& dialString, Completion done) {
    auto it = d->active.find(call->callId());
    if (it == d->active.end()) return LINEERR_INVALCALLHANDLE;
    d->noteRequest(call->callId(), RequestKind::Dial);
    // Numbers are joined with what the call already dialled. A call placed with no number gets its
    // party now: makeCall("") then dial("5550106") picks the busy demo party.
    const std::string number = normaliseNumber(call->dialled() + dialString);
    if (!number.empty() && d->record(it->second).number.empty()) {
        it->second.party = d->partyFor(number);
        d->record(it->second).number = number;
    }
    if (auto f = d->fault(RequestKind::Dial, &it->second.party, done)) return *f;
    const DWORD id = call->callId();
    // Dialling starts only for new digits on a call at dial tone; otherwise only the reply
    // follows.
    const bool start = !normaliseNumber(dialString).empty() && call->state() == LINECALLSTATE_DIALTONE;
    d->reply(done, 0, [this, id, start] {
        if (start) d->dialNumber(id);
    });
    return 0;
}

LONG Line::answer(const CallPtr& call, Completion done) {
    auto it = d->active.find(call->callId());
    if (it == d->active.end()) return LINEERR_INVALCALLHANDLE;
    d->noteRequest(call->callId(), RequestKind::Answer);
    if (auto f = d->fault(RequestKind::Answer, &it->second.party, done)) return *f;
    // This cancels ringLoop and its give-up. connect() then runs only if the call is still
    // offering when the reply fires.
    d->cancelEvents(it->second);  // no more rings
    const DWORD id = call->callId();
    d->reply(done, 0, [this, id] {
        auto a = d->active.find(id);
        if (a != d->active.end() && a->second.call->state() == LINECALLSTATE_OFFERING) d->connect(id, a->second);
    });
    return 0;
}

LONG Line::drop(const CallPtr& call, Completion done) {
    d->noteRequest(call->callId(), RequestKind::Drop);
    if (auto f = d->fault(RequestKind::Drop, d->partyOf(call), done)) return *f;
    // Scripted events stop at once; the call goes IDLE after the reply.
    if (auto it = d->active.find(call->callId()); it != d->active.end()) d->cancelEvents(it->second);
    const DWORD id = call->callId();
    d->reply(done, 0, [this, id] {
        d->setState(id, LINECALLSTATE_IDLE);
        // A conference ends with its parties.
        auto conf = d->conferences.find(id);
        if (conf == d->conferences.end()) return;
        for (DWORD party : conf->second) d->setState(party, LINECALLSTATE_IDLE);
        d->conferences.erase(conf);
    });
    return 0;
}

LONG Line::setupTransfer(const CallPtr& call, const CallPtr& consult, Completion done) {
    d->noteRequest(call->callId(), RequestKind::SetupTransfer);
    if (auto f = d->fault(RequestKind::SetupTransfer, d->partyOf(call), done)) return *f;
    // The consultation call starts with no number and an answering party. dial() replaces that
    // party by the dialled number, since the record's number is empty.
    d->track(consult, "", Party::answers());
    const DWORD id = call->callId(), cid = consult->callId();
    d->reply(done, 0, [this, id, cid] {
        d->setState(id, LINECALLSTATE_ONHOLDPENDTRANSFER);
        d->startCall(cid, true);
    });
    return 0;
}

LONG Line::setupConference(const CallPtr& call, const CallPtr& conference, const CallPtr& consult, DWORD,
                           Completion done) {
    d->noteRequest(call->callId(), RequestKind::SetupConference);
    if (auto f = d->fault(RequestKind::SetupConference, d->partyOf(call), done)) return *f;
    // The conference call is tracked under "conference". After the reply it sits on hold pending
    // the conference, the original call is conferenced, and the consultation call waits at dial
    // tone.
    d->track(conference, "conference", Party::answers());
    d->track(consult, "", Party::answers());
    const DWORD id = call->callId(), conf = conference->callId(), cid = consult->callId();
    d->reply(done, 0, [this, id, conf, cid] {
        d->conferences[conf] = {id};
        d->setState(conf, LINECALLSTATE_ONHOLDPENDCONF);
        d->setState(id, LINECALLSTATE_CONFERENCED);
        d->startCall(cid, true);
    });
    return 0;
}

LONG Line::completeTransfer(const CallPtr& call, const CallPtr& consult, const CallPtr& conference,
                            DWORD transferMode, Completion done) {
    d->noteRequest(call->callId(), RequestKind::CompleteTransfer);
    if (auto f = d->fault(RequestKind::CompleteTransfer, d->partyOf(call), done)) return *f;
    const DWORD id = call->callId(), cid = consult->callId();
    // Transfer mode idles both calls. Any other mode makes a new connected conference call with
    // both as members.
    if (transferMode == LINETRANSFERMODE_TRANSFER) {
        d->reply(done, 0, [this, id, cid] {
            d->setState(id, LINECALLSTATE_IDLE);
            d->setState(cid, LINECALLSTATE_IDLE);
        });
        return 0;
    }
    d->track(conference, "conference", Party::answers());
    const DWORD conf = conference->callId();
    d->reply(done, 0, [this, id, cid, conf] {
        d->conferences[conf] = {id, cid};
        d->setState(id, LINECALLSTATE_CONFERENCED);
        d->setState(cid, LINECALLSTATE_CONFERENCED);
        d->setState(conf, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
    });
    return 0;
}

LONG Line::addToConference(const CallPtr& conference, const CallPtr& consult, Completion done) {
    d->noteRequest(conference->callId(), RequestKind::AddToConference);
    // The fault comes from the consultation call's party, but the request is noted on the
    // conference. operator[] creates the member list if none exists.
    if (auto f = d->fault(RequestKind::AddToConference, d->partyOf(consult), done)) return *f;
    const DWORD conf = conference->callId(), cid = consult->callId();
    d->reply(done, 0, [this, conf, cid] {
        d->conferences[conf].push_back(cid);
        d->setState(cid, LINECALLSTATE_CONFERENCED);
        d->setState(conf, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
    });
    return 0;
}

LONG Line::hold(const CallPtr& call, Completion done) {
    d->noteRequest(call->callId(), RequestKind::Hold);
    if (auto f = d->fault(RequestKind::Hold, d->partyOf(call), done)) return *f;
    const DWORD id = call->callId();
    d->reply(done, 0, [this, id] { d->setState(id, LINECALLSTATE_ONHOLD); });
    return 0;
}

LONG Line::unhold(const CallPtr& call, Completion done) {
    d->noteRequest(call->callId(), RequestKind::Unhold);
    if (auto f = d->fault(RequestKind::Unhold, d->partyOf(call), done)) return *f;
    const DWORD id = call->callId();
    d->reply(done, 0, [this, id] { d->setState(id, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE); });
    return 0;
}

LONG Line::blindTransfer(const CallPtr& call, const std::string&, Completion done) {
    d->noteRequest(call->callId(), RequestKind::BlindTransfer);
    if (auto f = d->fault(RequestKind::BlindTransfer, d->partyOf(call), done)) return *f;
    // The target is ignored; the call's events stop and it goes IDLE after the reply.
    if (auto it = d->active.find(call->callId()); it != d->active.end()) d->cancelEvents(it->second);
    const DWORD id = call->callId();
    d->reply(done, 0, [this, id] { d->setState(id, LINECALLSTATE_IDLE); });
    return 0;
}

LONG Line::setCallParams(const CallPtr& call, DWORD bearerMode, DWORD, DWORD maxRate, Completion done) {
    d->noteRequest(call->callId(), RequestKind::SetCallParams);
    if (auto f = d->fault(RequestKind::SetCallParams, d->partyOf(call), done)) return *f;
    CallPtr c = call;
    // The media mode argument is ignored; bearer mode and rate change only after the reply.
    d->reply(done, 0, [c, bearerMode, maxRate] {
        c->updateData(
            [&](CallData& cd) {
                cd.bearerMode = bearerMode;
                cd.rate = maxRate;
            },
            LINECALLINFOSTATE_BEARERMODE | LINECALLINFOSTATE_RATE);
    });
    return 0;
}

LONG Line::generateDigits(const CallPtr& call, DWORD, const std::string& digits, DWORD durationMs) {
    auto it = d->active.find(call->callId());
    if (it == d->active.end()) return LINEERR_INVALCALLHANDLE;
    d->record(it->second).generatedDigits += digits;
    // Each digit takes tone plus pause, twice the duration, which defaults to 100 ms. "123" with 0
    // finishes after 600 ms, and an empty string finishes after 0.
    const auto each = core::ms(durationMs ? durationMs : 100) * 2;  // tone and pause
    d->callLater(call->callId(), each * static_cast<std::int64_t>(digits.size()),
                 [](Impl::Active& a) { a.call->generateFinished(LINEGENERATETERM_DONE); });
    return 0;
}

void Line::released(const CallPtr& call) {
    auto it = d->active.find(call->callId());
    if (it == d->active.end()) return;
    d->cancelEvents(it->second);
    // The record outlives the call, with an end time stamped if none was set.
    auto& r = d->record(it->second);
    if (!r.ended) r.ended = Scheduler::instance().now();
    d->active.erase(it);
}

LONG Line::phoneRequest(RequestKind kind, Completion done) {
    // Without a party, only faults set by failNext apply here.
    if (auto f = d->fault(kind, nullptr, done)) return *f;
    // The phone set is local hardware: the change is made at once; the reply still follows
    // through the message queue.
    done.complete(0);
    return 0;
}

// ---------------------------------------------------------------------------------------

Line& addLine(LineOptions options) {
    // Ownership moves to tapi::addLine, and the caller keeps a reference to the line.
    auto line = std::make_unique<Line>(std::move(options));
    Line& ref = *line;
    tapi::addLine(std::move(line));
    return ref;
}

namespace {

// Each key is taken with a default and a range. Any error recorded on cfg makes this return
// nothing.
std::optional<LineOptions> optionsFromConfig(LineConfig& cfg) {
    LineOptions o;
    o.name = cfg.name();
    o.voice = cfg.takeBool("voice", true);
    const auto phone = cfg.takeChoice("phone", "handset", {"none", "handset", "handset+speaker"});
    o.phone = phone == "none" ? PhoneKind::None : phone == "handset" ? PhoneKind::Handset : PhoneKind::HandsetAndSpeaker;
    o.ringModes = static_cast<DWORD>(cfg.takeInt("ring_modes", 3, 0, 16));
    o.lamps = static_cast<DWORD>(cfg.takeInt("lamps", 2, 0, 64));
    if (auto disp = cfg.take("display")) {
        unsigned rows = 0, cols = 0;
        char x = 0, extra = 0;
        if (*disp == "none") {
            o.displayRows = o.displayColumns = 0;
        } else if (std::sscanf(disp->c_str(), "%u%c%u%c", &rows, &x, &cols, &extra) == 3 && (x == 'x' || x == 'X') &&
                   rows >= 1 && rows <= 16 && cols >= 1 && cols <= 80) {
            o.displayRows = rows;
            o.displayColumns = cols;
        } else {
            cfg.error("display", "the value is not ROWSxCOLUMNS (1-16 rows, 1-80 columns) or none");
        }
    }
    o.stringFormat = cfg.takeChoice("strings", "unicode", {"unicode", "ascii"}) == "ascii" ? STRINGFORMAT_ASCII
                                                                                          : STRINGFORMAT_UNICODE;
    if (auto digits = cfg.take("digits")) {
        DWORD modes = 0;
        bool ok = !digits->empty();
        if (*digits != "none") {
            std::string rest = *digits + "+";
            // Items split at '+' and ignore case, so "DTMF+pulse" gives DTMF and PULSE. "dtmf+"
            // yields an empty second item and is rejected, and so is an empty value.
            for (std::size_t pos; ok && (pos = rest.find('+')) != std::string::npos; rest.erase(0, pos + 1)) {
                std::string m = rest.substr(0, pos);
                std::transform(m.begin(), m.end(), m.begin(), [](unsigned char ch) { return std::tolower(ch); });
                if (m == "dtmf")
                    modes |= LINEDIGITMODE_DTMF;
                else if (m == "dtmfend")
                    modes |= LINEDIGITMODE_DTMFEND;
                else if (m == "pulse")
                    modes |= LINEDIGITMODE_PULSE;
                else
                    ok = false;
            }
        }
        if (ok)
            o.digitModes = modes;
        else
            cfg.error("digits", "the value is not dtmf, dtmfend, pulse (joined with +) or none");
    }
    o.callerID = cfg.takeBool("callerid", true);
    o.addresses = static_cast<DWORD>(cfg.takeInt("addresses", 1, 1, 8));
    o.noAnswerTime = core::seconds(cfg.takeInt("no_answer_seconds", 45, 5, 600));
    o.demoRule = cfg.takeBool("demo_rule", true);
    if (cfg.hasErrors()) return std::nullopt;
    return o;
}

}  // namespace

std::unique_ptr<LineDevice> fromConfig(LineConfig& cfg) {
    auto o = optionsFromConfig(cfg);
    if (!o) return nullptr;
    return std::make_unique<Line>(std::move(*o));
}

std::vector<std::unique_ptr<LineDevice>> channelsFromConfig(LineConfig& cfg) {
    const long count = takeChannels(cfg);
    auto o = optionsFromConfig(cfg);
    std::vector<std::unique_ptr<LineDevice>> lines;
    // Any configuration error gives no lines at all. Otherwise each channel is a separate Line
    // with its own name from channelName.
    if (!o || cfg.hasErrors()) return lines;
    for (long i = 1; i <= count; ++i) {
        LineOptions channel = *o;
        channel.name = channelName(o->name, i, count);
        lines.push_back(std::make_unique<Line>(std::move(channel)));
    }
    return lines;
}

}  // namespace rvx::tapi::sim

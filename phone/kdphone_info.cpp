// KDPhone line information: capability query with the line's wave, data-modem and phone
// devices, names and addresses, per-address and per-call wave devices, the data-modem
// handle, and the configuration dialog with the saved line configuration.
#include "phone/kdphone.h"

#include "phone/kdphone_errors.h"
#include "phone/kdphone_internal.h"
#include "phone/line_config_store.h"

#include <QString>

#include <algorithm>

namespace rvx {

using namespace tapi;

namespace {

// Maps a failed version negotiation to the component's codes. `phone` picks the PHONEERR_ or
// LINEERR_ constant for each comparison, so one mapping serves both negotiations. Any result not
// listed falls through to 103.
int VersionError(LONG r, bool phone) {
    if (r == (phone ? PHONEERR_BADDEVICEID : LINEERR_BADDEVICEID)) return 102;
    if (r == (phone ? PHONEERR_NOMEM : LINEERR_NOMEM)) return -50;
    if (r == (phone ? PHONEERR_RESOURCEUNAVAIL : LINEERR_RESOURCEUNAVAIL)) return 106;
    return 103;
}

// The query procedure's own failure (-1 after too many re-attempts, -50 for no memory) wins over
// the service result. Only when that failure is 0 is the service's LONG passed to the given
// mapping.
int QueryError(const VarQueryResult& q, int (*map)(LONG)) { return q.error != 0 ? q.error : map(q.tapi); }

// DBCS and Unicode texts are both read as 16-bit units by TextOf. Every other format is read as
// bytes and decoded as UTF-8.
bool Texts16(DWORD stringFormat) { return stringFormat == STRINGFORMAT_DBCS || stringFormat == STRINGFORMAT_UNICODE; }

}  // namespace

// Returns -1 with an empty text when the size/offset pair reaches past the returned buffer. The
// test subtracts offset from buf.size() instead of adding offset and size, so a huge size cannot
// wrap. The text stops at its first terminator, or at size when there is none.
int KDPhone::TextOf(const std::vector<std::byte>& buf, DWORD size, DWORD offset, bool texts16, std::wstring& text) {
    text.clear();
    if (offset >= buf.size() || size > buf.size() - offset) return -1;  // outside what the service returned
    const std::byte* p = buf.data() + offset;
    QString s;
    if (texts16) {
        // An odd byte count drops its last byte: size 7 gives 3 units.
        std::u16string units(size / 2, u'\0');
        std::memcpy(units.data(), p, units.size() * 2);
        // find returns npos when there is no terminator, so min keeps the whole string; "ab\0c"
        // becomes "ab".
        units.resize(std::min(units.size(), units.find(u'\0')));
        s = QString::fromStdU16String(units);
    } else {
        std::string bytes(reinterpret_cast<const char*>(p), size);
        bytes.resize(std::min(bytes.size(), bytes.find('\0')));
        s = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    text = s.toStdWString();
    return 0;
}

int KDPhone::NegotiateLine(int lineDeviceID, DWORD& version) {
    LINEEXTENSIONID ext;
    // Accepts any version from 1.0 to 2.2. The agreed one lands in the caller's `version`, and the
    // extension ID is not kept.
    const LONG r = lineNegotiateAPIVersion(lineApp_, static_cast<DWORD>(lineDeviceID), TAPI_VERSION1_0,
                                           TAPI_VERSION2_2, &version, &ext);
    return r == 0 ? 0 : VersionError(r, false);
}

int KDPhone::NegotiatePhone(int phoneDeviceID, DWORD& version) {
    PHONEEXTENSIONID ext;
    const LONG r = phoneNegotiateAPIVersion(phoneApp_, static_cast<DWORD>(phoneDeviceID), TAPI_VERSION1_0,
                                            TAPI_VERSION2_2, &version, &ext);
    return r == 0 ? 0 : VersionError(r, true);
}

int KDPhone::ReadDevCaps(int lineDeviceID, DWORD version, std::vector<std::byte>& buf) {
    // Starts with a bare LINEDEVCAPS, and VarQuery grows the buffer to the size the service
    // reports as needed. On success buf holds the fixed part followed by the variable strings that
    // its offsets point to.
    const auto q = VarQuery(buf, sizeof(LINEDEVCAPS), sizeof(LINEDEVCAPS) + 10, LINEERR_STRUCTURETOOSMALL,
                            [&](void* p) {
                                return lineGetDevCapsW(lineApp_, static_cast<DWORD>(lineDeviceID), version, 0,
                                                       static_cast<LINEDEVCAPS*>(p));
                            });
    return q.failed() ? QueryError(q, CapsError) : 0;
}

int KDPhone::DeviceIDQuery(DWORD line, DWORD address, DWORD call, DWORD select, const char* cls, int& id) {
    // -2 stays in id whenever the line has no device of class cls or the answer is too short to
    // hold one.
    id = -2;
    std::vector<std::byte> buf;
    const auto q = VarQuery(
        buf, sizeof(VARSTRING), sizeof(VARSTRING) + 10, LINEERR_STRUCTURETOOSMALL,
        [&](void* p) { return lineGetIDW(line, address, call, select, static_cast<VARSTRING*>(p), cls); }, 1);
    if (q.error != 0) return q.error;
    // The listed service errors become the component's codes. Any other negative result counts as
    // success with id still -2, so callers such as CapabilityQuery go on to their next query.
    if (q.tapi < 0) {
        const LONG r = q.tapi;
        if (r == LINEERR_ALLOCATED || r == LINEERR_RESOURCEUNAVAIL) return 106;
        if (r == LINEERR_CALLUNAVAIL) return 107;
        if (r == LINEERR_INVALADDRESS) return 155;
        if (r == LINEERR_INVALADDRESSID) return 114;
        if (r == LINEERR_INVALCALLHANDLE) return 115;
        if (r == LINEERR_INVALMEDIAMODE) return 162;
        return 0;  // e.g. a device class the line does not have
    }
    const auto* vs = reinterpret_cast<const VARSTRING*>(buf.data());
    // The ID is a 32-bit value at dwStringOffset. It is taken only when the string has at least
    // four bytes, starts after the header and ends inside the buffer; for example, offset 30 in a
    // 34-byte buffer reads bytes 30 to 33.
    if (vs->dwStringSize >= 4 && vs->dwStringOffset >= sizeof(VARSTRING) &&
        vs->dwStringOffset + 4 <= buf.size()) {
        std::int32_t v = 0;
        std::memcpy(&v, buf.data() + vs->dwStringOffset, sizeof v);
        id = v;
    }
    return 0;
}

// Fills bits with the line's capability flags and keeps the details in two records: queried_ for
// the last line asked about, and current_ for lineID_. A hit in either record answers without
// touching the service. A miss negotiates, reads the line and address capabilities, and opens the
// line briefly to ask for its devices. It also reads the phone's capabilities when the line has a
// phone.
int KDPhone::CapabilityQuery(int lineDeviceID, DWORD& bits) {
    if (const int r = InitTapi(); r != 0) return r;
    const bool isCurrent = lineDeviceID == lineID_;
    if (isCurrent) {
        // validFor guards against a record that was filled for another ID.
        if (current_.valid && current_.validFor == lineDeviceID) {
            bits = current_.caps;
            return 0;
        }
        // Cleared before any service call, so a failed query leaves no stale device IDs in the
        // current record.
        current_.valid = false;
        current_.waveInID = current_.waveOutID = current_.phoneID = -2;
    }
    if (queried_.valid && queried_.validFor == lineDeviceID) {
        if (isCurrent) {
            // A record filled while this line was not yet current is reused; only its lineDeviceID
            // is set to lineID_.
            current_ = queried_;
            current_.lineDeviceID = lineID_;
        }
        bits = queried_.caps;
        return 0;
    }
    // queried_ is emptied before the query and set again only at the end, after full success.
    queried_ = TLineInfo{};
    bits = 0;
    TLineInfo info;  // collected here, copied to the records at the end
    info.lineDeviceID = lineDeviceID;

    if (const int r = NegotiateLine(lineDeviceID, info.lineApiVersion); r != 0) return r;

    std::vector<std::byte> buf;
    if (const int r = ReadDevCaps(lineDeviceID, info.lineApiVersion, buf); r != 0) return r;
    const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(buf.data());
    info.texts16 = Texts16(caps->dwStringFormat);
    // Bit 0x10 reports pulse digit monitoring; 0x20 reports tone monitoring.
    if (caps->dwMonitorDigitModes & LINEDIGITMODE_PULSE) {
        bits |= 0x10;
        info.digitModes |= LINEDIGITMODE_PULSE;
    }
    // Plain DTMF is preferred. DTMFEND is kept only when the line cannot report DTMF, so
    // digitModes holds at most one of the two.
    if (caps->dwMonitorDigitModes & LINEDIGITMODE_DTMF) {
        bits |= 0x20;
        info.digitModes |= LINEDIGITMODE_DTMF;
    } else if (caps->dwMonitorDigitModes & LINEDIGITMODE_DTMFEND) {
        bits |= 0x20;
        info.digitModes |= LINEDIGITMODE_DTMFEND;
    }
    const DWORD media = caps->dwMediaModes;
    bool voice = false;
    // Fax modes go into both masks, so they are also monitored later. The modes in the next loop
    // are only recorded as supported.
    for (DWORD m : {LINEMEDIAMODE_G3FAX, LINEMEDIAMODE_G4FAX}) {
        if (media & m) {
            info.mediaModes |= m;
            info.monitorMediaModes |= m;
        }
    }
    for (DWORD m : {LINEMEDIAMODE_DATAMODEM, LINEMEDIAMODE_AUTOMATEDVOICE, LINEMEDIAMODE_INTERACTIVEVOICE,
                    LINEMEDIAMODE_UNKNOWN})
        if (media & m) info.mediaModes |= m;
    // Only automated voice makes the line count as voice, and that decides whether wave devices
    // are asked for below.
    if (media & LINEMEDIAMODE_AUTOMATEDVOICE) voice = true;

    std::vector<std::byte> abuf;
    // Queries address 0 only. Its caller-ID flag (0x4) and called-ID flag (0x8) are set when
    // either a name or an address can be reported.
    const auto aq = VarQuery(abuf, sizeof(LINEADDRESSCAPS), sizeof(LINEADDRESSCAPS) + 10, LINEERR_STRUCTURETOOSMALL,
                             [&](void* p) {
                                 return lineGetAddressCapsW(lineApp_, static_cast<DWORD>(lineDeviceID), 0,
                                                            info.lineApiVersion, 0, static_cast<LINEADDRESSCAPS*>(p));
                             });
    if (aq.failed()) return -1;
    const auto* acaps = reinterpret_cast<const LINEADDRESSCAPS*>(abuf.data());
    if (acaps->dwCallerIDFlags & (LINECALLPARTYID_NAME | LINECALLPARTYID_ADDRESS)) bits |= 0x4;
    if (acaps->dwCalledIDFlags & (LINECALLPARTYID_NAME | LINECALLPARTYID_ADDRESS)) bits |= 0x8;

    HLINE temp = 0;
    // lineGetIDW below takes a line handle, so the line is opened with monitor privilege and no
    // media modes, just for these queries.
    LONG lr = lineOpen(lineApp_, static_cast<DWORD>(lineDeviceID), &temp, info.lineApiVersion, 0, 0,
                       LINECALLPRIVILEGE_MONITOR, 0, nullptr);
    // LINEERR_ALLOCATED gives 106, no memory gives -50, and anything else gives 100; nothing is
    // recorded.
    if (lr != 0) {
        if (lr == LINEERR_ALLOCATED) return 106;
        if (lr == LINEERR_NOMEM) return -50;
        return 100;
    }
    int result = 0;
    // The single pass lets each failed step break out to the one lineClose below, instead of
    // returning with the temporary line still open.
    do {
        if (voice) {
            if ((result = DeviceIDQuery(temp, 0, 0, LINECALLSELECT_LINE, "wave/in", info.waveInID)) != 0) break;
            if ((result = DeviceIDQuery(temp, 0, 0, LINECALLSELECT_LINE, "wave/out", info.waveOutID)) != 0) break;
            // Bit 0x1 needs only one wave direction. An ID of -2 from DeviceIDQuery means that
            // direction is absent.
            if (info.waveInID >= 0 || info.waveOutID >= 0) bits |= 0x1;
        }
        if ((result = DeviceIDQuery(temp, 0, 0, LINECALLSELECT_LINE, "comm/datamodem", info.dataModemID)) != 0)
            break;
        if (info.dataModemID >= 0) bits |= 0x2;
        int phoneID = -2;
        if ((result = DeviceIDQuery(temp, 0, 0, LINECALLSELECT_LINE, "tapi/phone", phoneID)) != 0) break;
        if (phoneID >= 0) {
            // The phone device needs its own version, negotiated like the line's from 1.0 to 2.2.
            if ((result = NegotiatePhone(phoneID, info.phoneApiVersion)) != 0) break;
            std::vector<std::byte> pbuf;
            const auto pq = VarQuery(pbuf, sizeof(PHONECAPS), sizeof(PHONECAPS) + 10, PHONEERR_STRUCTURETOOSMALL,
                                     [&](void* p) {
                                         return phoneGetDevCapsW(phoneApp_, static_cast<DWORD>(phoneID),
                                                                 info.phoneApiVersion, 0, static_cast<PHONECAPS*>(p));
                                     });
            // A phone that the service reports as no device is not an error. The loop ends with
            // result 0, so the line bits are kept without phone details or phone bits.
            if (pq.error == 0 && pq.tapi == PHONEERR_NODEVICE) break;
            if (pq.failed()) {
                result = 105;
                break;
            }
            const auto* pc = reinterpret_cast<const PHONECAPS*>(pbuf.data());
            info.phoneID = phoneID;
            info.numRingModes = pc->dwNumRingModes;
            info.numLamps = pc->dwNumButtonLamps;
            info.displayRows = pc->dwDisplayNumRows;
            info.displayCols = pc->dwDisplayNumColumns;
            // Turns four hookswitch modes into four adjacent bits starting at first. With first
            // 0x80, on-hook gives 0x80, mic 0x100, speaker 0x200 and mic-speaker 0x400; with
            // 0x4000, the handset bits run up to 0x20000.
            auto modeBits = [](DWORD modes, DWORD first) {
                DWORD b = 0;
                if (modes & PHONEHOOKSWITCHMODE_ONHOOK) b |= first;
                if (modes & PHONEHOOKSWITCHMODE_MIC) b |= first << 1;
                if (modes & PHONEHOOKSWITCHMODE_SPEAKER) b |= first << 2;
                if (modes & PHONEHOOKSWITCHMODE_MICSPEAKER) b |= first << 3;
                return b;
            };
            if (pc->dwHookSwitchDevs & PHONEHOOKSWITCHDEV_SPEAKER) {
                // Speaker flags occupy 0x40 to 0x1000 and handset flags occupy 0x2000 to 0x80000,
                // so the two groups never overlap.
                bits |= 0x40 | modeBits(pc->dwSpeakerHookSwitchModes, 0x80);
                if (pc->dwVolumeFlags & PHONEHOOKSWITCHDEV_SPEAKER) bits |= 0x1000;
                if (pc->dwGainFlags & PHONEHOOKSWITCHDEV_SPEAKER) bits |= 0x800;
            }
            if (pc->dwHookSwitchDevs & PHONEHOOKSWITCHDEV_HANDSET) {
                bits |= 0x2000 | modeBits(pc->dwHandsetHookSwitchModes, 0x4000);
                if (pc->dwVolumeFlags & PHONEHOOKSWITCHDEV_HANDSET) bits |= 0x80000;
                if (pc->dwGainFlags & PHONEHOOKSWITCHDEV_HANDSET) bits |= 0x40000;
            }
        }
    } while (false);
    lineClose(temp);
    // Pending scheduler work runs right after the close, before the result is stored.
    core::Scheduler::instance().processPending();

    if (result != 0) return result;  // both records stay invalid: the next query asks again
    // Both records get the same copy. current_ is set only when lineDeviceID is lineID_, so a
    // query for another line leaves current_ as it was.
    info.caps = bits;
    info.valid = true;
    info.validFor = lineDeviceID;
    queried_ = info;
    if (isCurrent) current_ = info;
    return 0;
}

// caps is written even on failure. It then holds whatever bits CapabilityQuery set before the
// failing step, or 0 if it set none.
int KDPhone::GetLineCaps(int lineDeviceID, std::uint32_t& caps) {
    DWORD bits = 0;
    const int r = CapabilityQuery(lineDeviceID, bits);
    caps = bits;
    return r;
}

// Reads the name fresh on each call, without the capability cache. 150 means the service reported
// no name.
int KDPhone::GetLineName(int lineDeviceID, std::wstring& name) {
    name.clear();
    if (const int r = InitTapi(); r != 0) return r;
    DWORD version = 0;
    if (const int r = NegotiateLine(lineDeviceID, version); r != 0) return r;
    std::vector<std::byte> buf;
    if (const int r = ReadDevCaps(lineDeviceID, version, buf); r != 0) return r;
    const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(buf.data());
    if (caps->dwLineNameSize == 0 || caps->dwLineNameOffset == 0) return 150;
    // The texts of another line follow that line's own string format.
    return TextOf(buf, caps->dwLineNameSize, caps->dwLineNameOffset, Texts16(caps->dwStringFormat), name);
}

// The pace is asked for like a device ID, under its own device class on address 0 of the open
// line. 0 is kept when the class is absent (-2) or the value is not positive, and 157 comes back
// when no line is active.
int KDPhone::GetCallsPerSecond(int& callsPerSecond) {
    callsPerSecond = 0;
    int pace = -2;
    if (const int r = WaveIDFrom(true, 0, "rovanix/pace", pace); r != 0) return r;
    if (pace > 0) callsPerSecond = pace;
    return 0;
}

// Takes the count from LINEDEVCAPS without using the cache; count is left unchanged on failure.
int KDPhone::GetNumberOfAddresses(int lineDeviceID, int& count) {
    if (const int r = InitTapi(); r != 0) return r;
    DWORD version = 0;
    if (const int r = NegotiateLine(lineDeviceID, version); r != 0) return r;
    std::vector<std::byte> buf;
    if (const int r = ReadDevCaps(lineDeviceID, version, buf); r != 0) return r;
    count = static_cast<int>(reinterpret_cast<const LINEDEVCAPS*>(buf.data())->dwNumAddresses);
    return 0;
}

int KDPhone::GetAddressName(int lineDeviceID, int addressID, std::wstring& name) {
    name.clear();
    if (const int r = InitTapi(); r != 0) return r;
    DWORD version = 0;
    if (const int r = NegotiateLine(lineDeviceID, version); r != 0) return r;
    std::vector<std::byte> buf;
    // Asks for the capabilities of the given address; 150 comes back when it has no address text.
    const auto q = VarQuery(buf, sizeof(LINEADDRESSCAPS), sizeof(LINEADDRESSCAPS) + 10, LINEERR_STRUCTURETOOSMALL,
                            [&](void* p) {
                                return lineGetAddressCapsW(lineApp_, static_cast<DWORD>(lineDeviceID),
                                                           static_cast<DWORD>(addressID), version, 0,
                                                           static_cast<LINEADDRESSCAPS*>(p));
                            });
    if (q.failed()) return QueryError(q, CapsError);
    const auto* caps = reinterpret_cast<const LINEADDRESSCAPS*>(buf.data());
    if (caps->dwAddressSize == 0 || caps->dwAddressOffset == 0) return 150;
    std::vector<std::byte> dbuf;
    // LINEADDRESSCAPS carries no string format, so the device capabilities are read a second time.
    // If that read fails, the format cached for the current line is used instead.
    const bool texts16 = ReadDevCaps(lineDeviceID, version, dbuf) == 0
                             ? Texts16(reinterpret_cast<const LINEDEVCAPS*>(dbuf.data())->dwStringFormat)
                             : current_.texts16;
    return TextOf(buf, caps->dwAddressSize, caps->dwAddressOffset, texts16, name);
}

// ReadCallInfo's result is taken three ways. A negative result is returned as it is, a positive
// one means the service refused with tr holding its code, and 0 means buf holds a LINECALLINFO.
int KDPhone::GetAddressID(int callHandle, int& addressID) {
    std::vector<std::byte> buf;
    LONG tr = 0;
    const int q = ReadCallInfo(static_cast<DWORD>(callHandle), buf, tr);
    if (q < 0) return q;
    if (q > 0) {
        if (tr == LINEERR_ALLOCATED || tr == LINEERR_RESOURCEUNAVAIL) return 106;
        if (tr == LINEERR_CALLUNAVAIL) return 107;
        if (tr == LINEERR_INVALCALLHANDLE) return 115;
        if (tr == LINEERR_NOMEM) return -50;
        return -1;
    }
    addressID = static_cast<int>(reinterpret_cast<const LINECALLINFO*>(buf.data())->dwAddressID);
    return 0;
}

// n is an address ID when fromAddress is set, and a call handle otherwise. deviceID stays -2 until
// a device is found, and 157 comes back when no line is active. A negative address ID is refused
// with 114 before the service is asked.
int KDPhone::WaveIDFrom(bool fromAddress, int n, const char* cls, int& deviceID) {
    deviceID = -2;
    if (!IsActive()) return 157;
    if (fromAddress) {
        if (n < 0) return 114;
        return DeviceIDQuery(line_, static_cast<DWORD>(n), 0, LINECALLSELECT_ADDRESS, cls, deviceID);
    }
    return DeviceIDQuery(line_, 0, static_cast<DWORD>(n), LINECALLSELECT_CALL, cls, deviceID);
}

int KDPhone::GetWaveRecIDFrom(bool fromAddress, int n, int& deviceID) {
    return WaveIDFrom(fromAddress, n, "wave/in", deviceID);
}

int KDPhone::GetWavePlayIDFrom(bool fromAddress, int n, int& deviceID) {
    return WaveIDFrom(fromAddress, n, "wave/out", deviceID);
}

// The modem handle is cached per call: commHandle_ is reused while commCall_ is still
// currentCall_, and -1 in commHandle_ means nothing is cached. With no connected call the result
// is 161 and handle stays -1.
int KDPhone::GetCommHandle(std::intptr_t& handle) {
    handle = -1;
    if (!IsConnected()) return 161;
    if (commHandle_ != -1 && commCall_ == currentCall_) {
        handle = commHandle_;
        return 0;
    }
    std::vector<std::byte> buf;
    const auto q = VarQuery(
        buf, sizeof(VARSTRING), sizeof(VARSTRING) + 10, LINEERR_STRUCTURETOOSMALL,
        [&](void* p) {
            // With LINECALLSELECT_CALL the call handle selects the device, so no line handle is
            // passed.
            return lineGetIDW(0, 0, currentCall_, LINECALLSELECT_CALL, static_cast<VARSTRING*>(p), "comm/datamodem");
        },
        1);
    if (q.error == -50) return -50;
    if (q.failed()) return -1;
    const auto* vs = reinterpret_cast<const VARSTRING*>(buf.data());
    // The handle must be four bytes inside the buffer, checked as in DeviceIDQuery. A shorter
    // answer fails with -1 and nothing is cached.
    if (vs->dwStringSize < 4 || vs->dwStringOffset < sizeof(VARSTRING) || vs->dwStringOffset + 4 > buf.size())
        return -1;
    std::int32_t v = 0;
    std::memcpy(&v, buf.data() + vs->dwStringOffset, sizeof v);
    commHandle_ = v;
    commCall_ = currentCall_;
    handle = v;
    return 0;
}

int KDPhone::LineConfigDialog(std::uintptr_t ownerWindow, int lineDeviceID) {
    // The dialog is refused with 158 while any call is not yet disconnected.
    if (AnyCallNotDisconnected()) return 158;
    if (const int r = InitTapi(); r != 0) return r;
    const LONG r = lineConfigDialog(static_cast<DWORD>(lineDeviceID), reinterpret_cast<HWND>(ownerWindow), nullptr);
    if (r == 0) return 0;
    // LINEERR_INVALPARAM gives -10; other failures go through CapsError, as the capability reads
    // do.
    return r == LINEERR_INVALPARAM ? -10 : CapsError(r);
}

namespace {

// The saved line configuration: the line device ID in its first byte, then the VARSTRING the
// service filled (header and configuration) in a buffer of kTotal bytes, kept up to the
// size the service needed.
namespace saved_config {
// Offset of the byte that holds the low eight bits of the line device ID.
constexpr std::size_t kLineID = 0;
// Offset of the VARSTRING copy, right after that byte.
constexpr std::size_t kVarString = 1;
// Size announced to the service in dwTotalSize, and the most that the stored VARSTRING may need.
constexpr DWORD kTotal = 1024;
// Largest stored value: 1 + 1024 = 1025 bytes.
constexpr std::size_t kMaxValue = kVarString + kTotal;
}  // namespace saved_config

}  // namespace

// Runs the configuration dialog, then reads the line's comm/datamodem configuration and stores it
// with LineConfigStore in the layout above. A dialog that fails or is refused stops before
// anything is written.
int KDPhone::LineConfigDialogSave(std::uintptr_t ownerWindow, std::uintptr_t rootKey, const std::string& keyPath,
                                  const std::string& valueName, int lineDeviceID) {
    namespace sc = saved_config;
    if (const int r = LineConfigDialog(ownerWindow, lineDeviceID); r != 0) return r;
    // -10 only when no root key, key path or value name is given at all.
    if (rootKey == 0 && keyPath.empty() && valueName.empty()) return -10;
    std::vector<std::byte> buf(sc::kMaxValue + 8);  // the value, and room to read a whole VARSTRING
    // Two zeroed bytes beyond the announced 1024 serve as spare, as VarQuery adds.
    std::vector<std::byte> vsbuf(sc::kTotal + 2);
    auto* vs = reinterpret_cast<VARSTRING*>(vsbuf.data());
    vs->dwTotalSize = sc::kTotal;
    vs->dwStringFormat = STRINGFORMAT_BINARY;
    const LONG r = lineGetDevConfig(static_cast<DWORD>(lineDeviceID), vs, "comm/datamodem");
    if (r != 0) return CapsError(r);
    // A configuration that did not fit the buffer is not saved half.
    if (vs->dwNeededSize > sc::kTotal) return -1;
    // Only the low byte is stored: ID 3 stores 0x03.
    buf[sc::kLineID] = static_cast<std::byte>(lineDeviceID & 0xFF);
    std::memcpy(buf.data() + sc::kVarString, vsbuf.data(), sc::kTotal);
    // The value ends where the service's answer ends. With dwNeededSize 300 it is 1 + 300 = 301
    // bytes, although 1024 bytes were copied into buf.
    const std::size_t length = sc::kVarString + vs->dwNeededSize;
    return LineConfigStore::write(rootKey, keyPath, valueName,
                                  std::string(reinterpret_cast<const char*>(buf.data()), length))
               ? 0
               : -1;
}

// Reads a value written by LineConfigDialogSave and hands its configuration to the service for
// lineDeviceID. It is refused with 158 while a call is not disconnected, and with 160 while
// requests are pending.
int KDPhone::LineConfigLoad(std::uintptr_t rootKey, const std::string& keyPath, const std::string& valueName,
                            int lineDeviceID) {
    namespace sc = saved_config;
    if (AnyCallNotDisconnected()) return 158;
    if (!pending_.empty()) return 160;
    if (const int r = InitTapi(); r != 0) return r;
    std::string value;
    switch (LineConfigStore::read(rootKey, keyPath, valueName, value)) {
        case LineConfigStore::Read::Ok: break;
        // 163 when the value does not exist; -1 when reading it fails.
        case LineConfigStore::Read::Missing: return 163;
        case LineConfigStore::Read::Failed: return -1;
    }
    std::vector<std::byte> buf(sc::kMaxValue);
    if (value.empty()) return 105;
    // A longer value is cut to 1025 bytes; a shorter one leaves the rest of buf zero.
    std::memcpy(buf.data(), value.data(), std::min(value.size(), buf.size()));
    // 105 when the value belongs to another line: the stored byte, 0 to 255, must equal
    // lineDeviceID.
    if (static_cast<int>(static_cast<std::uint8_t>(buf[sc::kLineID])) != lineDeviceID) return 105;
    VARSTRING vs;
    std::memcpy(&vs, buf.data() + sc::kVarString, sizeof vs);
    // The header is copied out rather than cast, since it starts at offset 1 and need not be
    // aligned.
    if (vs.dwTotalSize > sc::kTotal) return -1;
    // The configuration must lie inside the stored value.
    const std::uint64_t start = sc::kVarString + std::uint64_t{vs.dwStringOffset};
    // The 64-bit sum cannot wrap for any DWORD offset and size. Example: offset 24 and size 300
    // give start 25 and end 325, which must pass neither 1025 nor the length actually read.
    if (start + vs.dwStringSize > sc::kMaxValue || start + vs.dwStringSize > value.size()) return -1;
    const LONG r = lineSetDevConfig(static_cast<DWORD>(lineDeviceID), buf.data() + start, vs.dwStringSize,
                                    "comm/datamodem");
    // Every service failure here becomes -1.
    return r == 0 ? 0 : -1;
}

}  // namespace rvx

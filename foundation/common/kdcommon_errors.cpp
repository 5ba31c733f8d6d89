// The message table and the translation of platform error codes into error numbers.
#include "kdcommon.h"

#include "foundation/common/kdfiles_search.h"
#include "foundation/wave/device.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace rvx {

namespace {

// Built once, on first call, as a function-local static. A number with no entry, such as 13 or -3,
// has no text, and ErrorText then returns an empty string.
const std::map<int, const char*>& messageTable() {
    static const std::map<int, const char*> table = {
        {8, "Sound device is not enabled."},
        {9, "Sound device was abruptly closed."},
        {10, "Sound device is exclusively allocated by another application."},
        {11, "Invalid sound device ID was passed as an argument."},
        {12, "Device driver is not present or not accessible."},
        {14, "The sound device does not support the format of the wave file."},
        {15, "The device is synchronous and it's not allowed."},
        {16, "There is no sound device installed."},
        {36, "DOReroz control cannot open simultaneously two different recording devices. Wait until the current "
             "recording is finished or use another DOReroz control."},
        {37, "Not a PCM wave file or the file has been corrupted."},
        {50, "Unable to allocate system resources to create a timer."},
        {51, "Operation failed because the wave files involved have different formats."},
        {99, "Could not initialize the application under the TAPI."},
        {100, "Could not open the line device."},
        {101, "No TAPI-capable line device installed."},
        {102, "Bad line device ID."},
        {103, "Could not negotiate the version of TAPI."},
        {105, "Could not setup the line device."},
        {106, "Line device is exclusively allocated by another application."},
        {107, "Line device is unavailable."},
        {108, "Error has occurred during call operation."},
        {109, "Error has occurred during answer operation."},
        {110, "Cannot answer the call because it's not being offered."},
        {111, "Error has occurred during hang up operation."},
        {112, "Error has occurred during line device close operation."},
        {113, "Telephony Device Time out: telephony device response to the application request was not received in "
              "the expected time."},
        {114, "The property AddressID is out of range."},
        {115, "The call handle specified is invalid."},
        {116, "Application does not have owner privilege to this call."},
        {150, "Device name is unavailable."},
        {151, "External Auxiliary Device is not supported by this line device."},
        {152, "External Handset Device is not supported by this line device."},
        {153, "Caller ID is unavailable for this call."},
        {154, "This device does not support Caller ID."},
        {155, "Invalid dial number."},
        {156, "Set/Read mic and speaker state failed."},
        {157, "Line device is not active. Use the LineActive method to activate it."},
        {158, "The requested action can not be done while the call is in progress. Wait until it is disconnected."},
        {159, "The requested action can not be done while the offering call is in progress. Wait until it is "
              "dropped."},
        {160, "Another application request is in progress. Wait until it is complete."},
        {161, "The call is already disconnected."},
        {162, "The telephony device is not compatible with the value specified by the MediaMode property."},
        {163, "The LineConfigLoad method failed because the key specified could not be found."},
        {164, "The required operation on the external device is unavailable."},
        {170, "Operation failed because there is no consultation call."},
        {-1, "Operation failed to complete successfully."},
        {-2, "The operation requested is already in progress."},
        {-10, "One or more of the arguments is invalid."},
        {-50, "Unable to allocate memory."},
        {-51, "The disk is full."},
        {-88, "The file contains no data."},
        {-89, "File cannot be opened."},
        {-90, "File is exclusively allocated by another application."},
        {-92, "Cannot write into the file."},
        {-93, "Read/write operations on the file failed."},
        {-94, "The filename, directory name or volume label syntax is incorrect."},
        {-95, "Too many files already open."},
        {-96, "The file is being used by another application and is unavailable."},
        {-97, "The filename, directory name or volume label was not found."},
        {-98, "The network is not responding to the request to open a remote file."},
        {-100, "The file is protected and cannot be opened."},
    };
    return table;
}

// mmioOpen codes.
constexpr std::uint32_t MMIOERR_OUTOFMEMORY = 258;
// ErrnoToMmioError produces these codes and MmioErrorToNumber turns them back into error numbers;
// a code handled by one switch and not the other falls to that switch's default.
constexpr std::uint32_t MMIOERR_FILENOTFOUND = 257;
constexpr std::uint32_t MMIOERR_CANNOTOPEN = 259;
constexpr std::uint32_t MMIOERR_PATHNOTFOUND = 267;
constexpr std::uint32_t MMIOERR_ACCESSDENIED = 268;
constexpr std::uint32_t MMIOERR_SHARINGVIOLATION = 269;
constexpr std::uint32_t MMIOERR_NETWORKERROR = 270;
constexpr std::uint32_t MMIOERR_TOOMANYOPENFILES = 271;
constexpr std::uint32_t MMIOERR_INVALIDFILE = 272;

// Errno values counted as network failures. ErrnoToNumber and ErrnoToMmioError consult this only
// in their default branch, so their own cases always take precedence.
bool isNetworkErrno(int e) {
    switch (e) {
    case ENETDOWN: case ENETUNREACH: case ENETRESET: case ECONNABORTED: case ECONNRESET:
    case ECONNREFUSED: case EHOSTDOWN: case EHOSTUNREACH: case ETIMEDOUT: case ESTALE:
    case EREMOTEIO: case ECOMM: case ENOLINK:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Exact lookup with no sign folding: -97 and 97 are different numbers.
std::string ErrorText(int errorNumber) {
    const auto& table = messageTable();
    auto it = table.find(errorNumber);
    return it == table.end() ? std::string() : std::string(it->second);
}

// Maps result codes from the wave device layer onto the table's device numbers. Any result not
// matched below becomes -1, the general failure; WAVERR_BADFORMAT, for example, gives 14, whose
// text says the device does not support the file's format.
int WaveErrorToNumber(std::uint32_t result, bool opening) {
    using namespace wave;
    switch (result) {
    case MMSYSERR_BADDEVICEID: return 11;
    case MMSYSERR_NOTENABLED: return 8;
    case MMSYSERR_ALLOCATED: return 10;
    case MMSYSERR_INVALHANDLE: return 9;
    case MMSYSERR_NODRIVER: return 12;
    // Running out of memory while opening a device is reported as the device not being enabled
    // (8); the same result during any other operation is the general out-of-memory number -50.
    case MMSYSERR_NOMEM: return opening ? 8 : -50;
    case WAVERR_BADFORMAT: return 14;
    case WAVERR_SYNC: return 15;
    default: return -1;
    }
}

// For file-not-found the file is searched for again: if the search finds fileName, the open failed
// because something holds it and -90 is returned, otherwise -97. An unmatched code,
// MMIOERR_OUTOFMEMORY included, gives -1.
int MmioErrorToNumber(std::uint32_t code, const std::string& fileName) {
    switch (code) {
    case MMIOERR_FILENOTFOUND: return files::searchFinds(fileName) ? -90 : -97;
    case MMIOERR_CANNOTOPEN: return -89;
    case MMIOERR_PATHNOTFOUND: return -97;
    case MMIOERR_ACCESSDENIED: return -100;
    case MMIOERR_SHARINGVIOLATION: return -96;
    case MMIOERR_NETWORKERROR: return -98;
    case MMIOERR_TOOMANYOPENFILES: return -95;
    case MMIOERR_INVALIDFILE: return -94;
    default: return -1;
    }
}

// Groups Windows last-error codes into the same file categories that ErrnoToNumber uses. Code 32,
// for example, gives -96, a file used by another application; an unlisted code gives -1.
int FileErrorToNumber(std::uint32_t code) {
    switch (code) {
    case 2: case 3: case 53: case 67: return -97;
    case 5: return -100;
    case 4: return -95;
    case 8: case 14: return -50;
    case 15: case 21: case 26: case 27: case 30: case 34: return -89;
    case 19: case 29: case 82: return -92;
    case 32: case 33: case 36: return -96;
    case 51: case 54: case 55: case 57: case 58: case 59: case 64: case 65: case 66: case 69: case 70:
    case 71: case 86: case 88: return -98;
    case 62: case 112: return -51;
    case 87: return -10;
    case 123: case 161: case 206: return -94;
    default: return -1;
    }
}

int ErrnoToNumber(int err) {
    // The absolute value lets one switch serve both a positive errno and an ALSA result, which is
    // the negated errno: ENOENT and -ENOENT both give -97.
    switch (std::abs(err)) {
    case ENOENT: case ENOTDIR: return -97;
    case EACCES: case EPERM: return -100;
    case EMFILE: case ENFILE: return -95;
    case ENOMEM: return -50;
    case ENXIO: case ENODEV: case ENOMEDIUM: case EMEDIUMTYPE: case EISDIR: case ELOOP: return -89;
    case EROFS: case EFBIG: return -92;
    // A failed non-blocking flock in TKDFileStream reports EWOULDBLOCK, so a file locked by
    // another stream comes back as -96.
    case EWOULDBLOCK: case EBUSY: case ETXTBSY: return -96;
    case ENOSPC: case EDQUOT: return -51;
    case EINVAL: return -10;
    case ENAMETOOLONG: case EILSEQ: return -94;
    case EIO: return -93;
    default: return isNetworkErrno(std::abs(err)) ? -98 : -1;
    }
}

std::uint32_t ErrnoToWaveResult(int err) { return wave::errnoToWaveResult(err); }

// Unlike ErrnoToNumber, an unmatched errno becomes MMIOERR_CANNOTOPEN, which MmioErrorToNumber
// turns into -89. EROFS here is access denied, so -100 after the round trip rather than -92.
// ENOENT goes through MMIOERR_FILENOTFOUND, where the repeated search chooses -90 or -97.
std::uint32_t ErrnoToMmioError(int err) {
    switch (std::abs(err)) {
    case ENOENT: return MMIOERR_FILENOTFOUND;
    case ENOTDIR: return MMIOERR_PATHNOTFOUND;
    case EACCES: case EPERM: case EROFS: return MMIOERR_ACCESSDENIED;
    case EWOULDBLOCK: case EBUSY: case ETXTBSY: return MMIOERR_SHARINGVIOLATION;
    case EMFILE: case ENFILE: return MMIOERR_TOOMANYOPENFILES;
    case ENAMETOOLONG: case EILSEQ: return MMIOERR_INVALIDFILE;
    case ENOMEM: return MMIOERR_OUTOFMEMORY;
    default: return isNetworkErrno(std::abs(err)) ? MMIOERR_NETWORKERROR : MMIOERR_CANNOTOPEN;
    }
}

}  // namespace rvx

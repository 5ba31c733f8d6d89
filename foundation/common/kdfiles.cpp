/*
 * Turns wave device IDs into names and picks a preferred device, expands lists of file patterns
 * into TDynamicFileList entries, and opens files as a descriptor-backed stream. An ID of -1 is
 * resolved by FindPreferredWaveDevice, which reads the Playback or Record key from the audio
 * settings and compares device names fetched through nameOf with concrete IDs. TKDFileStream maps
 * Windows-style access and sharing modes onto open and flock. Failures are error numbers from
 * kdcommon's table.
 */
#include "foundation/common/kdfiles.h"
#include "foundation/core/config_paths.h"
#include "foundation/core/settings_file.h"

#include "foundation/common/kdcommon.h"
#include "foundation/common/kdfiles_search.h"
#include "foundation/wave/wave.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx {

// ---------------------------------------------------------------- device names

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// IDs below -1 give 11. An ID of -1 becomes the preferred device, and errors from that step, such
// as 16 for no devices, are returned unchanged. A failed caps query leaves "ERROR: " plus the
// message text in DevName.
template <typename Caps>
int deviceName(int DeviceID, int DeviceCount, std::string& DevName, WaveDirection direction,
               wave::MMRESULT (*getCaps)(wave::UINT, Caps*, wave::UINT)) {
    if (DeviceID < -1) return 11;
    if (DeviceID == -1) {
        if (const int err = FindPreferredWaveDevice(direction, DeviceCount, DeviceID)) return err;
    }
    Caps caps{};
    if (const wave::MMRESULT r = getCaps(static_cast<wave::UINT>(DeviceID), &caps, sizeof(caps))) {
        const int number = WaveErrorToNumber(r);
        DevName = "ERROR: " + ErrorText(number);
        return number;
    }
    // Copies up to the first NUL and never more than MAXPNAMELEN - 1 bytes, so an unterminated
    // szPname cannot be read past.
    DevName.assign(caps.szPname, ::strnlen(caps.szPname, wave::MAXPNAMELEN - 1));
    return 0;
}

std::string nameOf(WaveDirection direction, int id, int count) {
    std::string name;
    if (direction == WaveDirection::Playback)
        GetWaveOutDevName(id, count, name);
    else
        GetWaveInDevName(id, count, name);
    return name;
}

}  // namespace

std::string AudioSettingsPath() { return core::configFile("RVX_AUDIO_CONFIG", "audio.ini"); }

// Section headers are skipped rather than tracked, so the key counts in whichever section it
// appears. For example, "Playback = "Card A"" followed by "Playback=Card B" gives "Card B"; quotes
// are stripped only when both ends have one.
std::string PreferredWaveDeviceName(WaveDirection direction) {
    const std::string path = AudioSettingsPath();
    // A file that cannot be read (not a regular file, over the settings files' limit) names
    // no device, as a missing one: the usual choice is made.
    std::istringstream in(core::readSettingsFile(path).bytes);
    const std::string key = direction == WaveDirection::Playback ? "Playback" : "Record";
    std::string line, value;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos || trim(t.substr(0, eq)) != key) continue;
        value = trim(t.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    }
    return value;  // the last one wins
}

// With no preferred name, the first device whose upper-cased name lacks "MODEM" wins; with one,
// the first exact, case-sensitive match wins. Names "Line Modem" and "Speakers" with no preference
// give 1. When nothing matches, DeviceID stays 0 and the result is still 0.
int FindPreferredWaveDevice(WaveDirection direction, int DeviceCount, int& DeviceID) {
    if (DeviceCount == 0) return 16;
    const std::string preferred = PreferredWaveDeviceName(direction);
    DeviceID = 0;
    for (int i = 0; i < DeviceCount; ++i) {
        const std::string name = nameOf(direction, i, DeviceCount);
        const bool chosen = preferred.empty() ? upperAscii(name).find("MODEM") == std::string::npos : name == preferred;
        if (chosen) {
            DeviceID = i;
            break;
        }
    }
    return 0;
}

int GetWaveOutDevName(int DeviceID, int DeviceCount, std::string& DevName) {
    DevName.clear();
    return deviceName<wave::WAVEOUTCAPS>(DeviceID, DeviceCount, DevName, WaveDirection::Playback,
                                         &wave::waveOutGetDevCaps);
}

int GetWaveInDevName(int DeviceID, int DeviceCount, std::string& DevName) {
    return deviceName<wave::WAVEINCAPS>(DeviceID, DeviceCount, DevName, WaveDirection::Record,
                                        &wave::waveInGetDevCaps);
}

// ---------------------------------------------------------------- file lists

namespace {

bool isSeparator(char c) { return c == '|' || c == '\r' || c == '\n'; }

// The folder part of a name: up to and including its last "\", ":" or "/".
std::string folderPart(const std::string& name) {
    const auto p = name.find_last_of("\\:/");
    return p == std::string::npos ? std::string() : name.substr(0, p + 1);
}

// The folder the search looks in, as written: up to and including the last "/".
std::string searchFolder(const std::string& name) {
    const auto p = name.rfind('/');
    return p == std::string::npos ? std::string() : name.substr(0, p + 1);
}

// Splits "name>count". -10 for a count that is missing or not all digits.
int splitRepeat(const std::string& item, std::string& name, std::uint64_t& count) {
    // Called only for items holding ">". The split is at the first one, so a second ">" lands in
    // the digits and fails. The count saturates at MaxFileListEntries + 1, which cannot overflow
    // and still trips the list limit.
    const auto gt = item.find('>');
    name = item.substr(0, gt);
    const std::string digits = item.substr(gt + 1);
    if (digits.empty()) return -10;
    count = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -10;
        count = std::min<std::uint64_t>(count * 10 + static_cast<std::uint64_t>(c - '0'), MaxFileListEntries + 1);
    }
    return 0;
}

}  // namespace

// Empty text, or text that starts with a separator, gives -10. Directories found by the search are
// skipped. In Strict mode an item with no match fails with -97 and an empty file with -88;
// otherwise both are skipped. A list that ends up empty is -97 even when not strict.
int ParseFileList(const std::string& FileNames, TDynamicFileList& List, bool Strict, bool AllowRepeat) {
    List.clear();
    if (FileNames.empty()) return -10;
    std::string text = FileNames;
    // Terminates the last item so the loop emits it: "a.wav" becomes "a.wav|".
    if (!isSeparator(text.back())) text += '|';
    if (isSeparator(text.front())) return -10;

    auto fail = [&](int number) {
        List.clear();
        return number;
    };
    bool first = true;
    std::string firstFolder;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isSeparator(text[i])) continue;
        // The "\r" of a CRLF already ended the item, so its "\n" only moves start past itself;
        // otherwise an empty item would be emitted.
        if (text[i] == '\n' && i > 0 && text[i - 1] == '\r') {
            start = i + 1;
            continue;
        }
        const std::string item = text.substr(start, i - start);
        start = i + 1;

        std::string name = item;
        std::uint64_t count = 1;
        if (AllowRepeat && item.find('>') != std::string::npos) {
            if (const int err = splitRepeat(item, name, count)) return err;  // keeps what was appended
        }
        // Later items without a folder inherit the first item's folder: "snd/a.wav|b.wav" searches
        // "snd/b.wav" second.
        if (first) {
            firstFolder = folderPart(name);
            first = false;
        } else if (folderPart(name).empty()) {
            name = firstFolder + name;
        }

        const std::vector<files::FoundEntry> found = files::search(name);
        if (found.empty()) {
            if (Strict) return fail(-97);
            continue;
        }
        // Search entries carry bare names, so the searched folder, split at "/" only, is joined
        // back onto each one.
        const std::string folder = searchFolder(name);
        for (const files::FoundEntry& e : found) {
            if (!e.isFile) continue;
            if (e.size == 0) {
                if (Strict) return fail(-88);
                continue;
            }
            // Checked before inserting, so an item that would exceed the limit adds no copies and
            // the whole list is cleared.
            if (List.size() + count > MaxFileListEntries) return fail(-50);
            const auto size = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.size));
            List.insert(List.end(), count, TFileList{folder + e.name, size});
        }
    }
    return List.empty() ? -97 : 0;
}

// ---------------------------------------------------------------- file stream

TKDFileStream::TKDFileStream(const std::string& FileName, std::uint32_t Mode, int& ErrorCode) : fileName_(FileName) {
    // ErrorCode ends as 0 on success, -10 for an invalid Mode, or ErrnoToNumber of whichever of
    // open, fstat, flock or ftruncate failed; fd_ is assigned only on success.
    ErrorCode = -1;
    int flags = O_CLOEXEC;
    int lock = LOCK_EX;
    // fmCreate opens read-write, creating the file if needed, and always takes the exclusive lock.
    if (Mode == fmCreate) {
        flags |= O_RDWR | O_CREAT;
    } else {
        const std::uint32_t access = Mode & 3;
        const std::uint32_t share = (Mode & 0xF0) >> 4;
        // Access is bits 0-1 (0 read, 1 write, 2 read-write) and sharing is bits 4-7 (0-4); any
        // other set bit is rejected. Mode 0x40 is read with sharing 4, which takes a shared lock;
        // 0x22 is read-write with sharing 2, which takes an exclusive lock.
        if (access == 3 || share > 4 || (Mode & ~0xF3u)) {
            ErrorCode = -10;
            return;
        }
        flags |= access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
        // Sharing as advisory locks: a shared lock when others may read and write, or
        // may read while we only read; an exclusive lock for anything stricter. So an
        // exclusive stream keeps every other stream out, and nothing exclusive opens
        // while any stream holds the file.
        if (share == 4 || (share == 2 && access == 0)) lock = LOCK_SH;
    }
    const int fd = ::open(FileName.c_str(), flags, 0666);
    if (fd < 0) {
        ErrorCode = ErrnoToNumber(errno);
        return;
    }
    struct stat st {};
    int err = 0;
    // A directory can be opened read-only, so it is caught here and reported as -89. The lock is
    // non-blocking, so a conflicting lock fails at once instead of waiting.
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (::flock(fd, lock | LOCK_NB) != 0)
        err = errno;
    // Emptying an existing file waits until the lock shows nobody else is using it.
    else if (Mode == fmCreate && ::ftruncate(fd, 0) != 0)
        err = errno;
    if (err) {
        ::close(fd);
        ErrorCode = ErrnoToNumber(err);
        return;
    }
    fd_ = fd;
    ErrorCode = 0;
}

TKDFileStream::~TKDFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops over short reads and retries after EINTR. It stops at end of file or on an error and
// returns the bytes read so far, so a short count does not say which of the two happened.
std::int64_t TKDFileStream::Read(void* buffer, std::int64_t count) {
    if (fd_ < 0 || count <= 0) return 0;
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TKDFileStream::Write(const void* buffer, std::int64_t count) {
    if (fd_ < 0 || count <= 0) return 0;
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::write(fd_, static_cast<const char*>(buffer) + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TKDFileStream::Seek(std::int64_t offset, int origin) {
    if (fd_ < 0) return -1;
    const int whence = origin == soFromCurrent ? SEEK_CUR : origin == soFromEnd ? SEEK_END : SEEK_SET;
    return ::lseek(fd_, offset, whence);
}

std::int64_t TKDFileStream::Position() { return Seek(0, soFromCurrent); }

std::int64_t TKDFileStream::Size() {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

// ftruncate shortens the file or extends it with zeros, and it leaves the position where it was.
bool TKDFileStream::SetSize(std::int64_t size) { return fd_ >= 0 && size >= 0 && ::ftruncate(fd_, size) == 0; }

}  // namespace rvx

// Device names, file lists and the file stream: small services of the component
// foundation that report failures as error numbers (kdcommon.h) and never throw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rvx {

enum class WaveDirection { Playback, Record };

// ---- preferred device and device names ----

// Resolves device -1: the device whose name equals the preferred name of the audio
// settings (exactly), else 0; with no preferred name, the first device whose name does
// not contain "MODEM" in any letter case, else 0. 16 when DeviceCount is 0, otherwise 0.
int FindPreferredWaveDevice(WaveDirection direction, int DeviceCount, int& DeviceID);

// The device's product name (at most 31 characters). -1 is the preferred device; below
// -1 gives 11. A device that cannot be queried gives its error number, and DevName
// becomes "ERROR: " followed by the number's text. GetWaveOutDevName empties DevName
// first; GetWaveInDevName leaves it alone until it has a name or an error text for it.
int GetWaveOutDevName(int DeviceID, int DeviceCount, std::string& DevName);
int GetWaveInDevName(int DeviceID, int DeviceCount, std::string& DevName);

// Where the audio settings are read from: $RVX_AUDIO_CONFIG when set, otherwise
// $XDG_CONFIG_HOME/Rovanix/audio.ini (XDG_CONFIG_HOME defaults to ~/.config).
std::string AudioSettingsPath();
// The preferred device name for a direction ("Playback" or "Record" in the settings);
// empty when the file or the key is missing.
std::string PreferredWaveDeviceName(WaveDirection direction);

// ---- file lists ----

struct TFileList {
    std::string FileName;   // folder included
    std::int32_t Size = 0;  // the low 32 bits of the file's size
};
using TDynamicFileList = std::vector<TFileList>;

// Most entries a list may hold; a list that would grow beyond it gives -50.
constexpr std::size_t MaxFileListEntries = 1u << 20;

// Expands names and wildcard patterns separated by "|", CR or LF into files. With
// AllowRepeat, "name>count" repeats an entry. Items without a folder take the first
// item's folder. With Strict, an item that finds nothing gives -97 and an empty file -88.
// 0 on success; -10 for a malformed list; -97 when nothing was found.
int ParseFileList(const std::string& FileNames, TDynamicFileList& List, bool Strict, bool AllowRepeat);

// ---- file stream ----

// Mode values.
constexpr std::uint32_t fmCreate = 0xFFFF;
constexpr std::uint32_t fmOpenRead = 0x0000;
constexpr std::uint32_t fmOpenWrite = 0x0001;
constexpr std::uint32_t fmOpenReadWrite = 0x0002;
constexpr std::uint32_t fmShareCompat = 0x0000;
constexpr std::uint32_t fmShareExclusive = 0x0010;
constexpr std::uint32_t fmShareDenyWrite = 0x0020;
constexpr std::uint32_t fmShareDenyRead = 0x0030;
constexpr std::uint32_t fmShareDenyNone = 0x0040;

// Seek origins.
constexpr int soFromBeginning = 0;
constexpr int soFromCurrent = 1;
constexpr int soFromEnd = 2;

// A stream over a file descriptor. Construction never throws for file errors: ErrorCode
// says what happened (0, or a file error number) and a stream without a file reads and
// writes nothing. Sharing is enforced between Rovanix streams with advisory locks.
class TKDFileStream {
public:
    TKDFileStream(const std::string& FileName, std::uint32_t Mode, int& ErrorCode);
    ~TKDFileStream();
    TKDFileStream(const TKDFileStream&) = delete;
    TKDFileStream& operator=(const TKDFileStream&) = delete;

    bool HasFile() const { return fd_ >= 0; }
    int Handle() const { return fd_; }
    const std::string& FileName() const { return fileName_; }
    // Whether the wide-character file functions were used: names are always taken as
    // they are (UTF-8), so this is true for every stream that holds a file.
    bool WideFunctions() const { return HasFile(); }

    // Bytes actually read or written (0 at the end, on error or without a file).
    std::int64_t Read(void* buffer, std::int64_t count);
    std::int64_t Write(const void* buffer, std::int64_t count);
    // The new position, or -1 on error.
    std::int64_t Seek(std::int64_t offset, int origin);
    std::int64_t Position();
    std::int64_t Size();
    // Cuts or extends the file; false on error.
    bool SetSize(std::int64_t size);

private:
    std::string fileName_;
    int fd_ = -1;
};

}  // namespace rvx

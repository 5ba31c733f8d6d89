#include "settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rvx::core {

namespace {

// Why a file of this kind and size is not read; empty when it may be.
std::string tooLarge(std::size_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

std::string kindRefusal(const struct stat& st, std::size_t limit) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (static_cast<unsigned long long>(st.st_size) > limit) return tooLarge(limit);
    return {};
}

// Looks at the name first, so that a device is never opened (opening one can act on it).
SettingsFile::Status look(const std::string& path, std::size_t limit, std::string& error) {
    struct stat st{};
    if (path.empty()) return SettingsFile::Status::Missing;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return SettingsFile::Status::Missing;
        error = std::strerror(errno);
        return SettingsFile::Status::Refused;
    }
    error = kindRefusal(st, limit);
    return error.empty() ? SettingsFile::Status::Read : SettingsFile::Status::Refused;
}

}  // namespace

std::string settingsFileRefusal(const std::string& path, std::size_t limit) {
    std::string error;
    look(path, limit, error);
    return error;
}

SettingsFile readSettingsFile(const std::string& path, std::size_t limit) {
    SettingsFile out;
    out.status = look(path, limit, out.error);
    if (!out.read()) return out;
    const auto refuse = [&](std::string why) {
        out.status = SettingsFile::Status::Refused;
        out.error = std::move(why);
        out.bytes.clear();
        return out;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            out.status = SettingsFile::Status::Missing;
            return out;
        }
        return refuse(std::strerror(errno));
    }
    struct stat st{};
    std::string why = ::fstat(fd, &st) != 0 ? std::string(std::strerror(errno)) : kindRefusal(st, limit);
    out.mode = st.st_mode & 07777;
    // One byte past the limit tells a file that grew since fstat from one that fits.
    out.bytes.resize(limit + 1);
    std::size_t have = 0;
    while (why.empty() && have < out.bytes.size()) {
        const ssize_t n = ::read(fd, out.bytes.data() + have, out.bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (why.empty() && have > limit) why = tooLarge(limit);
    if (!why.empty()) return refuse(std::move(why));
    out.bytes.resize(have);
    return out;
}

}  // namespace rvx::core

#include "foundation/tapi/providers/modem/serial_port.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace rvx::tapi::modem {

namespace {

speed_t speedConstant(unsigned speed) {
    switch (speed) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    case 460800: return B460800;
    default: return B115200;
    }
}

// Errors name the port without its path: they end up in configuration errors, which name
// the file, line and key but never quote a value.
std::string openProblem(int err) {
    std::string text = std::string("the port cannot be opened: ") + std::strerror(err);
    if (err == EACCES || err == EPERM)
        text += " (serial ports belong to the group dialout: add the user with "
                "\"sudo usermod -aG dialout $USER\" and log in again)";
    else if (err == ENOENT || err == ENODEV || err == ENXIO)
        text += " (is the modem plugged in? ls /dev/ttyACM* /dev/ttyUSB* /dev/serial/by-id shows the ports)";
    return text;
}

const char* const kInUseHint = " (ModemManager, a getty, a terminal program or a second Rovanix?)";

// "minicom (pid 1234)", or "pid 1234" when the process has no readable name.
std::string processName(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "pid " + std::to_string(pid) : name + " (pid " + std::to_string(pid) + ")";
}

// The processes (but `except`) that have `realPath` open, by name; empty when none can be
// seen (another user's processes are hidden from all but root).
std::string holdersOf(const std::string& realPath, long except = 0) {
    namespace fs = std::filesystem;
    std::string who;
    std::error_code ec;
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string pidText = proc->path().filename();
        char* rest = nullptr;
        const long pid = std::strtol(pidText.c_str(), &rest, 10);
        if (pid <= 0 || *rest || pid == except) continue;
        std::error_code fdError;
        for (fs::directory_iterator fd(proc->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
             fd.increment(fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd->path(), linkError) == realPath) {
                who += (who.empty() ? "" : ", ") + processName(pid);
                break;
            }
        }
    }
    return who;
}

std::string inUse(const std::string& realPath) {
    const std::string who = holdersOf(realPath);
    return "the port is in use by another program" + (who.empty() ? std::string(kInUseHint) : ": " + who);
}

// The holder's process id in a lock file: ten ASCII digits and a newline, or (from older
// programs) a binary int. 0 when the file holds neither.
long lockHolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    char buf[64] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, buf, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(buf, &end, 10);
    return pid > 0 && pid < INT_MAX ? pid : 0;
}

bool processAlive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// The lock file for a device: LCK.. and the device's name under /dev (links resolved, '/'
// as '_') in the lock folder.
std::string lockFileFor(const std::string& device) {
    std::error_code ec;
    std::string name = std::filesystem::canonical(device, ec).string();
    if (ec) name = device;
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
    for (auto& c : name)
        if (c == '/') c = '_';
    return "/run/lock/LCK.." + name;
}

}  // namespace

// Terminal programs, getty and the like mark a port they use with a lock file; one whose
// holder is gone is stale and removed. The lock is taken by creating the file anew (never
// through a link someone placed at the name). Where the folder cannot be written, the
// port is used without a lock file: the exclusive open and flock() still keep others off.
bool SerialPort::takeLock(const std::string& device, std::string* error) {
    const std::string path = lockFileFor(device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
            const bool written = ::write(fd, text, static_cast<std::size_t>(n)) == n;
            ::close(fd);
            if (!written) {
                ::unlink(path.c_str());
                return true;
            }
            lockFile_ = path;
            return true;
        }
        if (errno != EEXIST) return true;
        const long pid = lockHolder(path);
        if (pid > 0 && processAlive(pid)) {
            *error = "the port is in use by another program: " + processName(pid) + " holds its lock file in /run/lock";
            return false;
        }
        // Stale: its holder is gone, or it names none.
        ::unlink(path.c_str());
    }
    *error = "the port is in use by another program: its lock file in /run/lock came back at once";
    return false;
}

void SerialPort::dropLock() {
    if (lockFile_.empty()) return;
    // Only our own: a file someone put there since is left alone.
    if (lockHolder(lockFile_) == ::getpid()) ::unlink(lockFile_.c_str());
    lockFile_.clear();
}

bool SerialPort::open(const std::string& device, unsigned speed, std::string* error) {
    close();
    if (!takeLock(device, error)) return false;
    std::error_code ec;
    std::string realPath = std::filesystem::canonical(device, ec).string();
    if (ec) realPath = device;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // EBUSY: another program opened the port in exclusive mode.
        *error = errno == EBUSY ? inUse(realPath) : openProblem(errno);
        dropLock();
        return false;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        dropLock();
        *error = "it is not a serial port";
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        dropLock();
        *error = inUse(realPath);
        return false;
    }
    // Exclusive mode: nobody opens the port beside the line (root excepted). It keeps off
    // only those who come later: a program that has the port open already, without a lock
    // file or flock(), is found by its open descriptor.
    ::ioctl(fd, TIOCEXCL);
    if (const std::string who = holdersOf(realPath, ::getpid()); !who.empty()) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        dropLock();
        *error = "the port is in use by another program: " + who;
        return false;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        *error = std::string("the port cannot be set up: ") + std::strerror(errno);
        ::close(fd);
        dropLock();
        return false;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speedConstant(speed));
    ::cfsetospeed(&t, speedConstant(speed));
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        *error = std::string("the port cannot be set up: ") + std::strerror(errno);
        ::close(fd);
        dropLock();
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);  // a pseudo-terminal has no modem lines; that is fine
    fd_ = fd;
    return true;
}

void SerialPort::close() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    fd_ = -1;
    dropLock();
}

bool SerialPort::writeAll(const char* data, std::size_t size, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (size > 0 && fd_ >= 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{.fd = fd_, .events = POLLOUT, .revents = 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
    return fd_ >= 0;
}

void SerialPort::pulseDtr() {
    if (fd_ < 0) return;
    int dtr = TIOCM_DTR;
    if (::ioctl(fd_, TIOCMBIC, &dtr) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ::ioctl(fd_, TIOCMBIS, &dtr);
}

}  // namespace rvx::tapi::modem

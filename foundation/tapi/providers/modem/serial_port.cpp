#include "foundation/tapi/providers/modem/serial_port.h"

#include <cerrno>
#include <cstring>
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

std::string openProblem(const std::string& device, int err) {
    std::string text = "cannot open " + device + ": " + std::strerror(err);
    if (err == EACCES || err == EPERM)
        text += " (serial ports belong to the group dialout: add the user with "
                "\"sudo usermod -aG dialout $USER\" and log in again)";
    else if (err == ENOENT || err == ENODEV || err == ENXIO)
        text += " (is the modem plugged in? ls /dev/ttyACM* /dev/ttyUSB* /dev/serial/by-id shows the ports)";
    return text;
}

}  // namespace

bool SerialPort::open(const std::string& device, unsigned speed, std::string* error) {
    close();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = openProblem(device, errno);
        return false;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        *error = device + " is not a serial port";
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        *error = device + " is in use by another program (ModemManager, a getty or a second Rovanix?)";
        return false;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        *error = "cannot set up " + device + ": " + std::strerror(errno);
        ::close(fd);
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
        *error = "cannot set up " + device + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);  // a pseudo-terminal has no modem lines; that is fine
    fd_ = fd;
    return true;
}

void SerialPort::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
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

// A serial port set up for a modem: raw bytes, the chosen speed, no flow control (the line
// paces its voice data itself), DTR raised, locked against a second user: the UUCP lock
// file other programs honour (/run/lock/LCK..ttyACM0), exclusive mode and flock().
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace rvx::tapi::modem {

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort() { close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `device`; on failure returns false with a message an operator can act on.
    bool open(const std::string& device, unsigned speed, std::string* error);
    void close();
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

    // Writes everything, waiting up to `limit` for room. False when the port failed.
    bool writeAll(const char* data, std::size_t size, std::chrono::milliseconds limit);
    bool writeAll(const std::string& s, std::chrono::milliseconds limit) { return writeAll(s.data(), s.size(), limit); }

    // Drops DTR for a moment: a modem that no longer takes commands hangs up.
    void pulseDtr();

private:
    bool takeLock(const std::string& device, std::string* error);
    void dropLock();

    int fd_ = -1;
    std::string lockFile_;  // ours, removed on close
};

}  // namespace rvx::tapi::modem

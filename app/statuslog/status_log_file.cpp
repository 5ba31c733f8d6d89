#include "app/statuslog/status_log_file.h"

#include "app/contacts/code_page_text.h"
#include "foundation/safefile/safe_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

namespace rvx::statuslog {

namespace {

constexpr const char* kCodePage = "WINDOWS-1256";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// One iconv conversion. Input that does not convert is handed to a handler that appends a
// replacement and says how many input bytes it stands for.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    template <class OnBad>
    void convert(std::string_view in, std::string& out, OnBad onBad) {
        char* inp = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char buf[4096];
        while (inLeft > 0) {
            char* outp = buf;
            std::size_t outLeft = sizeof buf;
            const std::size_t r = iconv(cd_, &inp, &inLeft, &outp, &outLeft);
            out.append(buf, std::size_t(outp - buf));
            if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
            // EILSEQ or EINVAL: a sequence that does not convert, or is cut short.
            const std::size_t skip = onBad(std::string_view(inp, inLeft), out);
            inp += skip;
            inLeft -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
    }

private:
    iconv_t cd_;
};

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is malformed.
std::size_t utf8SequenceLength(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t n = lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
    if (n == 0 || s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    return n;
}

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace

Encoded encodeLog(const Lines& lines) {
    Encoded result;
    Converter conv(kCodePage, "UTF-8");
    for (const std::string& line : lines) {
        // Typed Persian forms (yeh, digits) are written as the code page holds them.
        conv.convert(contacts::toCodePageText(line), result.bytes, [&](std::string_view rest, std::string& out) {
            out += '?';
            ++result.replaced;
            const std::size_t n = utf8SequenceLength(rest);
            return n == 0 ? std::size_t(1) : n;
        });
        result.bytes += kLineEnd;
    }
    return result;
}

Decoded decodeLog(std::string_view bytes) {
    Decoded result;
    Converter conv("UTF-8", kCodePage);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find_first_of(kLineEnd, pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string& line = result.lines.emplace_back();
        conv.convert(bytes.substr(pos, end - pos), line, [&](std::string_view, std::string& out) {
            out += kReplacementChar;
            ++result.replaced;
            return std::size_t(1);
        });
        // Past the break: CR LF, a lone CR or a lone LF.
        pos = end + 1;
        if (end < bytes.size() && bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n') ++pos;
    }
    return result;
}

SaveResult saveLog(const std::string& path, const Lines& lines) {
    SaveResult result;
    Encoded encoded;
    try {
        encoded = encodeLog(lines);
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    result.replaced = encoded.replaced;

    // Through a temporary file beside the target (links followed, mode kept, one writer
    // at a time), so a failed save leaves the old file as it was.
    safefile::Replacement file("log");
    int error = file.open(path);
    if (error == 0 && !writeAll(file.fd(), encoded.bytes)) error = errno;
    if (error == 0) error = file.commit();
    if (error != 0) {
        errno = error;
        result.error = systemError("Cannot write", path);
        return result;
    }
    result.ok = true;
    return result;
}

LoadResult loadLog(const std::string& path) {
    LoadResult result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = systemError("Cannot read", path);
        return result;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = systemError("Cannot read", path);
            ::close(fd);
            return result;
        }
        if (n == 0) break;
        bytes.append(buf, std::size_t(n));
    }
    ::close(fd);
    try {
        Decoded decoded = decodeLog(bytes);
        result.lines = std::move(decoded.lines);
        result.replaced = decoded.replaced;
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

}  // namespace rvx::statuslog

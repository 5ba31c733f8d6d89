// Building wave files byte by byte for the voice tests, and a scratch folder for them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rvx::test {

using Bytes = std::vector<unsigned char>;

inline void appendLe(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One chunk: id, size, payload, and a pad byte after an odd payload.
inline Bytes chunk(const std::string& id, const Bytes& payload, std::uint32_t sizeField = UINT32_MAX) {
    Bytes b(id.begin(), id.end());
    appendLe(b, sizeField == UINT32_MAX ? static_cast<std::uint32_t>(payload.size()) : sizeField, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    if (payload.size() % 2) b.push_back(0);
    return b;
}

// A "fmt " payload of `size` bytes (16, 18, or 14 to cut it short).
inline Bytes fmtPayload(unsigned rate, unsigned bits, unsigned channels, std::size_t size = 16,
                        unsigned tag = 1) {
    Bytes b;
    const unsigned align = channels * bits / 8;
    appendLe(b, tag, 2);
    appendLe(b, channels, 2);
    appendLe(b, rate, 4);
    appendLe(b, align * rate, 4);
    appendLe(b, align, 2);
    appendLe(b, bits, 2);
    b.resize(size, 0);
    return b;
}

inline Bytes riffWave(const std::vector<Bytes>& chunks) {
    Bytes body{'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body);
}

// A plain PCM wave image holding `data`.
inline Bytes pcmWave(unsigned rate, unsigned bits, unsigned channels, const Bytes& data) {
    return riffWave({chunk("fmt ", fmtPayload(rate, bits, channels)), chunk("data", data)});
}

// 16-bit little-endian samples as bytes.
inline Bytes samples16(const std::vector<int>& values) {
    Bytes b;
    for (int v : values) appendLe(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
    return b;
}

// A data block whose every byte is its own offset modulo 251 (so positions can be read
// back from what a device played).
inline Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i % 251);
    return b;
}

// A fresh scratch folder for one test, removed when it goes.
class ScratchDir {
public:
    ScratchDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "rvx-voice-XXXXXX").string();
        path_ = ::mkdtemp(templ.data()) ? templ : std::string{};
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
    std::string write(const std::string& name, const Bytes& bytes) const {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace rvx::test

// What the line lets in from the network before the SIP stack sees it: which hosts may
// call, how many datagrams one host may send, and how often a dropped datagram is
// reported. Plain logic with the time passed in, so that it can be tested without a
// network or a clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace rvx::tapi::sip {

// IPv4 hosts and networks ("192.0.2.10", "192.0.2.0/24"). Host names are resolved by the
// caller and added as addresses.
class AllowList {
public:
    // Adds one entry; false (and nothing added) when it is no IPv4 address or network.
    bool add(const std::string& entry);
    void addAddress(std::uint32_t hostOrderAddress) { nets_.push_back({hostOrderAddress, 0xffffffffu}); }
    bool contains(std::uint32_t hostOrderAddress) const;
    bool empty() const { return nets_.empty(); }

private:
    struct Net {
        std::uint32_t address;
        std::uint32_t mask;
    };
    std::vector<Net> nets_;
};

// A token bucket per source address: `rate` datagrams a second on average, bursts of up
// to `burst`. At most `maxSources` sources are tracked; the one heard from least recently
// is forgotten first, so a flood from many addresses cannot grow it.
class SourceLimiter {
public:
    SourceLimiter(double rate, double burst, std::size_t maxSources);
    // Whether one more datagram from `source` is let through at `nowNs` (monotonic).
    bool allow(const std::string& source, std::int64_t nowNs);
    std::size_t tracked() const { return buckets_.size(); }
    std::uint64_t dropped() const { return dropped_; }

private:
    struct Bucket {
        double tokens;
        std::int64_t lastNs;
        std::list<std::string>::iterator age;
    };
    double rate_, burst_;
    std::size_t maxSources_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::list<std::string> byAge_;  // least recently heard first
    std::uint64_t dropped_ = 0;
};

// Reports of dropped datagrams: the first `perWindow` in each window are reported, the
// rest only counted; the next report after a quiet spell says how many went unreported.
class ReportThrottle {
public:
    ReportThrottle(int perWindow, std::int64_t windowNs) : perWindow_(perWindow), windowNs_(windowNs) {}
    // The line to report for one more event, or nothing when it is only counted.
    std::optional<std::string> report(const std::string& text, std::int64_t nowNs);
    std::uint64_t total() const { return total_; }

private:
    int perWindow_;
    std::int64_t windowNs_;
    std::int64_t windowStart_ = 0;
    bool started_ = false;
    int inWindow_ = 0;
    std::uint64_t suppressed_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace rvx::tapi::sip

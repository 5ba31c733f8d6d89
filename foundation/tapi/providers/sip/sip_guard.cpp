/*
 * Filters datagrams before the SIP stack. AllowList matches IPv4 sources against networks,
 * SourceLimiter keeps a token bucket per source and evicts the least recently heard, and
 * ReportThrottle limits how many drops are reported per window. Each class keeps its own state and
 * takes the time from its caller.
 */
#include "foundation/tapi/providers/sip/sip_guard.h"

#include <algorithm>
#include <charconv>

#include <arpa/inet.h>

namespace rvx::tapi::sip {

bool AllowList::add(const std::string& entry) {
    const auto slash = entry.find('/');
    int bits = 32;
    if (slash != std::string::npos) {
        const char* b = entry.data() + slash + 1;
        const char* e = entry.data() + entry.size();
        auto [p, ec] = std::from_chars(b, e, bits);
        // The prefix must be 0 to 32 with nothing after it.
        if (ec != std::errc() || p != e || b == e || bits < 0 || bits > 32) return false;
    }
    in_addr a{};
    if (inet_pton(AF_INET, entry.substr(0, slash).c_str(), &a) != 1) return false;
    const std::uint32_t mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
    nets_.push_back({ntohl(a.s_addr) & mask, mask});
    return true;
}

bool AllowList::contains(std::uint32_t address) const {
    return std::any_of(nets_.begin(), nets_.end(), [address](const Net& n) { return (address & n.mask) == n.address; });
}

SourceLimiter::SourceLimiter(double rate, double burst, std::size_t maxSources)
    : rate_(rate), burst_(burst), maxSources_(std::max<std::size_t>(maxSources, 1)) {}

bool SourceLimiter::allow(const std::string& source, std::int64_t nowNs) {
    auto it = buckets_.find(source);
    // A new source starts with a full burst and, when the table is full, evicts the least recently
    // heard source at the front.
    if (it == buckets_.end()) {
        if (buckets_.size() >= maxSources_) {
            buckets_.erase(byAge_.front());
            byAge_.pop_front();
        }
        byAge_.push_back(source);
        it = buckets_.emplace(source, Bucket{burst_, nowNs, std::prev(byAge_.end())}).first;
    } else {
        byAge_.splice(byAge_.end(), byAge_, it->second.age);
    }
    Bucket& b = it->second;
    // A clock that did not advance adds nothing. At rate 10, 0.25 s adds 2.5 tokens, capped at
    // `burst`.
    if (nowNs > b.lastNs) {
        b.tokens = std::min(burst_, b.tokens + rate_ * static_cast<double>(nowNs - b.lastNs) / 1e9);
        b.lastNs = nowNs;
    }
    if (b.tokens < 1.0) {
        ++dropped_;
        return false;
    }
    b.tokens -= 1.0;
    return true;
}

std::optional<std::string> ReportThrottle::report(const std::string& text, std::int64_t nowNs) {
    ++total_;
    if (!started_ || nowNs - windowStart_ >= windowNs_) {
        started_ = true;
        windowStart_ = nowNs;
        inWindow_ = 0;
    }
    // With perWindow 3, five events in one window report three and count two; the first report in
    // the next window carries "(2 more …)".
    if (inWindow_ >= perWindow_) {
        ++suppressed_;
        return std::nullopt;
    }
    ++inWindow_;
    if (suppressed_ == 0) return text;
    std::string out = text + " (" + std::to_string(suppressed_) + " more not reported before this one)";
    suppressed_ = 0;
    return out;
}

}  // namespace rvx::tapi::sip

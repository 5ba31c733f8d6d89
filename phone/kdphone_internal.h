// Helpers shared by the KDPhone sources; not part of the component's public surface.
#pragma once

#include "foundation/tapi/tapi.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace rvx {

// Raise an event when a handler is assigned. The handler runs on a copy, so that it may
// reassign the event (or clear it) while it runs.
template <class F, class... A>
void fire(const F& handler, A&&... args) {
    if (!handler) return;
    F copy = handler;
    copy(std::forward<A>(args)...);
}

// Outcome of a variable-size query.
struct VarQueryResult {
    int error = 0;          // 0, -1 (too many re-attempts) or -50 (no memory)
    tapi::LONG tapi = 0;    // the service's result of the last attempt (0 when error != 0)
    bool failed() const { return error != 0 || tapi < 0; }
};

// The variable-size query procedure: a buffer of `firstSize` bytes (plus `spare` bytes that
// are never announced) with dwTotalSize set; on a too-small answer the buffer grows to
// `reallocBase` + 10·k, when the service needs more it grows to the needed size; at most
// ten re-attempts. `call` gets the buffer and returns the service's result.
inline VarQueryResult VarQuery(std::vector<std::byte>& buf, std::uint32_t firstSize, std::uint32_t reallocBase,
                               tapi::LONG tooSmall, const std::function<tapi::LONG(void*)>& call,
                               std::uint32_t spare = 2) {
    VarQueryResult out;
    std::uint32_t size = firstSize;
    int tooSmallCount = 0;
    for (int attempt = 0;; ++attempt) {
        if (attempt > 10) return VarQueryResult{-1, 0};
        try {
            buf.assign(size + spare, std::byte{0});
        } catch (const std::bad_alloc&) {
            return VarQueryResult{-50, 0};
        }
        std::uint32_t total = size;
        std::memcpy(buf.data(), &total, sizeof total);
        out.tapi = call(buf.data());
        std::uint32_t needed = 0;
        std::memcpy(&needed, buf.data() + 4, sizeof needed);
        if (out.tapi == tooSmall) {
            size = reallocBase + 10u * static_cast<std::uint32_t>(tooSmallCount++);
            continue;
        }
        if (out.tapi < 0) return out;
        if (needed > size) {
            size = needed;
            continue;
        }
        return out;
    }
}

}  // namespace rvx

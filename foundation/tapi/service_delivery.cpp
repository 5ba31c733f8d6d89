// The telephony service's message delivery: each application's queue and its hidden
// window, call messages held while the request that made the call is unanswered, and the
// replies to asynchronous requests.
#include "foundation/tapi/service_state.h"

namespace rvx::tapi {
namespace detail {

// A message for an unknown application is dropped. Each queued message is matched by one WM_USER
// post to that application's window.
void Service::queue(DWORD appId, Msg m) {
    auto it = apps_.find(appId);
    if (it == apps_.end()) return;
    it->second->queue.push_back(std::move(m));
    it->second->window->post(core::WM_USER);
}

// Delivers one message per call, in queue order.
void Service::deliverOne(DWORD appId) {
    auto it = apps_.find(appId);
    if (it == apps_.end() || it->second->queue.empty()) return;
    Msg m = std::move(it->second->queue.front());
    it->second->queue.pop_front();
    auto cb = it->second->callback;  // the callback may shut the application down
    // before runs just ahead of the callback. holdForReply uses it to write new HCALLs into the
    // caller's variables.
    if (m.before) m.before();
    if (cb) cb(m.hDevice, m.msg, m.instance, m.p1, m.p2, m.p3);
}

void Service::toHandle(CallHandle& c, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    OpenLine* l = line(c.line);
    if (!l) return;
    Msg m{c.h, msg, l->instance, p1, p2, p3, {}};
    // While the request that made the call is unanswered, messages wait in the call's held list,
    // tagged with their application.
    if (c.call->pendingRequest) {
        c.call->held.emplace_back(l->app, std::move(m));
        return;
    }
    queue(l->app, std::move(m));
}

std::shared_ptr<Request> Service::newRequest(RequestKind kind, bool phone, DWORD appId) {
    auto r = std::make_shared<Request>();
    r->id = nextRequest_++;
    // The id wraps back to 1 before reaching the top of the LONG range. Ids therefore stay
    // positive and never 0, so start() can return them apart from negative errors.
    if (nextRequest_ > 0x7FFFFFF0u) nextRequest_ = 1;
    r->kind = kind;
    r->phone = phone;
    r->app = appId;
    return r;
}

void Service::complete(Request& r, LONG result) {
    // Only the first completion counts; later ones, and any after start() failed, are ignored.
    if (r.done) return;
    r.done = true;
    // onComplete may replace the result, e.g. holdForReply turns success into LINEERR_CALLUNAVAIL.
    if (r.onComplete) result = r.onComplete(result);
    if (r.app) {
        Msg m{0, r.phone ? PHONE_REPLY : LINE_REPLY, 0, r.id, static_cast<DWORD_PTR>(static_cast<DWORD>(result)), 0,
              r.beforeDelivery};
        queue(r.app, std::move(m));
    }
    // afterReply runs after the reply is queued, so held call messages follow the reply.
    if (r.afterReply) r.afterReply(result);
}

LONG Service::start(const std::shared_ptr<Request>& r, const std::function<LONG(Completion)>& issue) {
    const LONG rc = issue(Completion(r));
    if (rc < 0) {
        r->done = true;  // a later complete() is ignored
        return rc;
    }
    return static_cast<LONG>(r->id);
}

void Service::holdForReply(const std::shared_ptr<Request>& r,
                           const std::vector<std::pair<std::shared_ptr<CallState>, HCALL*>>& made) {
    std::vector<std::pair<HCALL, HCALL*>> writes;
    std::vector<std::weak_ptr<CallState>> calls;
    for (const auto& [s, holder] : made) {
        s->pendingRequest = r->id;
        writes.emplace_back(s->handles.front(), holder);
        calls.push_back(s);
    }
    Request* rp = r.get();
    // Success is kept only if every new handle still exists at completion.
    r->onComplete = [this, rp, writes](LONG result) {
        if (result == 0)
            for (const auto& w : writes)
                if (!handle(w.first)) result = LINEERR_CALLUNAVAIL;  // the line closed meanwhile
        if (result == 0)
            rp->beforeDelivery = [writes] {
                for (const auto& [h, holder] : writes)
                    if (holder) *holder = h;
            };
        return result;
    };
    // On success, each call's held messages are queued in their order. On failure, its handle is
    // removed and, if the call is not idle, dropped. Calls already freed are skipped.
    r->afterReply = [this, writes, calls](LONG result) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            auto s = calls[i].lock();
            if (!s) continue;
            s->pendingRequest = 0;
            auto held = std::move(s->held);
            // A moved-from vector is only valid, not known empty, so it is cleared explicitly.
            s->held.clear();
            if (result == 0)
                for (auto& [a, m] : held) queue(a, std::move(m));
            else
                removeHandle(writes[i].first, true);
        }
    };
}

}  // namespace detail

using detail::svc;

// ---------------------------------------------------------------------------------------
// Completion

DWORD Completion::requestId() const { return r_ ? r_->id : 0; }
// An empty Completion reports MakeCall as its kind and id 0.
RequestKind Completion::kind() const { return r_ ? r_->kind : RequestKind::MakeCall; }
// An empty Completion counts as already completed.
bool Completion::completed() const { return !r_ || r_->done; }
// Completing an empty Completion does nothing.
void Completion::complete(LONG result) const {
    if (r_) svc().complete(*r_, result);
}

}  // namespace rvx::tapi

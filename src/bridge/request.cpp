// The request machinery under every page operation: choosing the browser, the id, the wait and the reply.
#include "base/log.hpp"
#include "bridge/bridge.hpp"
#include "bridge/frame.hpp"
#include "bridge/handle.hpp"
#include "bridge/link_state.hpp"

namespace quorvel::web_bridge {
namespace {

constexpr std::string_view target = "quorvel_agent_web_bridge::server";

// Writes one whole frame under the browser's writer lock.
Result<void, frame::FrameError> write_to(Live& live, std::string_view body) {
    std::lock_guard lock(live.writer);
    // Tested after the lock is taken, so a link shut by an earlier holder of the lock, while this
    // writer waited, is noticed before writing.
    if (live.shut) return fail(frame::FrameError{frame::FrameError::Kind::Io, "connection closed"});
    return frame::write_frame(live.fd, body);
}

// A failed exchange passes through unchanged, and a reply whose "ok" is false becomes a Rejected
// error carrying its "error" word. A reply without "ok" counts as accepted.
BridgeResult<json::Json> judged(BridgeResult<json::Json> reply) {
    if (!reply) return reply;
    auto ok = reply->find("ok");
    if (ok != reply->end() && *ok == false) {
        auto error = json::string_at(*reply, "error");
        return fail(BridgeError::rejected(error.value_or("rejected")));
    }
    return reply;
}

bool answers_focused(const BridgeResult<json::Json>& reply) {
    // A browser that fails to answer the ping counts as not focused, so it does not stop the
    // search in chosen().
    if (!reply) return false;
    auto focused = reply->find("focused");
    return focused != reply->end() && *focused == true;
}

}  // namespace

std::shared_ptr<ReplySlot> take_pending(Live& live, const std::string& id) {
    // Lookup and removal happen under one lock, so a single caller obtains the slot of an id; a
    // later one gets null.
    return live.pending.with([&](Pending& pending) {
        std::shared_ptr<ReplySlot> slot;
        if (auto entry = pending.slots.find(id); entry != pending.slots.end()) {
            slot = std::move(entry->second);
            pending.slots.erase(entry);
        }
        return slot;
    });
}

bool BridgeHandle::connected() const { return inner_->connected; }

std::vector<std::optional<std::int32_t>> BridgeHandle::browser_pids() const {
    auto linked = inner_->connections.get();
    std::vector<std::optional<std::int32_t>> pids;
    pids.reserve(linked.size());
    for (const auto& live : linked) pids.push_back(live->browser_pid);
    return pids;
}

void BridgeHandle::on_event(EventHandler handler) const {
    inner_->handler.set(handler ? std::make_shared<const EventHandler>(std::move(handler)) : nullptr);
}

void BridgeHandle::set_front_check(std::function<bool(std::optional<std::int32_t>)> check) const {
    // Only the first check is kept; later calls do nothing. The flag is raised after the function
    // is stored because fronted() tests the flag first.
    std::call_once(inner_->front_once, [&] {
        inner_->front_check = std::move(check);
        inner_->has_front_check = true;
    });
}

BridgeResult<json::Json> BridgeHandle::roundtrip(json::Json request, std::chrono::seconds timeout) const {
    BridgeResult<json::Json> reply;
    exchange([&](const BridgeHandle&, const Ask& ask) { reply = ask(std::move(request), timeout); });
    return reply;
}

void BridgeHandle::together(const std::function<void(const BridgeHandle& same)>& steps) const {
    // Steps must send through the handle they are given. It is pinned to this exchange, while
    // another handle would try to take request_lock, which this thread already holds.
    exchange([&](const BridgeHandle& same, const Ask&) { steps(same); });
}

void BridgeHandle::exchange(const std::function<void(const BridgeHandle& same, const Ask&)>& steps) const {
    // A pinned handle is already inside an exchange, so it reuses that exchange's browser and does
    // not lock again.
    if (pinned_) return steps(*this, *pinned_);
    std::lock_guard lock(inner_->request_lock);
    std::shared_ptr<Live> live;
    Ask ask = [&](json::Json request, std::chrono::seconds timeout) -> BridgeResult<json::Json> {
        // The browser is chosen at the first request and kept for the rest, so a change of focus
        // between two steps cannot split them over two browsers. If choosing fails, the next
        // request tries again.
        if (!live) live = TRY(chosen());
        return send(*live, fronted(*live, std::move(request)), timeout);
    };
    // The ask function refers to local variables of this call, so the handle given to the steps
    // must not be used after they return.
    steps(BridgeHandle(inner_, ask), ask);
}

BridgeResult<std::shared_ptr<Live>> BridgeHandle::chosen() const {
    auto linked = inner_->connections.get();
    if (linked.empty()) return fail(BridgeError::not_connected());
    if (linked.size() > 1) {
        // Browsers are pinged one after another and the first focused one wins; each silent one
        // can add up to ping_timeout to the wait.
        for (auto& live : linked)
            if (answers_focused(send(*live, {{"op", "ping"}}, ping_timeout))) return live;
    }
    return linked.back();  // Without a focused one, the most recently linked.
}

json::Json BridgeHandle::fronted(const Live& live, json::Json request) const {
    bool alone = inner_->connections.with([](auto& list) { return list.size() == 1; });
    // A "front" set by the caller is removed, so the member is present only when a single browser
    // is linked and the front check accepts its process.
    request.erase("front");
    if (alone && inner_->has_front_check && inner_->front_check && inner_->front_check(live.browser_pid))
        request["front"] = true;
    return request;
}

BridgeResult<json::Json> BridgeHandle::send(Live& live, json::Json request, Duration timeout) const {
    auto id = std::to_string(inner_->next_id.fetch_add(1));
    request["id"] = id;
    auto slot = std::make_shared<ReplySlot>();
    // The entry exists before the request is written, so that a fast reply cannot be missed; and it is made under
    // the same lock as the unlink closes the link, so that no request waits on a link whose reader has gone.
    bool registered = live.pending.with([&](Pending& pending) {
        if (!pending.closed) pending.slots[id] = slot;
        return !pending.closed;
    });
    if (!registered) return fail(BridgeError::not_connected());
    if (auto written = write_to(live, json::dump(request)); !written) {
        // No reply will be awaited for this id any more, so its entry must not stay in the pending
        // table.
        take_pending(live, id);
        log::debug(target, "web bridge write: {}", written.error().text);
        return fail(BridgeError::not_connected());
    }
    std::unique_lock lock(slot->mutex);
    // The condition covers both a reply that arrived before the wait began and a wake-up without
    // one.
    inner_->clock.wait_for(lock, slot->arrived, timeout, {}, [&] { return slot->value.has_value(); });
    if (!slot->value) {
        // The slot's mutex is released first so that it is not held while take_pending locks the
        // table.
        lock.unlock();
        take_pending(live, id);
        lock.lock();
        // The reader may have delivered between the wait and the removal; that reply still counts.
        if (!slot->value) return fail(BridgeError::timeout());
    }
    return judged(std::move(*slot->value));
}

void BridgeHandle::widget_frame(const std::optional<ScreenRect>& frame) const {
    // This message has no id and awaits no reply, so it bypasses the request lock. It goes to
    // every linked browser, with a null frame when there is none, and a failed write does not keep
    // it from the others.
    json::Json message = {{"op", "widgetFrame"}, {"frame", nullptr}};
    if (frame) message["frame"] = json::to_sorted_json(*frame);
    auto body = json::dump(message);
    for (auto& live : inner_->connections.get()) {
        if (auto written = write_to(*live, body); !written)
            log::debug(target, "web bridge widget frame: {}", written.error().text);
    }
}

bool BridgeHandle::registry_unsupported() const { return inner_->registry_unsupported; }

}  // namespace quorvel::web_bridge

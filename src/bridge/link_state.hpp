#pragma once
// The shared state of one bridge, for the code of the bridge only.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/task.hpp"
#include "bridge/error.hpp"
#include "bridge/handle.hpp"

namespace quorvel::web_bridge {

// Where one request's reply lands; it holds one value, so the reader never waits for a slow requester.
struct ReplySlot {
    std::mutex mutex;
    std::condition_variable_any arrived;
    std::optional<BridgeResult<json::Json>> value;

    void deliver(BridgeResult<json::Json> result) {
        std::lock_guard lock(mutex);
        if (!value) value = std::move(result);
        arrived.notify_all();
    }
};

// The requests to one browser that wait for their reply. Closed once its link is gone: a request registered
// before then is answered by the unlink, and none can be registered after.
struct Pending {
    std::map<std::string, std::shared_ptr<ReplySlot>> slots;
    bool closed = false;
};

// One linked browser: shared by the connection list, its reader thread and any request aimed at it.
struct Live {
    Live(int fd, std::optional<std::int32_t> browser_pid) : fd(fd), browser_pid(browser_pid) {}
    ~Live();
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    const int fd;
    // The browser that started the host, as the host's hello says; none from a host that does not say it.
    const std::optional<std::int32_t> browser_pid;
    std::mutex writer;  // Every frame to this browser is written whole under this lock.
    bool shut = false;  // Under `writer`: the socket was shut down, nothing more goes out.
    Guarded<Pending> pending;
};

// The slot of request `id`, taken out of the pending ones; none when its reply came or the link went already.
std::shared_ptr<ReplySlot> take_pending(Live& live, const std::string& id);

struct Inner {
    Inner(Clock& clock, std::string token, std::uint16_t port, int listener, std::filesystem::path file)
        : clock(clock), token(std::move(token)), port(port), listener(listener), file(std::move(file)) {}
    ~Inner();

    Clock& clock;
    const std::string token;
    const std::uint16_t port;
    const int listener;

    Guarded<std::vector<std::shared_ptr<Live>>> connections;  // In the order they were linked.
    std::mutex request_lock;                                  // Held for the whole of one request.
    std::atomic<std::uint64_t> next_id{1};
    Guarded<std::shared_ptr<const EventHandler>> handler;
    std::atomic<bool> connected{false};
    std::atomic<bool> registry_unsupported{false};
    std::atomic<bool> stopping{false};

    std::once_flag front_once;
    std::function<bool(std::optional<std::int32_t>)>
        front_check;  // Set once, under front_once, before any reader of it.
    std::atomic<bool> has_front_check{false};

    // The bridge file, written by the accept thread before it takes its first connection.
    std::filesystem::path file;
    std::shared_future<BridgeResult<void>> file_written;

    Task<void> accept_task;
    std::mutex readers_mutex;
    std::condition_variable readers_done;
    int readers = 0;
};

}  // namespace quorvel::web_bridge

/*
 * Turns key combinations grabbed on the X root window into callbacks, using one thread that polls
 * both the display connection and a wake-up pipe. Calls to add and remove become queued requests:
 * the caller writes a byte to the pipe, the thread runs the request between X events, and a future
 * carries the answer back. Since key events are handled on that same thread, the table of grabs
 * needs no lock. Once the loop has ended, callers run their requests themselves, one at a time.
 */
#include "desktop/linux/x11_shortcuts.hpp"

#include "base/log.hpp"
#include "base/task.hpp"

#include <X11/Xlib.h>  // XStringToKeysym only: it needs no display.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quorvel::desktop::x11 {

namespace {

constexpr std::string_view log_target = "quorvel_agent::shortcuts";
constexpr xcb_keysym_t num_lock = 0xff7f;
constexpr xcb_keysym_t scroll_lock = 0xff14;
// The state bits of the eight modifiers; the pointer buttons above them never take part in a match.
constexpr std::uint16_t modifier_bits = 0xff;

// Alt is taken to be Mod1 and super Mod4, without asking the server's mapping. Control with shift
// gives 0x04 | 0x01 = 0x05.
std::uint16_t x_modifiers(unsigned modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & control) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & alt) mask |= XCB_MOD_MASK_1;
    if (modifiers & shift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & super) mask |= XCB_MOD_MASK_4;
    return mask;
}

// One registered shortcut. `modifiers` holds no lock bits from the request itself; grab and ungrab
// add each lock combination on their own, and matches compares without them.
struct Grab {
    std::vector<xcb_keycode_t> keycodes;
    std::uint16_t modifiers = 0;
    OnPress on_press;
};

using Request = std::function<void()>;

}  // namespace

// `requests`, `stopping` and `ended` are guarded by `requests_mutex`. The connection belongs to
// create until the thread starts, then to the thread, and after the loop to whoever holds
// `direct_mutex`.
struct X11Shortcuts::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t* symbols = nullptr;
    std::uint16_t lock_bits = XCB_MOD_MASK_LOCK;  // Caps Lock, Num Lock and Scroll Lock, as mapped.
    bool detectable_repeat = false;
    int wake_read = -1;
    int wake_write = -1;

    std::mutex requests_mutex;
    std::deque<Request> requests;
    bool stopping = false;
    bool ended = false;  // The thread has left its loop: requests run on their caller's thread.
    std::mutex direct_mutex;

    // Owned by the shortcut thread.
    std::map<ShortcutId, Grab> grabs;
    // Keycodes whose press was handled and whose release has not come yet; a second press of one
    // of them is a repeat and calls nothing.
    std::set<xcb_keycode_t> held;
    ShortcutId next_id = 1;
    std::thread thread;
    std::thread::id thread_id;

    // Also cleans up after a create that failed halfway, hence the tests. The symbol table goes
    // first because it was allocated on the connection. The thread must be joined before this
    // runs.
    ~Impl() {
        if (symbols) xcb_key_symbols_free(symbols);
        if (connection) xcb_disconnect(connection);
        if (wake_read >= 0) ::close(wake_read);
        if (wake_write >= 0) ::close(wake_write);
    }

    // Runs `request` on the shortcut thread and waits for it; at once when called from that thread.
    template <class Fn>
    auto on_thread(Fn fn) -> decltype(fn()) {
        // A callback may add or remove shortcuts: queued, its request would wait for the very
        // thread that is waiting for it.
        if (std::this_thread::get_id() == thread_id) return fn();
        // Shared because std::function must be copyable and a packaged_task is not. The task also
        // carries an exception from `fn` to the caller through the future.
        auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
        auto answer = task->get_future();
        {
            std::unique_lock lock(requests_mutex);
            // Read under the same lock that guards the queue, so a request is either queued in
            // time for the thread's last run_requests or run right here.
            if (ended) {
                lock.unlock();
                std::lock_guard direct(direct_mutex);
                (*task)();
                return answer.get();
            }
            requests.emplace_back([task] { (*task)(); });
        }
        char wake = 1;
        // The request is queued before the byte goes, so the woken thread finds it. A failed write
        // on a full pipe loses nothing: the bytes already there wake the thread.
        [[maybe_unused]] auto written = ::write(wake_write, &wake, 1);
        return answer.get();
    }

    // Finds which modifier bits Num Lock and Scroll Lock sit on, since that depends on the
    // keyboard mapping. Without a reply only Caps Lock counts as a lock. It runs once, before the
    // thread starts, so that grab and ungrab later work from the same bits.
    void find_lock_bits() {
        auto cookie = xcb_get_modifier_mapping(connection);
        auto* reply = xcb_get_modifier_mapping_reply(connection, cookie, nullptr);
        if (!reply) return;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int per_modifier = reply->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < per_modifier; ++i) {
                // The reply is eight rows of `per_modifier` keycodes, the row number being the
                // modifier's bit. With 4 per row, Num Lock on Mod2 is found in entries 16 to 19
                // and sets 1 << 4 = 0x10. Zero marks an unused slot.
                xcb_keycode_t code = codes[modifier * per_modifier + i];
                if (code == 0) continue;
                for (int column = 0; column < 4; ++column) {
                    auto keysym = xcb_key_symbols_get_keysym(symbols, code, column);
                    if (keysym == num_lock || keysym == scroll_lock) lock_bits |= std::uint16_t(1u << modifier);
                }
            }
        }
        free(reply);
    }

    // With detectable auto-repeat the server sends one release at the end of a held key instead of a release
    // before every repeated press.
    void ask_detectable_repeat() {
        auto use = xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr);
        if (!use) return;
        bool supported = use->supported;
        free(use);
        if (!supported) return;
        const auto flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        auto* flags = xcb_xkb_per_client_flags_reply(
            connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
        if (!flags) return;
        // Takes what the server reports as set, not what was asked; is_repeat_release relies on it
        // to choose its method.
        detectable_repeat = (flags->value & flag) != 0;
        free(flags);
    }

    // Every subset of the lock bits, the empty one included, because X matches a key grab on the
    // exact modifier state. Each lock bit doubles the list: with Caps Lock 0x02 and Num Lock 0x10
    // it grows from {0} to {0, 0x02} to {0, 0x02, 0x10, 0x12}.
    std::vector<std::uint16_t> lock_combinations() const {
        std::vector<std::uint16_t> combinations{0};
        for (std::uint16_t bit = 1; bit != 0x100; bit <<= 1) {
            if ((lock_bits & bit) == 0) continue;
            // The count is fixed before the loop, as push_back lengthens the list being read.
            auto count = combinations.size();
            for (std::size_t i = 0; i < count; ++i) combinations.push_back(combinations[i] | bit);
        }
        return combinations;
    }

    // Grabs every lock combination of every key; all or nothing.
    Result<void, ShortcutError> grab(const Grab& wanted) {
        std::vector<std::pair<xcb_keycode_t, std::uint16_t>> done;
        bool taken = false;
        for (auto keycode : wanted.keycodes) {
            for (auto locks : lock_combinations()) {
                std::uint16_t mods = wanted.modifiers | locks;
                auto cookie =
                    xcb_grab_key_checked(connection, 1, root, mods, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                // Waits for the server's verdict on this one grab; an unchecked request would
                // report its error later, as an event.
                if (auto* error = xcb_request_check(connection, cookie)) {
                    free(error);
                    taken = true;
                    break;
                }
                done.emplace_back(keycode, mods);
            }
            if (taken) break;
        }
        if (!taken) return {};
        // Undoes the grabs that succeeded before the refusal, so a failed shortcut leaves no half
        // of itself behind.
        for (auto [keycode, mods] : done) xcb_ungrab_key(connection, keycode, root, mods);
        xcb_flush(connection);
        return fail(ShortcutError{ShortcutError::Kind::taken, "another program holds this shortcut"});
    }

    void ungrab(const Grab& grab) {
        for (auto keycode : grab.keycodes)
            for (auto locks : lock_combinations()) xcb_ungrab_key(connection, keycode, root, grab.modifiers | locks);
        // The ungrab requests may sit in the output buffer, and the thread may next sleep in poll;
        // the flush sends them now.
        xcb_flush(connection);
    }

    Result<ShortcutId, ShortcutError> add(const Shortcut& shortcut, OnPress on_press) {
        auto keysym = XStringToKeysym(shortcut.key.c_str());
        if (keysym == NoSymbol)
            return fail(ShortcutError{ShortcutError::Kind::unknown_key, "unknown key " + shortcut.key});
        Grab wanted{{}, x_modifiers(shortcut.modifiers), std::move(on_press)};
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, static_cast<xcb_keysym_t>(keysym))) {
            // One keysym may sit on several keys, and each of them is to trigger the shortcut. The
            // list ends with XCB_NO_SYMBOL and is the caller's to free.
            for (auto* code = codes; *code != XCB_NO_SYMBOL; ++code) wanted.keycodes.push_back(*code);
            free(codes);
        }
        if (wanted.keycodes.empty())
            return fail(ShortcutError{ShortcutError::Kind::unknown_key, "no key makes " + shortcut.key});
        // A refusal returns here, before an id is spent or anything is stored.
        TRY(grab(wanted));
        auto id = next_id++;
        grabs.emplace(id, std::move(wanted));
        return id;
    }

    // An unknown or already removed id does nothing.
    void remove(ShortcutId id) {
        auto found = grabs.find(id);
        if (found == grabs.end()) return;
        ungrab(found->second);
        grabs.erase(found);
    }

    // The modifiers must match exactly once the locks are masked out: with locks 0x12, state 0x15
    // becomes 0x05, control with shift. Returns copies of the callbacks, so one that removes a
    // shortcut while running does not disturb the caller's loop.
    std::vector<OnPress> matches(xcb_keycode_t keycode, std::uint16_t state) const {
        std::uint16_t pressed = state & modifier_bits & ~lock_bits;
        std::vector<OnPress> found;
        for (const auto& [id, grab] : grabs)
            if (grab.modifiers == pressed && std::ranges::find(grab.keycodes, keycode) != grab.keycodes.end())
                found.push_back(grab.on_press);
        return found;
    }

    // Without detectable auto-repeat, a repeat is a release and a press of the same key at the same time.
    bool is_repeat_release(const xcb_key_release_event_t& release) {
        if (detectable_repeat) return false;
        // Looks only at events already read from the connection and does not wait for more.
        auto* next = xcb_poll_for_queued_event(connection);
        if (!next) return false;
        bool repeat = (next->response_type & 0x7f) == XCB_KEY_PRESS &&
                      reinterpret_cast<xcb_key_press_event_t*>(next)->detail == release.detail &&
                      reinterpret_cast<xcb_key_press_event_t*>(next)->time == release.time;
        if (repeat) {
            free(next);
            return true;
        }
        // The event has been taken off the queue and cannot be put back, so it is handled here or
        // lost.
        handle(next);
        free(next);
        return false;
    }

    void handle(xcb_generic_event_t* event) {
        // The top bit marks events sent by another client with SendEvent; masking it leaves the
        // event type.
        switch (event->response_type & 0x7f) {
            case XCB_KEY_PRESS: {
                auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                if (!held.insert(press->detail).second) return;  // Auto-repeat of a held key.
                for (const auto& on_press : matches(press->detail, press->state)) on_press();
                return;
            }
            case XCB_KEY_RELEASE: {
                auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
                if (!is_repeat_release(*release)) held.erase(release->detail);
                return;
            }
            default: return;
        }
    }

    void run_requests() {
        char drain[64];
        // The pipe is emptied before the queue is taken: a request queued after the swap then
        // still has its byte in the pipe and wakes the next poll. The read end does not block, so
        // the loop stops when nothing is left.
        while (::read(wake_read, drain, sizeof(drain)) > 0) {
        }
        std::deque<Request> due;
        {
            std::lock_guard lock(requests_mutex);
            due.swap(requests);
        }
        // Runs without the lock, so other threads can queue meanwhile; theirs wait for the next
        // round.
        for (auto& request : due) request();
    }

    void loop_then_end() {
        loop();
        {
            std::lock_guard lock(requests_mutex);
            ended = true;
        }
        std::lock_guard direct(direct_mutex);
        // Answers the requests queued between the loop's last round and `ended`; their callers
        // would otherwise wait forever.
        run_requests();
    }

    // Ends when the display connection breaks or the owner asks to stop.
    void loop() {
        while (true) {
            // Emptied before every poll, because replies awaited during a request can pull events
            // into xcb's own queue, where poll on the socket does not see them.
            while (auto* event = xcb_poll_for_event(connection)) {
                handle(event);
                free(event);
            }
            if (xcb_connection_has_error(connection)) {
                log::warn(log_target, "the display connection of the shortcuts broke");
                return;
            }
            pollfd waits[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake_read, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
            if (waits[1].revents) {
                run_requests();
                // Requests queued before the stop have been run by now. The flag is looked at only
                // after a wake-up, so whoever sets it must also write to the pipe.
                std::lock_guard lock(requests_mutex);
                if (stopping) return;
            }
        }
    }
};

Result<std::unique_ptr<X11Shortcuts>, ShortcutError> X11Shortcuts::create(const std::string& display) {
    auto impl = std::make_unique<Impl>();
    impl->connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    // xcb_connect returns a connection object even on failure; ~Impl disconnects it.
    if (xcb_connection_has_error(impl->connection))
        return fail(ShortcutError{ShortcutError::Kind::unavailable, "cannot connect to the display"});
    // The root of the display's first screen; keys are grabbed on that one alone.
    impl->root = xcb_setup_roots_iterator(xcb_get_setup(impl->connection)).data->root;
    impl->symbols = xcb_key_symbols_alloc(impl->connection);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(ShortcutError{ShortcutError::Kind::unavailable, "cannot make a wake-up pipe"});
    impl->wake_read = wake[0];
    impl->wake_write = wake[1];
    impl->find_lock_bits();
    impl->ask_detectable_repeat();
    auto* raw = impl.get();
    std::promise<void> started;
    auto running = started.get_future();
    impl->thread = std::thread([raw, &started] {
        task_detail::name_thread("shortcuts");
        raw->thread_id = std::this_thread::get_id();
        started.set_value();
        raw->loop_then_end();
    });
    // Until the thread has stored its id, on_thread could not tell it from other callers.
    running.wait();
    return std::unique_ptr<X11Shortcuts>(new X11Shortcuts(std::move(impl)));
}

X11Shortcuts::X11Shortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Must not run on the shortcut thread, for instance from a callback, since a thread cannot join
// itself.
X11Shortcuts::~X11Shortcuts() {
    {
        std::lock_guard lock(impl_->requests_mutex);
        impl_->stopping = true;
    }
    char wake = 1;
    [[maybe_unused]] auto written = ::write(impl_->wake_write, &wake, 1);
    impl_->thread.join();
}

Result<ShortcutId, ShortcutError> X11Shortcuts::add(const Shortcut& shortcut, OnPress on_press) {
    // Capturing by reference holds because on_thread returns only after the lambda has run.
    return impl_->on_thread([&] { return impl_->add(shortcut, std::move(on_press)); });
}

void X11Shortcuts::remove(ShortcutId id) {
    // Called from another thread, it returns when no callback of this shortcut is running and none
    // will start.
    impl_->on_thread([&] { impl_->remove(id); });
}

}  // namespace quorvel::desktop::x11

#include "desktop/linux/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/guarded.hpp"
#include "desktop/linux/x11_connection.hpp"

namespace quorvel::desktop::linux {

namespace {

// An owner that has not answered within this is taken as hung; the snapshot ends with what it has.
constexpr auto owner_answer = 500ms;
// Each piece of a large transfer, both ways; a busy machine serves a piece of a 10 MB image slower than a first
// answer. A requestor that asks for no next piece within it has gone.
constexpr auto owner_next_piece = 1s;
// Requests given up on whose late answers are still watched for; beyond this, the oldest is taken as never to be
// answered, and its property is used again.
constexpr std::size_t most_unanswered = 32;
// A clipboard manager that has not saved our copy within this, when the agent ends, is given up on: quitting
// waits no longer.
constexpr auto manager_save = 3s;
// Large transfers still under way when the agent ends are served this long at most: quitting waits no longer.
constexpr auto closing_transfers = 2s;
// Larger values go in increments, so that no request exceeds what the server accepts.
constexpr std::size_t increment_size = 256 * 1024;
// Kept out of clipboard histories: KDE's Klipper and the managers that follow its convention skip such copies.
constexpr const char* history_hints[] = {"x-kde-passwordManagerHint", "application/x-nspasteboard-concealed-type"};
constexpr const char* text_targets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT", "STRING"};
// Targets that are requests to the owner, not representations of the contents.
constexpr const char* meta_targets[] = {"TARGETS",          "MULTIPLE",        "TIMESTAMP", "SAVE_TARGETS",
                                        "INSERT_SELECTION", "INSERT_PROPERTY", "DELETE"};

struct PromiseState {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool armed = false;
    Window target = None;  // A window of the program whose read counts; None when not known.
    std::optional<TimePoint> read;
};

// What the serving thread hands out: items, or a promise's text.
struct Offer {
    ClipboardSnapshot items;
    std::shared_ptr<PromiseState> promise;  // Set for a promise: a request for its text marks the read.
};

// The HTML is marked as UTF-8: a program that reads it would otherwise take its accents for Latin-1.
ClipboardSnapshot text_items(const std::string& text, const std::optional<std::string>& html) {
    constexpr std::string_view utf8_html = R"(<meta charset="utf-8">)";
    ClipboardSnapshot items;
    for (auto* target : text_targets)
        if (std::string_view(target) != "STRING") items.push_back({target, text, "UTF8_STRING", 8});
    if (html) items.push_back({"text/html", std::string(utf8_html) + *html, "text/html", 8});
    return items;
}

std::vector<long> unpack_longs(const std::string& data) {
    std::vector<long> longs(data.size() / 4);
    for (std::size_t i = 0; i < longs.size(); ++i) {
        std::uint32_t value = 0;
        std::memcpy(&value, data.data() + i * 4, 4);
        longs[i] = static_cast<long>(value);
    }
    return longs;
}

}  // namespace

// ---- Serving ---------------------------------------------------------------------------------------------------

class Server {
public:
    // `own_reader` is the window through which the agent reads the clipboard: its requests never count as a read.
    Server(X11Connection connection, Clock& clock, Window own_reader, X11Clipboard::Hooks hooks)
        : x_(std::move(connection)), clock_(clock), own_reader_(own_reader), hooks_(std::move(hooks)) {
        XFixesSelectSelectionInput(x_.display(), x_.window(), x_.atom("CLIPBOARD"),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        XFlush(x_.display());
        if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~Server() {
        thread_.request_stop();
        wake();
        thread_.join();
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    // Runs `fn` on the serving thread and waits for it.
    void call(std::function<void()> fn) {
        std::packaged_task<void()> task(std::move(fn));
        auto done = task.get_future();
        commands_.with([&](auto& queue) { queue.push_back(std::move(task)); });
        wake();
        done.wait();
    }

    // The change count of our taking of the selection; none when the server left the previous owner in place.
    // Changes announced before ours count before it. One announced after it is left for the next look, which then
    // sees a change: counted here, it would pass for ours, and a paste would give that other program's copy.
    // An older loss of the selection, handled after the taking, would take the new offer away with it.
    std::optional<std::uint64_t> serve(Offer offer) {
        std::optional<std::uint64_t> taken;
        call([&] {
            XSync(x_.display(), False);
            handle_pending();
            offer_ = std::move(offer);
            owned_since_ = x_.server_time();
            if (hooks_.before_taking) hooks_.before_taking();
            XSetSelectionOwner(x_.display(), x_.atom("CLIPBOARD"), x_.window(), owned_since_);
            owned_ = XGetSelectionOwner(x_.display(), x_.atom("CLIPBOARD")) == x_.window();
            if (owned_ && hooks_.after_taking) hooks_.after_taking();
            ++changes_;
            if (owned_) taken = changes_.load();
        });
        return taken;
    }

    // Serves `items` in place of what we serve, only while the selection is still ours as the change `since` left
    // it. Taken again with the time of that ownership, which the X server refuses once anybody took the selection
    // after it: a copy made after the look below stays too.
    bool serve_again(ClipboardSnapshot items, std::uint64_t since) {
        bool served = false;
        call([&] {
            XSync(x_.display(), False);
            handle_pending();
            if (!owned_ || changes_ != since) return;
            if (hooks_.before_taking) hooks_.before_taking();
            XSetSelectionOwner(x_.display(), x_.atom("CLIPBOARD"), x_.window(), owned_since_);
            if (XGetSelectionOwner(x_.display(), x_.atom("CLIPBOARD")) != x_.window()) return;
            offer_ = {std::move(items), nullptr};
            ++changes_;
            served = true;
        });
        return served;
    }

    // Hands what we serve to the desktop's clipboard manager, when one runs, so that the copy outlives the agent:
    // X keeps no copy of its own, and the doctor's clipboard, put back after each paste, is served by us. The
    // manager is asked to save our targets, and its requests are answered until it says it is done. The text of a
    // paste still under way is never handed over: it is kept out of clipboard histories.
    void hand_over() {
        call([&] {
            auto* display = x_.display();
            Atom manager = x_.atom("CLIPBOARD_MANAGER");
            if (!owned_ || offer_.promise || offer_.items.empty() || XGetSelectionOwner(display, manager) == None)
                return;
            std::vector<Atom> targets;
            for (auto& item : offer_.items) targets.push_back(x_.atom(item.type));
            Atom property = x_.atom("QUORVEL_SAVE_TARGETS");
            XChangeProperty(display, x_.window(), property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(targets.data()), static_cast<int>(targets.size()));
            handed_over_ = false;
            XConvertSelection(display, manager, x_.atom("SAVE_TARGETS"), property, x_.window(), x_.server_time());
            XFlush(display);
            auto deadline = clock_.now() + manager_save;
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            for (;;) {
                handle_pending();
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.now()).count();
                if (handed_over_ || left <= 0) break;
                ::poll(&connection, 1, static_cast<int>(left));
            }
        });
    }

    std::uint64_t changes() {
        // A round trip first, so that every change the server has made so far has reached us.
        call([&] {
            XSync(x_.display(), False);
            handle_pending();
        });
        return changes_.load();
    }

private:
    struct Transfer {
        std::string data;
        std::size_t sent = 0;
        Atom type = None;
        int format = 8;
        TimePoint last_piece;
    };

    void wake() {
        char byte = 1;
        [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
    }

    // Nothing goes to the X server between the last look at what came and the wait: Xlib reads the connection
    // each time it flushes, and an event moved into its queue then would leave the socket quiet. A request
    // among them would wait unanswered, and its program with it, until something else came.
    void run(std::stop_token stop) {
        pollfd fds[2] = {{ConnectionNumber(x_.display()), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (!stop.stop_requested()) {
            handle_pending();
            run_commands();
            int timeout = drop_abandoned_transfers();
            if (XPending(x_.display()) > 0) continue;
            if (hooks_.before_waiting) hooks_.before_waiting();
            ::poll(fds, 2, timeout);
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                [[maybe_unused]] auto drained = ::read(wake_[0], buffer, sizeof buffer);
            }
        }
        if (hooks_.before_closing) hooks_.before_closing();
        close();
    }

    // The clipboard is given up first, so that the X server answers every later request itself (no owner); each
    // one that came before is answered, and the large transfers under way are served to their end while their
    // programs follow, within `closing_transfers`. One cut short is left without the empty piece, which would pass
    // what its program has for the whole copy.
    void close() {
        auto* display = x_.display();
        if (owned_) XSetSelectionOwner(display, x_.atom("CLIPBOARD"), None, owned_since_);
        XSync(display, False);  // What came before the giving up is now queued.
        auto deadline = clock_.now() + closing_transfers;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        for (;;) {
            handle_pending();
            int timeout = drop_abandoned_transfers();
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.now()).count();
            if (transfers_.empty() || left <= 0) return;
            if (XPending(display) > 0) continue;
            ::poll(&connection, 1, static_cast<int>(timeout < 0 ? left : std::min<long>(timeout, left)));
        }
    }

    void run_commands() {
        for (;;) {
            auto task = commands_.with([](auto& queue) -> std::optional<std::packaged_task<void()>> {
                if (queue.empty()) return std::nullopt;
                auto next = std::move(queue.front());
                queue.pop_front();
                return next;
            });
            if (!task) return;
            (*task)();
        }
    }

    void handle_pending() {
        while (XPending(x_.display()) > 0) {
            XEvent event;
            XNextEvent(x_.display(), &event);
            handle(event);
        }
    }

    void handle(XEvent& event) {
        if (event.type == x_.fixes_event_base() + XFixesSelectionNotify) {
            auto& notice = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
            if (notice.owner != x_.window()) ++changes_;
        } else if (event.type == SelectionClear && event.xselectionclear.window == x_.window()) {
            owned_ = false;
            offer_ = {};
        } else if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
        } else if (event.type == SelectionNotify && event.xselection.selection == x_.atom("CLIPBOARD_MANAGER")) {
            handed_over_ = true;  // Saved, or refused: either way the manager is done with us.
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            continue_transfer(event.xproperty.window, event.xproperty.atom);
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        Atom property = request.property != None ? request.property : request.target;
        end_transfer_into(request.requestor, property);
        reply.property = owned_ && put(request, property) ? property : None;
        XSendEvent(x_.display(), request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(x_.display());
    }

    bool put(const XSelectionRequestEvent& request, Atom property) {
        auto* display = x_.display();
        if (request.target == x_.atom("TARGETS")) {
            std::vector<Atom> targets{x_.atom("TARGETS"), x_.atom("TIMESTAMP")};
            for (auto& item : offer_.items) targets.push_back(x_.atom(item.type));
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(targets.data()), static_cast<int>(targets.size()));
            return true;
        }
        if (request.target == x_.atom("TIMESTAMP")) {
            long time = static_cast<long>(owned_since_);
            XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
            return true;
        }
        if (request.target == x_.atom("MULTIPLE")) return put_each(request, property);
        auto name = x_.atom_name(request.target);
        for (auto& item : offer_.items) {
            if (item.type != name) continue;
            note_read(name, request.requestor);
            send(request.requestor, property, item);
            return true;
        }
        return false;
    }

    // Several targets in one request, as clipboard managers ask: the requestor's property lists pairs of a target
    // and the property to put it in. A pair that we cannot serve has its property named None.
    bool put_each(const XSelectionRequestEvent& request, Atom property) {
        auto pairs = x_.property(request.requestor, property);
        if (!pairs || pairs->unit_bits != 32) return false;
        auto atoms = unpack_longs(pairs->data);
        for (std::size_t i = 0; i + 1 < atoms.size(); i += 2) {
            XSelectionRequestEvent one = request;
            one.target = static_cast<Atom>(atoms[i]);
            one.property = static_cast<Atom>(atoms[i + 1]);
            end_transfer_into(one.requestor, one.property);
            if (one.property == None || one.target == x_.atom("MULTIPLE") || !put(one, one.property))
                atoms[i + 1] = None;
        }
        XChangeProperty(x_.display(), request.requestor, property, x_.atom("ATOM_PAIR"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        return true;
    }

    // A request for the text, once the paste keystroke has gone, is the target acting on it.
    void note_read(const std::string& target, Window requestor) {
        if (!offer_.promise) return;
        for (auto* hint : history_hints)
            if (target == hint) return;
        auto& promise = *offer_.promise;
        Window target_window = None;
        {
            std::lock_guard lock(promise.mutex);
            if (!promise.armed || promise.read) return;
            target_window = promise.target;
        }
        if (!from_target(requestor, target_window)) return;
        std::lock_guard lock(promise.mutex);
        promise.read = clock_.now();
        promise.changed.notify_all();
    }

    // Whether a request is the target's. A clipboard manager that takes its copy whenever the owner changes, or
    // the agent's own reading, would otherwise pass for the paste: the user's clipboard would then be put back
    // before the target reads, and the target would paste that instead. Only a request known to come from another
    // program is left out; one whose program the server cannot name still counts.
    bool from_target(Window requestor, Window target) {
        auto client = x_.client_of(requestor);
        if (client == x_.client_of(own_reader_)) return false;
        if (target == None || client == x_.client_of(target)) return true;
        auto requestor_process = x_.process_of(requestor);
        auto target_process = x_.process_of(target);
        return !requestor_process || !target_process || *requestor_process == *target_process;
    }

    void send(Window requestor, Atom property, const ClipboardItem& item) {
        auto* display = x_.display();
        Atom type = x_.atom(item.data_type.empty() ? item.type : item.data_type);
        if (item.data.size() <= increment_size) {
            change(requestor, property, type, item.unit_bits, item.data);
            return;
        }
        // The requestor deletes the property to ask for each next piece; it tells us through its PropertyNotify.
        XSelectInput(display, requestor, PropertyChangeMask);
        long total = static_cast<long>(item.data.size());
        XChangeProperty(display, requestor, property, x_.atom("INCR"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&total), 1);
        transfers_[{requestor, property}] = Transfer{item.data, 0, type, item.unit_bits, clock_.now()};
    }

    void change(Window requestor, Atom property, Atom type, int bits, const std::string& data) {
        auto* display = x_.display();
        if (bits == 32) {
            auto longs = unpack_longs(data);
            XChangeProperty(display, requestor, property, type, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(longs.data()), static_cast<int>(longs.size()));
        } else {
            XChangeProperty(display, requestor, property, type, bits, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size() / static_cast<std::size_t>(bits / 8)));
        }
    }

    void continue_transfer(Window requestor, Atom property) {
        auto found = transfers_.find({requestor, property});
        if (found == transfers_.end()) return;
        auto& transfer = found->second;
        auto piece = transfer.data.substr(transfer.sent, increment_size);
        transfer.sent += piece.size();
        transfer.last_piece = clock_.now();
        change(requestor, property, transfer.type, transfer.format, piece);
        if (piece.empty()) end_transfer(found);  // The empty piece ends the transfer.
        XFlush(x_.display());
    }

    void end_transfer(std::map<std::pair<Window, Atom>, Transfer>::iterator transfer) {
        Window requestor = transfer->first.first;
        transfers_.erase(transfer);
        bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                [&](const auto& other) { return other.first.first == requestor; });
        if (!more) XSelectInput(x_.display(), requestor, NoEventMask);
    }

    // A request into a property that a large transfer still uses: that requestor gave the transfer up. Its next
    // piece, asked for by the deletion of the new answer, would be written there after it and taken for a part of
    // what is asked next.
    void end_transfer_into(Window requestor, Atom property) {
        auto old = transfers_.find({requestor, property});
        if (old != transfers_.end()) end_transfer(old);
    }

    // Ends the transfers whose requestor stopped asking (it went away, or gave up), so that their data is not
    // held for the life of the process. The milliseconds until the next one is due, for poll(); -1 for none.
    int drop_abandoned_transfers() {
        auto now = clock_.now();
        std::optional<TimePoint> next_due;
        for (auto transfer = transfers_.begin(); transfer != transfers_.end();) {
            auto due = transfer->second.last_piece + owner_next_piece;
            auto current = transfer++;
            if (due <= now)
                end_transfer(current);
            else
                next_due = std::min(next_due.value_or(due), due);
        }
        XFlush(x_.display());
        if (!next_due) return -1;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next_due - now).count());
    }

    X11Connection x_;
    Clock& clock_;
    Window own_reader_;
    X11Clipboard::Hooks hooks_;
    int wake_[2] = {-1, -1};
    Guarded<std::deque<std::packaged_task<void()>>> commands_;
    std::atomic<std::uint64_t> changes_{0};
    // Touched on the serving thread only.
    Offer offer_;
    bool owned_ = false;
    bool handed_over_ = false;
    Time owned_since_ = CurrentTime;
    std::map<std::pair<Window, Atom>, Transfer> transfers_;
    std::jthread thread_;
};

// ---- Reading ---------------------------------------------------------------------------------------------------

class Reader {
public:
    Reader(X11Connection connection, Clock& clock) : x_(std::move(connection)), clock_(clock) {
        XSelectInput(x_.display(), x_.window(), PropertyChangeMask);
    }

    // A representation that the owner refuses is none of its contents; one that it does not serve whole is, and
    // leaves the snapshot incomplete. An owner that stopped answering is asked for nothing more.
    SavedClipboard snapshot() {
        std::lock_guard lock(mutex_);
        SavedClipboard saved;
        auto targets = read(x_.atom("TARGETS"));
        if (!targets || targets->unit_bits != 32) {
            saved.complete = !hung_;
            return saved;
        }
        for (auto atom : unpack_longs(targets->data)) {
            auto name = x_.atom_name(static_cast<Atom>(atom));
            if (name.empty() || is_meta(name)) continue;
            auto item = read(static_cast<Atom>(atom));
            if (!item) {
                if (hung_ || came_short_) saved.complete = false;
                if (hung_) break;
                continue;
            }
            saved.items.push_back(std::move(*item));
        }
        return saved;
    }

    std::optional<std::string> text() {
        std::lock_guard lock(mutex_);
        for (auto* target : {"UTF8_STRING", "text/plain;charset=utf-8"})
            if (auto item = read(x_.atom(target))) return item->data;
        return std::nullopt;
    }

private:
    static bool is_meta(const std::string& name) {
        for (auto* meta : meta_targets)
            if (name == meta) return true;
        return false;
    }

    // One conversion; none when the owner refuses, does not answer in time (then hung_ is set), or ends a large
    // transfer short of the size it announced (then came_short_ is set). Every request
    // names a property of its own among those still awaited, and only an answer that names the same target and
    // property is taken: a late answer to an earlier request would otherwise be read as the clipboard's contents.
    std::optional<ClipboardItem> read(Atom target) {
        hung_ = false;
        came_short_ = false;
        drop_earlier_events();
        auto* display = x_.display();
        Atom property = free_property();
        XDeleteProperty(display, x_.window(), property);  // What an owner wrote into it after it was forgotten.
        XConvertSelection(display, x_.atom("CLIPBOARD"), target, property, x_.window(), CurrentTime);
        XFlush(display);
        auto answer = wait_for_answer(target, property);
        if (!answer) {
            give_up(property, target);
            return std::nullopt;
        }
        if (answer->property == None) return std::nullopt;
        auto first = x_.take_property(property);
        if (!first) return std::nullopt;
        if (first->data_type != "INCR") {
            first->type = x_.atom_name(target);
            return first;
        }
        auto whole = read_increments(property, x_.atom_name(target));
        if (!whole) {
            give_up(property, None);  // Its owner may still write pieces into it.
            return std::nullopt;
        }
        // The announcement is the least that the owner will send: less is a transfer cut short, never the copy.
        auto announced = unpack_longs(first->data);
        if (!announced.empty() && whole->data.size() < static_cast<std::size_t>(announced.front())) {
            came_short_ = true;
            return std::nullopt;
        }
        return whole;
    }

    // The owner's answer to the request for `target` into `property`. A refusal names no property: one for a
    // target that a request given up on still awaits is taken as that request's, and the wait goes on.
    std::optional<XSelectionEvent> wait_for_answer(Atom target, Atom property) {
        auto deadline = clock_.now() + owner_answer;
        for (;;) {
            auto notify = x_.wait_event(deadline, [&](const XEvent& event) {
                return event.type == SelectionNotify && event.xselection.requestor == x_.window();
            });
            if (!notify) return std::nullopt;
            const auto& answer = notify->xselection;
            if (settle_late(answer)) continue;
            if (answer.selection == x_.atom("CLIPBOARD") && answer.target == target &&
                (answer.property == property || answer.property == None))
                return answer;
        }
    }

    // The notices that earlier reads left queued: changes of our properties, and late answers.
    void drop_earlier_events() {
        auto earlier = [&](const XEvent& event) {
            return (event.type == PropertyNotify && event.xproperty.window == x_.window()) ||
                   (event.type == SelectionNotify && event.xselection.requestor == x_.window());
        };
        while (auto event = x_.wait_event(clock_.now(), earlier))
            if (event->type == SelectionNotify) settle_late(event->xselection);
    }

    // Whether `answer` is the late one of a request given up on; that request is then settled, and its property
    // emptied for a later request.
    bool settle_late(const XSelectionEvent& answer) {
        auto late = std::find_if(unanswered_.begin(), unanswered_.end(), [&](const Unanswered& request) {
            return answer.property != None ? request.property == answer.property
                                           : request.target != None && request.target == answer.target;
        });
        if (late == unanswered_.end()) return false;
        if (answer.property != None) XDeleteProperty(x_.display(), x_.window(), answer.property);
        unanswered_.erase(late);
        return true;
    }

    void give_up(Atom property, Atom target) {
        hung_ = true;
        unanswered_.push_back({property, target});
        if (unanswered_.size() > most_unanswered) unanswered_.pop_front();
    }

    // The first of our properties that no request given up on names.
    Atom free_property() {
        for (std::size_t index = 0;; ++index) {
            Atom candidate = x_.atom(index == 0 ? "QUORVEL_CLIPBOARD" : "QUORVEL_CLIPBOARD_" + std::to_string(index));
            if (std::none_of(unanswered_.begin(), unanswered_.end(),
                             [&](const Unanswered& request) { return request.property == candidate; }))
                return candidate;
        }
    }

    std::optional<ClipboardItem> read_increments(Atom property, std::string target) {
        ClipboardItem item{std::move(target), {}, {}, 8};
        for (;;) {
            auto more = x_.wait_event(clock_.now() + owner_next_piece, [&](const XEvent& event) {
                return event.type == PropertyNotify && event.xproperty.window == x_.window() &&
                       event.xproperty.atom == property && event.xproperty.state == PropertyNewValue;
            });
            if (!more) return std::nullopt;
            auto piece = x_.take_property(property);
            if (!piece) continue;  // A notice of a value already taken: the announcement, or an earlier answer.
            if (piece->data.empty()) return item;
            item.data += piece->data;
            item.data_type = piece->data_type;
            item.unit_bits = piece->unit_bits;
        }
    }

    // A request given up on: its owner may still answer it, writing into its property. Until then no request
    // names that property again, so that a late answer never passes for the answer to a later request. `target`
    // is None for an abandoned large transfer, whose owner answered but may still write pieces.
    struct Unanswered {
        Atom property;
        Atom target;
    };

    std::mutex mutex_;
    X11Connection x_;
    Clock& clock_;
    bool hung_ = false;
    bool came_short_ = false;
    std::deque<Unanswered> unanswered_;
};

// ---- The clipboard ---------------------------------------------------------------------------------------------

struct X11Clipboard::Impl {
    Server server;
    Reader reader;
    Clock& clock;
};

namespace {

class X11Promise final : public Promise {
public:
    X11Promise(std::shared_ptr<PromiseState> state, Clock& clock, std::uint64_t taken_at)
        : state_(std::move(state)), clock_(clock), taken_at_(taken_at) {}

    void arm(std::uint32_t target_window) override {
        std::lock_guard lock(state_->mutex);
        state_->armed = true;
        state_->target = target_window;
    }

    std::optional<TimePoint> wait_for_read(Duration timeout) override {
        std::unique_lock lock(state_->mutex);
        clock_.wait_for(lock, state_->changed, timeout, {}, [&] { return state_->read.has_value(); });
        return state_->read;
    }

    std::uint64_t taken_at() const override { return taken_at_; }

private:
    std::shared_ptr<PromiseState> state_;
    Clock& clock_;
    std::uint64_t taken_at_;
};

}  // namespace

Result<std::unique_ptr<X11Clipboard>, std::string> X11Clipboard::create(Clock& clock, Hooks hooks) {
    auto serving = TRY(X11Connection::open());
    auto reading = TRY(X11Connection::open());
    if (!serving.has_fixes()) return fail(std::string("l'extension XFixes manque au serveur X"));
    Window own_reader = reading.window();
    auto impl = std::unique_ptr<Impl>(new Impl{Server(std::move(serving), clock, own_reader, std::move(hooks)),
                                               Reader(std::move(reading), clock), clock});
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Clipboard::~X11Clipboard() { impl_->server.hand_over(); }

SavedClipboard X11Clipboard::snapshot() { return impl_->reader.snapshot(); }
void X11Clipboard::write(ClipboardSnapshot items) { (void)impl_->server.serve({std::move(items), nullptr}); }
bool X11Clipboard::write_unless_changed(ClipboardSnapshot items, std::uint64_t since) {
    return impl_->server.serve_again(std::move(items), since);
}
std::uint64_t X11Clipboard::change_count() { return impl_->server.changes(); }
std::optional<std::string> X11Clipboard::text() { return impl_->reader.text(); }

std::unique_ptr<Promise> X11Clipboard::promise(std::string text, std::optional<std::string> html) {
    auto state = std::make_shared<PromiseState>();
    auto items = text_items(text, html);
    for (auto* hint : history_hints) items.push_back({hint, "secret", "UTF8_STRING", 8});
    auto taken = impl_->server.serve({std::move(items), state});
    if (!taken) return nullptr;
    return std::make_unique<X11Promise>(state, impl_->clock, *taken);
}

bool X11Clipboard::copy_text(std::string text, std::optional<std::string> html) {
    return impl_->server.serve({text_items(text, html), nullptr}).has_value();
}

}  // namespace quorvel::desktop::linux

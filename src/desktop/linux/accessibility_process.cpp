/*
 * Answers accessibility queries by passing each one as a line to a child reader process and
 * waiting for its reply line. Queries go through ask, or focused_element, which take the mutex of
 * the shared Link, make sure of a reader and call exchange. A reader that fails is dropped there,
 * and a later call that needs no element starts the next one under a new generation number.
 * Elements carry the generation they came from, so those of an earlier reader yield nothing. The
 * elements share ownership of the Link, which therefore outlives the process object as long as one
 * remains.
 */
#include "desktop/linux/accessibility_process.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/log.hpp"
#include "base/module_loader.hpp"
#include "desktop/accessibility_wire.hpp"
#include "desktop/process.hpp"

namespace quorvel::desktop::linux {

namespace {

constexpr std::string_view target = "quorvel_agent::accessibility";
constexpr std::string_view reader_name = "quorvel-accessibility";

// Whether a reply shows the bus read: a focused element found, or the registry answering.
bool shows_bus_read(const wire::Call& call, const wire::Answer& answer) {
    // A focus request that finds no element proves nothing, since the program may simply have no
    // focus; it leaves the lost state as it was.
    if (std::holds_alternative<wire::FocusedElement>(call)) return std::holds_alternative<wire::ElementId>(answer);
    const auto* answered = std::get_if<bool>(&answer);
    if (std::holds_alternative<wire::Answers>(call)) return answered && *answered;
    return false;
}

std::string why_no_line(LineProcess::NoLine reason, Duration limit) {
    switch (reason) {
        case LineProcess::NoLine::closed: return "it ended";
        case LineProcess::NoLine::late:
            return fmt::format("no reply within {} ms",
                               std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
        case LineProcess::NoLine::too_long: return "a reply too long";
    }
    return "no reply";
}

// Found anew at each start: after an update whose restart was put off, the running program's folder has moved
// aside, and a reader of the new bundle would be of another build.
std::string program_of(const AccessibilityProcess::Options& options) {
    std::filesystem::path program = options.program;
    // An absolute path is used as it stands; any relative one goes through the module lookup.
    return program.is_relative() ? modules::path(options.program).string() : options.program;
}

}  // namespace

// The reader now running, and what is said of the bus. Every member is guarded by `mutex`; the functions are
// called with it held.
struct AccessibilityProcess::Link {
    Link(Clock& clock, Options options) : clock(clock), options(std::move(options)) {}

    // Whether a reader runs, started now when none does and the last start is long enough ago.
    bool running();
    // Whether the reader of `generation` still runs.
    bool serves(std::int64_t of) const { return reader && of == generation; }
    // One request and its reply; none when the reader failed, which is then stopped.
    std::optional<wire::Answer> exchange(const wire::Call& call);
    void release(std::int64_t of, wire::ElementId element);
    void stop(std::string_view why);
    void note_lost();
    void note_read();

    // Held by reference, so it must outlive the AccessibilityProcess. Elements that live longer
    // only call release, which measures time with steady_clock instead.
    Clock& clock;
    const Options options;
    std::mutex mutex;
    std::unique_ptr<LineProcess> reader;
    // Goes up by one at each successful start, so the first reader is 1; it keeps its value when a
    // reader stops, which is why serves also checks `reader`.
    std::int64_t generation = 0;
    // Never reset when a new reader starts, and used up by releases as well as by requests that
    // expect a reply.
    std::int64_t next_id = 1;
    // The last attempt to start, successful or not.
    std::optional<TimePoint> started_at;
    bool lost = false;  // The loss was said, and no read since.
};

namespace {

// A handle to an element held in the reader's table: destroying it tells that reader to free the
// entry.
class ReaderElement final : public Element {
public:
    ReaderElement(std::shared_ptr<AccessibilityProcess::Link> link, std::int64_t generation, wire::ElementId id)
        : link_(std::move(link)), generation_(generation), id_(id) {}
    ~ReaderElement() override {
        // The mutex is not recursive, so no element may be destroyed by a thread that already
        // holds it. The lock ends with this body, before link_ is released, so the mutex still
        // exists when it is unlocked even if this was the last owner.
        std::lock_guard lock(link_->mutex);
        link_->release(generation_, id_);
    }
    std::int64_t generation() const { return generation_; }
    wire::ElementId id() const { return id_; }

private:
    std::shared_ptr<AccessibilityProcess::Link> link_;
    std::int64_t generation_;
    wire::ElementId id_;
};

// The cast is unchecked: the element must be one that focused_element of this class returned.
const ReaderElement& of(Element& element) { return static_cast<ReaderElement&>(element); }

// The answer of type T to `call`. With `element`, only its own reader is asked; without, a reader is started
// when none runs.
template <class T>
std::optional<T> ask(AccessibilityProcess::Link& link, const wire::Call& call, const ReaderElement* element = nullptr) {
    // Held for the whole exchange, so that the lines of two threads never mix and the reader
    // cannot be replaced between the generation check and the request.
    std::lock_guard lock(link.mutex);
    if (element ? !link.serves(element->generation()) : !link.running()) return std::nullopt;
    auto answer = link.exchange(call);
    // An empty answer is a valid reply meaning there is no value, so the reader is kept.
    if (!answer || std::holds_alternative<std::monostate>(*answer)) return std::nullopt;
    if (auto* value = std::get_if<T>(&*answer)) return std::move(*value);
    // A value of the wrong type means the two sides no longer agree, so the reader is not used for
    // further requests.
    link.stop("a reply of another kind than asked");
    return std::nullopt;
}

}  // namespace

bool AccessibilityProcess::Link::running() {
    if (reader) return true;
    auto now = clock.now();
    if (started_at && now - *started_at < options.restart_interval) return false;
    // Set before the attempt, so that a failed start also waits out the interval. With an interval
    // of 1 s and a start at 0 s, a reader that stops at 0.2 s is not replaced by a call at 0.5 s,
    // but is by one at 1 s.
    started_at = now;
    auto started = LineProcess::start(program_of(options), options.arguments);
    if (!started) {
        log::warn(target, "accessibility reader not started: {}", started.error());
        return false;
    }
    reader = std::move(*started);
    ++generation;
    log::debug(target, "accessibility reader started (pid {})", reader->pid());
    return true;
}

std::optional<wire::Answer> AccessibilityProcess::Link::exchange(const wire::Call& call) {
    auto id = next_id++;
    // One deadline covers both the write and the read: a write that takes 1 s of a 3 s limit
    // leaves 2 s for the reply.
    auto deadline = std::chrono::steady_clock::now() + options.reply_limit;
    if (!reader->write_line(wire::encode(wire::Request{id, call}), deadline)) {
        stop("it reads no more");
        return std::nullopt;
    }
    auto line = reader->read_line(deadline);
    if (!line) {
        stop(why_no_line(line.error(), options.reply_limit));
        return std::nullopt;
    }
    auto reply = wire::decode_reply(*line);
    // The id ties the reply to this request; a mismatch means the stream is out of step, and every
    // later reply would be attributed to the wrong call.
    if (!reply || reply->id != id) {
        stop("an unreadable reply");
        return std::nullopt;
    }
    // Tested before the answer is looked at, so a reply that reports the loss cannot also count as
    // a read of the bus.
    if (reply->lost) {
        note_lost();
        reader.reset();  // It ends by itself after saying so.
    } else if (shows_bus_read(call, reply->answer)) {
        note_read();
    }
    return std::move(reply->answer);
}

// Nothing to free once the element's reader has gone: its whole table went with it.
void AccessibilityProcess::Link::release(std::int64_t of, wire::ElementId element) {
    if (!serves(of)) return;
    auto deadline = std::chrono::steady_clock::now() + options.reply_limit;
    // No reply is read for a release. If the reader sent one, the next exchange would take it for
    // its own, find another id and stop the reader.
    if (!reader->write_line(wire::encode(wire::Request{next_id++, wire::Release{element}}), deadline))
        stop("it reads no more");
}

void AccessibilityProcess::Link::stop(std::string_view why) {
    log::warn(target, "accessibility reader stopped: {}", why);
    reader.reset();
}

void AccessibilityProcess::Link::note_lost() {
    // Keeps the warning to one per loss, although each restarted reader may report the loss again.
    if (lost) return;
    lost = true;
    log::warn(target, "bus d'accessibilité perdu : les insertions ne sont plus relues jusqu'à son retour");
}

void AccessibilityProcess::Link::note_read() {
    if (!lost) return;
    lost = false;
    log::info(target, "bus d'accessibilité de retour : les insertions sont de nouveau relues");
}

Result<std::unique_ptr<AccessibilityProcess>, std::string> AccessibilityProcess::create(Clock& clock) {
    auto program = modules::path(reader_name);
    // Checks only that the program can be executed, so that a missing reader is reported at
    // creation; the path is looked up again at each start.
    if (::access(program.c_str(), X_OK) != 0)
        return fail(fmt::format("{} : {}", program.string(), std::strerror(errno)));
    return std::make_unique<AccessibilityProcess>(clock, Options{.program = std::string(reader_name)});
}

AccessibilityProcess::AccessibilityProcess(Clock& clock, Options options)
    : link_(std::make_shared<Link>(clock, std::move(options))) {}

AccessibilityProcess::~AccessibilityProcess() {
    // Waits for a call in progress. Elements left over then find no reader, and their release does
    // nothing.
    std::lock_guard lock(link_->mutex);
    link_->reader.reset();
}

bool AccessibilityProcess::answers() { return ask<bool>(*link_, wire::Answers{}).value_or(false); }

// Asking for monostate makes ask return none for the expected empty answer and stop the reader on
// any other kind, so the result tells nothing and is dropped.
void AccessibilityProcess::enable(std::int32_t pid) { (void)ask<std::monostate>(*link_, wire::Enable{pid}); }

std::unique_ptr<Element> AccessibilityProcess::focused_element(std::int32_t pid) {
    // Does the work of ask itself, because the element needs the generation that answered: read
    // after the lock was let go, it could already belong to a newer reader.
    std::lock_guard lock(link_->mutex);
    if (!link_->running()) return nullptr;
    auto answer = link_->exchange(wire::FocusedElement{pid});
    auto* id = answer ? std::get_if<wire::ElementId>(&*answer) : nullptr;
    if (!id) return nullptr;
    return std::make_unique<ReaderElement>(link_, link_->generation, *id);
}

std::optional<TextRange> AccessibilityProcess::selected_range(Element& element) {
    return ask<TextRange>(*link_, wire::Read{wire::Reading::selected_range, of(element).id()}, &of(element));
}

std::optional<std::string> AccessibilityProcess::selected_text(Element& element) {
    return ask<std::string>(*link_, wire::Read{wire::Reading::selected_text, of(element).id()}, &of(element));
}

std::optional<std::int64_t> AccessibilityProcess::text_length(Element& element) {
    return ask<std::int64_t>(*link_, wire::Read{wire::Reading::text_length, of(element).id()}, &of(element));
}

std::optional<std::string> AccessibilityProcess::value(Element& element) {
    return ask<std::string>(*link_, wire::Read{wire::Reading::value, of(element).id()}, &of(element));
}

std::optional<std::string> AccessibilityProcess::string_at(Element& element, std::int64_t location,
                                                           std::int64_t length) {
    wire::ReadSpan span{wire::SpanReading::string_at, of(element).id(), location, length};
    return ask<std::string>(*link_, span, &of(element));
}

std::optional<Rect> AccessibilityProcess::bounds_for(Element& element, std::int64_t location, std::int64_t length) {
    wire::ReadSpan span{wire::SpanReading::bounds_for, of(element).id(), location, length};
    return ask<Rect>(*link_, span, &of(element));
}

std::optional<Rect> AccessibilityProcess::frame(Element& element) {
    return ask<Rect>(*link_, wire::Read{wire::Reading::frame, of(element).id()}, &of(element));
}

}  // namespace quorvel::desktop::linux

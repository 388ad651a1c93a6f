#include "desktop/paste/paste.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "desktop/paste/text_checks.hpp"

namespace quorvel::desktop {

namespace {

constexpr auto modifier_poll = 10ms;
constexpr auto copy_poll = 10ms;
// A program announces its copy before it can serve it.
constexpr auto settle_after_copy = 30ms;
constexpr auto selection_modifiers = 1500ms;

constexpr std::array remote_desktop_clients{
    std::string_view{"com.vmware.horizon"},
    std::string_view{"com.microsoft.rdc.macos"},
    std::string_view{"com.citrix.receiver.nomas"},
    std::string_view{"com.citrix.receiver.icaviewer.mac"},
};

std::string_view key_word(PasteKey key) { return key == PasteKey::command ? "cmd" : "ctrl"; }

}  // namespace

bool is_remote_desktop(std::string_view app_id) {
    return std::find(remote_desktop_clients.begin(), remote_desktop_clients.end(), app_id) !=
           remote_desktop_clients.end();
}

struct Paster::Target {
    std::optional<Program> program;
    PasteKey key = PasteKey::command;
};

Paster::Target Paster::choose_target() {
    Target target{windows_.frontmost()};
    if (target.program && target.program->app_id && is_remote_desktop(*target.program->app_id))
        target.key = PasteKey::control;
    return target;
}

// Whether another window than the chosen target is in front now, where the shortcut would go. A target whose
// window was not known is followed by its program; with nothing in front at the choice, any window that came since
// is another, which the probe never looked at.
bool Paster::target_moved(const Target& target) {
    auto now = windows_.frontmost();
    if (!target.program) return now.has_value();
    if (!now || now->pid != target.program->pid) return true;
    return target.program->window != 0 && now->window != target.program->window;
}

bool Paster::wait_for_modifiers(Duration limit) {
    auto deadline = clock_.now() + limit;
    while (input_.modifiers_held()) {
        if (clock_.now() >= deadline) return false;
        clock_.sleep_for(modifier_poll);
    }
    return true;
}

// Puts the user's clipboard back unless somebody copied after the promise, whose copy then stays. Whether the user
// has the whole of it again: a snapshot that missed some of it is put back as far as it goes, and said to be short.
bool Paster::restore(const SavedClipboard& saved, std::uint64_t promised_at) {
    return clipboard_.write_unless_changed(saved.items, promised_at) && saved.complete;
}

PasteReport Paster::insert(std::string_view text, const std::optional<std::string>& html, const PasteTiming& timing) {
    if (!input_.trusted()) return {.failure = PasteFailure::no_accessibility};
    std::lock_guard one_paste_at_a_time(clipboard_in_use_);
    auto saved = clipboard_.snapshot();
    auto promise = clipboard_.promise(std::string(text), html);
    // Not taken: the shortcut would paste whatever the previous owner serves, another patient's text perhaps. The
    // user's clipboard was never touched, so there was nothing to put back.
    if (!promise) return {.failure = PasteFailure::not_read};
    // As the promise took the clipboard: a copy made in the same instant is a change after it.
    auto promised_at = promise->taken_at();
    if (!wait_for_modifiers(timing.modifiers))
        return {.clipboard_restored = restore(saved, promised_at), .failure = PasteFailure::modifiers_held};

    auto target = choose_target();
    auto probe = probe_field(target);
    PasteReport report{.destination = target.program ? target.program->app_id : std::nullopt,
                       .paste_key = key_word(target.key)};
    if (auto failure = stale(target, promised_at)) {
        report.paste_key = std::nullopt;  // No shortcut went.
        // A copy made since the promise is the user's now, and stays.
        report.clipboard_restored = *failure == PasteFailure::target_changed && restore(saved, promised_at);
        report.failure = failure;
        return report;
    }
    report.read_ms = paste_shortcut(*promise, target, timing);
    report.clipboard_restored = restore(saved, promised_at);
    if (!report.read_ms) {
        report.failure = PasteFailure::not_read;
        return report;
    }
    if (probe) report.verification = verify(*probe, text, timing.verify);
    return report;
}

// A remote desktop's field lies on another machine, out of reach of accessibility.
std::optional<Probe> Paster::probe_field(const Target& target) {
    if (!target.program || target.key != PasteKey::command) return std::nullopt;
    return ax::probe(accessibility_, clock_, target.program->pid);
}

// Why the shortcut must not go after all, now that the probe, which can take a while, is done: a window that came
// forward meanwhile would take the text, and a copy made since the promise would be pasted in its place.
std::optional<PasteFailure> Paster::stale(const Target& target, std::uint64_t promised_at) {
    if (target_moved(target)) return PasteFailure::target_changed;
    if (clipboard_.change_count() != promised_at) return PasteFailure::not_read;
    return std::nullopt;
}

// How long the target took to read the promised text after the shortcut; none when it never read it.
std::optional<std::int64_t> Paster::paste_shortcut(Promise& promise, const Target& target, const PasteTiming& timing) {
    promise.arm(target.program ? target.program->window : 0);
    auto posted = clock_.now();
    input_.post_shortcut('v', target.key);
    auto read = promise.wait_for_read(timing.read[target.key]);
    if (!read) return std::nullopt;
    clock_.sleep_for(timing.settle[target.key]);
    return read_ms(posted, *read);
}

// Whether the text arrived, as far as the probed field tells; none for a field the probe could not place.
std::optional<Verification> Paster::verify(Probe& probe, std::string_view text, Duration limit) {
    if (auto* field = std::get_if<TextProbe>(&probe)) return ax::verify(accessibility_, clock_, *field, text, limit);
    if (std::holds_alternative<NotTextField>(probe)) return Verification{std::nullopt, "not_text_field", false};
    return std::nullopt;
}

std::optional<std::string> Paster::copy_selection(const Target& target, Duration budget) {
    std::lock_guard one_paste_at_a_time(clipboard_in_use_);
    auto saved = clipboard_.snapshot();
    auto before = clipboard_.change_count();
    // The shortcut copies from whatever is in front: a window that came forward meanwhile would give its selection.
    if (target_moved(target)) return std::nullopt;
    input_.post_shortcut('c', target.key);
    auto deadline = clock_.now() + budget;
    while (clipboard_.change_count() == before) {
        if (clock_.now() >= deadline) return std::nullopt;
        clock_.sleep_for(copy_poll);
    }
    clock_.sleep_for(settle_after_copy);
    auto copied = clipboard_.text();
    clipboard_.write(std::move(saved.items));
    if (!copied || text::trim(*copied).empty()) return std::nullopt;
    return copied;
}

std::optional<std::string> Paster::selected_text() {
    if (!input_.trusted()) return std::nullopt;
    auto target = choose_target();
    if (!target.program) return std::nullopt;
    bool remote = target.key == PasteKey::control;
    if (!remote) {
        auto read = ax::selected_text(accessibility_, clock_, target.program->pid);
        if (auto* selected = std::get_if<Selected>(&read)) return std::move(selected->text);
        if (std::holds_alternative<NothingSelected>(read)) return std::nullopt;
    }
    if (!wait_for_modifiers(selection_modifiers)) return std::nullopt;
    return copy_selection(target, remote ? 1500ms : 500ms);
}

std::optional<std::string> Paster::selected_text_passive() {
    if (!input_.trusted()) return std::nullopt;
    auto program = windows_.frontmost();
    if (!program) return std::nullopt;
    auto read = ax::selected_text(accessibility_, clock_, program->pid);
    if (auto* selected = std::get_if<Selected>(&read)) return std::move(selected->text);
    return std::nullopt;
}

std::optional<CaretContext> Paster::caret_context(std::int64_t before, std::int64_t after) {
    auto program = windows_.frontmost();
    if (!program) return std::nullopt;
    return ax::caret_context(accessibility_, clock_, program->pid, before, after);
}

}  // namespace quorvel::desktop

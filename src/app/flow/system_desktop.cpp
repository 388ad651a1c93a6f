/*
 * Answers the insertion road's questions about the desktop by passing them to four system objects:
 * accessibility, clipboard, input and windows. Pastes, selections and caret text go through one
 * paster built over all four, which exists only when accessibility was given; without it a paste
 * is refused and those reads give none. Questions about the program in front or the window behind
 * go straight to the window list and are asked afresh at each call, since the focus can move
 * between two calls. Results come back converted into the road's own types, so callers never
 * handle the paste layer's report.
 */
#include "app/flow/system_desktop.hpp"

#include <array>
#include <utility>

#include "base/log.hpp"

namespace quorvel::flow {

namespace {

constexpr std::string_view log_target = "quorvel_agent::platform";

// The names of the programs whose identifiers the window-class table gives.
constexpr auto known_names = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"com.vmware.horizon", "VMware Horizon Client"},
    {"com.microsoft.rdc.macos", "Bureau à distance"},
    {"com.citrix.receiver.icaviewer.mac", "Citrix Viewer"},
    {"com.citrix.receiver.nomas", "Citrix Workspace"},
    {"com.google.Chrome", "Google Chrome"},
    {"com.google.Chrome.beta", "Google Chrome Beta"},
    {"com.google.Chrome.dev", "Google Chrome Dev"},
    {"org.chromium.Chromium", "Chromium"},
    {"com.microsoft.edgemac", "Microsoft Edge"},
    {"com.microsoft.edgemac.Beta", "Microsoft Edge Beta"},
    {"com.microsoft.edgemac.Dev", "Microsoft Edge Dev"},
    {"com.brave.Browser", "Brave Browser"},
    {"com.brave.Browser.beta", "Brave Browser Beta"},
    {"com.brave.Browser.nightly", "Brave Browser Nightly"},
    {"com.vivaldi.Vivaldi", "Vivaldi"},
    {"com.vivaldi.Vivaldi.snapshot", "Vivaldi Snapshot"},
    {"com.operasoftware.Opera", "Opera"},
    {"org.mozilla.firefox", "Firefox"},
    {"org.xfce.mousepad", "Mousepad"},
});

// The paste layer has no counterpart of other_exam, so that failure never comes out of this
// conversion.
std::optional<PasteReport::Failure> failure_of(const std::optional<desktop::PasteFailure>& failure) {
    if (!failure) return std::nullopt;
    switch (*failure) {
        case desktop::PasteFailure::no_accessibility: return PasteReport::Failure::no_accessibility;
        case desktop::PasteFailure::modifiers_held: return PasteReport::Failure::modifiers_held;
        case desktop::PasteFailure::not_read: return PasteReport::Failure::not_read;
        case desktop::PasteFailure::target_changed: return PasteReport::Failure::target_changed;
    }
    // Reached only by a value outside the four cases. It still counts as a failure, so an
    // unexpected value is not reported as a paste that went through.
    return PasteReport::Failure::not_read;
}

}  // namespace

// The key and the method are copied into strings that the report owns. An absent key or
// verification stays absent, which is not the same as a verification that says false.
PasteReport report_of(const desktop::PasteReport& report) {
    PasteReport out{.read_ms = report.read_ms,
                    .destination = report.destination,
                    .clipboard_restored = report.clipboard_restored,
                    .failure = failure_of(report.failure)};
    if (report.paste_key) out.paste_key = std::string(*report.paste_key);
    if (const auto& checked = report.verification)
        out.verification =
            PasteReport::Verification{checked->verified, std::string(checked->method), checked->length_delta};
    return out;
}

// The match is exact, case included. Outside the table, "Xterm" has no dot and is returned as it
// is, while "org.example.tool" is taken for an identifier and gives none.
std::optional<std::string> display_name(std::string_view app_id) {
    for (auto [id, name] : known_names)
        if (id == app_id) return std::string(name);
    // The table turns known classes into reverse-domain identifiers; anything else is still its window class.
    if (app_id.empty() || app_id.find('.') != std::string_view::npos) return std::nullopt;
    return std::string(app_id);
}

SystemDesktop::SystemDesktop(DesktopSystems systems, Clock& clock, std::int32_t own_pid, RaiseTiming raise)
    : systems_(std::move(systems)), clock_(clock), own_pid_(own_pid), raise_(raise) {
    // Built from the member, since the parameter has been moved from by now. Clipboard, input and
    // windows are dereferenced without a test, so they must not be null when accessibility is
    // given.
    if (systems_.accessibility)
        paster_.emplace(*systems_.accessibility, *systems_.clipboard, *systems_.input, *systems_.windows, clock_);
}

std::optional<std::string> SystemDesktop::front_app() {
    auto front = systems_.windows->frontmost();
    return front ? front->app_id : std::nullopt;
}

std::optional<std::int32_t> SystemDesktop::front_pid() {
    auto front = systems_.windows->frontmost();
    // A process id of zero or less names no single process and is reported as unknown.
    if (!front || front->pid <= 0) return std::nullopt;
    return front->pid;
}

std::optional<std::string> SystemDesktop::app_name(std::string_view app_id) { return display_name(app_id); }

PasteReport SystemDesktop::paste(std::string_view text, std::string_view html) {
    if (!paster_) return PasteReport{.failure = PasteReport::Failure::no_accessibility};
    // Empty HTML is passed on as none, so that the paster does not get an empty rich version
    // beside the text.
    auto offered_html = html.empty() ? std::nullopt : std::optional<std::string>(html);
    return report_of(paster_->insert(text, offered_html, desktop::PasteTiming{}));
}

std::optional<std::string> SystemDesktop::selected_text() { return paster_ ? paster_->selected_text() : std::nullopt; }

std::optional<std::string> SystemDesktop::selected_text_passive() {
    return paster_ ? paster_->selected_text_passive() : std::nullopt;
}

// Does not need the paster, so it also works without accessibility.
std::optional<std::string> SystemDesktop::clipboard_text() { return systems_.clipboard->text(); }

std::optional<CaretText> SystemDesktop::caret_context(std::int64_t before, std::int64_t after) {
    auto context = paster_ ? paster_->caret_context(before, after) : std::nullopt;
    if (!context) return std::nullopt;
    return CaretText{std::move(context->before), std::move(context->selected), std::move(context->after)};
}
bool SystemDesktop::allowed() { return paster_ && systems_.input->trusted(); }

Result<desktop::Capture, std::string> SystemDesktop::capture_window_behind(std::uint32_t max_side) {
    auto behind = window_behind();
    if (!behind) return fail(std::string("aucune fenêtre trouvée derrière l'agent"));
    auto shot = TRY(systems_.windows->capture(*behind, max_side));
    // The capture carries the window it was asked for, so that a caller can compare it with
    // window_behind() before clicking.
    shot.window = *behind;
    return shot;
}

std::optional<desktop::WindowInfo> SystemDesktop::window_behind() { return systems_.windows->front_window(own_pid_); }

bool SystemDesktop::click(double x, double y) {
    systems_.input->click(x, y);
    // True means that this layer can click, not that the click had an effect.
    return true;
}

// The program in front when it is `pid`'s; none otherwise.
std::optional<desktop::Program> SystemDesktop::front_of(std::int32_t pid) {
    auto front = systems_.windows->frontmost();
    if (!front || front->pid != pid) return std::nullopt;
    return front;
}

// The window manager is asked once, then watched until the window's program is in front or the limit passes.
std::optional<std::string> SystemDesktop::raise_window_behind() {
    auto behind = systems_.windows->front_window(own_pid_);
    // None also when that program is already in front: nothing was raised, and no time is spent
    // waiting.
    if (!behind || front_of(behind->pid)) return std::nullopt;
    systems_.windows->activate(*behind);
    // With the default timing and exact sleeps, polls fall at 0, 40, 80 ms and so on. At 280 ms,
    // 520 ms are left and nothing is repeated; at 320 ms, 480 ms are left, below the 500 ms mark,
    // and the second request goes out.
    auto deadline = clock_.now() + raise_.limit;
    bool asked_again = false;
    while (clock_.now() < deadline) {
        // A window manager that let the first request pass is asked once more when less than half a second is
        // left, as the accessibility layer of other systems is asked to bring the program forward.
        if (!asked_again && deadline - clock_.now() < raise_.ask_again_before) {
            asked_again = true;
            systems_.windows->activate(*behind);
        }
        // Named as it came forward: whatever is in front once the focus has settled may be another program.
        if (auto raised = front_of(behind->pid)) {
            // This wait comes on top of the limit, so a late success can take longer than the
            // limit itself.
            clock_.sleep_for(raise_.settle);
            // May be none even though the window came forward, when its program has no known
            // identifier.
            return raised->app_id;
        }
        clock_.sleep_for(raise_.poll);
    }
    log::warn(log_target, "fenêtre derrière l'agent : son logiciel n'est pas passé au premier plan");
    return std::nullopt;
}

}  // namespace quorvel::flow

/*
 * Reads the text around the caret in front and later writes a take's markdown there, keeping no
 * state between the two calls. Both directions pass the same caret_before and caret_after limits,
 * so the context that was read can be compared with the page at the time of the write. The
 * bridge's nested answer is reduced to one CaretWrite, or to none, which sends the caller to
 * pasting.
 */
#include "app/live/caret.hpp"

#include "app/flow/platform.hpp"
#include "app/live/record.hpp"
#include "base/log.hpp"

namespace quorvel::live {

namespace {

CaretContext context_of(flow::CaretText caret, bool from_browser) {
    return {.before = std::move(caret.before),
            .selected = std::move(caret.selected),
            .after = std::move(caret.after),
            .from_browser = from_browser};
}

// Both pointers are tested before use, so a true result lets caret_in_front dereference
// platform.browser without a test of its own.
bool browser_in_front(const flow::Platform& platform) {
    return platform.desktop && platform.browser && flow::linked_browser_in_front(*platform.desktop, *platform.browser);
}

}  // namespace

std::optional<CaretContext> caret_in_front(const flow::Platform& platform) {
    if (browser_in_front(platform))
        if (auto caret = platform.browser->caret_context(caret_before, caret_after))
            return context_of(std::move(*caret), true);
    if (!platform.desktop) return std::nullopt;
    auto caret = platform.desktop->caret_context(static_cast<std::int64_t>(caret_before),
                                                 static_cast<std::int64_t>(caret_after));
    if (!caret) return std::nullopt;
    return context_of(std::move(*caret), false);
}

std::optional<CaretWrite> write_in_page(const web_bridge::BridgeHandle& bridge, std::string_view markdown,
                                        const CaretContext& expected,
                                        const std::optional<web_bridge::ExamOfWrite>& exam) {
    auto wrote = bridge.insert_take(markdown, {expected.before, expected.selected, expected.after}, caret_before,
                                    caret_after, exam);
    // Tested before the general failure below: returning none here would have the take pasted,
    // perhaps a second time, after a write that did reach the page.
    if (!wrote && wrote.error().may_have_reached_page()) {
        log::warn(log_target, "radiologie en direct : écriture dans la page non confirmée ({})",
                  wrote.error().display());
        return CaretWrite::unconfirmed;
    }
    if (!wrote) {
        log::warn(log_target, "radiologie en direct : extension injoignable ({}), collage", wrote.error().display());
        return std::nullopt;
    }
    if (std::holds_alternative<web_bridge::TakeWrite::Written>(wrote->value)) return CaretWrite::written;
    if (std::holds_alternative<web_bridge::TakeWrite::Moved>(wrote->value)) return CaretWrite::moved;
    // Written and Moved have returned above; a further alternative in the variant would make this
    // std::get throw.
    const auto& reason = std::get<web_bridge::TakeWrite::Refused>(wrote->value).reason;
    // Without an exam to check, this same reason falls through to pasting.
    if (exam && reason == web_bridge::other_exam_refusal) return CaretWrite::other_exam;
    log::info(log_target, "radiologie en direct : écriture par l'éditeur impossible ({}), collage", reason);
    return std::nullopt;
}

}  // namespace quorvel::live

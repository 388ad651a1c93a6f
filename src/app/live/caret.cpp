#include "app/live/caret.hpp"

#include "app/flow/platform.hpp"

namespace quorvel::live {

namespace {

CaretContext context_of(flow::CaretText caret, bool from_browser) {
    return {.before = std::move(caret.before),
            .selected = std::move(caret.selected),
            .after = std::move(caret.after),
            .from_browser = from_browser};
}

bool browser_in_front(const flow::Platform& platform) {
    auto front = platform.desktop ? platform.desktop->front_app() : std::nullopt;
    return front && flow::chromium_browser(*front) && platform.browser && platform.browser->connected();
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

}  // namespace quorvel::live

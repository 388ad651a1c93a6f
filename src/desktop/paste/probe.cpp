#include "desktop/paste/probe.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "desktop/paste/text_checks.hpp"

namespace quorvel::desktop::ax {

namespace {

// Programs that move the focus as they come forward show it a little late.
constexpr int focus_tries = 4;
constexpr auto between_focus_tries = 40ms;
constexpr auto between_verifications = 50ms;

std::unique_ptr<Element> focused_with_retries(Accessibility& accessibility, Clock& clock, std::int32_t pid) {
    for (int attempt = 0; attempt < focus_tries; ++attempt) {
        if (attempt > 0) clock.sleep_for(between_focus_tries);
        if (auto element = accessibility.focused_element(pid)) return element;
    }
    return nullptr;
}

struct Progress {
    std::optional<std::int64_t> delta;
};

bool found_at_caret(Accessibility& accessibility, TextProbe& probe, std::string_view expected, std::int64_t units,
                    const Progress& progress) {
    auto at = [&](std::int64_t length) {
        auto found = accessibility.string_at(*probe.element, *probe.caret, length);
        return found && text_matches(*found, expected);
    };
    return at(units) || (progress.delta && *progress.delta > 0 && at(*progress.delta));
}

void measure(Accessibility& accessibility, TextProbe& probe, Progress& progress) {
    auto now = accessibility.text_length(*probe.element);
    if (now && probe.length) progress.delta = *now - *probe.length;
}

}  // namespace

Probe probe(Accessibility& accessibility, Clock& clock, std::int32_t pid) {
    accessibility.enable(pid);
    auto element = focused_with_retries(accessibility, clock, pid);
    if (!element) return NoFocusedElement{};
    TextProbe probe;
    if (auto range = accessibility.selected_range(*element)) probe.caret = std::max<std::int64_t>(range->location, 0);
    probe.length = accessibility.text_length(*element);
    if (!probe.caret && !probe.length) return NotTextField{};
    probe.element = std::move(element);
    return probe;
}

Verification verify(Accessibility& accessibility, Clock& clock, TextProbe& probe, std::string_view text,
                    Duration budget) {
    auto expected = text::unix_line_ends(text);
    auto units = static_cast<std::int64_t>(text::utf16_length(expected));
    std::string_view method = probe.caret ? "caret_text" : "length";
    auto deadline = clock.now() + budget;
    Progress progress;
    for (;;) {
        measure(accessibility, probe, progress);
        if (probe.caret && found_at_caret(accessibility, probe, expected, units, progress))
            return {progress.delta, "caret_text", true};
        if (progress.delta && grew_enough(*progress.delta, expected)) return {progress.delta, "length", true};
        if (clock.now() >= deadline) return {progress.delta, method, false};
        clock.sleep_for(between_verifications);
    }
}

SelectionRead selected_text(Accessibility& accessibility, Clock& clock, std::int32_t pid) {
    accessibility.enable(pid);
    auto element = focused_with_retries(accessibility, clock, pid);
    if (!element) return SelectionUnreadable{};
    auto selected = accessibility.selected_text(*element);
    if (!selected) return SelectionUnreadable{};
    if (text::trim(*selected).empty()) return NothingSelected{};
    return Selected{std::move(*selected)};
}

namespace {

struct Span {
    std::int64_t raw_location, raw_length;  // As the field answered.
    std::int64_t location, selection_end, start, wanted_end, end;
};

Span span_around(Accessibility& accessibility, Element& element, TextRange range, std::int64_t before,
                 std::int64_t after) {
    Span span{range.location, range.length, std::max<std::int64_t>(range.location, 0), 0, 0, 0, 0};
    span.selection_end = span.location + std::max<std::int64_t>(range.length, 0);
    span.start = std::max<std::int64_t>(span.location - before, 0);
    span.wanted_end = span.selection_end + after;
    auto length = accessibility.text_length(element);
    span.end = length ? std::min(span.wanted_end, std::max<std::int64_t>(*length, 0)) : span.wanted_end;
    return span;
}

// Reads the three pieces by range; a field that refuses one of them is sliced from its whole text instead.
void read_pieces(Accessibility& accessibility, Element& element, const Span& span, CaretContext& context) {
    auto piece = [&](bool wanted, std::int64_t from, std::int64_t to, std::string& into) {
        if (!wanted) return true;
        auto read = accessibility.string_at(element, from, to - from);
        if (read) into = std::move(*read);
        return read.has_value();
    };
    bool complete = piece(span.start < span.raw_location, span.start, span.location, context.before);
    complete = piece(span.raw_length > 0, span.location, span.selection_end, context.selected) && complete;
    complete = piece(span.end > span.selection_end, span.selection_end, span.end, context.after) && complete;
    if (complete) return;
    auto whole = accessibility.value(element).value_or("");
    context.before = utf16_slice(whole, span.start, span.location);
    context.selected = utf16_slice(whole, span.location, span.selection_end);
    context.after = utf16_slice(whole, span.selection_end, span.wanted_end);
}

std::optional<Rect> caret_rect(Accessibility& accessibility, Element& element, const Span& span) {
    if (auto rect = accessibility.bounds_for(element, span.location, std::max<std::int64_t>(span.raw_length, 1)))
        return rect;
    if (span.raw_location > 0)
        if (auto rect = accessibility.bounds_for(element, span.location - 1, 1)) return rect;
    auto frame = accessibility.frame(element);
    if (frame && frame->height > 0) return frame;
    return std::nullopt;
}

}  // namespace

std::optional<CaretContext> caret_context(Accessibility& accessibility, Clock& clock, std::int32_t pid,
                                          std::int64_t before, std::int64_t after) {
    accessibility.enable(pid);
    auto element = focused_with_retries(accessibility, clock, pid);
    if (!element) return std::nullopt;
    auto range = accessibility.selected_range(*element);
    if (!range) return std::nullopt;
    auto span = span_around(accessibility, *element, *range, before, after);
    CaretContext context;
    read_pieces(accessibility, *element, span, context);
    context.rect = caret_rect(accessibility, *element, span);
    return context;
}

}  // namespace quorvel::desktop::ax

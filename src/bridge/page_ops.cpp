// Caret, selection and page queries.
#include <fmt/format.h>

#include "base/text.hpp"
#include "bridge/decode.hpp"
#include "bridge/handle.hpp"

namespace quorvel::web_bridge {
namespace {

using namespace std::chrono_literals;
using json::Json;

Json caret_json(const BrowserCaret& caret) {
    return {{"after", caret.after}, {"before", caret.before}, {"selected", caret.selected}};
}

// Null asks the page to check nothing around the caret; an empty caret would ask it to find no text there.
Json expectation_json(const std::optional<BrowserCaret>& caret) { return caret ? caret_json(*caret) : Json(nullptr); }

// A write that names its exam says so in "examKey", null for none; one that names none sends no such member.
void name_exam(Json& request, const std::optional<ExamOfWrite>& exam) {
    // Three cases reach the page: no member without an exam, null for an exam without a key, and
    // the key itself otherwise.
    if (exam) request["examKey"] = exam->key ? Json(*exam->key) : Json();
}

// Folds an empty string into none, so callers have a single case to test for "not given".
std::optional<std::string> non_empty_string_at(const Json& object, std::string_view key) {
    auto text = json::string_at(object, key);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

}  // namespace

// Sends the same op as insert_markdown, but the caret is mandatory here and the two numbers go
// along. The flag given to the decoder, true here and false there, tells it which of the two forms
// the reply answers.
BridgeResult<TakeWrite> BridgeHandle::insert_take(std::string_view markdown, const BrowserCaret& expected,
                                                  std::uint64_t before, std::uint64_t after,
                                                  const std::optional<ExamOfWrite>& exam) const {
    Json request = {{"op", "insertTake"},
                    {"markdown", markdown},
                    {"expected", caret_json(expected)},
                    {"before", before},
                    {"after", after}};
    name_exam(request, exam);
    auto reply = TRY(roundtrip(std::move(request), 2s));
    return decode::take_write(reply, true);
}

BridgeResult<TakeWrite> BridgeHandle::insert_markdown(std::string_view markdown,
                                                      const std::optional<BrowserCaret>& expected,
                                                      const std::optional<ExamOfWrite>& exam) const {
    // Carries no "before" or "after" member; without an expected caret, "expected" is still sent,
    // as null.
    Json request = {{"op", "insertTake"}, {"markdown", markdown}, {"expected", expectation_json(expected)}};
    name_exam(request, exam);
    auto reply = TRY(roundtrip(std::move(request), 2s));
    return decode::take_write(reply, false);
}

BridgeResult<std::optional<FocusedFill>> BridgeHandle::fill_focused(std::string_view text,
                                                                    const std::optional<std::string>& html,
                                                                    const std::optional<ExamOfWrite>& exam) const {
    // A missing `html` goes out as an empty string, so the page cannot tell it from an empty one.
    Json request = {{"op", "fillFocused"}, {"text", text}, {"mode", "insert"}, {"html", html.value_or("")}};
    name_exam(request, exam);
    auto reply = TRY(roundtrip(std::move(request), 5s));
    auto status = json::string_at(reply, "status");
    // "none" is a successful answer with nothing filled, so it returns an empty optional, not an
    // error. Any status other than the two tested here, or a missing one, is a protocol error.
    if (status == "none") return std::optional<FocusedFill>{};
    if (status != "filled") return fail(BridgeError::protocol("missing status"));
    return std::optional<FocusedFill>{
        FocusedFill{decode::is_true(reply, "verified"), json::int_at(reply, "lengthDelta").value_or(0)}};
}

BridgeResult<std::optional<BrowserCaret>> BridgeHandle::caret_context(std::uint64_t before, std::uint64_t after) const {
    auto reply = TRY(roundtrip({{"op", "caretContext"}, {"before", before}, {"after", after}}, 2s));
    auto context = reply.find("context");
    // No context, whether absent or null, is a normal result; one that is present but does not
    // decode is returned as an error.
    if (context == reply.end() || context->is_null()) return std::optional<BrowserCaret>{};
    return std::optional<BrowserCaret>{TRY(decode::record<BrowserCaret>(*context))};
}

BridgeResult<std::optional<std::string>> BridgeHandle::selection() const {
    auto reply = TRY(roundtrip({{"op", "selection"}}, 2s));
    auto text = json::string_at(reply, "text");
    // Trimming serves only the test: a selection of blanks counts as none, while " ab " is
    // returned with its blanks. page_text, in contrast, returns trimmed text.
    if (!text || text::trim(*text).empty()) return std::optional<std::string>{};
    return text;
}

BridgeResult<std::optional<std::string>> BridgeHandle::page_url() const {
    auto reply = TRY(roundtrip({{"op", "pageUrl"}}, 2s));
    // An absent or empty address gives none; an error is left for a request that failed.
    return non_empty_string_at(reply, "url");
}

// Has no error channel: a failed request becomes one of the result's own alternatives, so a caller
// handles everything in one variant.
PageText BridgeHandle::page_text() const {
    auto reply = roundtrip({{"op", "pageText"}}, 8s);
    if (!reply) {
        // Tested before the general failure, because an extension that does not know the op is
        // reported as old, not as failed.
        if (reply.error() == BridgeError::rejected("unknown-op")) return {PageText::OldExtension{}};
        return {PageText::Failed{reply.error().display()}};
    }
    // Comes before the look at the text, so a reply with "focused" false gives NotInFront even if
    // it carries text.
    if (json::bool_at(*reply, "focused") == false) return {PageText::NotInFront{}};
    auto text = json::string_at(*reply, "text");
    if (text && !text::trim(*text).empty()) return {PageText::Text{std::string(text::trim(*text))}};
    return {PageText::Empty{}};
}

BridgeResult<std::optional<ScreenInfo>> BridgeHandle::screen() const {
    auto reply = TRY(roundtrip({{"op", "screen"}}, 2s));
    // The key decides whether there is a screen at all. Once it is present the whole reply is
    // decoded as the record, which also requires "origin" and "fieldCount", and a failure there is
    // an error, not none.
    if (!reply.contains("screenKey")) return std::optional<ScreenInfo>{};
    return std::optional<ScreenInfo>{TRY(decode::record<ScreenInfo>(reply))};
}

// A failed request and a reply without a version both give none; the caller cannot tell them
// apart.
std::optional<std::string> BridgeHandle::extension_version() const {
    auto reply = roundtrip({{"op", "version"}}, 2s);
    if (!reply) return std::nullopt;
    return non_empty_string_at(*reply, "version");
}

// Like page_text, turns every failure into an alternative of the result, with the refusal of an
// unknown op kept apart from the rest.
ExtensionUpdate BridgeHandle::update_extension() const {
    auto reply = roundtrip({{"op", "updateCheck"}}, 10s);
    if (!reply) {
        if (reply.error() == BridgeError::rejected("unknown-op")) return {ExtensionUpdate::OldExtension{}};
        return {ExtensionUpdate::Failed{reply.error().display()}};
    }
    auto status = json::string_at(*reply, "status");
    if (status == "no_update") return {ExtensionUpdate::UpToDate{}};
    if (status == "throttled") return {ExtensionUpdate::Throttled{}};
    // The version is optional here: an update announced without one is still Updating.
    if (status == "update_available") return {ExtensionUpdate::Updating{non_empty_string_at(*reply, "version")}};
    // The status in the debug form that the log and the support notes already show: Some("word") or None.
    auto shown = status ? fmt::format("Some({})", Json(*status).dump()) : std::string("None");
    // A status of "busy" gives the text `status Some("busy")`, a missing one `status None`; the
    // quotes come from dumping the string as JSON.
    return {ExtensionUpdate::Failed{"status " + shown}};
}

}  // namespace quorvel::web_bridge

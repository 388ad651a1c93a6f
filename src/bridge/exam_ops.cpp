// The radiology exam open in the page and its report document.
#include "base/text.hpp"
#include "bridge/decode.hpp"
#include "bridge/handle.hpp"

namespace quorvel::web_bridge {
namespace {

using namespace std::chrono_literals;
using json::Json;

// A selection counts only when it has both a line and some text that is not blank. The text itself
// is handed on untrimmed.
std::optional<DocumentRead::Selection> selection_of(const Json& document) {
    const auto* selection = json::object_at(document, "selection");
    if (!selection) return std::nullopt;
    auto text = json::string_at(*selection, "text");
    auto line = json::unsigned_at(*selection, "line");
    if (!text || text::trim(*text).empty() || !line) return std::nullopt;
    return DocumentRead::Selection{std::move(*text), *line};
}

std::string markdown_of(const Json& result) {
    const auto* document = json::object_at(result, "document");
    return document ? json::string_at(*document, "markdown").value_or("") : "";
}

}  // namespace

// The list wins over the single file: with two indications and an indication set, only the two are
// returned. The references point into this ExamContext, so they must not outlive it or a change to
// its list.
std::vector<std::reference_wrapper<const ExamFile>> ExamContext::request_files() const {
    if (!indications.empty()) return {indications.begin(), indications.end()};
    if (indication) return {std::cref(*indication)};
    return {};
}

// An empty optional means that no exam is open, whether the page refused or answered with a null
// or absent "exam". Other failures stay errors, so callers can tell "no exam" from "could not
// ask".
BridgeResult<std::optional<ExamContext>> BridgeHandle::exam_context() const {
    auto reply = roundtrip({{"op", "examContext"}}, 45s);
    if (!reply) {
        // A refusal says that no exam is open.
        if (reply.error().kind == BridgeError::Kind::Rejected) return std::optional<ExamContext>{};
        return fail(reply.error());
    }
    // The exam is read from the top level of the reply, not from its "result".
    auto exam = reply->find("exam");
    if (exam == reply->end() || exam->is_null()) return std::optional<ExamContext>{};
    auto context = TRY(decode::record<ExamContext>(*exam));
    // The key is what every later step addresses the exam by, and what its preparation is known under: an empty
    // one names no exam, and two such would pass for one, another patient's.
    if (context.exam_key.empty()) return fail(BridgeError::protocol("examContext: exam without a key"));
    return std::optional<ExamContext>{std::move(context)};
}

// Asks only for the key, with a 2 s limit against the 45 s of exam_context. Unlike there, a
// refusal comes back as an error here, and an empty key counts as no exam.
BridgeResult<std::optional<std::string>> BridgeHandle::open_exam_key() const {
    auto reply = TRY(roundtrip({{"op", "openExam"}}, 2s));
    const auto* exam = json::object_at(reply, "exam");
    auto key = exam ? json::string_at(*exam, "examKey") : std::nullopt;
    if (!key || key->empty()) return std::optional<std::string>{};
    return key;
}

BridgeResult<std::optional<BrowserCaret>> BridgeHandle::exam_caret_context(std::string_view exam_key,
                                                                           std::uint64_t before,
                                                                           std::uint64_t after) const {
    auto reply =
        TRY(roundtrip({{"op", "examCaretContext"}, {"examKey", exam_key}, {"before", before}, {"after", after}}, 2s));
    const auto& result = decode::result_of(reply);
    auto context = result.is_object() ? result.find("context") : result.end();
    // The order matters: the iterator may be dereferenced only once it is known not to be the end.
    // A result that is not ok gives no caret even if it carries a context.
    if (!result.is_object() || context == result.end() || context->is_null() || !decode::is_true(result, "ok"))
        return std::optional<BrowserCaret>{};
    return std::optional<BrowserCaret>{TRY(decode::record<BrowserCaret>(*context))};
}

BridgeResult<TakeWrite> BridgeHandle::exam_insert_take(std::string_view exam_key, std::string_view markdown,
                                                       const BrowserCaret& expected, std::uint64_t before,
                                                       std::uint64_t after) const {
    // "before" and "after" occur twice: inside "expected" they are the surroundings the caller saw
    // at the caret, outside they are the numbers passed in by the caller.
    Json request = {
        {"op", "examInsertTake"},
        {"examKey", exam_key},
        {"markdown", markdown},
        {"expected", {{"after", expected.after}, {"before", expected.before}, {"selected", expected.selected}}},
        {"before", before},
        {"after", after}};
    // An error here does not prove that nothing was inserted: after a timeout the page may still
    // have done it. BridgeError::may_have_reached_page tells which errors leave that open.
    auto reply = TRY(roundtrip(std::move(request), 2s));
    // With true, the reason "moved" becomes Moved, which the caller can tell from other refusals.
    return decode::take_write(reply, true);
}

BridgeResult<DocumentRead> BridgeHandle::read_document(std::string_view exam_key) const {
    auto reply = TRY(roundtrip({{"op", "readDocument"}, {"examKey", exam_key}}, 10s));
    const auto& result = decode::result_of(reply);
    // A refusal by the page is a value of DocumentRead, not a BridgeError; errors are left for a
    // failed exchange.
    if (!decode::is_true(result, "ok"))
        return DocumentRead{DocumentRead::Refused{json::string_at(result, "reason").value_or("unknown")}};
    // Stands in for an absent document, so that the reads below need no null checks: they then
    // give empty markdown, no caret and no selection. It is static because `fields` refers to it.
    static const Json none = Json::object();
    const auto* document = json::object_at(result, "document");
    const auto& fields = document ? *document : none;
    return DocumentRead{DocumentRead::Document{json::string_at(fields, "markdown").value_or(""),
                                               json::unsigned_at(fields, "caretLine"),
                                               json::unsigned_at(fields, "caretColumn"), selection_of(fields)}};
}

// Sends the new markdown together with the text the caller expects in the document. The answer is
// one of three: Applied, Conflict with the markdown the page sent back, or Refused with a reason.
BridgeResult<DocumentWrite> BridgeHandle::apply_document(std::string_view exam_key, std::string_view expected,
                                                         std::string_view markdown,
                                                         const std::optional<DocumentPlace>& place) const {
    Json request = {{"op", "applyDocument"},
                    {"examKey", exam_key},
                    {"expected", expected},
                    {"markdown", markdown},
                    {"place", nullptr}};
    // Without a place the member stays in the request as null.
    if (place) request["place"] = {{"line", place->line}, {"column", place->column}};
    auto reply = TRY(roundtrip(std::move(request), 10s));
    const auto& result = decode::result_of(reply);
    if (decode::is_true(result, "ok"))
        return DocumentWrite{DocumentWrite::Applied{json::unsigned_at(result, "changed").value_or(0)}};
    auto reason = json::string_at(result, "reason");
    // A missing reason does not equal "conflict", so it falls through to Refused with "unknown".
    if (reason == "conflict") return DocumentWrite{DocumentWrite::Conflict{markdown_of(result)}};
    return DocumentWrite{DocumentWrite::Refused{reason.value_or("unknown")}};
}

}  // namespace quorvel::web_bridge

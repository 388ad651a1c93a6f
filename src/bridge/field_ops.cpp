// Listing, reading and filling the form fields of the page.
#include <algorithm>

#include "base/text.hpp"
#include "bridge/decode.hpp"
#include "bridge/handle.hpp"
#include "bridge/labels.hpp"

namespace quorvel::web_bridge {
namespace {

using namespace std::chrono_literals;
using json::Json;

const char* scope_word(bool dialog) { return dialog ? "dialog" : "page"; }

// A missing member is an empty list; anything but an array of the records is a protocol error.
template <class T>
BridgeResult<std::vector<T>> list_at(const Json& reply, std::string_view key) {
    auto found = reply.find(key);
    if (found == reply.end()) return std::vector<T>{};
    return decode::record<std::vector<T>>(*found);
}

Json fills_json(std::span<const FieldFill> fills) {
    Json array = Json::array();
    for (const auto& fill : fills)
        array.push_back({{"id", fill.id}, {"text", fill.text}, {"mode", json::word_of(fill.mode)}});
    return array;
}

bool writable(const WebField& field) { return !field.disabled && !field.read_only; }

Json list_request(bool include_values, bool dialog) {
    return {{"op", "listFields"}, {"includeValues", include_values}, {"scope", scope_word(dialog)}};
}

Json fill_request(std::span<const FieldFill> fills, bool dialog) {
    return {{"op", "fillFields"}, {"fields", fills_json(fills)}, {"scope", scope_word(dialog)}};
}

// Lists the page's fields and fills the one writable field of the label, both through `ask`; in between, the page
// that listed them must still pass `still_same`.
template <class Ask, class Check>
BridgeResult<FillResult> fill_by_label(const Ask& ask, const Check& still_same, std::string_view label,
                                       const std::optional<std::string>& section, std::string_view text,
                                       FillMode mode) {
    auto fields = TRY(list_at<WebField>(TRY(ask(list_request(false, false), 2s)), "fields"));
    if (!still_same()) return fail(BridgeError::rejected(std::string(page_changed)));
    auto matches = fill_matches(fields, label, section);
    std::vector<const WebField*> usable;
    for (const auto* field : matches)
        if (writable(*field)) usable.push_back(field);
    if (usable.empty()) return fail(BridgeError::rejected(matches.empty() ? "not-found" : "not-writable"));
    if (usable.size() > 1) return fail(BridgeError::rejected("ambiguous"));
    FieldFill fill{usable.front()->id, std::string(text), mode};
    auto results = TRY(list_at<FillResult>(TRY(ask(fill_request(std::span(&fill, 1), false), 30s)), "results"));
    // Only the page's word on this field tells how its fill went; one on another field would pass for it.
    auto own =
        std::find_if(results.rbegin(), results.rend(), [&](const FillResult& result) { return result.id == fill.id; });
    if (own == results.rend()) return fail(BridgeError::protocol("no result"));
    return std::move(*own);
}

}  // namespace

std::string normalize(std::string_view label) {
    std::string joined;
    bool gap = false;
    for (std::size_t offset = 0; offset < label.size();) {
        std::size_t start = offset;
        char32_t c = text::decode(label, offset);
        if (text::is_white_space(c)) {
            gap = !joined.empty();
            continue;
        }
        if (gap) joined.push_back(' ');
        gap = false;
        joined.append(label.substr(start, offset - start));
    }
    while (!joined.empty() && joined.back() == ':') joined.pop_back();
    return text::to_lower(text::trim_end(joined));
}

std::vector<const WebField*> fill_matches(std::span<const WebField> fields, std::string_view label,
                                          const std::optional<std::string>& section) {
    std::vector<const WebField*> matches;
    auto wanted = normalize(label);
    if (wanted.empty()) return matches;
    auto wanted_section = section ? std::optional(normalize(*section)) : std::nullopt;
    for (const auto& field : fields)
        if (normalize(field.label) == wanted && (!wanted_section || normalize(field.section) == *wanted_section))
            matches.push_back(&field);
    return matches;
}

BridgeResult<std::vector<WebField>> BridgeHandle::read_fields(std::span<const std::string> ids) const {
    Json request = {{"op", "readFields"}, {"ids", Json(std::vector<std::string>(ids.begin(), ids.end()))}};
    auto reply = TRY(roundtrip(std::move(request), 2s));
    return list_at<WebField>(reply, "fields");
}

BridgeResult<std::vector<WebField>> BridgeHandle::list_fields(bool include_values) const {
    return list_fields_in(include_values, false);
}

BridgeResult<std::vector<WebField>> BridgeHandle::list_fields_in(bool include_values, bool dialog) const {
    return list_at<WebField>(TRY(roundtrip(list_request(include_values, dialog), 2s)), "fields");
}

BridgeResult<std::vector<FillResult>> BridgeHandle::fill_fields(std::span<const FieldFill> fills) const {
    return fill_fields_in(fills, false);
}

BridgeResult<std::vector<FillResult>> BridgeHandle::fill_fields_in(std::span<const FieldFill> fills,
                                                                   bool dialog) const {
    return list_at<FillResult>(TRY(roundtrip(fill_request(fills, dialog), 30s)), "results");
}

BridgeResult<FillResult> BridgeHandle::fill_label(std::string_view label, const std::optional<std::string>& section,
                                                  std::string_view text, FillMode mode,
                                                  const PageCheck& still_same) const {
    // The field's id holds only on the page that listed it: the fill goes to that browser, with no other request
    // of the agent in between, so that it never lands in another tab's page, another patient's. The caller's
    // check of the page comes after the listing, so that a page that moved before it listed is seen too.
    BridgeResult<FillResult> outcome;
    exchange([&](const BridgeHandle& same, const Ask& ask) {
        auto checked = [&] { return !still_same || still_same(same); };
        outcome = fill_by_label(ask, checked, label, section, text, mode);
    });
    return outcome;
}

std::optional<FillMode> mode_for(std::string_view kind, std::string_view label) {
    auto lower = text::to_lower(label);
    for (std::string_view never : {"terminer", "annuler", "facturer"})
        if (lower.find(never) != std::string::npos) return std::nullopt;
    if (kind == "input") return lower.find("recherch") != std::string::npos ? FillMode::search : FillMode::replace;
    if (kind == "textarea" || kind == "contenteditable") return FillMode::replace;
    if (kind == "radio" || kind == "checkbox") return FillMode::choose;
    if (kind == "select" || kind == "click" || kind == "buttons") return FillMode::first;
    if (kind == "autocomplete") return FillMode::search;
    return std::nullopt;
}

}  // namespace quorvel::web_bridge

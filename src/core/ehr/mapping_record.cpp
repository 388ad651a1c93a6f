/*
 * Turns mappings and targets from JSON into records and back, and refuses input that does not fit
 * instead of repairing it. Bytes go through parse_checked, which looks for repeated keys in the
 * document tree before that tree becomes an ordinary JSON value; values already parsed enter at
 * the read functions, which check types member by member and then the required keys. Writing goes
 * through two templates that serve both JSON flavours, the plain one for values in memory and the
 * ordered one for bytes. Keys outside the two tables below pass through extra in both directions.
 */
#include "core/ehr/mapping_record.hpp"

#include <algorithm>
#include <array>

namespace quorvel::ehr_mapping {

namespace {

// The keys that have a field of their own. The repeat check and the writer both use this table, so
// a new field needs its key here as well as a branch in read_mapping_member and a line in
// mapping_json. Without the entry a repeat of the key would pass, and a copy of it in extra could
// overwrite the field on writing.
constexpr std::array mapping_keys{std::string_view("id"),   std::string_view("origin"), std::string_view("screenKey"),
                                  std::string_view("name"), std::string_view("status"), std::string_view("targets")};
constexpr std::array target_keys{std::string_view("key"), std::string_view("purpose"), std::string_view("kind"),
                                 std::string_view("row"), std::string_view("active")};

template <std::size_t N>
bool is_known(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

ReadError wrong_type(std::string_view key, const json::Json& value, std::string_view expected) {
    return {"invalid type for `" + std::string(key) + "`: " + value.type_name() + ", expected " +
            std::string(expected)};
}
ReadError missing(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

Result<std::string, ReadError> text_of(std::string_view key, const json::Json& value) {
    if (!value.is_string()) return fail(wrong_type(key, value, "a string"));
    return value.get<std::string>();
}

// Compares the word with word_of of each candidate, so reading accepts exactly the spellings that
// word_of gives, case included: "shared" is read, "Shared" fails.
template <class E>
Result<E, ReadError> word_value(const json::Json& value, std::string_view what, std::initializer_list<E> all) {
    // Points into value, either at its text or at the key of its only member, so nothing is
    // copied. It stays null for other shapes, such as {"shared": 1}, which then end in the error
    // below.
    const std::string* word = nullptr;
    if (value.is_string()) word = value.get_ptr<const std::string*>();
    // The one-key object form of a word: {"shared": null}.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) word = &value.begin().key();
    if (word)
        for (E candidate : all)
            if (word_of(candidate) == *word) return candidate;
    return fail(ReadError{"unknown " + std::string(what) + " " + json::dump(value)});
}

// TRY leaves at the first item that fails, so the caller gets either all items in input order or
// just the error, not a shortened list.
template <class T>
Result<std::vector<T>, ReadError> list_of(const json::Json& value,
                                          Result<T, ReadError> (*read_one)(const json::Json&)) {
    if (!value.is_array())
        return fail(ReadError{std::string("invalid type: ") + value.type_name() + ", expected a sequence"});
    std::vector<T> list;
    list.reserve(value.size());
    for (const auto& item : value) list.push_back(TRY(read_one(item)));
    return list;
}

// Stores one member and fails only on a wrong type or an unknown word. A single member cannot tell
// which keys are absent, so read_target checks those after its loop.
Result<void, ReadError> read_target_member(Target& target, const std::string& key, const json::Json& value) {
    if (key == "key") {
        target.key = TRY(text_of(key, value));
    } else if (key == "purpose") {
        target.purpose = TRY(text_of(key, value));
    } else if (key == "kind") {
        target.kind = TRY(read_kind(value));
    } else if (key == "row") {
        // A null row reads the same as no row, so target_json leaves the key out when the target
        // is written again.
        target.row = value.is_null() ? std::nullopt : std::optional(value);
    } else if (key == "active") {
        if (!value.is_boolean()) return fail(wrong_type(key, value, "a boolean"));
        target.active = value.get<bool>();
    } else {
        target.extra[key] = value;
    }
    return {};
}

Result<void, ReadError> read_mapping_member(EhrMapping& mapping, const std::string& key, const json::Json& value) {
    if (key == "id") {
        // Of the mapping's text fields only the id takes null, which leaves it unset; a null name
        // fails in text_of.
        if (value.is_null())
            mapping.id.reset();
        else
            mapping.id = TRY(text_of(key, value));
    } else if (key == "origin") {
        mapping.origin = TRY(text_of(key, value));
    } else if (key == "screenKey") {
        mapping.screen_key = TRY(text_of(key, value));
    } else if (key == "name") {
        mapping.name = TRY(text_of(key, value));
    } else if (key == "status") {
        mapping.status = TRY(read_status(value));
    } else if (key == "targets") {
        mapping.targets = TRY(read_targets(value));
    } else {
        mapping.extra[key] = value;
    }
    return {};
}

// A parsed value has lost repeated keys, so the bytes readers look for repeats of known keys first.
Result<void, ReadError> refuse_repeats(const json::detail::Document& doc, const json::detail::Node& node,
                                       std::span<const std::string_view> known) {
    // A node of another kind passes here, and the reader that runs afterwards reports the wrong
    // type.
    if (node.kind != json::detail::Node::Kind::object) return {};
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < node.keys.size(); ++i) {
        const auto& key = node.keys[i];
        // A key outside the table may repeat without an error.
        if (std::find(known.begin(), known.end(), key) == known.end()) continue;
        // insert gives false from the second occurrence on, so the error is placed with the
        // key_ends entry of the repeat, not of the first occurrence.
        if (!seen.insert(key).second) return fail(doc.error_at(node.key_ends[i], "duplicate field `" + key + "`"));
    }
    return {};
}

// Checks the mapping's own keys first and then those of each target. Once the first call has
// passed, at most one "targets" member is left to look into.
Result<void, ReadError> refuse_repeats_in_mapping(const json::detail::Document& doc, const json::detail::Node& node) {
    TRY(refuse_repeats(doc, node, mapping_keys));
    if (node.kind != json::detail::Node::Kind::object) return {};
    for (std::size_t i = 0; i < node.keys.size(); ++i) {
        if (node.keys[i] != "targets") continue;
        // keys and items run in parallel: items[i] is the value of keys[i]. If that value is not a
        // list, read_targets refuses it later.
        for (const auto& target : node.items[i].items) TRY(refuse_repeats(doc, target, target_keys));
    }
    return {};
}

// The common path of the three byte parsers. A repeat is reported ahead of a wrong type, because
// the check runs before the read: {"key": 1, "key": "a"} fails as a duplicate field. With list
// set, the check runs on each item of a top-level array; any other root skips it and fails in
// read.
template <class R>
Result<R, ReadError> parse_checked(std::string_view bytes, bool list,
                                   Result<void, ReadError> (*check)(const json::detail::Document&,
                                                                    const json::detail::Node&),
                                   Result<R, ReadError> (*read)(const json::Json&)) {
    auto doc = TRY(json::detail::Document::parse(bytes, json::max_depth));
    const auto& root = doc.root();
    if (list && root.kind == json::detail::Node::Kind::array)
        for (const auto& item : root.items) TRY(check(doc, item));
    if (!list) TRY(check(doc, root));
    return read(json::detail::to_json(root));
}

// Fixes the table of target keys, so that the check has the two-argument form that parse_checked
// takes.
Result<void, ReadError> refuse_target_repeats(const json::detail::Document& doc, const json::detail::Node& node) {
    return refuse_repeats(doc, node, target_keys);
}

// Rebuilds a stored value in the flavour being written. The ordered flavour is reached through
// text, so nested objects come out in the key order they have in memory, not in that of the input
// they came from.
template <class J>
J copy_of(const json::Json& value) {
    if constexpr (std::is_same_v<J, json::Json>)
        return value;
    else
        return J::parse(json::dump(value));
}

// For the ordered flavour the order of these assignments is the order of the keys in the bytes, so
// moving a line changes the output.
template <class J>
J target_json(const Target& target) {
    J object = J::object();
    object["key"] = target.key;
    object["purpose"] = target.purpose;
    object["kind"] = std::string(word_of(target.kind));
    if (target.row) object["row"] = copy_of<J>(*target.row);
    object["active"] = target.active;
    // A known key in extra is skipped, because assigning it would replace the field written above.
    // The reader does not put such keys there, but code that fills extra directly could.
    for (const auto& [key, value] : target.extra)
        if (!is_known(target_keys, key)) object[key] = copy_of<J>(value);
    return object;
}

template <class J>
J mapping_json(const EhrMapping& mapping) {
    J object = J::object();
    if (mapping.id) object["id"] = *mapping.id;
    object["origin"] = mapping.origin;
    object["screenKey"] = mapping.screen_key;
    object["name"] = mapping.name;
    object["status"] = std::string(word_of(mapping.status));
    J targets = J::array();
    for (const auto& target : mapping.targets) targets.push_back(target_json<J>(target));
    object["targets"] = std::move(targets);
    // The same guard as in target_json: an extra entry named "status" cannot replace the status
    // set above.
    for (const auto& [key, value] : mapping.extra)
        if (!is_known(mapping_keys, key)) object[key] = copy_of<J>(value);
    return object;
}

}  // namespace

std::string_view word_of(MappingStatus status) {
    switch (status) {
        case MappingStatus::personal: return "personal";
        case MappingStatus::shared: return "shared";
        case MappingStatus::rejected: return "rejected";
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn about a status without a case.
    return "personal";
}

std::string_view EhrMapping::updated() const {
    for (std::string_view key : {"updatedAt", "finishedAt"}) {
        auto found = extra.find(std::string(key));
        if (found == extra.end()) continue;
        // The first key present decides: if updatedAt holds the number 5, the answer is empty even
        // when finishedAt holds a time.
        if (!found->second.is_string()) return {};
        // The view points into extra and ends with that entry, so a caller that keeps the time
        // longer must copy it.
        return found->second.get_ref<const std::string&>();
    }
    return {};
}

// Each pair views the target's key but owns its row text, so the set must not outlive the mapping
// or a change to its targets. Two active targets with key "a" and row 1 give the one pair ("a",
// "1"); a target "a" without a row gives ("a", "").
std::set<KeyPair> EhrMapping::active_keys() const {
    std::set<KeyPair> keys;
    for (const auto& target : targets)
        if (target.active) keys.emplace(target.key, target.row ? json::dump(*target.row) : std::string());
    return keys;
}

// The views borrow the screen's own strings and are valid only while the screen stays unchanged. A
// further key equal to the screen key appears twice.
std::vector<std::string_view> Screen::hiding_keys() const {
    std::vector<std::string_view> keys{screen_key};
    keys.insert(keys.end(), further_keys.begin(), further_keys.end());
    return keys;
}

bool known_origin(std::span<const EhrMapping> mappings, std::string_view origin) {
    return std::any_of(mappings.begin(), mappings.end(), [&](const EhrMapping& mapping) {
        return mapping.origin == origin && mapping.status != MappingStatus::rejected;
    });
}

Result<MappingStatus, ReadError> read_status(const json::Json& value) {
    return word_value(value, "status", {MappingStatus::personal, MappingStatus::shared, MappingStatus::rejected});
}

Result<TargetKind, ReadError> read_kind(const json::Json& value) {
    return word_value(value, "kind", {TargetKind::text, TargetKind::list, TargetKind::number});
}

Result<Target, ReadError> read_target(const json::Json& value) {
    if (!value.is_object())
        return fail(ReadError{std::string("invalid type: ") + value.type_name() + ", expected struct Target"});
    Target target;
    // Members are read before absence is checked, so a wrong type is reported ahead of a missing
    // key.
    for (const auto& [key, member] : value.items()) TRY(read_target_member(target, key, member));
    // Asks for the key's presence instead of testing the field for emptiness, so an empty text is
    // accepted as a key.
    if (!value.contains("key")) return fail(missing("key"));
    if (!value.contains("kind")) return fail(missing("kind"));
    return target;
}

Result<EhrMapping, ReadError> read_mapping(const json::Json& value) {
    if (!value.is_object())
        return fail(ReadError{std::string("invalid type: ") + value.type_name() + ", expected struct EhrMapping"});
    // What the input leaves out keeps these defaults: no id, status personal, no targets.
    EhrMapping mapping;
    for (const auto& [key, member] : value.items()) TRY(read_mapping_member(mapping, key, member));
    if (!value.contains("origin")) return fail(missing("origin"));
    if (!value.contains("screenKey")) return fail(missing("screenKey"));
    return mapping;
}

Result<std::vector<Target>, ReadError> read_targets(const json::Json& value) { return list_of(value, &read_target); }
Result<std::vector<EhrMapping>, ReadError> read_mappings(const json::Json& value) {
    return list_of(value, &read_mapping);
}

Result<EhrMapping, ReadError> parse_mapping(std::string_view bytes) {
    return parse_checked<EhrMapping>(bytes, false, &refuse_repeats_in_mapping, &read_mapping);
}
Result<std::vector<EhrMapping>, ReadError> parse_mappings(std::string_view bytes) {
    return parse_checked<std::vector<EhrMapping>>(bytes, true, &refuse_repeats_in_mapping, &read_mappings);
}
Result<Target, ReadError> parse_target(std::string_view bytes) {
    return parse_checked<Target>(bytes, false, &refuse_target_repeats, &read_target);
}

json::Json to_json(const EhrMapping& mapping) { return mapping_json<json::Json>(mapping); }
json::Json to_json(const Target& target) { return target_json<json::Json>(target); }
json::Json to_json(std::span<const EhrMapping> mappings) {
    auto list = json::Json::array();
    for (const auto& mapping : mappings) list.push_back(to_json(mapping));
    return list;
}

std::string to_bytes(const EhrMapping& mapping) { return json::dump(mapping_json<json::OrderedJson>(mapping)); }
std::string to_bytes(const Target& target) { return json::dump(target_json<json::OrderedJson>(target)); }
std::string to_bytes(std::span<const EhrMapping> mappings) {
    // Each record is built in the ordered flavour here; going through to_json would lose the
    // declared order of the keys.
    auto list = json::OrderedJson::array();
    for (const auto& mapping : mappings) list.push_back(mapping_json<json::OrderedJson>(mapping));
    return json::dump(list);
}

}  // namespace quorvel::ehr_mapping

/*
 * Holds the built-in table of cards and converts cards to and from JSON, to menu ids and to a
 * match against mapping targets. Reading is strict about types but does not consult the table: an
 * unknown key still makes a card, and a missing purpose stays empty. Optional rows run through all
 * of it, because a card with a row and one without are different cards.
 */
#include "app/ehr_guide/cards.hpp"

#include <array>

namespace quorvel::ehr_guide {

namespace {

using json::Json;

// Built on first use and kept until the process ends, so references and spans into it stay valid.
// The two repeated cards stand here with row 1.
const std::array<CardRef, 15>& table() {
    static const std::array<CardRef, 15> cards{{
        {"reason", std::nullopt, "Motif de consultation"},
        {"anamnesis", std::nullopt, "Anamnèse"},
        {"history", 1, "Antécédents"},
        {"medications", 1, "Traitements"},
        {"allergies", std::nullopt, "Allergies"},
        {"bp", std::nullopt, "Tension artérielle"},
        {"heartRate", std::nullopt, "Fréquence cardiaque"},
        {"temperature", std::nullopt, "Température"},
        {"spo2", std::nullopt, "Saturation en oxygène"},
        {"weight", std::nullopt, "Poids"},
        {"height", std::nullopt, "Taille"},
        {"exam", std::nullopt, "Examen clinique"},
        {"investigations", std::nullopt, "Examens complémentaires"},
        {"assessment", std::nullopt, "Conclusion"},
        {"plan", std::nullopt, "Plan"},
    }};
    return cards;
}

// The row member: absent or null is none; anything but a whole number from 0 does not read.
bool read_row(const Json& value, std::optional<std::uint64_t>& row) {
    if (value.is_null()) return true;
    row = json::as_unsigned(value);
    return row.has_value();
}

// Reads the short form, whose later items may be left out: ["history", 2] gives key "history", row
// 2 and an empty purpose. One item of the wrong type rejects the whole card.
std::optional<CardRef> read_array(const Json& value) {
    // The size is tested first, since value[0] needs an item to exist.
    if (value.empty() || value.size() > 3 || !value[0].is_string()) return std::nullopt;
    CardRef card{value[0].get<std::string>(), std::nullopt, ""};
    if (value.size() > 1 && !read_row(value[1], card.row)) return std::nullopt;
    if (value.size() > 2) {
        if (!value[2].is_string()) return std::nullopt;
        card.purpose = value[2].get<std::string>();
    }
    return card;
}

}  // namespace

// Returns a copy, with the table's row: "history" gives row 1. Case counts, so "BP" finds nothing.
std::optional<CardRef> CardRef::of_key(std::string_view key) {
    for (const auto& card : table())
        if (card.key == key) return card;
    return std::nullopt;
}

std::span<const CardRef> card_table() { return table(); }

json::Json to_json(const CardRef& card) {
    Json object = {{"key", card.key}, {"purpose", card.purpose}};
    // Left out rather than written as null; read_card() takes both as no row.
    if (card.row) object["row"] = *card.row;
    return object;
}

std::optional<CardRef> read_card(const json::Json& value) {
    if (value.is_array()) return read_array(value);
    if (!value.is_object()) return std::nullopt;
    auto key = value.find("key");
    if (key == value.end() || !key->is_string()) return std::nullopt;
    CardRef card{key->get<std::string>(), std::nullopt, ""};
    if (auto row = value.find("row"); row != value.end() && !read_row(*row, card.row)) return std::nullopt;
    // Absent is accepted, but a purpose that is present and not a string, null included, rejects
    // the card.
    if (auto purpose = value.find("purpose"); purpose != value.end()) {
        if (!purpose->is_string()) return std::nullopt;
        card.purpose = purpose->get<std::string>();
    }
    return card;
}

// Row 1 of "history" gives "history#1"; "bp" has no row and stays "bp".
std::string card_id(const CardRef& card) { return card.row ? card.key + "#" + std::to_string(*card.row) : card.key; }

std::optional<std::uint64_t> whole_row(const std::optional<json::Json>& row) {
    return row ? json::as_unsigned(*row) : std::nullopt;
}

bool belongs_to(const ehr_mapping::Target& target, const CardRef& card) {
    if (target.key != card.key) return false;
    auto row = whole_row(target.row);
    // For the card "history" row 1, a target with row 2 or with no usable row does not match. For
    // "bp", a target with row 1 does not match, while one whose row is some text does.
    return card.row ? row == card.row : !row.has_value();
}

}  // namespace quorvel::ehr_guide

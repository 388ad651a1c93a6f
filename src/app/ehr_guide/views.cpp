// How the guide shows itself: the guide card, the links that re-run one card, the missed-fields card and the
// guide's part of the Insert menu.
#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/mappings/guide.hpp"
#include "base/text.hpp"
#include "core/ehr/mapping_chooser.hpp"
#include "core/ehr/mapping_values.hpp"

namespace quorvel::ehr_guide {

namespace {

using json::OrderedJson;

// The same text fills both "text" and "hint", so the two never differ on a guide card.
OrderedJson guide_card(std::string_view text, std::string_view action, std::string_view dismiss) {
    return {{"text", text}, {"hint", text}, {"action", action}, {"dismiss", dismiss}, {"tall", true}};
}

// Only the wording changes with the kind: a Known screen is offered as a screen still to be set
// up, while every other kind is offered as software that Quorvel does not know yet. The dismiss
// label is the same for both.
OrderedJson offer_card(const ScreenKind& kind) {
    if (std::holds_alternative<Known>(kind))
        return guide_card(
            "Cet écran n'est pas encore configuré pour Quorvel. Quorvel peut remplir chaque champ pour "
            "vous : un guide de quelques minutes, sur un cas fictif.",
            "Configurer cet écran pour Quorvel", "Coller au curseur");
    return guide_card(
        "Quorvel ne connaît pas encore ce logiciel. Il peut remplir chaque champ pour vous : un guide de "
        "quelques minutes, sur un cas fictif.",
        "Configurer ce logiciel pour Quorvel", "Coller au curseur");
}

// A missing row becomes an explicit JSON null, so the "row" key is present in every object built
// with it.
OrderedJson row_json(const std::optional<std::uint64_t>& row) { return row ? OrderedJson(*row) : OrderedJson(nullptr); }

// The text a field should have received: a text trimmed, a row's item of a list, or a list's texts one a line.
std::string expected_text(const std::map<std::string, json::Json>& values, const std::string& key,
                          const std::optional<std::uint64_t>& row) {
    // A key without a value gives an empty text, not an error; missed_card still lists such a
    // field, with nothing to copy.
    auto value = values.find(key);
    if (value == values.end()) return "";
    if (value->second.is_string()) return std::string(text::trim(value->second.get_ref<const std::string&>()));
    // Whatever is not a string goes through fill_text here, except a list asked for with a row,
    // which goes on to pick a single item.
    if (!value->second.is_array() || !row) return ehr_mapping::fill_text(value->second);
    // Rows count from 1 and list items from 0: row 3 reads item 2. Row 0 is kept from wrapping
    // below zero and reads item 0, as row 1 does.
    auto index = *row == 0 ? 0 : *row - 1;
    // A row past the end of the list, or an item that is not a string, gives an empty text.
    if (index >= value->second.size() || !value->second[index].is_string()) return "";
    return std::string(text::trim(value->second[index].get_ref<const std::string&>()));
}

// Compares whole lines, not substrings: in "10 mg\n20 mg" the line "20 mg" is found but "0 mg" is
// not. An empty text has no line at all, so even an empty line is not found in it.
bool has_line(const std::string& text, const std::string& line) {
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        if (rest.substr(0, end) == line) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// Builds one entry of the missed-fields card. The error "manual" changes only the label, which
// then tells the doctor to enter the medication by hand; any other error reads as not filled. The
// link to set the card up again exists only when the fill's key leads to a card.
MissedField missed_field(const web_bridge::TargetFill& fill, std::span<const ehr_mapping::Target> targets,
                         std::string text, std::optional<std::uint64_t> row) {
    auto purpose = ehr_mapping::purpose(targets, fill.key);
    auto label = fill.error == "manual"
                     ? fmt::format("{} : saisie structurée des médicaments, à faire à la main :", purpose)
                     : fmt::format("{} non rempli :", purpose);
    std::optional<std::string> link;
    if (auto card = CardRef::of_key(fill.key)) link = fmt::format("Reconfigurer la carte {}", card->purpose);
    return {fill.key, row, std::move(label), std::move(text), std::move(link)};
}

// Decides whether a missed-fields card may show at all. A stopped or empty replay, or a single
// "stale" fill, rules it out. At least one fill must be both ok and verified, because the card's
// message says that the other fields are filled.
bool shows_missed(const web_bridge::ReplayResult& result) {
    if (result.stopped || result.results.empty()) return false;
    const auto& fills = result.results;
    if (std::any_of(fills.begin(), fills.end(), [](const auto& f) { return f.error == "stale"; })) return false;
    return std::any_of(fills.begin(), fills.end(), [](const auto& f) { return f.ok && f.verified; });
}

// A target counts for a card when it is active and its key and row are the card's.
bool configured(const ehr_mapping::EhrMapping& mapping, const CardRef& card) {
    return std::any_of(mapping.targets.begin(), mapping.targets.end(),
                       [&](const auto& target) { return target.active && belongs_to(target, card); });
}

// Failed cards come first, marked with a warning sign, in the order they are given. The rest
// follow in the order of card_table, skipping those already listed so that a failed card does not
// appear twice. A card with no active target stays in the menu, marked as not yet configured.
menus::PageCards page_cards(const ehr_mapping::EhrMapping& mapping, const std::vector<CardRef>& failed) {
    menus::PageCards cards;
    for (const auto& card : failed) cards.cards.emplace_back(card_id(card), "⚠ " + card.purpose);
    for (const auto& card : card_table()) {
        if (std::find(failed.begin(), failed.end(), card) != failed.end()) continue;
        cards.cards.emplace_back(card_id(card), configured(mapping, card)
                                                    ? card.purpose
                                                    : fmt::format("{} (pas encore configurée)", card.purpose));
    }
    return cards;
}

}  // namespace

// Absent rows and links are written as null rather than left out, so each field object has the
// same five keys.
json::OrderedJson to_json(const MissedCard& card) {
    OrderedJson fields = OrderedJson::array();
    for (const auto& field : card.fields)
        fields.push_back({{"key", field.key},
                          {"row", row_json(field.row)},
                          {"label", field.label},
                          {"text", field.text},
                          {"reconfigure", field.reconfigure ? OrderedJson(*field.reconfigure) : OrderedJson(nullptr)}});
    return {{"title", card.title}, {"message", card.message}, {"fields", std::move(fields)}};
}

// An offer for a screen wins over the general invitation: with both set, only the offer shows.
// With neither there is no guide card.
std::optional<widget::GuideInput> view(App& app) {
    auto& cards = app.state<Cards>();
    if (auto offer = cards.offer.get()) return widget::GuideInput{offer_card(offer->kind), true};
    if (!cards.invite.get()) return std::nullopt;
    return widget::GuideInput{
        guide_card("Ouvrez une consultation dans votre logiciel de dossier patient, puis cliquez sur « Configurer ce "
                   "logiciel pour Quorvel ».",
                   "Configurer ce logiciel pour Quorvel", "Plus tard"),
        true};
}

// Gives an empty array, not null, when nothing is offered. The labels use the same wording as the
// links that missed_field makes.
json::OrderedJson card_view(App& app) {
    OrderedJson links = OrderedJson::array();
    auto offered = app.state<Cards>().reconfigure.get();
    if (!offered) return links;
    for (const auto& card : offered->second)
        links.push_back({{"key", card.key},
                         {"row", row_json(card.row)},
                         {"label", fmt::format("Reconfigurer la carte {}", card.purpose)}});
    return links;
}

std::optional<widget::MissedInput> missed_view(App& app) {
    auto card = app.state<Cards>().missed.get();
    if (!card) return std::nullopt;
    return widget::MissedInput{to_json(*card), card->title, card->fields.size()};
}

// Groups the unverified fills by key, so that a list spread over several rows makes one entry. For
// fills of one key at rows 1 and 2 with the values "A" and "B", the entry's text is "A\nB" and the
// title counts 1 field. None when shows_missed refuses the result or every fill was verified.
std::optional<MissedCard> missed_card(const std::string& software, const web_bridge::ReplayResult& result,
                                      std::span<const ehr_mapping::Target> targets,
                                      const std::map<std::string, json::Json>& values) {
    if (!shows_missed(result)) return std::nullopt;
    std::vector<MissedField> fields;
    for (const auto& fill : result.results) {
        if (fill.verified) continue;
        auto row = whole_row(fill.row);
        auto text = expected_text(values, fill.key, row);
        auto listed = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.key == fill.key; });
        // The first fill of a key sets the entry's row and label; later ones only add their text,
        // and only when it is not empty and not already one of its lines.
        if (listed == fields.end()) {
            fields.push_back(missed_field(fill, targets, std::move(text), row));
        } else if (!text.empty() && !has_line(listed->text, text)) {
            // The separator goes in only after existing text: a first row without a value must not
            // leave a blank line at the top.
            if (!listed->text.empty()) listed->text += '\n';
            listed->text += text;
        }
    }
    if (fields.empty()) return std::nullopt;
    auto title = fields.size() == 1 ? fmt::format("{} : 1 champ non rempli", software)
                                    : fmt::format("{} : {} champs non remplis", software, fields.size());
    return MissedCard{std::move(title), "Les autres champs sont remplis.", std::move(fields)};
}

// The index counts the fields in the order missed_card listed them. No card, or an index past its
// end, gives none; an empty string means that the field is there but had no value.
std::optional<std::string> missed_text(App& app, std::size_t index) {
    return app.state<Cards>().missed.with([&](const auto& card) -> std::optional<std::string> {
        if (!card || index >= card->fields.size()) return std::nullopt;
        return card->fields[index].text;
    });
}

// The order of the tests sets the answer. A closed book comes first, before its mappings and
// account are read. A reload for a known origin comes next, ahead of the page test, so it is
// answered even when no screen is known. The cards are listed only once a mapping is chosen for
// the screen.
menus::InsertMenuAnswer insert_menu(App& app) {
    auto& guide = app.state<Guide>();
    auto& cards = app.state<Cards>();
    auto page = guide.screen.get();
    auto reload = cards.reload_origin.get();
    auto failed = cards.failed_cards.get();
    return guide.book.with([&](const Book& book) -> menus::InsertMenuAnswer {
        if (!book.is_open()) return menus::PageNotConfigured{};
        if (reload && ehr_mapping::known_origin(book.mappings, *reload)) return menus::PageReload{};
        if (!page) return menus::PageNotConfigured{};
        const auto* mapping = ehr_mapping::choose(book.mappings, page->screen_key);
        if (!mapping) return menus::PageNotConfigured{};
        // Failures are looked up by account and screen together, so those of another account or
        // screen do not show. The lookup adds an empty list for a missing key, but only to the
        // local copy, not to the shared state.
        return page_cards(*mapping, failed[{*book.account, page->screen_key}]);
    });
}

// Clears the links and the missed-fields card together, as both belong to one insertion. The
// offer, the invitation and the failed cards are left as they are.
void forget_card(App& app) {
    auto& cards = app.state<Cards>();
    cards.reconfigure.set(std::nullopt);
    cards.missed.set(std::nullopt);
}

}  // namespace quorvel::ehr_guide

/*
 * Decides, from the extension's reply or the bridge error, what the doctor is told and which
 * fields count as unfilled. after_replay_error handles a replay that ended in an error;
 * after_replay handles one that brought a reply, and tests in turn for a stop, an empty reply,
 * stale fills and missed fields before it reports success. failed_cards reads the same reply and
 * shares with it the test for a done fill and the search for targets without an answer. Nothing is
 * kept between calls.
 */
#include "core/ehr/mapping_replay.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/ehr/mapping_values.hpp"

namespace quorvel::ehr_mapping {

namespace {

using Kind = web_bridge::BridgeError::Kind;

bool done(const web_bridge::TargetFill& fill) { return fill.ok && fill.verified; }

// Reasons without a branch of their own get the last text, that the open record has changed.
std::string stopped_message(std::string_view software, std::string_view reason) {
    if (reason == "notFocused")
        return fmt::format(
            "{} : le navigateur n'était plus au premier plan. Rien n'a été écrit : revenez dans la "
            "consultation, puis « Insérer ».",
            software);
    if (reason == "forbidden")
        return fmt::format(
            "{} : Quorvel a refusé un clic qui pouvait annuler, clôturer ou supprimer quelque chose "
            "dans le dossier. Rien n'a été cliqué ; vérifiez la consultation. Rapport complet "
            "ci-dessous (« Copier »).",
            software);
    if (reason == "error")
        return fmt::format(
            "{} : le remplissage s'est interrompu. Vérifiez les champs de la consultation. Rapport "
            "complet ci-dessous (« Copier »).",
            software);
    return fmt::format(
        "{} : le dossier ouvert a changé. Rien n'a été écrit après le changement. Rapport complet "
        "ci-dessous (« Copier »).",
        software);
}

// Keeps the order of first appearance, so a key with three failed rows is named once, where it
// first came up.
void add_once(std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// What the target receives: the row's item of a list (row 0 counting as 1), else the whole value.
const json::Json* value_of(const Values& values, const Target& target) {
    auto found = values.find(target.key);
    if (found == values.end()) return nullptr;
    const auto& value = found->second;
    if (!target.row || !value.is_array()) return &value;
    // Rows count from 1, so row 2 takes item 1. Raising row 0 to 1 before the subtraction keeps
    // the unsigned index from wrapping round.
    auto index = std::max<std::uint64_t>(row_number(target.row), 1) - 1;
    // The pointer leads into values and must not outlive them. A row past the end gives null,
    // which unanswered takes as nothing to write.
    return index < value.size() ? &value[index] : nullptr;
}

// Rows are compared as numbers, and only when both sides have one. A target without a row is
// therefore answered by a fill for any row of its key.
bool names(const web_bridge::TargetFill& fill, const Target& target) {
    return fill.key == target.key && (!fill.row || !target.row || row_number(fill.row) == row_number(target.row));
}

std::string join(const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;
    return joined;
}

}  // namespace

// Pasting is allowed only for a lost connection and for "unknown-op". The other errors end in a
// card, since a paste on top of fields already written would put the same text into the record
// twice.
ReplayErrorAnswer after_replay_error(const web_bridge::BridgeError& error, std::string_view software) {
    using Answer = ReplayErrorAnswer;
    if (error.kind == Kind::NotConnected)
        return {Answer::Kind::paste_with_note,
                fmt::format("{} : l'extension Quorvel ne répondait plus, les champs configurés n'ont pas été "
                            "remplis. Rapport collé d'un bloc au curseur : vérifiez-le (déjà collé : « Fermer »).",
                            software)};
    // Without a refusal from the extension the outcome is unknown, so the message asks for a check
    // instead of saying that nothing was written.
    if (error.kind != Kind::Rejected)
        return {Answer::Kind::card,
                fmt::format("{} : l'extension n'a pas confirmé le remplissage. Des champs ont pu être écrits : "
                            "vérifiez la consultation. Rapport complet ci-dessous (« Copier »).",
                            software)};
    // Only refusals get this far, so the text is compared with the extension's reason words; one
    // without a branch gets the cautious message at the end.
    if (error.text == "unknown-op")
        return {Answer::Kind::paste_with_note,
                fmt::format("{} : l'extension Quorvel de ce navigateur ne sait pas encore remplir les champs "
                            "configurés. Rapport collé d'un bloc au curseur : vérifiez-le (déjà collé : « Fermer »). "
                            "Mettez l'extension à jour et rechargez la page : « Insérer » remplira alors chaque champ.",
                            software)};
    if (error.text == "stale")
        return {Answer::Kind::card,
                fmt::format("{} Rien n'a été écrit dans {}. Rapport complet ci-dessous (« Copier »).", reload_text,
                            software)};
    if (error.text == "no-active-tab")
        return {Answer::Kind::card, fmt::format("{} : aucun onglet ouvert au premier plan. Rien n'a été écrit : "
                                                "revenez dans la consultation, puis « Insérer ».",
                                                software)};
    return {Answer::Kind::card, fmt::format("{} : l'extension a refusé le remplissage. Des champs ont pu être écrits : "
                                            "vérifiez la consultation. Rapport complet ci-dessous (« Copier »).",
                                            software)};
}

std::variant<Inserted, CardMessage> after_replay(std::string_view software, const web_bridge::ReplayResult& result,
                                                 std::span<const Target> targets, const Values& values) {
    // Tested first, because a stopped replay may have fills for only part of the targets, and the
    // rest would otherwise be told as ordinary misses.
    if (result.stopped) return CardMessage{stopped_message(software, *result.stopped)};
    // Without this test an empty reply would end as Inserted with a count of 0 whenever no target
    // has text to write.
    if (result.results.empty())
        return CardMessage{
            fmt::format("{} : aucun champ n'a été rempli. Rapport complet ci-dessous (« Copier »).", software)};
    // Counts the fills that are ok, verified or not: three ok fills of which one is unverified
    // give 3, and the unverified one is still listed as missed below.
    auto count = static_cast<std::size_t>(
        std::count_if(result.results.begin(), result.results.end(), [](const auto& fill) { return fill.ok; }));
    bool stale = std::any_of(result.results.begin(), result.results.end(),
                             [](const auto& fill) { return fill.error == "stale"; });
    // One stale fill is enough for the reload message, even when others went in; the count then
    // chooses between "nothing written" and "partly filled".
    if (stale) {
        auto what = count == 0 ? fmt::format("Rien n'a été écrit dans {}.", software)
                               : fmt::format("Une partie des champs de {} est déjà remplie : vérifiez la consultation.",
                                             software);
        return CardMessage{fmt::format("{} {} Rapport complet ci-dessous (« Copier »).", reload_text, what)};
    }
    // Missed means not both "ok" and "verified": a fill reported ok but unverified is not confirmed as done.
    std::vector<std::string> medication, missed;
    // The error "manual" puts a fill on the line about entry by hand, any other failure on the
    // missed line. What is listed is the purpose, so two keys with the same purpose appear once.
    for (const auto& fill : result.results)
        if (!done(fill)) add_once(fill.error == "manual" ? medication : missed, purpose(targets, fill.key));
    for (const auto& target : unanswered(result, targets, values)) add_once(missed, purpose(targets, target.key));
    // With both lists empty each fill is done and so also ok, which makes count the number of
    // fills.
    if (medication.empty() && missed.empty()) return Inserted{count};
    std::vector<std::string> lines;
    if (!medication.empty())
        lines.push_back(
            fmt::format("{} : saisie structurée des médicaments, à faire à la main pour l'instant.", join(medication)));
    if (!missed.empty()) lines.push_back(fmt::format("{} non rempli.", join(missed)));
    std::string joined;
    for (const auto& line : lines) joined += (joined.empty() ? "" : " ") + line;
    return CardMessage{fmt::format("{} : {} {} Rapport complet ci-dessous (« Copier »).", software, joined,
                                   count == 0 ? "Aucun champ n'a été rempli." : "Les autres champs le sont.")};
}

// A fill that failed still counts as an answer here; callers collect those from the fills
// themselves. Targets whose value is absent or blank are passed over, since writing nothing for
// them is no miss. The result holds copies in the order of targets.
std::vector<Target> unanswered(const web_bridge::ReplayResult& result, std::span<const Target> targets,
                               const Values& values) {
    std::vector<Target> left_out;
    for (const auto& target : targets) {
        const auto* value = value_of(values, target);
        if (!value || !holds_text(*value)) continue;
        if (std::none_of(result.results.begin(), result.results.end(),
                         [&](const auto& fill) { return names(fill, target); }))
            left_out.push_back(target);
    }
    return left_out;
}

std::vector<std::string> failed_cards(const web_bridge::ReplayResult& result, std::span<const Target> targets,
                                      const Values& values, const std::function<bool(std::string_view)>& names_card) {
    std::vector<std::string> cards;
    if (result.stopped && *result.stopped != "forbidden") return cards;
    // An empty names_card gives no cards at all; it is tested before the call because calling an
    // empty std::function throws.
    auto add_card = [&](const std::string& key) {
        if (names_card && names_card(key)) add_once(cards, key);
    };
    // A stale fill adds no card, yet it still names its target in unanswered, so the second loop
    // does not bring that target back.
    for (const auto& fill : result.results)
        if (!done(fill) && fill.error != "stale") add_card(fill.key);
    // A field that the extension never answered for did not go in either: the Insert menu offers it again too.
    for (const auto& target : unanswered(result, targets, values)) add_card(target.key);
    return cards;
}

// Key "a" with row 2 gives a#2; a row held as a text keeps its JSON quotes, as in a#"2".
std::string label_of(const web_bridge::TargetFill& fill) {
    return fill.row ? fill.key + "#" + json::dump(*fill.row) : fill.key;
}

}  // namespace quorvel::ehr_mapping

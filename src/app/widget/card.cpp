/*
 * Moves the widget from one card to the next and reads or amends the card on show. A transition
 * fetches the card parts, takes the phase lock, makes its check if it has one, lets replace()
 * clear the old card and count a revision, then runs `attach`; the refresh comes after the lock is
 * released. The revision handed back works as a ticket: a later dismissal, edit or new message
 * presents it and is refused once another card has come. Apart from this, the chip's measured size
 * is kept, and insertion messages are sorted into alerts by their wording.
 */
#include "app/widget/card.hpp"

#include <cmath>

#include "app/app.hpp"
#include "app/state/agent.hpp"
#include "app/widget/popmenu.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/text.hpp"

namespace quorvel::widget {

namespace {

// The guarded value is the whole Card and not just its phase, so one with() covers the revision,
// the ids and the action too.
Guarded<Card>& card_of(App& app) { return app.state<Agent>().phase; }

// The text with its first character upper-cased.
std::string capitalised(std::string_view text) {
    // `end` becomes the byte length of the first character, which may be more than one: an initial
    // "é" takes two bytes in UTF-8. For an empty text it stays 0 and the result is empty.
    std::size_t end = 0;
    if (!text.empty()) text::decode(text, end);
    return text::to_upper(text.substr(0, end)) + std::string(text.substr(end));
}

bool any_retry(const std::vector<std::shared_ptr<CardPart>>& parts) {
    for (const auto& part : parts)
        if (part->retry_pending()) return true;
    return false;
}

// Under the phase lock: the new card, with nothing of the old one left but what a message keeps.
void replace(Card& card, Phase next, Change change, const std::vector<std::shared_ptr<CardPart>>& parts) {
    card.phase = std::move(next);
    // An edit and an action belong to one card only, so they go even for a message, which keeps
    // the ids below.
    card.pending_edit.reset();
    card.action.reset();
    card.outlives_confirmation = false;
    if (change == Change::replaced) {
        card.pending_report_id.reset();
        card.pending_link_id.reset();
        card.radiology = false;
        card.press_starts_take = false;
        card.pending_exam.reset();
    }
    // The parts forget before `attach` runs in the callers; the other way round, they would wipe
    // what `attach` had just given them for the new card.
    for (const auto& part : parts) part->forget(change);
    ++card.revision;
}

}  // namespace

json::OrderedJson to_json(const CardAction& action) { return {{"id", action.id}, {"label", action.label}}; }

void set_phase(App& app, Phase next) { (void)set_phase_with(app, std::move(next), nullptr); }

std::uint64_t set_phase_with(App& app, Phase next, const std::function<void(Card&)>& attach) {
    // Read before the lambda moves `next` away.
    bool to_idle = std::holds_alternative<Idle>(next);
    auto parts = app.state<Widget>().card_parts();
    auto revision = card_of(app).with([&](Card& card) {
        replace(card, std::move(next), Change::replaced, parts);
        if (attach) attach(card);
        return card.revision;
    });
    // Closed once the new card holds the phase: a menu opened over the old card just before the change goes too.
    if (!to_idle) (void)popmenu::take(app);
    refresh(app);
    return revision;
}

bool set_phase_if_free(App& app, Phase next, const Attach& attach) {
    auto parts = app.state<Widget>().card_parts();
    bool changed = card_of(app).with([&](Card& card) {
        // Tested in the same hold as the change: a card or a retry that arrives between a separate
        // check and the store would be overwritten.
        if (!is_free(card.phase) || any_retry(parts)) return false;
        replace(card, std::move(next), Change::message, parts);
        if (attach) attach(card);
        return true;
    });
    if (changed) refresh(app);
    return changed;
}

bool set_phase_if_current(App& app, std::uint64_t revision, Phase next, const Attach& attach) {
    bool to_idle = std::holds_alternative<Idle>(next);
    auto parts = app.state<Widget>().card_parts();
    bool changed = card_of(app).with([&](Card& card) {
        if (card.revision != revision) return false;
        replace(card, std::move(next), Change::replaced, parts);
        if (attach) attach(card);
        return true;
    });
    if (!changed) return false;
    // Closed after the change, so that a refused change leaves the menu as it was.
    if (!to_idle) (void)popmenu::take(app);
    refresh(app);
    return true;
}

std::optional<std::uint64_t> show_if_free(App& app, Phase next) {
    std::uint64_t shown = 0;
    // The revision is taken inside the change itself. Asking revision() afterwards could give that
    // of a card which came in between, and idle_after() would then dismiss the wrong one.
    if (!set_phase_if_free(app, std::move(next), [&shown](Card& card) { shown = card.revision; })) return std::nullopt;
    return shown;
}

bool idle_after(App& app, std::uint64_t revision, Duration shown_for, std::stop_token stop) {
    // A stop during the wait skips the change. If revision 7 was shown and 8 has replaced it by
    // the end of the wait, the comparison fails and 8 stays.
    return app.clock().sleep_for(shown_for, std::move(stop)) && set_phase_if_current(app, revision, Idle{});
}

bool update_card_message(App& app, std::uint64_t revision, std::string message, std::optional<CardAction> action) {
    bool changed = card_of(app).with([&](Card& card) {
        auto* failed = std::get_if<Failed>(&card.phase);
        if (!failed || card.revision != revision) return false;
        // Changed without replace(), so the kept text, the doctor's edit and the ids survive, and
        // a ticket for this revision stays good.
        failed->message = std::move(message);
        card.action = std::move(action);
        return true;
    });
    if (changed) refresh(app);
    return changed;
}

void with_card(App& app, const std::function<void(Card&)>& fn) { card_of(app).with(fn); }

CardView card(App& app) {
    auto parts = app.state<Widget>().card_parts();
    return card_of(app).with([&](const Card& card) { return CardView{card, any_retry(parts)}; });
}

std::uint64_t revision(App& app) {
    // May be out of date as soon as it is returned; use it only as a ticket for the functions that
    // compare it again under the lock.
    return card_of(app).with([](const Card& card) { return card.revision; });
}

std::optional<std::string> card_message(App& app) {
    return card_of(app).with([](const Card& card) -> std::optional<std::string> {
        if (const auto* failed = std::get_if<Failed>(&card.phase)) return failed->message;
        return std::nullopt;
    });
}

std::optional<std::string> pending_text(App& app) {
    return card_of(app).with([](const Card& card) { return pending_text(card); });
}

std::optional<std::string> pending_text(const Card& card) {
    const auto* failed = std::get_if<Failed>(&card.phase);
    if (!failed || !failed->text) return std::nullopt;
    // An edit that empties the text still counts as an edit: the answer is then an empty string,
    // not the kept text.
    return card.pending_edit ? card.pending_edit : failed->text;
}

bool edit_pending(App& app, std::uint64_t revision, std::string text) {
    return card_of(app).with([&](Card& card) {
        // A stale revision means the card it was typed into is gone.
        if (card.revision != revision || !is_pending_text(card.phase)) return false;
        // The revision does not move, so the next edit from the same card is accepted too and
        // replaces this one.
        card.pending_edit = std::move(text);
        return true;
    });
}

std::optional<CardAction> card_action(App& app) {
    return card_of(app).with([](const Card& card) { return card.action; });
}

void set_card_action(App& app, CardAction action) {
    card_of(app).with([&](Card& card) { card.action = std::move(action); });
    refresh(app);
}

void begin_editing(App& app) {
    if (is_pending_text(card(app).card.phase)) take_keyboard(app);
}

void set_chip_width(App& app, std::string label, double width) {
    // Smaller changes are the page's own rounding, not worth a new view.
    constexpr double least_change = 0.5;
    bool changed = app.state<Agent>().chip.with([&](auto& chip) {
        // Compared before the label is moved into the chip. With the same label, 80.0 to 80.4 is
        // no change, while 80.0 to 81.0 is one.
        bool differs = !chip || chip->first != label || std::abs(chip->second - width) > least_change;
        chip = std::pair{std::move(label), width};
        return differs;
    });
    if (changed && std::holds_alternative<Idle>(card(app).card.phase)) refresh(app);
}

// The order of the tests decides, as one message may contain several of these phrases. "Les autres
// champs sont remplis" gets past the first test because "sont" separates the words of "champs
// remplis". A message that matches nothing counts as not inserted and is shown in full, so new
// wording for a success must be added here.
std::optional<std::pair<std::string, std::string>> insertion_alert(std::string_view message) {
    auto has = [&](std::string_view part) { return message.find(part) != std::string_view::npos; };
    if (message.starts_with("Autorisation accordée") || has("champs remplis") || has("\U0001F7E3")) return std::nullopt;
    if (has("collé d'un bloc") || has("sans vérification") || has("non confirmé"))
        return std::pair{std::string("\u26A0\uFE0F Rapport à vérifier"), std::string(message)};
    if (has("Le reste est inséré") || has("Les autres champs sont remplis") ||
        has("Les autres rubriques sont insérées") || has("en partie"))
        return std::pair{std::string("\u26A0\uFE0F Rapport inséré en partie"), std::string(message)};
    constexpr std::string_view nothing_written = "Rien n'a été écrit : ";
    if (!message.starts_with(nothing_written))
        return std::pair{std::string("\u26A0\uFE0F Rapport non inséré"), std::string(message)};
    // The title already says that nothing was inserted, so the prefix is dropped: "Rien n'a été
    // écrit : champ absent" gives the detail "Champ absent".
    return std::pair{std::string("\u26A0\uFE0F Rapport non inséré"),
                     capitalised(message.substr(nothing_written.size()))};
}

}  // namespace quorvel::widget

// The guide's state, and where the mapping book, mapped insertion and the widget reach it.
#include "app/app.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/flow/flow.hpp"
#include "app/mappings/guide.hpp"
#include "app/widget/card.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"

namespace quorvel::ehr_guide {

namespace {

// The re-run links and the missed-fields card belong to the result card on show: any change of card forgets them.
class GuideCardPart final : public widget::CardPart {
public:
    explicit GuideCardPart(App& app) : app_(app) {}
    void forget(widget::Change) override { forget_card(app_); }

private:
    App& app_;
};

std::vector<CardRef> cards_of(const std::vector<std::string>& keys) {
    std::vector<CardRef> cards;
    for (const auto& key : keys)
        if (auto card = CardRef::of_key(key)) cards.push_back(std::move(*card));
    return cards;
}

std::optional<std::size_t> show_missed(App& app, const std::string& software, const web_bridge::ReplayResult& result,
                                       std::span<const ehr_mapping::Target> targets, const Values& values,
                                       const flow::Context& context, const widget::Attach& also) {
    auto card = missed_card(software, result, targets, values);
    if (!card) return std::nullopt;
    auto count = card->fields.size();
    // The fields it says are filled hold only what of the dictation there was.
    auto message = flow::card_message(card->message, context);
    // Kept in the same hold of the phase lock as the card, so that no view shows one without the other.
    widget::set_phase_with(app, widget::Failed{std::move(message), std::nullopt}, [&](widget::Card& shown) {
        app.state<Cards>().missed.set(std::move(*card));
        if (also) also(shown);
    });
    return count;
}

void connect_seams(Seams& seams) {
    seams.read_screen = read_screen;
    seams.unreadable_mapped_origin = unreadable_mapped_origin;
    seams.offer_guide = offer_guide;
    seams.names_card = [](std::string_view key) { return CardRef::of_key(key).has_value(); };
    seams.failed_cards = [](App& app, const std::string& account, const std::string& screen_key,
                            const std::vector<std::string>& keys) {
        app.state<Cards>().failed_cards.with([&](auto& failed) { failed[{account, screen_key}] = cards_of(keys); });
    };
    seams.reconfigure = [](App& app, const std::string& screen_key, const std::vector<std::string>& keys) {
        auto cards = cards_of(keys);
        if (!cards.empty()) app.state<Cards>().reconfigure.set(std::pair{screen_key, std::move(cards)});
    };
    seams.show_missed = show_missed;
}

void connect_widget(App& app) {
    auto& widget = app.state<widget::Widget>();
    widget.add_card_part(std::make_shared<GuideCardPart>(app));
    widget.sources.guide = [&app] { return view(app); };
    widget.sources.reconfigure = [&app] { return card_view(app); };
    widget.sources.missed = [&app] { return missed_view(app); };
}

}  // namespace

Cards& install_cards(App& app) {
    auto& cards = app.manage<Cards>();
    connect_seams(app.state<Guide>().seams);
    connect_widget(app);
    return cards;
}

}  // namespace quorvel::ehr_guide

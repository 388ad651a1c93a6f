// The panel's transient cards and its fold flags.
#include <algorithm>
#include <thread>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "core/api/records/ids.hpp"

namespace quorvel::consultation {

namespace {

// How long a message card stays, and a notice shown in the pill instead.
constexpr auto message_shown = std::chrono::seconds(5);
constexpr auto notice_shown = std::chrono::milliseconds(2500);
// How often a notice that found no consultation open and the widget busy looks again.
constexpr auto notice_recheck = std::chrono::seconds(1);
// A widget busy for long (a pending text left for the doctor) may meet many notices; the latest ones are kept.
constexpr std::size_t most_waiting_notices = 10;

void change_flags(App& app, const std::function<void(Consultations&)>& change) {
    state_of(app).store.with(change);
    widget::refresh(app);
}

PendingCard card_in(App& app, std::string kind, std::string title, std::string text, bool loading, bool closable,
                    std::optional<CardAction> action, std::string consultation) {
    return PendingCard{api::new_id(),
                       std::move(kind),
                       std::move(title),
                       std::move(text),
                       loading,
                       closable,
                       std::move(action),
                       utc_milliseconds(app.clock().wall_now()),
                       std::move(consultation)};
}

void add(Consultations& store, PendingCard card) {
    store.expanded = true;  // A new card unfolds the panel.
    store.pending.push_back(std::move(card));
}

void close_later(App& app, const std::string& id) {
    run_task(app, "consultation-message", [&app, id](std::stop_token stop) {
        if (app.clock().sleep_for(message_shown, stop)) (void)end_card(app, id);
    });
}

}  // namespace

std::string begin_card_with(App& app, std::string kind, std::string title, std::string text, bool loading,
                            bool closable, std::optional<CardAction> action,
                            const std::function<void(const std::string& id)>& with_id) {
    auto consultation = current_id(app);
    // The doctor may open a patient's consultation meanwhile: the card goes into it, and starts none over it.
    if (!consultation) consultation = current_or_start_titled(app, "");
    auto card = card_in(app, std::move(kind), std::move(title), std::move(text), loading, closable, std::move(action),
                        *consultation);
    auto id = card.id;
    state_of(app).store.with([&](Consultations& store) {
        add(store, std::move(card));
        if (with_id) with_id(id);
    });
    widget::refresh(app);
    return id;
}

std::optional<std::string> begin_card_in(App& app, const std::string& consultation, std::string kind, std::string title,
                                         std::string text, bool loading, bool closable,
                                         std::optional<CardAction> action,
                                         const std::function<void(const std::string& id)>& with_id) {
    auto card = card_in(app, std::move(kind), std::move(title), std::move(text), loading, closable, std::move(action),
                        consultation);
    auto id = card.id;
    bool added = state_of(app).store.with([&](Consultations& store) {
        if (store.current != consultation) return false;
        add(store, std::move(card));
        if (with_id) with_id(id);
        return true;
    });
    if (!added) return std::nullopt;
    widget::refresh(app);
    return id;
}

void message(App& app, std::string kind, std::string title, std::string text) {
    close_later(app,
                begin_card_with(app, std::move(kind), std::move(title), std::move(text), false, true, std::nullopt));
}

namespace {

// The card goes into the consultation current in the step that adds it, and when the notice is tied to one, only
// while that one is current; none when no consultation is current, or not the notice's own.
std::optional<std::string> add_to_current(App& app, const WaitingNotice& notice) {
    auto card = card_in(app, "info", "Quorvel", notice.text, false, true, std::nullopt, {});
    auto id = card.id;
    bool added = state_of(app).store.with([&](Consultations& store) {
        if (!store.current || (notice.tied && store.current != notice.consultation)) return false;
        card.consultation = *store.current;
        add(store, std::move(card));
        return true;
    });
    if (!added) return std::nullopt;
    widget::refresh(app);
    return id;
}

// Where a notice went: into a card of the current consultation, or into the pill as the card of that revision.
struct Shown {
    std::optional<std::uint64_t> pill;
};

// None when the notice could go nowhere: no consultation of its own is open and the widget is busy, whose card
// stays.
std::optional<Shown> show_once(App& app, const WaitingNotice& notice) {
    // Read once, in the step that adds the card: a consultation left in between takes no card, and none is started
    // on the server to hold it.
    if (auto id = add_to_current(app, notice)) {
        close_later(app, *id);
        return Shown{};
    }
    auto pill = widget::show_if_free(app, widget::Notice{notice.text});
    if (!pill) return std::nullopt;
    return Shown{pill};
}

// The pill goes back to ready after a notice's moment, unless something else took it meanwhile.
void end_in_pill(App& app, std::uint64_t pill) {
    run_task(app, "consultation-notice", [&app, pill](std::stop_token stop) {
        (void)widget::idle_after(app, pill, notice_shown, std::move(stop));
    });
}

bool same_words(const WaitingNotice& notice, const std::string& text) { return notice.text == text; }

// Shows the waiting notices in turn, each for its whole moment in the pill, until none waits.
void show_waiting(App& app, std::stop_token stop) {
    auto& notices = state_of(app).notices;
    while (!stop.stop_requested()) {
        auto next = notices.with([](WaitingNotices& waiting) -> std::optional<WaitingNotice> {
            if (waiting.waiting.empty()) {
                waiting.served = false;
                return std::nullopt;
            }
            return waiting.waiting.front();
        });
        if (!next) return;
        auto shown = show_once(app, *next);
        if (!shown) {
            if (!app.clock().sleep_for(notice_recheck, stop)) return;
            continue;
        }
        notices.with([&](WaitingNotices& waiting) {
            auto found = std::ranges::find_if(
                waiting.waiting, [&](const WaitingNotice& notice) { return same_words(notice, next->text); });
            if (found != waiting.waiting.end()) waiting.waiting.erase(found);
        });
        if (shown->pill) (void)widget::idle_after(app, *shown->pill, notice_shown, stop);
    }
}

// Dropped over a take, the notice would never be seen: it waits until a consultation opens or the widget is free.
void wait_to_show(App& app, WaitingNotice notice) {
    bool starts = state_of(app).notices.with([&](WaitingNotices& waiting) {
        auto said = [&](const WaitingNotice& other) { return same_words(other, notice.text); };
        if (std::ranges::any_of(waiting.waiting, said)) return false;  // Said once is enough.
        if (waiting.waiting.size() == most_waiting_notices) {
            log::warn(log_target, "message abandonné, trop de messages attendent la pastille : {}",
                      waiting.waiting.front().text);
            waiting.waiting.pop_front();
        }
        waiting.waiting.push_back(std::move(notice));
        return !std::exchange(waiting.served, true);
    });
    if (starts) run_task(app, "consultation-notice", [&app](std::stop_token stop) { show_waiting(app, stop); });
}

void tell(App& app, WaitingNotice notice) {
    // Shown at once only when none waits before it, so that notices keep their order.
    bool others_wait = state_of(app).notices.with([](const WaitingNotices& waiting) { return waiting.served; });
    auto shown = others_wait ? std::nullopt : show_once(app, notice);
    if (!shown) return wait_to_show(app, std::move(notice));
    if (shown->pill) end_in_pill(app, *shown->pill);
}

}  // namespace

void notice(App& app, std::string text) { tell(app, WaitingNotice{std::move(text), false, std::nullopt}); }

void notice_in(App& app, const std::optional<std::string>& consultation, std::string text) {
    tell(app, WaitingNotice{std::move(text), true, consultation});
}

bool end_card(App& app, const std::string& card_id) {
    bool removed = state_of(app).store.with([&](Consultations& store) {
        return std::erase_if(store.pending, [&](const PendingCard& card) { return card.id == card_id; }) > 0;
    });
    widget::refresh(app);
    return removed;
}

void unfold(App& app) {
    change_flags(app, [](Consultations& store) { store.expanded = true; });
}

void toggle_expanded(App& app) {
    change_flags(app, [](Consultations& store) {
        store.expanded = !store.expanded;
        store.history_open = false;
    });
}

void toggle_added(App& app) {
    change_flags(app, [](Consultations& store) { store.added_open = !store.added_open; });
}

}  // namespace quorvel::consultation

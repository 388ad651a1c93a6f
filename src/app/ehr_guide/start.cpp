// Starting the guide for the program in front (the extension's for a web page) or for one card, and reading the
// page in front.
#include "app/app.hpp"
#include "app/ehr_guide/desktop_guide.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/mappings/guide.hpp"
#include "app/widget/card.hpp"
#include "app/widget/frame_sender.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "core/ehr/mapping_chooser.hpp"
#include "core/ehr/mapping_values.hpp"

namespace quorvel::ehr_guide {

namespace {

using web_bridge::BridgeHandle;
using web_bridge::KnownMapping;

constexpr std::string_view not_connected = "Guide non ouvert : l'extension Quorvel du navigateur n'est pas connectée.";

// Folds three cases into one empty result: no bridge seam set, no handle from it, or a handle
// whose extension is not connected. Callers therefore test only the optional.
std::optional<BridgeHandle> linked_bridge(App& app) {
    const auto& bridge = app.state<Guide>().seams.bridge;
    auto handle = bridge ? bridge(app) : std::nullopt;
    if (!handle || !handle->connected()) return std::nullopt;
    return handle;
}

// Only a `Known` kind carries a name to send; for any other kind the guide starts without one.
std::optional<KnownMapping> known_of(const ScreenKind& kind, const std::string& screen_key) {
    if (const auto* known = std::get_if<Known>(&kind)) return KnownMapping{known->name, screen_key};
    return std::nullopt;
}

// What the extension is told of the software in front: its name, when the account already knows it.
std::optional<KnownMapping> known_software(App& app, const std::optional<Offer>& offer) {
    // The offer's kind and screen key win over the page in front, which may have changed since the
    // insertion was asked for. `start` has already taken the offer out of `Cards`, so it has to be
    // handed in.
    if (offer) return known_of(offer->kind, offer->screen_key);
    auto page = app.state<Guide>().screen.get();
    if (!page) return std::nullopt;
    return app.state<Guide>().book.with([&](const Book& book) -> std::optional<KnownMapping> {
        if (!book.is_open()) return std::nullopt;
        return known_of(kind(book.mappings, *page), page->screen_key);
    });
}

// Remembers whose guide is being opened, so that `on_guide_finished` can refuse the result if the
// book has passed to another account. Signed out, this stores no account, and that check then lets
// the result through.
void note_guided_account(App& app) {
    auto account = app.state<Guide>().book.with([](const Book& book) { return book.account; });
    app.state<Cards>().guided_account.set(std::move(account));
}

// The stop token is dropped, so work once begun runs to its end. Whatever the work needs from its
// caller has to be captured by value, since the caller returns first.
void run_on_task(App& app, const char* name, std::function<void()> work) {
    app.state<Guide>().spawn(name, [work = std::move(work)](std::stop_token) { work(); });
}

// The screen key of a card to re-run: the reconfigure list's when the card is in it, else the page in front's.
std::optional<std::string> screen_of_card(App& app, const CardRef& card) {
    // Read without taking, so the other cards of the list can still be re-run. With a list of
    // "history" and "plan" for "dpi.example/consultation", re-running "plan" gives that key even
    // when another page is now in front.
    auto offered = app.state<Cards>().reconfigure.get();
    if (offered && std::find(offered->second.begin(), offered->second.end(), card) != offered->second.end())
        return offered->first;
    auto page = app.state<Guide>().screen.get();
    if (!page) return std::nullopt;
    return page->screen_key;
}

// Returns a copy of the name, because the chosen mapping belongs to the book and may be used only
// inside `with`.
std::optional<std::string> software_of_screen(App& app, const std::string& screen_key) {
    return app.state<Guide>().book.with([&](const Book& book) -> std::optional<std::string> {
        const auto* chosen = ehr_mapping::choose(book.mappings, screen_key);
        if (!chosen) return std::nullopt;
        return chosen->name;
    });
}

}  // namespace

// The log line is written in every case, while the card depends on the phase being free.
void failed(App& app, const std::string& message) {
    log::warn(log_target, "mapping DPI : {}", message);
    (void)widget::set_phase_if_free(app, widget::Failed{message, std::nullopt});
}

void start(App& app) {
    auto& cards = app.state<Cards>();
    // Taking it also means that a second start finds no offer to set aside again.
    auto offer = cards.offer.take();  // A report held back by the offer is not inserted.
    if (offer) set_aside(app, *offer);
    // Taken up front so the refreshed widget no longer shows it, then put back on each path where
    // the extension's guide did not open.
    bool invited = cards.invite.take();
    auto known = known_software(app, offer);
    widget::refresh(app);
    const auto& desktop_program = app.state<Guide>().seams.desktop_program;
    if (auto program = desktop_program ? desktop_program(app) : std::nullopt) {
        if (invited) cards.invite.set(true);
        return desktop_guide::open_guide(app, program);
    }
    auto bridge = linked_bridge(app);
    if (!bridge) {
        if (invited) cards.invite.set(true);
        return failed(app, std::string(not_connected));
    }
    // Noted before the task is launched, so the account is in place before any guide can finish.
    note_guided_account(app);
    run_on_task(app, "guide-start", [&app, bridge = *bridge, known, invited] {
        widget::send_frame(app, bridge);  // A browser linked since the last move knows it too.
        if (auto opened = bridge.start_guide(known); !opened) {
            if (invited) app.state<Cards>().invite.set(true);
            return failed(app, "Guide non ouvert : " + opened.error().display());
        }
        log::info(log_target, "mapping DPI : guide ouvert ({})", known ? "écran" : "logiciel");
    });
}

// Screen, mapping and bridge are checked in that order, each with its own message, and the account
// is noted only once all three are there. The finished guide comes back through
// `on_guide_finished`, which merges this card's targets into the existing mapping.
void reconfigure(App& app, const CardRef& card) {
    auto screen_key = screen_of_card(app, card);
    if (!screen_key) return failed(app, "Carte non reconfigurée : ouvrez d'abord votre logiciel dans le navigateur.");
    auto software = software_of_screen(app, *screen_key);
    if (!software) return failed(app, "Carte non reconfigurée : cet écran n'est pas encore configuré pour Quorvel.");
    auto bridge = linked_bridge(app);
    if (!bridge) return failed(app, std::string(not_connected));
    KnownMapping known{*software, *screen_key};
    note_guided_account(app);
    run_on_task(app, "guide-card", [&app, bridge = *bridge, known, card] {
        widget::send_frame(app, bridge);
        if (auto opened = bridge.start_guide_card(known, card.key, card.row); !opened)
            return failed(app, "Guide non ouvert : " + opened.error().display());
        log::info(log_target, "mapping DPI : guide ouvert (carte {})", card.key);
    });
}

void read_screen(App& app) {
    auto bridge = linked_bridge(app);
    if (!bridge) return;
    run_on_task(app, "guide-screen", [&app, bridge = *bridge] {
        // Snapshot taken before the read, which `on_page_read` compares with the stored page. If
        // page B is reported while A is being read, the stored page no longer equals the snapshot
        // and the late answer is dropped instead of overwriting B.
        auto asked_over = app.state<Guide>().screen.get();
        auto page = bridge.screen();
        if (page) {
            // Two layers: the read can succeed and still hold no page, in which case the stored
            // page stays as it was.
            if (*page && !on_page_read(app, std::move(**page), asked_over))
                log::info(log_target, "mapping DPI : écran lu avant un changement de page, ignoré");
            return;
        }
        auto error = page.error().display();
        // More than a test: it also sets or clears `reload_origin`, so it has to run on each
        // failed read, whichever line is logged.
        if (unreadable_mapped_origin(app, bridge))
            log::warn(log_target, "mapping DPI : écran non lu ({}) sur une origine configurée : page à recharger",
                      error);
        else
            log::info(log_target, "mapping DPI : écran non lu : {}", error);
    });
}

}  // namespace quorvel::ehr_guide

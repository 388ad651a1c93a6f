// The guide offered in place of an insertion into an unknown screen, the doctor's declines, and the invitation
// left after the tour.
#include <algorithm>
#include <limits>

#include "app/app.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/flow/flow.hpp"
#include "app/mappings/guide.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"
#include "core/config/agent_config.hpp"
#include "core/ehr/mapping_chooser.hpp"

namespace quorvel::ehr_guide {

namespace {

using ehr_mapping::MappingStatus;

// After declines on this many different days the screen is silent for good.
constexpr std::size_t declined_days_for_good = 4;
// Days from 1 January of year 1 (day 1) to 1 January 1970.
constexpr std::int64_t days_before_1970 = 719162;

// The radiology system's pages have their own route.
bool radiology_screen(std::string_view screen_key) {
    auto lowered = text::ascii_lower(screen_key);
    return lowered.find("xplore") != std::string::npos || lowered.find("/xaexploit") != std::string::npos;
}

// The kind of the page when the guide may be offered for it: signed in, no mapping, not declined today, an EHR.
std::optional<ScreenKind> offerable(App& app, const web_bridge::ScreenInfo& page) {
    auto today = day_number(app.clock().wall_now());
    return app.state<Guide>().book.with([&](const Book& book) -> std::optional<ScreenKind> {
        if (!book.is_open() || ehr_mapping::choose(book.mappings, page.screen_key)) return std::nullopt;
        if (is_snoozed(read_snoozes(book.declines), page.screen_key, today)) return std::nullopt;
        auto found = kind(book.mappings, page);
        if (std::holds_alternative<NotEhr>(found)) return std::nullopt;
        return found;
    });
}

// Adds today to the screen's declines, in memory first: a file that cannot be written still silences today.
void decline(App& app, const std::string& screen_key) {
    auto today = day_number(app.clock().wall_now());
    app.state<Guide>().book.with([&](Book& book) {
        auto snoozes = read_snoozes(book.declines);
        auto& days = snoozes[screen_key];
        if (std::find(days.begin(), days.end(), today) == days.end()) days.push_back(today);
        book.declines = to_json(snoozes);
        if (!book.dir) return;
        auto written = files::write_atomic(*book.dir / declines_file, json::dump(book.declines));
        if (!written)
            log::warn(log_target, "mapping DPI : « Coller au curseur » non enregistré : {}", written.error().message());
    });
}

}  // namespace

std::int64_t day_number(WallTime now) {
    auto local = now + local_offset(now);
    auto days = std::chrono::floor<std::chrono::days>(local.time_since_epoch()).count();
    return days + days_before_1970 + 1;
}

Snoozes read_snoozes(const json::Json& declines) {
    // Anything but a map of screen keys to lists of day numbers is a damaged file, which holds no declines.
    if (!declines.is_object()) return {};
    Snoozes snoozes;
    for (const auto& [key, days] : declines.items()) {
        if (!days.is_array()) return {};
        auto& list = snoozes[key];
        for (const auto& day : days) {
            auto number = json::as_int(day);
            if (!number) return {};
            if (std::find(list.begin(), list.end(), *number) == list.end()) list.push_back(*number);
        }
    }
    return snoozes;
}

json::Json to_json(const Snoozes& snoozes) {
    json::Json object = json::Json::object();
    for (const auto& [key, days] : snoozes) object[key] = days;
    return object;
}

bool is_snoozed(const Snoozes& snoozes, const std::string& screen_key, std::int64_t day) {
    auto found = snoozes.find(screen_key);
    if (found == snoozes.end()) return false;
    const auto& days = found->second;
    return std::find(days.begin(), days.end(), day) != days.end() || days.size() >= declined_days_for_good;
}

bool offer_guide(App& app, const web_bridge::BridgeHandle& bridge, const web_bridge::ScreenInfo& page,
                 const flow::Paste& paste, const flow::Context& context) {
    auto found = offerable(app, page);
    if (!found) return false;
    if (bridge.blocks_context()) return false;  // Pages of text blocks are the Axenita route's.
    if (radiology_screen(page.screen_key)) return false;
    log::info(log_target, "mapping DPI : écran inconnu à « Insérer », guide proposé");
    auto held = context;
    if (!held.ids_for) held.ids_for = account::recorded_for(AgentConfig::load());
    app.state<Cards>().offer.set(Offer{std::move(held), paste, page.screen_key, *found});
    // Its card is the idle widget's; a failure or a kept text put up meanwhile stays in front of it.
    (void)flow::confirm(app, widget::Idle{});
    return true;
}

void later(App& app) {
    auto& cards = app.state<Cards>();
    auto offer = cards.offer.take();
    if (!offer) {
        bool invited = cards.invite.take();
        if (invited && cards.hooks.dpi_later) cards.hooks.dpi_later(app);
        widget::refresh(app);
        return;
    }
    decline(app, offer->screen_key);
    log::info(log_target, "mapping DPI : collage au curseur choisi");
    widget::refresh(app);
    // Held back for a doctor who has since made way for another account: the report goes in, its ids stay out.
    flow::insert_with(app, std::move(offer->paste), flow::without_foreign_ids(std::move(offer->context)), false);
}

void set_aside(App& app, const Offer& offer) {
    const auto& context = offer.context;
    if (context.mode != "manual" || !context.report_id) return;
    // Held back for a doctor who has since made way for another account: that account's report stays as it is.
    if (context.ids_for && account::moved_away(*context.ids_for, AgentConfig::load())) return;
    flow::update_report(app, context, *context.report_id, offer.paste.text);
}

void drop_offer(App& app) {
    auto offer = app.state<Cards>().offer.take();
    if (!offer) return;
    log::info(log_target,
              "mapping DPI : guide proposé remplacé par une autre insertion, son rapport ({}) n'est pas "
              "inséré",
              offer->context.route_report().value_or("sans identifiant"));
    set_aside(app, *offer);
    widget::refresh(app);
}

void after_tour(App& app) {
    auto page = app.state<Guide>().screen.get();
    auto web_app = AgentConfig::load().web_app();
    bool guide = app.state<Guide>().book.with([&](const Book& book) {
        return book.is_open() && page && is_ehr_screen(book.mappings, *page, web_app) &&
               !ehr_mapping::choose(book.mappings, page->screen_key);
    });
    log::info(log_target, "onboarding DPI : après la visite, {}", guide ? "Guide" : "Invite");
    if (guide) return start(app);
    app.state<Cards>().invite.set(true);
    widget::refresh(app);
}

void drop_invite(App& app) {
    if (app.state<Cards>().invite.exchange(false)) widget::refresh(app);
}

SetupProgress setup_progress(App& app) {
    auto page = app.state<Guide>().screen.get();
    auto web_app = AgentConfig::load().web_app();
    return app.state<Guide>().book.with([&](const Book& book) {
        return SetupProgress{
            .ehr_in_front = book.is_open() && page && is_ehr_screen(book.mappings, *page, web_app),
            .personal_mapping = std::any_of(book.mappings.begin(), book.mappings.end(),
                                            [](const auto& m) { return m.status == MappingStatus::personal; })};
    });
}

}  // namespace quorvel::ehr_guide

/*
 * Fills the hook fields of the menus, browser link, insertion flow, tour and setup with functions
 * of ehr_guide, and gives the guide's cards a few hooks back. connect_ehr_guide first installs the
 * cards and the desktop guide, then assigns the hooks one owner at a time. Tour and setup are
 * connected only if their state already exists by then, so they must be installed earlier.
 */
#include "app/wiring/ehr_guide.hpp"

#include "app/app.hpp"
#include "app/ehr_guide/desktop_guide.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/flow/state.hpp"
#include "app/mappings/guide.hpp"
#include "app/menus/menus.hpp"
#include "app/setup/setup.hpp"
#include "app/tour/tour.hpp"
#include "app/widget/refresh.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/seams.hpp"

namespace quorvel::wiring {

namespace {

void connect_menus(App& app) {
    auto& hooks = app.state<menus::Hooks>();
    hooks.actions["guide-start"] = ehr_guide::start;
    hooks.reconfigure_card = [](App& app, const std::string& key) {
        // A key that of_key can't read as a card is dropped without effect.
        if (auto card = ehr_guide::CardRef::of_key(key)) ehr_guide::reconfigure(app, *card);
    };
    hooks.page_cards = ehr_guide::insert_menu;
}

void connect_onboarding(App& app) {
    if (app.has<tour::State>()) app.state<tour::State>().hooks.after_tour = ehr_guide::after_tour;
    // Without setup the cards' dpi_later and the guide's mapped_insert stay as they were, since
    // both lead into setup.
    if (!app.has<setup::State>()) return;
    auto& hooks = app.state<setup::State>().hooks;
    hooks.ehr_progress = [](App& app) {
        auto progress = ehr_guide::setup_progress(app);
        return setup::EhrProgress{.ehr_in_front = progress.ehr_in_front, .mapping_done = progress.personal_mapping};
    };
    hooks.ehr_after_tour = ehr_guide::after_tour;
    hooks.drop_ehr_invite = ehr_guide::drop_invite;
    app.state<ehr_guide::Cards>().hooks.dpi_later = setup::dpi_later;
    if (app.has<ehr_guide::Guide>()) app.state<ehr_guide::Guide>().seams.mapped_insert = setup::on_mapped_insert;
}

}  // namespace

void connect_ehr_guide(App& app) {
    auto& cards = ehr_guide::install_cards(app);
    desktop_guide::install(app);
    cards.hooks.copy_text = copy_plain;
    auto& browser = app.state<Browser>().hooks;
    browser.guide_finished = ehr_guide::on_guide_finished;
    browser.screen = ehr_guide::on_screen;
    // A new insertion replaces the report that a guide offer held back.
    app.state<flow::State>().hooks.before_insert = ehr_guide::drop_offer;
    connect_menus(app);
    connect_onboarding(app);
}

}  // namespace quorvel::wiring

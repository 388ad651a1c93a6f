// The Mediway route through a whole agent: the shaped text on the clipboard, the import button found on the
// window behind the widget (the stand-in server plays the vision model) and clicked, or the card that says why not.
#include "../flow/flow_fixture.hpp"
#include "app/modes/modes.hpp"
#include "app/wiring/seams.hpp"
#include "core/ehr/mediway_text.hpp"
#include "support/toolbar_picture.hpp"

namespace quorvel::testing {
namespace {

constexpr std::string_view report = "## Anamnèse\nDouleur **thoracique** depuis hier.\n**Traitement :** 50 µg";

class MediwayRouteTest : public FlowTest {
protected:
    MediwayRouteTest() {
        // This stand-in knows no account settings, so the account's list stays the one the test sets.
        app.state<modes::Modes>().templates.set(TemplateList{.dpi = "Mediway"});
        server.on("ehrMappings/zez",
                  [answer = answer](const standin::Request&) { return standin::Reply::json(answer->get()); });
        app.state<wiring::Seams>().copy_text = [this](const std::string& text) {
            copied.with([&](auto& all) { all.push_back(text); });
            if (clipboard_works) desktop->clipboard.set(text);
            return clipboard_takes.load();
        };
        toolbar = draw_toolbar(picture, 1400, 40);
        desktop->capture.set(
            desktop::Capture{picture.png(), {100, 50, double(picture.width()), double(picture.height())}});
    }

    // What the model answers for the import button: `box` in pixels of the picture, with its visibility.
    void model_sees(Box box, double visible) {
        double w = picture.width(), h = picture.height();
        json::Json reply = {{"answers",
                             {{"import_button",
                               {{"box",
                                 {{"left", box.x0 / w},
                                  {"top", box.y0 / h},
                                  {"right", (box.x1 + 1) / w},
                                  {"bottom", (box.y1 + 1) / h}}},
                                {"confidence", 0.8}}},
                              {"import_button_visible", {{"noul", visible}}}}}};
        answer->set(reply);
    }

    // Runs one insertion that clicks to its end, moving the test clock past the route's two waits.
    void insert(const flow::Paste& paste, flow::Context context) {
        auto lines = log_lines().size();
        flow::insert_with(app, paste, std::move(context));
        ASSERT_TRUE(clock.await_wake_at(clock.now() + 80ms));
        clock.advance(80ms);
        ASSERT_TRUE(clock.await_wake_at(clock.now() + 300ms));
        clock.advance(300ms);
        ASSERT_TRUE(eventually([&] { return log_lines().size() == lines + 1; }));
    }

    flow::Paste report_paste() { return flow::Paste::report(flow::paste_facts(app), report); }

    Picture picture{1568, 900};
    Toolbar toolbar;
    Guarded<std::vector<std::string>> copied;
    std::atomic<bool> clipboard_works{true};
    std::atomic<bool> clipboard_takes{true};  // What the copy answers.
    // The vision model's answer, played here; shared with the handler, which may answer while the test ends.
    std::shared_ptr<Guarded<json::Json>> answer =
        std::make_shared<Guarded<json::Json>>(json::Json{{"answers", json::Json::object()}});
};

TEST_F(MediwayRouteTest, ClicksTheImportButtonWithTheShapedTextOnTheClipboard) {
    model_sees({toolbar.import_button.x0 - 18, toolbar.import_button.y0 + 4, toolbar.import_button.x1 - 10,
                toolbar.import_button.y1 + 6},
               0.93);
    insert(report_paste(), flow::Context{.mode = "t1", .report_id = "r1", .generate_ms = 900, .record_ms = 4000});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(std::get<widget::Done>(phase()).message, "Inséré · Mediway");

    auto shaped = mediway::format_report(report);
    EXPECT_EQ(copied.get(), std::vector<std::string>{shaped});
    ASSERT_EQ(desktop->clicks.get().size(), 1u);
    auto [x, y] = desktop->clicks.get().front();
    EXPECT_TRUE(toolbar.import_button.contains(int(x) - 100, int(y) - 50)) << x << ", " << y;
    EXPECT_EQ(desktop->largest_side.load(), 1568u);
    EXPECT_TRUE(desktop->pasted.get().empty());

    auto line = log_lines().back();
    EXPECT_EQ(line["outcome"], "inserted_verified");
    EXPECT_EQ(line["validationLevel"], "mediway_zez");
    EXPECT_EQ(line["verifyMethod"], "mediway_zez");
    EXPECT_EQ(line["textLength"], text::scalar_length(shaped));  // Characters, not bytes: "è" and "µ" count one.
    EXPECT_EQ(line["generateMs"], 900);
    EXPECT_EQ(line["recordMs"], 4000);
    EXPECT_EQ(line["mode"], "t1");
    EXPECT_EQ(server.count("setReport"), 0u);  // Only a manual insertion stores its text.
    auto question = server.last("ehrMappings/zez")->json()["questions"]["import_button"];
    EXPECT_EQ(question["type"], "box");
    EXPECT_EQ(question["instructions"].get<std::string>().size(), 349u);
}

// A text that lacks some of the dictation says so in place of « Inséré », and after the message of the card that
// keeps it when the click cannot be made.
TEST_F(MediwayRouteTest, ATextLackingSomeOfTheDictationIsNeverShownAsInsertedWhole) {
    const flow::Context::Partial partial{.notice = "Dictée écrite en partie.", .on_card = "Dictée incomplète."};
    model_sees(toolbar.import_button, 0.93);
    insert(report_paste(), flow::Context{.mode = "t1", .report_id = "r1", .partial = partial});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }))
        << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Notice>(phase()).message, partial.notice);

    widget::set_phase(app, widget::Idle{});
    model_sees(toolbar.import_button, 0.59);
    flow::insert_with(app, report_paste(), flow::Context{.mode = "t1", .report_id = "r3", .partial = partial});
    ASSERT_TRUE(clock.await_wake_at(clock.now() + 80ms));
    clock.advance(80ms);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto message = std::get<widget::Failed>(phase()).message;
    EXPECT_TRUE(message.starts_with("Mediway : impossible de cliquer")) << message;
    EXPECT_TRUE(message.ends_with(" Dictée incomplète.")) << message;
    EXPECT_EQ(widget::card(app).card.pending_report_id, "r3");
    auto kept = app.state<flow::State>().pending->partial(widget::card(app).card.revision);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->on_card, partial.on_card);
}

TEST_F(MediwayRouteTest, AManualInsertionStoresTheCopiedTextAsTheReport) {
    model_sees(toolbar.import_button, 0.6);  // Exactly the lowest visibility that counts.
    auto paste = flow::Paste::plain(flow::paste_facts(app), "ÉTAT GÉNÉRAL\nbon");
    insert(paste, flow::Context{.mode = "manual", .report_id = "r2"});
    ASSERT_TRUE(eventually([&] { return server.count("setReport") > 0; }));
    EXPECT_EQ(server.last("setReport")->json()["content"], "ÉTAT GÉNÉRAL\nbon");
    EXPECT_EQ(copied.get(), std::vector<std::string>{"ÉTAT GÉNÉRAL\nbon"});
    EXPECT_EQ(desktop->clicks.get().size(), 1u);
}

widget::Failed card_of(const widget::Phase& phase) {
    const auto* failed = std::get_if<widget::Failed>(&phase);
    return failed ? *failed : widget::Failed{"pas de carte", std::nullopt};
}

// Every failure keeps the shaped text on the card, clicks nothing and logs failed_not_pasted. A box
// whose centre lies outside the picture would click into another window: it counts as no position.
TEST_F(MediwayRouteTest, WithoutAVisibleButtonOnThePictureNothingIsClicked) {
    struct Case {
        std::function<void()> arrange;
        std::string error;
        bool report_copied = true;  // Else ▼ would import another text: the card sends the doctor to « Insérer ».
    };
    constexpr std::string_view copied_advice =
        "Ouvrez la fenêtre Nouvelle consultation puis cliquez sur ▼ (le rapport est déjà copié) ou sur « Insérer ».";
    constexpr std::string_view not_copied_advice =
        "Le rapport n'a pas pu être copié : cliquez sur « Insérer », et non sur ▼, qui importerait un autre texte.";
    Box off_picture{picture.width() + 40, 40, picture.width() + 68, 61};
    for (const auto& [arrange, error, report_copied] : std::vector<Case>{
             {[&] { model_sees(toolbar.import_button, 0.59); },
              "bouton d'import Mediway (▼) non visible (visible 0.59)"},
             {[&] { model_sees(off_picture, 0.9); }, "Zez n'a pas renvoyé la position du bouton d'import Mediway"},
             // Centred on the picture's right edge: the click would land just beyond the window.
             {[&] {
                  answer->set({{"answers",
                                {{"import_button",
                                  {{"box", {{"left", 0.75}, {"top", 0.5}, {"right", 1.25}, {"bottom", 0.5625}}}}},
                                 {"import_button_visible", {{"noul", 0.9}}}}}});
              },
              "Zez n'a pas renvoyé la position du bouton d'import Mediway"},
             {[&] {
                  answer->set({{"answers", json::Json::object()}});
              },
              R"(Zez : réponse sans les zones demandées ({"answers":{}}))"},
             {[&] { desktop->capture.set(fail(std::string("aucune fenêtre trouvée derrière l'agent"))); },
              "aucune fenêtre trouvée derrière l'agent"},
             // The clipboard still holds an earlier text: Mediway would import that one.
             {[&] {
                  clipboard_works = false;
                  desktop->clipboard.set("Texte d'un autre patient");
              },
              "le rapport n'a pas pu être copié dans le presse-papiers", false},
         }) {
        arrange();
        auto lines_before = log_lines().size();
        flow::insert_with(app, report_paste(), flow::Context{.mode = "t1", .report_id = "r3"});
        ASSERT_TRUE(clock.await_wake_at(clock.now() + 80ms)) << error;
        clock.advance(80ms);
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); })) << error;
        auto card = card_of(phase());
        EXPECT_EQ(card.message, "Mediway : impossible de cliquer sur le bouton d'import (▼) (" + error + "). " +
                                    std::string(report_copied ? copied_advice : not_copied_advice));
        auto shaped = mediway::format_report(report);
        EXPECT_EQ(card.text, shaped);
        auto kept = flow::pending_paste(app);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->mediway_text, shaped);
        EXPECT_EQ(widget::card(app).card.pending_report_id, "r3");
        EXPECT_EQ(copied.get().back(), shaped);
        EXPECT_TRUE(desktop->clicks.get().empty()) << error;
        ASSERT_EQ(log_lines().size(), lines_before + 1);
        EXPECT_EQ(log_lines().back()["outcome"], "failed_not_pasted");
        widget::set_phase(app, widget::Idle{});
    }
}

// A copy that the clipboard did not take ends the attempt before the window is even captured, though the clipboard
// already shows the same text: another program serves it, and may serve another one by the time ▼ imports.
TEST_F(MediwayRouteTest, ACopyTheClipboardDidNotTakeIsNeverFollowedByAClick) {
    model_sees(toolbar.import_button, 0.9);
    clipboard_takes = false;
    desktop->clipboard.set(mediway::format_report(report));
    flow::insert_with(app, report_paste(), flow::Context{.mode = "t1", .report_id = "r3"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_NE(card_of(phase()).message.find("(le rapport n'a pas pu être copié dans le presse-papiers)"),
              std::string::npos)
        << card_of(phase()).message;
    EXPECT_TRUE(desktop->clicks.get().empty());
    ASSERT_FALSE(log_lines().empty());
    EXPECT_EQ(log_lines().back()["outcome"], "failed_not_pasted");
}

// The locator may take a minute, and the doctor goes on working meanwhile: a click then would import another text,
// or land in another window. The clipboard and the window are seen again just before the click.
TEST_F(MediwayRouteTest, WhatChangesWhileTheButtonIsLocatedStopsTheClick) {
    const desktop::WindowInfo mediway{{100, 50, double(picture.width()), double(picture.height())}, 4711, 7};
    struct Case {
        std::function<void(FakeDesktop&)> meanwhile;
        std::string error;
    };
    for (
        const auto& [meanwhile, error] : std::vector<Case>{
            {[](FakeDesktop& front) { front.clipboard.set("Texte d'un autre patient"); },
             "le rapport n'a pas pu être copié dans le presse-papiers"},
            {[&](FakeDesktop& front) {
                 front.behind.set(desktop::WindowInfo{mediway.bounds, 4800, 9});
             },
             "la fenêtre Mediway a changé depuis la capture"},
            {[&](FakeDesktop& front) {
                 front.behind.set(desktop::WindowInfo{{300, 50, mediway.bounds.width, mediway.bounds.height}, 4711, 7});
             },
             "la fenêtre Mediway a changé depuis la capture"},
        }) {
        desktop->behind.set(std::nullopt);
        desktop->capture.set(desktop::Capture{picture.png(), mediway.bounds, mediway});
        model_sees(toolbar.import_button, 0.9);
        server.on("ehrMappings/zez", [answer = answer, front = desktop, act = meanwhile](const standin::Request&) {
            act(*front);
            return standin::Reply::json(answer->get());
        });
        auto lines_before = log_lines().size();
        flow::insert_with(app, report_paste(), flow::Context{.mode = "t1", .report_id = "r4"});
        ASSERT_TRUE(clock.await_wake_at(clock.now() + 80ms)) << error;
        clock.advance(80ms);
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); })) << error;
        EXPECT_EQ(card_of(phase()).message,
                  "Mediway : impossible de cliquer sur le bouton d'import (▼) (" + error +
                      "). Ouvrez la fenêtre Nouvelle consultation puis cliquez sur ▼ (le rapport est déjà copié) ou "
                      "sur « Insérer ».");
        EXPECT_EQ(card_of(phase()).text, mediway::format_report(report));
        EXPECT_EQ(desktop->clipboard.get(), mediway::format_report(report)) << "what ▼ imports, as the card says";
        EXPECT_TRUE(desktop->clicks.get().empty()) << error;
        ASSERT_EQ(log_lines().size(), lines_before + 1);
        EXPECT_EQ(log_lines().back()["outcome"], "failed_not_pasted");
        widget::set_phase(app, widget::Idle{});
    }
}

// The locator may take a minute, and the account may change meanwhile (another doctor chosen in the web
// application). The failure card keeps the account the take was dictated for: « Insérer » under the other account
// still clicks ▼, but never stores the text in that take's report nor links it; under the same account it does.
TEST_F(MediwayRouteTest, AFailureCardKeepsTheAccountOfItsTake) {
    struct Case {
        std::string what;
        std::string meanwhile;  // The account served when the locator answers.
        bool report_touched;
    };
    work_for("a@x.ch");
    Guarded<std::vector<std::string>> linked;
    app.state<flow::State>().hooks.link_inserted = [&linked](App&, const std::string& id,
                                                             const std::optional<std::string>&,
                                                             const std::optional<account::RecordedFor>&) {
        linked.with([&](std::vector<std::string>& ids) { ids.push_back(id); });
    };
    for (const auto& [what, meanwhile, report_touched] :
         {Case{"the same account", "a@x.ch", true}, Case{"another account", "c@x.ch", false}}) {
        auto report_id = "rapport : " + what;
        auto token = *AgentConfig::load().api_token;
        server.on("ehrMappings/zez", [this, account = meanwhile, token](const standin::Request&) {
            account::on_viewer(app, account, token);
            return standin::Reply::json({{"answers", json::Json::object()}});
        });
        auto ids_for = account::recorded_for(AgentConfig::load());
        flow::insert_with(app, report_paste(), flow::Context{.mode = "t1", .report_id = report_id, .ids_for = ids_for});
        ASSERT_TRUE(clock.await_wake_at(clock.now() + 80ms)) << what;
        clock.advance(80ms);
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); })) << what;
        ASSERT_EQ(AgentConfig::load().account, meanwhile);

        server.on("ehrMappings/zez",
                  [answer = answer](const standin::Request&) { return standin::Reply::json(answer->get()); });
        model_sees(toolbar.import_button, 0.9);
        auto clicks = desktop->clicks.get().size();
        EXPECT_EQ(rejection(*shell.call("widget", "insert_pending")), "") << what;
        ASSERT_TRUE(clock.await_wake_at(clock.now() + 80ms)) << what;
        clock.advance(80ms);
        ASSERT_TRUE(clock.await_wake_at(clock.now() + 300ms)) << what;
        clock.advance(300ms);
        ASSERT_TRUE(eventually([&] { return desktop->clicks.get().size() == clicks + 1; })) << what;
        run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
        EXPECT_EQ(stored_in(report_id), report_touched ? 1u : 0u) << what;
        EXPECT_EQ(linked.get(), report_touched ? std::vector{report_id} : std::vector<std::string>{}) << what;
        linked.set({});
        widget::set_phase(app, widget::Idle{});
    }
}

// The account that changes while the locator answers, and the click goes: the text is in, but the take's report is
// neither linked nor given the text under the other account's session.
TEST_F(MediwayRouteTest, AClickUnderAnotherAccountNeverTouchesTheTakesReport) {
    work_for("a@x.ch");
    Guarded<std::vector<std::string>> linked;
    app.state<flow::State>().hooks.link_inserted = [&linked](App&, const std::string& id,
                                                             const std::optional<std::string>&,
                                                             const std::optional<account::RecordedFor>&) {
        linked.with([&](std::vector<std::string>& ids) { ids.push_back(id); });
    };
    model_sees(toolbar.import_button, 0.9);
    auto token = *AgentConfig::load().api_token;
    server.on("ehrMappings/zez", [this, token, answer = answer](const standin::Request&) {
        account::on_viewer(app, "c@x.ch", token);
        return standin::Reply::json(answer->get());
    });
    insert(flow::Paste::plain(flow::paste_facts(app), "Texte relu"),
           flow::Context{.mode = "manual", .report_id = "r-a", .ids_for = account::recorded_for(AgentConfig::load())});
    ASSERT_EQ(AgentConfig::load().account, "c@x.ch");
    EXPECT_EQ(desktop->clicks.get().size(), 1u) << "the text goes in";
    run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
    EXPECT_EQ(stored_in("r-a"), 0u);
    EXPECT_EQ(linked.get(), std::vector<std::string>{});
}

// A picture that cannot be decoded only loses the pixel search: the click goes to the located box's centre.
TEST_F(MediwayRouteTest, AnUnreadablePictureFallsBackToTheLocatedBox) {
    for (const std::string& png : {std::string("\x89PNG\r\n\x1a\n garbage"), std::string(4096, '\0')}) {
        desktop->clicks.set({});
        desktop->capture.set(desktop::Capture{png, {100, 50, 1568, 900}});
        model_sees(toolbar.import_button, 0.9);
        insert(report_paste(), flow::Context{.mode = "t1"});
        ASSERT_EQ(desktop->clicks.get().size(), 1u);
        auto [x, y] = desktop->clicks.get().front();
        EXPECT_NEAR(x, 100 + (toolbar.import_button.x0 + toolbar.import_button.x1 + 1) / 2.0, 0.01);
        EXPECT_NEAR(y, 50 + (toolbar.import_button.y0 + toolbar.import_button.y1 + 1) / 2.0, 0.01);
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    }
}

// Another program, or a dictation mode, goes on to the next route without any effect of this one.
TEST_F(MediwayRouteTest, DeclinesForOtherAccountsAndTheDictationModes) {
    model_sees(toolbar.import_button, 0.9);
    struct Case {
        std::optional<std::string> dpi;
        std::string mode;
    };
    for (const auto& [dpi, mode] : std::vector<Case>{
             {std::nullopt, "t1"}, {"Mediway", "dictation"}, {"mediway", "radiology_live"}, {"axenita", "manual"}}) {
        app.state<modes::Modes>().templates.set(TemplateList{.dpi = dpi});
        auto pasted = desktop->pasted.get().size();
        flow::insert_with(app, report_paste(), flow::Context{.mode = mode});
        ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == pasted + 1; })) << mode;
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
        widget::set_phase(app, widget::Idle{});
    }
    EXPECT_TRUE(copied.get().empty());
    EXPECT_TRUE(desktop->clicks.get().empty());
    EXPECT_EQ(server.count("ehrMappings/zez"), 0u);
    for (const auto& line : log_lines()) EXPECT_EQ(line["validationLevel"], "pid_only");
}

}  // namespace
}  // namespace quorvel::testing

// The EHR guide as the doctor meets it in a whole agent signed in to the stand-in server, with a browser whose
// page the test describes: the offer on an unknown screen and its declines, the re-run of one card, what a
// finished guide leaves in the book, and the cards the widget shows.
#include "app/ehr_guide/desktop_guide.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/mappings/mappings_fixture.hpp"
#include "app/widget/card.hpp"
#include "app/widget/view.hpp"
#include "core/ehr/guide_desktop.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {
namespace {

using json::Json;

constexpr std::string_view origin = "https://dpi.example";
constexpr std::string_view screen_key = "dpi.example/consultation";

// The EHR page in front: a consultation screen of twelve fields, without text blocks or labelled boxes.
class GuideTest : public MappingsTest {
protected:
    GuideTest() { start(); }
    ~GuideTest() override { browser.reset(); }

    void link() {
        browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(),
                                        [this](const Json& request) { return answer(request); });
        ASSERT_TRUE(browser);
        // The bridge watcher looks every 2 s of the test clock, and then the book asks for the page in front.
        ASSERT_TRUE(until([&] { return guide().screen.get().has_value(); }));
    }

    // Moves the test clock on a second at a time until `holds`: the book's watcher and its spaced list requests
    // sleep on it.
    template <class Predicate>
    bool until(Predicate holds) {
        for (int second = 0; second < 120; ++second) {
            if (eventually(holds, std::chrono::milliseconds(50))) return true;
            run->clock.advance(std::chrono::seconds(1));
        }
        return holds();
    }

    std::optional<Json> answer(const Json& request) {
        auto op = json::string_at(request, "op").value_or("");
        if (op == "screen")
            return Json{
                {"ok", true}, {"origin", origin}, {"screenKey", screen_key}, {"fieldCount", 12}, {"place", "record-7"}};
        if (op == "hasBlocks") return Json{{"ok", true}, {"result", {{"found", false}}}};
        if (op == "listFields") return Json{{"ok", true}, {"fields", Json::array()}};
        if (op == "startGuide") return Json{{"ok", true}};
        return Json{{"ok", true}};
    }

    // Calls a command as the page of `window` would, and waits for its answer (a task command answers later).
    shell::Reply reply(const std::string& window, const std::string& command, Json args = Json::object()) {
        auto answer = std::make_shared<Guarded<std::optional<shell::Reply>>>();
        shell::Responder responder([answer](shell::Reply reply) { answer->set(std::move(reply)); });
        (void)app().state<commands::Table>().invoke(app(), {window, command, std::move(args)}, responder);
        if (!eventually([&] { return answer->get().has_value(); })) return shell::Rejection{"no answer"};
        return *answer->get();
    }
    Json call(const std::string& window, const std::string& command, Json args = Json::object()) {
        return value(reply(window, command, std::move(args)));
    }

    void insert(std::string text = "Motif : douleur thoracique.") {
        flow::insert_with(app(), flow::Paste::plain({}, text),
                          flow::Context{.mode = "consultation", .report_id = "r1"});
    }
    Json view() { return Json::parse(json::dump(widget::to_json(widget::view(app())))); }
    std::size_t pastes() { return desktop->pasted.get().size(); }
    bool idle() { return std::holds_alternative<widget::Idle>(widget::card(app()).card.phase); }
    std::optional<std::string> failure() {
        auto phase = widget::card(app()).card.phase;
        if (const auto* failed = std::get_if<widget::Failed>(&phase)) return failed->message;
        return std::nullopt;
    }
    std::optional<std::string> done() {
        auto phase = widget::card(app()).card.phase;
        if (const auto* shown = std::get_if<widget::Done>(&phase)) return shown->message;
        return std::nullopt;
    }
    void next_day() { run->clock.advance(std::chrono::hours(24)); }
    // The page's screen, as the signed-in account's mapping sees it.
    ehr_guide::AccountScreen signed_in_screen() const {
        return {ehr_guide::account_key(server.base(), std::nullopt), std::string(screen_key)};
    }

    // The offer came up for the screen: the guide card is on show in the idle widget.
    bool offered() {
        return eventually([&] { return idle() && view()["guide"].is_object(); });
    }

    std::unique_ptr<ScriptedBrowser> browser;
};

TEST_F(GuideTest, AnUnknownScreenOffersTheGuideAndDecliningPastesAtTheCaret) {
    link();
    insert();
    ASSERT_TRUE(offered());
    auto card = view()["guide"];
    EXPECT_EQ(
        card["text"],
        "Quorvel ne connaît pas encore ce logiciel. Il peut remplir chaque champ pour vous : un guide de quelques "
        "minutes, sur un cas fictif.");
    EXPECT_EQ(card["action"], "Configurer ce logiciel pour Quorvel");
    EXPECT_EQ(card["dismiss"], "Coller au curseur");
    EXPECT_EQ(pastes(), 0u);

    call("widget", "guide_later");
    ASSERT_TRUE(eventually([&] { return pastes() == 1; }));
    EXPECT_EQ(desktop->pasted.get().front().text, "Motif : douleur thoracique.");
    auto declines = json::parse(*files::read(cache_dir() / "guide-declines.json"));
    ASSERT_TRUE(declines);
    EXPECT_EQ((*declines)[std::string(screen_key)].size(), 1u);

    // The same day the screen stays silent: the next report is pasted at once.
    insert("Deuxième rapport.");
    ASSERT_TRUE(eventually([&] { return pastes() == 2; }));
    EXPECT_EQ(count("écran inconnu à « Insérer », guide proposé"), 1u);
}

TEST_F(GuideTest, DeclinesOnFourDaysSilenceTheScreenForGood) {
    link();
    for (std::size_t day = 1; day <= 4; ++day) {
        insert();
        ASSERT_TRUE(offered()) << "day " << day;
        ehr_guide::later(app());
        ASSERT_TRUE(eventually([&] { return pastes() == day; }));
        // "Inséré" stays 2.5 s from now; the next day's offer needs the widget ready again.
        ASSERT_TRUE(run->clock.await_wake_at(run->clock.now() + 2500ms));
        run->clock.advance(2500ms);
        ASSERT_TRUE(eventually([&] { return idle(); }));
        next_day();
    }
    next_day();
    insert();
    ASSERT_TRUE(eventually([&] { return pastes() == 5; }));
    EXPECT_EQ(count("écran inconnu à « Insérer », guide proposé"), 4u);
}

// An earlier take that failed while the offer asked the page about text blocks keeps its card: the offer waits
// behind it, and its guide card comes up once the doctor has seen the failure.
TEST_F(GuideTest, AFailureShownWhileTheOfferIsMadeStaysOnShow) {
    Valve blocks;
    browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [this, blocks](const Json& request) mutable {
        if (json::string_at(request, "op") == "hasBlocks") blocks.pass();
        return answer(request);
    });
    ASSERT_TRUE(browser);
    ASSERT_TRUE(until([&] { return guide().screen.get().has_value(); }));
    insert();
    ASSERT_TRUE(blocks.await_request());
    const std::string message = "La dictée précédente n'a pas pu être transcrite.";
    ASSERT_TRUE(flow::show_late_failure(app(), message));
    blocks.open();
    // Logged by the route once the offer is made.
    ASSERT_TRUE(eventually([&] { return count("écran non configuré, guide proposé") == 1; }));
    EXPECT_EQ(failure(), message);
    EXPECT_EQ(pastes(), 0u);

    widget::set_phase(app(), widget::Idle{});
    EXPECT_TRUE(offered());
}

TEST_F(GuideTest, StartingTheGuideDropsTheOfferAndNamesAKnownSoftware) {
    link();
    insert();
    ASSERT_TRUE(offered());
    desktop->front.set("com.google.Chrome");  // The doctor is back on the page.
    call("widget", "guide_start");
    ASSERT_TRUE(eventually([&] { return count("mapping DPI : guide ouvert (logiciel)") == 1; }));
    EXPECT_FALSE(view()["guide"].is_object());
    EXPECT_EQ(pastes(), 0u);  // The report the offer held back is not inserted.
    auto ops = browser->operations();
    auto start = std::find_if(ops.begin(), ops.end(), [](const Json& r) { return r["op"] == "startGuide"; });
    ASSERT_NE(start, ops.end());
    EXPECT_FALSE(start->contains("known"));
}

TEST_F(GuideTest, AnInstalledProgramInFrontGetsTheDesktopGuidesAnswerNotTheExtensions) {
    link();
    app().state<ehr_guide::Cards>().invite.set(true);
    desktop->front.set("org.xfce.mousepad");
    call("widget", "guide_start");
    EXPECT_EQ(failure(), "Guide non ouvert : le guide des logiciels installés existe sur Windows seulement.");
    EXPECT_TRUE(app().state<ehr_guide::Cards>().invite.get());
    auto ops = browser->operations();
    EXPECT_TRUE(std::none_of(ops.begin(), ops.end(), [](const Json& r) { return r["op"] == "startGuide"; }));
}

TEST_F(GuideTest, APageReportedWhileTheFirstReadWaitsIsNotReplacedByThatRead) {
    // The read of the page in front is answered by hand below, after the extension reported another page.
    browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [this](const Json& request) {
        return json::string_at(request, "op") == "screen" ? std::nullopt : answer(request);
    });
    ASSERT_TRUE(browser);
    auto screen_read = [&]() -> std::optional<Json> {
        for (const auto& request : browser->requests())
            if (json::string_at(request, "op") == "screen") return request;
        return std::nullopt;
    };
    ASSERT_TRUE(until([&] { return screen_read().has_value(); }));
    auto front = [&] {
        auto page = guide().screen.get();
        return page ? page->screen_key : std::string();
    };
    browser->send({{"event", "pageChanged"},
                   {"origin", origin},
                   {"screenKey", "dpi.example/agenda"},
                   {"fieldCount", 4},
                   {"place", "agenda"}});
    ASSERT_TRUE(eventually([&] { return front() == "dpi.example/agenda"; }));

    browser->send({{"id", (*screen_read())["id"]},
                   {"ok", true},
                   {"origin", origin},
                   {"screenKey", screen_key},
                   {"fieldCount", 12},
                   {"place", "record-7"}});
    ASSERT_TRUE(
        eventually([&] { return front() != "dpi.example/agenda" || count("écran lu avant un changement") > 0; }));
    EXPECT_EQ(front(), "dpi.example/agenda");
}

TEST_F(GuideTest, WithoutTheExtensionTheInvitationStaysAndTheDoctorIsTold) {
    app().state<ehr_guide::Cards>().invite.set(true);
    desktop->front.set("com.google.Chrome");
    ehr_guide::start(app());
    EXPECT_EQ(failure(), "Guide non ouvert : l'extension Quorvel du navigateur n'est pas connectée.");
    EXPECT_TRUE(app().state<ehr_guide::Cards>().invite.get());
}

// A shared mapping of the screen in the account's list, with a plan and a reason.
void share_mapping(standin::Server& server) {
    server.store().with([](auto& store) {
        store.mappings["m1"] = Json{{"id", "m1"},
                                    {"origin", origin},
                                    {"screenKey", screen_key},
                                    {"name", "DPI Exemple"},
                                    {"status", "shared"},
                                    {"owner", "cabinet@example"},
                                    {"targets",
                                     {{{"key", "reason"}, {"purpose", "Motif"}, {"kind", "text"}, {"active", true}},
                                      {{"key", "plan"}, {"purpose", "Plan"}, {"kind", "text"}, {"active", true}}}}};
    });
}

Json rerun_of_plan(Json targets) {
    return {{"origin", origin},
            {"screenKey", screen_key},
            {"name", "DPI Exemple"},
            {"reconfigured", {{"key", "plan"}, {"purpose", "x"}}},
            {"targets", std::move(targets)}};
}

TEST_F(GuideTest, ReRunningACardOfASharedMappingUploadsAPersonalCopyWithOnlyThatCardChanged) {
    share_mapping(server);
    link();
    ASSERT_TRUE(until([&] { return book().size() == 1; }));
    browser->send({{"event", "guideFinished"},
                   {"mapping", rerun_of_plan({{{"key", "plan"},
                                               {"purpose", "Plan du jour"},
                                               {"kind", "text"},
                                               {"active", true},
                                               {"field", {{"id", "new"}}}}})}});
    ASSERT_TRUE(until([&] { return server.store().with([](auto& s) { return s.mappings.size() == 2; }); }));
    auto copy = server.store().with([](auto& s) { return s.mappings.at("m2"); });
    EXPECT_EQ(copy["status"], "personal");
    EXPECT_FALSE(copy.contains("owner"));
    ASSERT_EQ(copy["targets"].size(), 2u);
    EXPECT_EQ(copy["targets"][0]["purpose"], "Motif");  // The other card is the shared mapping's, unchanged.
    EXPECT_EQ(copy["targets"][1]["purpose"], "Plan du jour");
    EXPECT_EQ(copy["targets"][1]["field"]["id"], "new");
    EXPECT_EQ(copy["reconfigured"], Json({{"key", "plan"}, {"purpose", "Plan"}}));
    EXPECT_EQ(server.store().with([](auto& s) { return s.mappings.at("m1")["status"]; }), "shared");
    EXPECT_TRUE(eventually([&] { return done() == "Carte Plan reconfigurée"; }));
}

// A card is re-run only for a page in front whose screen the account has mapped, through the linked extension,
// which is told the software and the card; each refusal says what is missing.
TEST_F(GuideTest, ACardIsReRunOnlyOnAMappedScreenThroughTheExtension) {
    const auto plan = *ehr_guide::CardRef::of_key("plan");
    ehr_guide::reconfigure(app(), plan);
    EXPECT_EQ(failure(), "Carte non reconfigurée : ouvrez d'abord votre logiciel dans le navigateur.");
    link();
    widget::set_phase(app(), widget::Idle{});
    call("widget", "guide_reconfigure", Json{{"key", "plan"}});
    EXPECT_EQ(failure(), "Carte non reconfigurée : cet écran n'est pas encore configuré pour Quorvel.");

    share_mapping(server);
    ehr_guide::load(app());
    ASSERT_TRUE(until([&] { return book().size() == 1; }));
    widget::set_phase(app(), widget::Idle{});
    call("widget", "guide_reconfigure", Json{{"key", "plan"}});
    ASSERT_TRUE(eventually([&] { return count("mapping DPI : guide ouvert (carte plan)") == 1; }));
    auto ops = browser->operations();
    auto started = std::find_if(ops.begin(), ops.end(), [](const Json& r) { return r["op"] == "startGuide"; });
    ASSERT_NE(started, ops.end());
    EXPECT_EQ((*started)["known"], Json({{"name", "DPI Exemple"}, {"screenKey", screen_key}}));
    EXPECT_EQ((*started)["only"], Json({{"key", "plan"}}));

    browser.reset();
    ASSERT_TRUE(eventually([&] { return !app().state<flow::State>().platform.browser->connected(); }));
    ehr_guide::reconfigure(app(), plan);
    EXPECT_EQ(failure(), "Guide non ouvert : l'extension Quorvel du navigateur n'est pas connectée.");
}

// After the tour the guide opens on an EHR page that the account has not mapped; anywhere else the invitation waits
// in the widget until the doctor skips it.
TEST_F(GuideTest, AfterTheTourTheGuideOpensOnAnUnmappedEhrPageElseTheInvitationWaits) {
    auto& cards = app().state<ehr_guide::Cards>();
    ehr_guide::after_tour(app());
    EXPECT_EQ(count("onboarding DPI : après la visite, Invite"), 1u);  // No page in front yet.
    EXPECT_TRUE(cards.invite.exchange(false));

    link();
    desktop->front.set("com.google.Chrome");
    ehr_guide::after_tour(app());
    EXPECT_EQ(count("onboarding DPI : après la visite, Guide"), 1u);
    ASSERT_TRUE(eventually([&] { return count("mapping DPI : guide ouvert (logiciel)") == 1; }));
    EXPECT_FALSE(cards.invite.get());

    share_mapping(server);
    ehr_guide::load(app());
    ASSERT_TRUE(until([&] { return book().size() == 1; }));
    ehr_guide::after_tour(app());
    EXPECT_EQ(count("onboarding DPI : après la visite, Invite"), 2u);
    EXPECT_TRUE(view()["guide"].is_object());
    auto progress = ehr_guide::setup_progress(app());
    EXPECT_TRUE(progress.ehr_in_front);
    EXPECT_FALSE(progress.personal_mapping);  // The screen's only mapping is shared.
    ehr_guide::drop_invite(app());
    EXPECT_FALSE(cards.invite.get());
    EXPECT_FALSE(view()["guide"].is_object());
}

TEST_F(GuideTest, ACardReRunThatFoundNothingStoresNothingAndSaysSo) {
    share_mapping(server);
    link();
    ASSERT_TRUE(until([&] { return book().size() == 1; }));
    auto& cards = app().state<ehr_guide::Cards>();
    cards.failed_cards.with([&](auto& failed) { failed[signed_in_screen()] = {*ehr_guide::CardRef::of_key("plan")}; });
    browser->send({{"event", "guideFinished"}, {"mapping", rerun_of_plan(Json::array())}});
    ASSERT_TRUE(eventually([&] { return failure() == "Carte Plan non enregistrée"; }));
    EXPECT_EQ(book().front().status, ehr_mapping::MappingStatus::shared);
    EXPECT_EQ(server.store().with([](auto& s) { return s.mappings.size(); }), 1u);
    EXPECT_EQ(cards.failed_cards.get()[signed_in_screen()].size(), 1u);  // Still to be done.
}

TEST_F(GuideTest, AMalformedGuideMappingIsLoggedAndChangesNothing) {
    link();
    app().state<ehr_guide::Cards>().invite.set(true);
    auto before = book();
    for (const Json& malformed : {Json::array({1, 2}), Json{{"origin", origin}}, Json("texte")})
        browser->send({{"event", "guideFinished"}, {"mapping", malformed}});
    ASSERT_TRUE(eventually([&] { return count("mapping DPI : mapping du guide illisible : ") == 3; }));
    EXPECT_EQ(book(), before);
    EXPECT_TRUE(app().state<ehr_guide::Cards>().invite.get());
}

TEST_F(GuideTest, SignedOutAFinishedGuideShowsThatNothingWasKept) {
    remove_session();
    ehr_guide::load(app());
    ehr_guide::on_guide_finished(app(), ehr_mapping::to_json(finished_mapping(std::string(screen_key))));
    EXPECT_EQ(failure(), ehr_guide::not_kept_signed_out);
    EXPECT_EQ(count("Logiciel configuré pour « Insérer »"), 0u);
}

// « Copier » names the card it was clicked on: the missed fields of another insertion that replaced it before the page
// could redraw, another patient's perhaps, are not copied in place of the field the doctor chose.
TEST_F(GuideTest, AMissedFieldIsCopiedOnlyFromTheCardThePageShowed) {
    std::vector<ehr_mapping::Target> targets(2);
    targets[0].key = "reason";
    targets[1].key = "plan";
    web_bridge::ReplayResult result{{{.key = "reason", .ok = true, .verified = true}, {.key = "plan", .ok = false}}};
    auto& seams = guide().seams;
    ASSERT_EQ(seams.show_missed(app(), "DPI Exemple", result, targets, {{"plan", "Revoir Mme Durand"}}, flow::Context{},
                                nullptr),
              1u);
    auto seen = widget::revision(app());
    ASSERT_EQ(seams.show_missed(app(), "DPI Exemple", result, targets, {{"plan", "Revoir M. Martin"}}, flow::Context{},
                                nullptr),
              1u);
    std::vector<std::string> copied;
    app().state<ehr_guide::Cards>().hooks.copy_text = [&](App&, const std::string& text) {
        copied.push_back(text);
        return true;
    };
    EXPECT_NE(rejection(reply("widget", "copy_missed", {{"index", 0}, {"revision", seen}})), "");
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(rejection(reply("widget", "copy_missed", {{"index", 0}, {"revision", widget::revision(app())}})), "");
    EXPECT_EQ(copied, std::vector<std::string>{"Revoir M. Martin"});
}

// The guide runs in the browser for minutes; another doctor may sign in on the agent meanwhile.
TEST_F(GuideTest, AGuideOpenedForOneDoctorIsNeverKeptForTheNextOne) {
    link();
    desktop->front.set("com.google.Chrome");
    call("widget", "guide_start");
    ASSERT_TRUE(eventually([&] { return count("mapping DPI : guide ouvert (logiciel)") == 1; }));
    sign_in("cabinet-b");
    ehr_guide::load(app());
    browser->send(
        {{"event", "guideFinished"}, {"mapping", ehr_mapping::to_json(finished_mapping(std::string(screen_key)))}});
    ASSERT_TRUE(eventually([&] { return failure() == ehr_guide::not_kept_other_account; }));
    EXPECT_TRUE(book().empty());
    EXPECT_TRUE(cached("cabinet-b").empty());
    EXPECT_EQ(server.store().with([](auto& s) { return s.mappings.size(); }), 0u);

    // The new doctor's own guide is theirs.
    ehr_guide::start(app());
    ASSERT_TRUE(eventually([&] { return count("mapping DPI : guide ouvert (logiciel)") == 2; }));
    browser->send(
        {{"event", "guideFinished"}, {"mapping", ehr_mapping::to_json(finished_mapping(std::string(screen_key)))}});
    ASSERT_TRUE(eventually([&] { return cached("cabinet-b").size() == 1; }));
    EXPECT_TRUE(eventually([&] { return done() == "Logiciel configuré pour « Insérer »"; }));
}

// A new insertion, whether it replaces the card on show or whatever shows, takes the offer's place: the report
// that the offer held back is not inserted after it, and the log says so.
TEST_F(GuideTest, AnInsertionMadeWhileTheOfferWaitsTakesItsPlaceAndSaysSo) {
    link();
    const std::function<void()> insertions[] = {
        [&] { insert("Motif : toux."); },
        [&] {
            ASSERT_TRUE(flow::insert_over(app(), widget::card(app()).card.revision,
                                          flow::Paste::plain({}, "Motif : toux."),
                                          flow::Context{.mode = "consultation", .report_id = "r2"}));
        },
    };
    for (const auto& insert_again : insertions) {
        widget::set_phase(app(), widget::Idle{});
        app().state<ehr_guide::Cards>().offer.set(std::nullopt);
        insert();
        ASSERT_TRUE(offered());
        auto dropped = count("mapping DPI : guide proposé remplacé par une autre insertion");
        insert_again();
        ASSERT_TRUE(eventually([&] {
            auto offer = app().state<ehr_guide::Cards>().offer.get();
            return offer && offer->paste.text == "Motif : toux.";
        }));
        EXPECT_EQ(count("mapping DPI : guide proposé remplacé par une autre insertion"), dropped + 1);
        EXPECT_EQ(pastes(), 0u);
    }
}

// A text edited on its card becomes the report on the server only as it is inserted. An offer that starting the
// guide or another insertion sets aside unanswered saves it there first: the report that the doctor inserts later,
// once the software is configured or from the history, is the edited one. A report as the server wrote it is
// already there.
TEST_F(GuideTest, AnEditedTextThatTheOfferHeldBackIsSavedAsTheReportWhenTheOfferIsSetAside) {
    sign_in("cabinet-a");
    ehr_guide::load(app());
    link();
    auto saved_texts = [&] {
        std::vector<std::string> texts;
        for (const auto& request : server.received("setReport"))
            if (auto body = json::parse(request.body); body && json::string_at(*body, "reportId") == "r1")
                texts.push_back(json::string_at(*body, "content").value_or(""));
        return texts;
    };
    const struct {
        std::string mode;
        std::function<void()> set_aside;
        bool saved;
    } cases[] = {
        {"manual", [&] { call("widget", "guide_start"); }, true},
        {"manual", [&] { insert("Motif : toux."); }, true},
        {"consultation", [&] { call("widget", "guide_start"); }, false},
        // Another doctor signed in meanwhile: the first doctor's report is not theirs to rewrite.
        {"manual",
         [&] {
             sign_in("cabinet-b");
             ehr_guide::load(app());
             call("widget", "guide_start");
         },
         false},
    };
    for (const auto& row : cases) {
        widget::set_phase(app(), widget::Idle{});
        app().state<ehr_guide::Cards>().offer.set(std::nullopt);
        auto before = saved_texts().size();
        flow::insert_with(app(), flow::Paste::plain({}, "Motif : douleur thoracique, relu."),
                          flow::Context{.mode = row.mode, .report_id = "r1"});
        ASSERT_TRUE(offered());
        EXPECT_EQ(saved_texts().size(), before) << "nothing is saved while the offer waits";
        row.set_aside();
        ASSERT_TRUE(eventually([&] {
            auto offer = app().state<ehr_guide::Cards>().offer.get();
            return !offer || offer->paste.text != "Motif : douleur thoracique, relu.";
        }));
        app().state<flow::State>().wait_all();  // The save, when there is one, is a task of the road.
        ASSERT_EQ(saved_texts().size(), before + (row.saved ? 1 : 0)) << row.mode;
        if (row.saved) {
            EXPECT_EQ(saved_texts().back(), "Motif : douleur thoracique, relu.");
        }
    }
    EXPECT_EQ(pastes(), 0u);
}

// The offer holds a report back while another doctor signs in: « Coller au curseur » still pastes it for the doctor
// at the desk, whose text it may be, but never links its report under the new doctor's session.
TEST_F(GuideTest, AReportHeldByTheOfferGoesInWithoutItsReportForTheNextDoctor) {
    sign_in("cabinet-a");
    ehr_guide::load(app());
    link();
    Guarded<std::vector<std::string>> linked;
    app().state<flow::State>().hooks.link_inserted = [&linked](App&, const std::string& id,
                                                               const std::optional<std::string>&,
                                                               const std::optional<account::RecordedFor>&) {
        linked.with([&](std::vector<std::string>& ids) { ids.push_back(id); });
    };
    insert();
    ASSERT_TRUE(offered());
    sign_in("cabinet-b");
    ehr_guide::load(app());
    call("widget", "guide_later");
    ASSERT_TRUE(eventually([&] { return pastes() == 1; }));
    EXPECT_EQ(desktop->pasted.get().front().text, "Motif : douleur thoracique.");
    ASSERT_TRUE(eventually([&] { return done().has_value(); }));
    EXPECT_TRUE(linked.get().empty()) << "the first doctor's report was linked under the next doctor's session";
}

TEST_F(GuideTest, TheMissedFieldsCardAndTheReconfigureLinksLastOneCard) {
    auto& seams = guide().seams;
    std::vector<ehr_mapping::Target> targets(2);
    targets[0].key = "reason";
    targets[1].key = "plan";
    targets[1].purpose = "Plan";
    web_bridge::ReplayResult result{{{.key = "reason", .ok = true, .verified = true}, {.key = "plan", .ok = false}}};
    auto fields = seams.show_missed(app(), "DPI Exemple", result, targets, {{"plan", " Revoir dans 15 jours. "}},
                                    flow::Context{}, nullptr);
    seams.reconfigure(app(), std::string(screen_key), {"plan"});
    ASSERT_EQ(fields, 1u);
    auto shown = view();
    EXPECT_EQ(shown["title"], "DPI Exemple : 1 champ non rempli");
    EXPECT_EQ(shown["missed"]["fields"][0]["text"], "Revoir dans 15 jours.");
    EXPECT_EQ(shown["missed"]["fields"][0]["reconfigure"], "Reconfigurer la carte Plan");
    // The links under a result card: the page shows them on a card that keeps a text.
    EXPECT_EQ(ehr_guide::card_view(app()),
              json::OrderedJson::array({{{"key", "plan"}, {"row", nullptr}, {"label", "Reconfigurer la carte Plan"}}}));
    std::vector<std::string> copied;
    app().state<ehr_guide::Cards>().hooks.copy_text = [&](App&, const std::string& text) {
        copied.push_back(text);
        return true;
    };
    constexpr std::string_view nothing = "Ce champ n'a plus de texte à copier.";
    EXPECT_EQ(rejection(reply("widget", "copy_missed", {{"index", 0}})), "");
    EXPECT_EQ(rejection(reply("widget", "copy_missed", {{"index", 1}})), nothing);
    auto copy = app().state<ehr_guide::Cards>().hooks.copy_text;
    app().state<ehr_guide::Cards>().hooks.copy_text = [](App&, const std::string&) { return false; };
    EXPECT_EQ(rejection(reply("widget", "copy_missed", {{"index", 0}})), "Sélectionnez le texte et copiez-le")
        << "a clipboard that did not take the field's text";
    app().state<ehr_guide::Cards>().hooks.copy_text = copy;
    widget::set_phase(app(), widget::Idle{});
    EXPECT_EQ(rejection(reply("widget", "copy_missed", {{"index", 0}})), nothing);
    EXPECT_EQ(copied, std::vector<std::string>{"Revoir dans 15 jours."});
    EXPECT_TRUE(view()["missed"].is_null());
    EXPECT_EQ(ehr_guide::card_view(app()), json::OrderedJson::array());
}

TEST_F(GuideTest, TheInsertMenuListsTheScreensCardsFailedOnesFirst) {
    share_mapping(server);
    link();
    ASSERT_TRUE(until([&] { return book().size() == 1; }));
    app().state<ehr_guide::Cards>().failed_cards.with(
        [&](auto& failed) { failed[signed_in_screen()] = {*ehr_guide::CardRef::of_key("history")}; });
    auto answer = ehr_guide::insert_menu(app());
    const auto* cards = std::get_if<menus::PageCards>(&answer);
    ASSERT_TRUE(cards);
    ASSERT_EQ(cards->cards.size(), 15u);
    EXPECT_EQ(cards->cards[0], (std::pair<std::string, std::string>{"history#1", "⚠ Antécédents"}));
    EXPECT_EQ(cards->cards[1], (std::pair<std::string, std::string>{"reason", "Motif de consultation"}));
    EXPECT_EQ(cards->cards[2].second, "Anamnèse (pas encore configurée)");
}

// An installed program with one labelled field, which the doctor fills as asked.
struct OneFieldProgram final : guide_desktop::ScreenReader {
    std::vector<desktop_screen::Node> nodes{
        {.role = "window", .class_name = "Main", .frame = {0, 0, 800, 600}, .window = 0},
        {.parent = 0, .role = "text", .name = "Motif", .frame = {10, 10, 90, 30}},
        {.parent = 0, .role = "edit", .automation_id = "txtReason", .value = "", .frame = {100, 10, 400, 30}}};
    std::optional<std::vector<desktop_screen::Node>> read_tree() override { return nodes; }
    void watch(bool) override {}
    std::vector<Json> take_gestures() override { return {}; }
    bool take_unseen() override { return false; }
    web_bridge::ReplayResult replay(std::span<const ehr_mapping::Target>, const std::map<std::string, Json>&) override {
        return {};
    }
    std::uint64_t now() override { return 42; }
};

TEST_F(GuideTest, TheDesktopGuideRefusesToOpenHereAndItsCommandsAnswerAsWithoutOne) {
    desktop_guide::open_guide(app(), std::pair{std::string("Medi"), std::string("medi")});
    EXPECT_EQ(failure(), "Guide non ouvert : le guide des logiciels installés existe sur Windows seulement.");
    EXPECT_EQ(count("mapping DPI : guide de bureau non ouvert : "), 1u);
    EXPECT_EQ(call("guide", "guide_state"), nullptr);
    EXPECT_EQ(call("guide", "guide_step", {{"action", "name"}, {"text", "x"}}), nullptr);
    EXPECT_EQ(call("guide", "guide_copy"), false);
}

TEST_F(GuideTest, AFinishedDesktopGuideGoesToTheBookOnceAndItsViewToTheWindow) {
    ASSERT_TRUE(eventually([&] { return guide().book.with([](const auto& b) { return b.is_open(); }); }));
    ASSERT_TRUE(run->shell.create_window({.label = "guide", .page = "guide.html"}));
    auto program = std::make_unique<OneFieldProgram>();
    auto* fields = program.get();
    const auto& reason = guide_case::items()[0];
    app().state<desktop_guide::DesktopGuides>().session.set(desktop_guide::Session{
        guide_desktop::DesktopGuide({.items = {reason}, .program = "Medi", .default_name = "Medi"}),
        std::move(program)});
    auto step = [&](std::string action, Json text = nullptr) {
        return call("guide", "guide_step", {{"action", action}, {"text", text}});
    };
    EXPECT_EQ(step("name", "Medi Office")["step"], "cards");
    EXPECT_EQ(step("Check")["lastCheck"], nullptr);  // Not an answer: the view as it stands.
    fields->nodes[2].value = std::string(reason.text);
    EXPECT_EQ(step("check")["found"]["labels"], Json::array({"Motif"}));
    step("next");
    step("notes", "");
    fields->nodes[2].value = "";
    EXPECT_EQ(step("deleted")["step"], "done");
    step("deleted");
    ASSERT_TRUE(until([&] { return book().size() == 1; }));
    EXPECT_EQ(book().front().origin, "app:medi");
    EXPECT_EQ(book().front().name, "Medi Office");
    EXPECT_EQ(count("mapping DPI : guide terminé (1 champs)"), 1u);
    auto events = run->shell.window("guide")->events;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "guide-state");
    EXPECT_EQ(json::parse(events.back().second.text).value()["step"], "done");
}

}  // namespace
}  // namespace quorvel::testing

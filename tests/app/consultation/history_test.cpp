// The history panel and the menus of recent consultations and reports: their entries, their order, their refresh
// from the stand-in server under the 4-second limit, and the ids that come back from them.
#include "app/consultation/history.hpp"

#include <fmt/format.h>

#include "app/consultation/acting_for.hpp"
#include "app/consultation/times.hpp"
#include "base/log.hpp"
#include "consultation_fixture.hpp"

namespace quorvel::testing {
namespace {

using api::ReportSummary, consultation::Consultation, consultation::Consultations;
using menus::Check, menus::Item, menus::Separator;

// The time is stored as plain text and never checked here, so tests can pass "bad time" to reach
// the unreadable-time case. Fields without a parameter, such as notes, audios and dailyIndex, keep
// their defaults until a test sets them.
ReportSummary summary(std::string id, std::string created_at, std::string title = "", bool written = false) {
    ReportSummary report;
    report.id = std::move(id);
    report.createdAt = std::move(created_at);
    report.title = std::move(title);
    report.written = written;
    return report;
}

// The title is set after create, which takes the id and the time. Callers adjust the rest, such as
// written or notes, through store.items.back() once the record is in the store.
Consultation record(std::string id, std::string created_at, std::string title = "") {
    auto made = Consultation::create(std::move(id), std::move(created_at));
    made.title = std::move(title);
    return made;
}

// Keeps the view's order, so one comparison checks which rows are there, how they are sorted and
// that none is doubled.
std::vector<std::string> ids_of(const consultation::HistoryView& view) {
    std::vector<std::string> ids;
    for (const auto& item : view.items) ids.push_back(item.id);
    return ids;
}

TEST(HistoryList, ListsRecentReportsAndLocalConsultationsNewestFirst) {
    Consultations store;
    // r2 is the newest but stands second, and r1 and r3 share 08:00, so the expected order needs
    // both a sort by time and a stable treatment of ties.
    store.recent = {summary("r1", "2025-01-06T08:00:00Z", "Genou"), summary("r2", "2025-01-06T10:00:00Z", "Hanche"),
                    summary("r3", "2025-01-06T08:00:00Z", "Coude")};
    // Same id as the server's r1: the two must merge into one row. Three summaries and two records
    // give four ids, not five.
    store.items.push_back(record("r1", "2025-01-06T08:00:00Z", "Genou droit"));  // Renamed here.
    store.items.back().written = true;
    // Held by the store alone and without a title. Its 09:00 puts it between r2 and r1, and its
    // name falls back to "Nouveau dossier".
    store.items.push_back(record("l1", "2025-01-06T09:00:00Z"));
    store.current = "l1";

    auto view = consultation::history_of(store, 168);
    // Equal times keep the order they had: r1 before r3.
    EXPECT_EQ(ids_of(view), (std::vector<std::string>{"r2", "l1", "r1", "r3"}));
    EXPECT_EQ(view.items[2].name, "Genou droit") << "the store's label wins in the history";
    // The summary of r1 has written false and the store's record has it true: the store's flag is
    // enough to make the row "completed".
    EXPECT_EQ(view.items[2].status, "completed");
    EXPECT_EQ(view.items[1].status, "pending");
    EXPECT_TRUE(view.items[1].current);
    EXPECT_EQ(view.items[1].name, "Nouveau dossier");
}

TEST(HistoryList, SearchTextJoinsTheWordsOfTheReport) {
    auto report = summary("r1", "2025-01-06T08:00:00Z", "Dupont");
    report.dailyIndex = 4;
    report.templateName = "Genou";
    // The second note is empty and must add neither a word nor a second space between "René" and
    // "douleur".
    report.notes = {{"n1", "René", "t"}, {"n2", "", "t"}};
    report.audios = {{"a1", "t", 1000, "douleur"}};
    EXPECT_EQ(consultation::search_text(report), "Dupont Genou #4 René douleur");
    // Without a template, a daily number or audios, those parts are left out entirely: no "#0" and
    // no stray spaces.
    auto local = record("l1", "t", "Martin");
    local.notes = {{"n1", "suivi", "t"}};
    EXPECT_EQ(consultation::search_text(local), "Martin suivi");
}

TEST(HistoryList, LongHistoryDomainsKeepReportsFor720Hours) {
    std::vector<std::string> domains{"clinique.example"};
    struct Case {
        std::string_view account;
        int hours;
    };
    // The domain is compared whole and without regard to case. "sousclinique.example" ends with
    // "clinique.example", so a plain suffix test would wrongly give it 720 hours. An empty account
    // has no domain and gets the ordinary 168 hours, seven days.
    for (auto [account, hours] : {Case{"Dr.X@CLINIQUE.example", 720}, Case{"dr@autre.example", 168},
                                  Case{"dr@sousclinique.example", 168}, Case{"", 168}})
        EXPECT_EQ(consultation::retention_hours(account, domains), hours) << account;
    // With no domain configured, even the account that matched above falls back to 168.
    EXPECT_EQ(consultation::retention_hours("dr@clinique.example", {}), 168);
}

// The page's record is kept between views: it must always be that of the view asked for.
TEST(HistoryList, TheRecordFollowsEveryChangeOfTheView) {
    // One History serves all the steps below. With a fresh one per step, a record kept too long
    // could not show up.
    consultation::History history;
    auto item = [](std::string id, std::string name) {
        return consultation::HistoryItem{std::move(id), std::move(name), "2025-01-06T08:00:00Z", "pending", false, ""};
    };
    consultation::HistoryView view{{item("a", "Genou"), item("b", "Hanche")}, 168};
    EXPECT_EQ(history.record_of(view), consultation::to_json(view));
    // The changes pile up on the same view: a,b becomes c,a,b, then c,a, and the swap ends with
    // a,c. Several keep the number of items, and the swap even keeps the same set of ids, so a
    // check on size or ids alone would return a stale record.
    for (const auto& change : std::vector<std::function<void(consultation::HistoryView&)>>{
             [](auto& v) { v.items[1].name = "Hanche gauche"; },
             [&](auto& v) { v.items.insert(v.items.begin(), item("c", "Coude")); },
             [](auto& v) { v.items[0].current = true; },
             [](auto& v) { v.items.pop_back(); },
             [](auto& v) { v.retention_hours = 720; },
             [](auto& v) { std::swap(v.items[0], v.items[1]); },
         }) {
        change(view);
        // The expected value is built afresh from the changed view, so any field that to_json
        // writes and record_of fails to compare shows up here.
        EXPECT_EQ(history.record_of(view), consultation::to_json(view));
    }
}

TEST(ReportsMenu, ListsReadyReportsOrSaysThereAreNone) {
    Consultations store;
    // r1 is written but has an unreadable time: it is still listed, labelled by its title alone.
    // r2 has a valid time but is not written, so it is left out.
    store.recent = {summary("r1", "bad time", "Genou", true), summary("r2", "2025-01-06T08:00:00Z", "Hanche")};
    auto now = WallTime{};
    EXPECT_EQ(consultation::reports_menu(store, now),
              (menus::Menu{Item{"report-title", "Insérer le rapport de…", false}, Item{"report:r1", "Genou"}}));

    // With no written report left, the title stays and one disabled entry takes the place of the
    // rows.
    store.recent[0].written = false;
    EXPECT_EQ(consultation::reports_menu(store, now),
              (menus::Menu{Item{"report-title", "Insérer le rapport de…", false},
                           Item{"report-none", "Aucun rapport rédigé récemment", false}}));

    // Written here, not yet on the server's list as ready.
    store.items.push_back(record("r2", "2025-01-06T08:00:00Z", "Hanche"));
    // The server's summary of r2 still says not written. The flag on the store's record with the
    // same id is enough to list it.
    store.items.back().written = true;
    // Two entries means the title and one report: the "none" entry is gone, and r2 is not listed
    // twice although both lists hold it.
    auto menu = consultation::reports_menu(store, now);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(std::get<Item>(menu[1]).id, "report:r2");
}

TEST(ConsultationMenu, ShowsTheFifteenNewestRowsAndTicksTheCurrentOne) {
    Consultations store;
    // The summaries run from oldest to newest, r00 at 08:00 to r19 at 08:19, and the three local
    // records are newer still, from 09:00 to 09:02. That makes 23 candidates for 15 rows.
    for (int n = 0; n < 20; ++n)
        store.recent.push_back(summary(fmt::format("r{:02}", n), fmt::format("2025-01-06T08:{:02}:00Z", n)));
    for (int n = 0; n < 3; ++n)
        store.items.push_back(record(fmt::format("l{}", n), fmt::format("2025-01-06T09:0{}:00Z", n)));
    store.current = "r19";
    auto menu = consultation::consultation_menu(store, WallTime{});
    // Fifteen rows, then the separator and the three entries for new, open and leave.
    ASSERT_EQ(menu.size(), 15u + 4u);
    EXPECT_EQ(std::get<Check>(menu[0]).id, "consultation:l2");
    EXPECT_EQ(std::get<Check>(menu[3]).id, "consultation:r19");
    EXPECT_TRUE(std::get<Check>(menu[3]).checked);
    EXPECT_FALSE(std::get<Check>(menu[0]).checked);
    // The three local records come first, then r19 at index 3. Index 14 is eleven rows further, so
    // r08 is the last one kept and r07 to r00 are cut.
    EXPECT_EQ(std::get<Check>(menu[14]).id, "consultation:r08");
    EXPECT_TRUE(std::holds_alternative<Separator>(menu[15]));
    EXPECT_EQ(menu[16], menus::Entry(Item{"consultation-new", "Nouvelle consultation"}));
    // The last value is the enabled flag: a consultation is current, so there is one to open.
    EXPECT_EQ(menu[17], menus::Entry(Item{"consultation-open", "Ouvrir dans Quorvel", true}));

    // With nothing current, the leave entry stays in its place at the end but is disabled.
    store.current.reset();
    menu = consultation::consultation_menu(store, WallTime{});
    EXPECT_EQ(menu.back(), menus::Entry(Item{"consultation-leave", "Quitter la consultation", false}));
}

TEST(ConsultationMenu, ARowUsesTheReportsOwnLabelAndTheStoresMaterial) {
    Consultations store;
    auto report = summary("r1", "bad", "Genou");
    // The summary has one note and the title "Genou"; the store's record of the same id has two
    // notes, another title and the written flag. The differences tell which source each part of
    // the row comes from.
    report.dailyIndex = 2;
    report.notes = {{"n1", "a", "t"}};
    store.recent = {report};
    store.items.push_back(record("r1", "bad", "Genou droit"));
    store.items.back().notes = {{"n1", "a", "t"}, {"n2", "b", "t"}};
    store.items.back().written = true;
    auto rows = consultation::rows_of(store, WallTime{});
    ASSERT_EQ(rows.size(), 1u);
    // "#2 Genou" comes from the report, while "2 éléments" and "rapport" come from the store. The
    // unreadable time leaves its part empty, hence the two spaces between the first separators. In
    // the history panel it is the store's title that wins.
    EXPECT_EQ(rows[0].text, "#2 Genou ·  · 2 éléments · rapport");
}

// Replaces the menu pop-up and the report paste by recorders, so a test can read the menus that
// were opened and play the doctor's choice later. A menu and its callback are appended under one
// lock and therefore share an index in popped and picks.
class HistoryTest : public ConsultationTest {
protected:
    HistoryTest() {
        app.state<consultation::History>().hooks.pop_up = [this](const std::string& window, const menus::Menu& menu,
                                                                 menus::Picked picked) {
            std::lock_guard lock(menus_mutex);
            popped.emplace_back(window, menu);
            picks.push_back(std::move(picked));
            return Result<void, std::string>{};
        };
        app.state<consultation::History>().hooks.paste_report = [this](App&, const std::string& key) {
            pasted.push_back(key);
        };
    }
    std::size_t popped_count() {
        std::lock_guard lock(menus_mutex);
        return popped.size();
    }
    // The doctor picks `id` in the menu popped up `at`, as the shell hands the choice back.
    void pick(std::size_t at, const std::string& id) {
        menus::Picked picked;
        {
            // The callback is copied out and the lock released before it runs. A choice that
            // popped up another menu would enter the pop_up hook, which takes this same
            // non-recursive mutex and would deadlock.
            std::lock_guard lock(menus_mutex);
            picked = picks.at(at);
        }
        // A menu popped up without a callback of its own has its choice sent through the general
        // dispatch.
        if (picked)
            picked(app, id);
        else
            menus::on_menu(app, id);
    }
    // Runs the main thread's queue until a menu was popped up.
    bool menu_popped(std::size_t before) {
        // The queue is run at each try, because the opening is posted to the main thread and may
        // arrive late. `before` is the count read ahead of the command: 0 waits for the first
        // menu, 1 for the second.
        return eventually([&] {
            shell.run_posted();
            return popped_count() > before;
        });
    }
    void sign_out() {
        // Overwrites the whole config file with an empty object, so the account goes and every
        // other setting in the file with it.
        EXPECT_TRUE(files::write_atomic(*AgentConfig::default_path(), json::dump(json::Json::object())));
    }

    // Guards popped and picks; hold it for any direct read of either.
    std::mutex menus_mutex;
    std::vector<std::pair<std::string, menus::Menu>> popped;
    std::vector<menus::Picked> picks;
    // The keys handed to paste_report, in order. An empty key is recorded too.
    std::vector<std::string> pasted;
};

TEST_F(HistoryTest, OpeningTheHistoryShowsTheHeldListThenTheServers) {
    log::Capture log;
    auto kept = on_server("Genou");
    // The server does not have "old", so its disappearance later proves that the server's list
    // replaced this one.
    state().store.with([](Consultations& store) { store.recent = {summary("old", "2025-01-01T08:00:00Z", "Ancien")}; });
    server.script_every("getReports", standin::Reply::hang());
    // Read before the call. The test moves this clock by hand, so the refresh started by the call
    // has its deadline at exactly this time.
    auto limit = clock.now() + std::chrono::seconds(4);
    call("toggle_history");
    // The view is drawn by work posted to the main thread; without this run, last_view would still
    // be the one from before the call.
    shell.run_posted();
    auto items = last_view()["history"]["items"];
    ASSERT_EQ(items.size(), 2u) << items;
    EXPECT_EQ(items[0]["id"], kept) << "a consultation of the store is listed before the server has it";
    EXPECT_EQ(items[1]["id"], "old");

    // Waits until a thread sleeps up to the limit. If the clock were advanced first, the wait
    // could start afterwards with a later deadline and never end.
    ASSERT_TRUE(clock.await_wake_at(limit));
    clock.advance(std::chrono::seconds(4));
    ASSERT_TRUE(eventually([&] { return log.contains("consultations Quorvel : pas de réponse en 4s"); }));
    // A refresh that ran out of time leaves the previous list in place instead of emptying it.
    EXPECT_EQ(state().store.with([](const Consultations& store) { return store.recent.size(); }), 1u);

    server.clear_scripts("getReports");
    // The panel is open, so this call closes it and the view's history becomes null. The next call
    // opens it again and asks the server anew.
    call("toggle_history");
    shell.run_posted();
    EXPECT_TRUE(last_view()["history"].is_null());
    call("toggle_history");
    ASSERT_TRUE(eventually([&] {
        // The size alone would prove nothing, since the old list also had one entry. The id must
        // have become that of the store's consultation.
        return state().store.with([](const Consultations& store) {
            return store.recent.size() == 1 && store.recent[0].id == store.items[0].id;
        });
    }));
    // The store changes before the panel is redrawn, so the queue is run until the view follows.
    // The consultation is then in both the store and the server's list and must still count as one
    // row.
    ASSERT_TRUE(eventually([&] {
        shell.run_posted();
        return last_view()["history"]["items"].size() == 1;
    }));
    auto history = last_view()["history"];
    EXPECT_EQ(history["retentionHours"], 168);
    EXPECT_EQ(history["items"][0]["id"], kept);
    EXPECT_EQ(history["items"][0]["name"], "Genou");
    EXPECT_TRUE(history["items"][0]["current"]);
}

TEST_F(HistoryTest, TheConfiguredLongHistoryDomainsSetTheRetentionOfTheSignedInAccount) {
    auto path = *AgentConfig::default_path();
    // The existing config is read once and two keys are changed for each case, so the other
    // settings stay in the file.
    auto config = *json::parse(*files::read(path));
    struct Case {
        json::Json account;
        json::Json domains;
        int hours;
    };
    // Upper and lower case are mixed on both sides of the first match. In the last case the
    // configured domain sits in the middle of a longer one, which must not match. A null account
    // counts as not signed in and gets 168.
    for (const auto& [account, domains, hours] :
         {Case{"Dr.X@CLINIQUE.example", json::Json::array({"autre.example", "Clinique.Example"}), 720},
          Case{"dr@clinique.example", json::Json::array(), 168},
          Case{nullptr, json::Json::array({"clinique.example"}), 168},
          Case{"dr@sous.clinique.example.org", json::Json::array({"clinique.example"}), 168}}) {
        config["account"] = account;
        config["extendedHistoryDomains"] = domains;
        ASSERT_TRUE(files::write_atomic(path, json::dump(config)));
        // Each round leaves the panel open. Without this close, the toggle would shut it from the
        // second case on and there would be no retention to read.
        consultation::close_history(app);
        call("toggle_history");
        shell.run_posted();
        EXPECT_EQ(last_view()["history"]["retentionHours"], hours) << account << " " << domains;
    }
}

TEST_F(HistoryTest, ASilentServerOpensTheMenusAtFourSecondsOnThePreviousList) {
    log::Capture log;
    state().store.with(
        [](Consultations& store) { store.recent = {summary("r1", "2025-01-06T08:00:00Z", "Genou", true)}; });
    server.script_every("getReports", standin::Reply::hang());
    struct Case {
        std::string command;
        std::string warning;
        std::string first_id;
    };
    // The first id shows what each menu was built from: the reports menu starts with its title,
    // the consultation menu directly with r1, which comes from the list held before the request.
    for (const auto& [command, warning, first_id] :
         {Case{"show_reports_menu", "rapports Quorvel : pas de réponse en 4s", "report-title"},
          Case{"show_consultation_menu", "consultations Quorvel : pas de réponse en 4s", "consultation:r1"}}) {
        // These three values are read before the command, so the second round is not satisfied by
        // the menu, request or deadline of the first.
        auto before = popped_count();
        auto asked = server.count("getReports");
        auto limit = clock.now() + std::chrono::seconds(4);
        call(command);
        ASSERT_TRUE(clock.await_wake_at(limit));
        // The call that the limit forgets is on the wire before time passes: a thread that opened the HTTP library
        // only as the test's process exits would find the library's TLS state already torn down.
        ASSERT_TRUE(eventually([&] { return server.count("getReports") > asked; }));
        // Runs whatever is already queued, so that a menu posted too early would be counted by the
        // next check.
        shell.run_posted();
        EXPECT_EQ(popped_count(), before) << command << " opened before the limit";
        clock.advance(std::chrono::seconds(4));
        ASSERT_TRUE(menu_popped(before)) << command;
        EXPECT_TRUE(log.contains(warning)) << log.text();
        std::lock_guard lock(menus_mutex);
        EXPECT_EQ(popped.back().first, "widget");
        // An entry is a variant, and a separator has no id. The requires test gives "" for such a
        // type, so the visitor compiles for every alternative.
        EXPECT_EQ(std::visit(
                      [](const auto& entry) -> std::string {
                          if constexpr (requires { entry.id; })
                              return entry.id;
                          else
                              return "";
                      },
                      popped.back().second.at(0)),
                  first_id);
    }
    server.clear_scripts("getReports");
}

TEST_F(HistoryTest, NotSignedInTheMenusStillOpenAndTheHistoryIsNotReloaded) {
    sign_out();
    call("show_consultation_menu");
    ASSERT_TRUE(menu_popped(0));
    // The request is skipped, not merely failed: the menu opens without the clock being advanced.
    EXPECT_EQ(server.count("getReports"), 0u);
    {
        std::lock_guard lock(menus_mutex);
        // An empty store gives no rows, yet the separator is still there.
        EXPECT_EQ(popped[0].second.size(), 4u) << "the separator and the three items";
    }
    // No reports button action inside a consultation either: without one it opens the reports menu.
    call("insert_report_button");
    ASSERT_TRUE(menu_popped(1));
    std::lock_guard lock(menus_mutex);
    EXPECT_EQ(popped[1].second.back(), menus::Entry(Item{"report-none", "Aucun rapport rédigé récemment", false}));
}

TEST_F(HistoryTest, MenuIdsSwitchLeaveAndPasteReports) {
    auto id = on_server("Genou");
    struct Case {
        std::string id;
        bool handled;
    };
    // The colon separates a report's row from the menu's fixed entries: "report:" is handled even
    // with nothing after it and pastes with an empty key, while "report-title" and "report-none"
    // are not handled at all.
    for (auto [menu_id, handled] : {Case{"report:", true}, Case{"report:abc", true}, Case{"report-title", false},
                                    Case{"report-none", false}, Case{"consultation-x", false}})
        EXPECT_EQ(consultation::on_menu(app, menu_id), handled) << menu_id;
    EXPECT_EQ(pasted, (std::vector<std::string>{"", "abc"}));

    // Each round opens the consultation through its row first, since there must be one to leave.
    // "consultation-new" also ends with none open: it does not create one at once.
    for (const char* leave : {"consultation-new", "consultation-leave"}) {
        ASSERT_TRUE(consultation::on_menu(app, std::string("consultation:") + id));
        EXPECT_EQ(consultation::current_id(app), id);
        ASSERT_TRUE(consultation::on_menu(app, leave));
        EXPECT_FALSE(consultation::current_id(app)) << leave;
    }
    // Through the menus' dispatch, as a native menu's choice comes back.
    menus::on_menu(app, "consultation:" + id);
    EXPECT_EQ(consultation::current_id(app), id);
}

TEST_F(HistoryTest, TheOpenConsultationsEntriesActOnTheOneTheMenuShowedOpen) {
    log::Capture log;
    std::vector<std::string> opened;
    state().hooks.open_url = [&](const std::string& url) { opened.push_back(url); };
    auto shown = on_server("Genou");
    auto other = on_server("Hanche");
    // The menu must be opened over `shown`, whichever consultation on_server left open.
    ASSERT_TRUE(consultation::switch_to(app, shown));
    call("show_consultation_menu");
    ASSERT_TRUE(menu_popped(0));
    // While the menu stands, the patient on screen changes and placement opens that patient's consultation.
    ASSERT_TRUE(consultation::switch_to(app, other));
    // Leaving applies to the consultation that was open when the menu was popped up. Another one
    // is open now, so both entries do nothing but log the reason.
    for (const char* leave : {"consultation-leave", "consultation-new"}) {
        pick(0, leave);
        EXPECT_EQ(consultation::current_id(app), other) << leave;
    }
    EXPECT_TRUE(log.contains("menu consultation-leave : la consultation de ce menu n'est plus celle qui est ouverte"))
        << log.text();
    // Opening is not refused: it goes to the consultation the menu showed, even though another one
    // is current.
    pick(0, "consultation-open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].ends_with("/reports/" + shown)) << opened[0];
    // The rows still switch, and the menu's own consultation, open again, is left.
    pick(0, "consultation:" + shown);
    EXPECT_EQ(consultation::current_id(app), shown);
    // The same entry of the same menu works now, because the row picked just before made `shown`
    // current again.
    pick(0, "consultation-leave");
    EXPECT_FALSE(consultation::current_id(app));

    // Opened over no consultation, the menu leaves none that was opened since.
    call("show_consultation_menu");
    ASSERT_TRUE(menu_popped(1));
    ASSERT_TRUE(consultation::switch_to(app, other));
    // This menu was popped up with nothing open, so `other` cannot be the one it showed and stays
    // open.
    pick(1, "consultation-new");
    EXPECT_EQ(consultation::current_id(app), other);
}

TEST_F(HistoryTest, TheReportsButtonPastesTheCurrentConsultationsReport) {
    auto id = on_server("Genou");
    // Both hooks write into one list, so the test sees which way the button took and in what
    // order.
    std::vector<std::string> asked;
    app.state<consultation::History>().hooks.wait_for_report = [&](App&, const std::string& key) {
        asked.push_back("wait " + key);
        return false;
    };
    app.state<consultation::History>().hooks.write_in_background = [&](App&, const std::string& key) {
        asked.push_back("write " + key);
        return true;
    };
    // The consultation is still empty: the button waits for a report, is told there is none, and
    // goes on to the paste without starting a writing.
    call("insert_report_button");
    EXPECT_EQ(asked, (std::vector<std::string>{"wait " + id})) << "nothing to write without material";
    EXPECT_EQ(pasted, (std::vector<std::string>{id}));

    (void)consultation::with(app, id, [&](Consultation& c) {
        c.notes.push_back(api::Note::create("Douleur", clock));
        return true;
    });
    // With a note there is something to write, so the button starts the writing. As the hook
    // accepts it, nothing is pasted now and the count stays at 1.
    call("insert_report_button");
    EXPECT_EQ(asked.back(), "write " + id);
    EXPECT_EQ(pasted.size(), 1u);
}

TEST_F(HistoryTest, DictationCardsCopyAndOfferTheirTranscript) {
    auto id = on_server("Genou");
    (void)consultation::with(app, id, [](Consultation& c) {
        // a1 exists on both sides. The server's entry hides the local one of the same id, and its
        // blanks count as no transcript, so "caché" must never come out. a2 is held locally alone,
        // and its text is trimmed.
        c.audios = {{"a1", "t", 1000, "   "}};
        c.local_audios = {{"a1", "t", 1000, "caché"}, {"a2", "t", 1000, "  Genou droit  "}};
        return true;
    });
    std::vector<std::string> copied, offered;
    auto& hooks = app.state<consultation::History>().hooks;
    hooks.copy_report = [&](App&, const std::string& text) {
        copied.push_back(text);
        return true;
    };
    hooks.offer_text = [&](App&, const std::string& text, const std::string& message) {
        offered.push_back(text + " | " + message);
    };
    // With no hook to reinsert through, the insert command falls back to offer_text with the
    // message on where to click.
    hooks.reinsert = nullptr;  // No exam report to write into.
    std::vector<std::string> refusals;
    // A blank transcript, an unknown id, then a usable one. The first two are refused by the copy
    // and offer nothing on insert, hence one entry each in copied and offered; an empty refusal
    // means the command was accepted.
    for (const char* audio : {"a1", "inconnu", "a2"}) {
        refusals.push_back(rejection(call("copy_audio", {{"id", audio}})));
        call("insert_audio", {{"id", audio}});
    }
    EXPECT_EQ(copied, (std::vector<std::string>{"Genou droit"})) << "a blank server transcript hides the local one";
    EXPECT_EQ(refusals, (std::vector<std::string>{"Cette dictée n'a pas de transcription à copier.",
                                                  "Cette dictée n'a pas de transcription à copier.", ""}))
        << "nothing copied is never answered as copied";
    // There is a transcript, but the clipboard refuses it: the command must be rejected with
    // advice to copy by hand, not answered as done.
    hooks.copy_report = [](App&, const std::string&) { return false; };
    EXPECT_EQ(rejection(call("copy_audio", {{"id", "a2"}})), "Sélectionnez le texte et copiez-le")
        << "a clipboard that did not take the transcript";
    EXPECT_EQ(
        offered,
        (std::vector<std::string>{"Genou droit | Cliquez dans le champ où insérer la dictée, puis « Insérer »."}));
}

// « Insérer » on a dictation hands it over with the account of its consultation, for whose session alone it is
// formatted and linked: the account signed in when the doctor presses it may be another.
TEST_F(HistoryTest, ADictationIsReinsertedForTheAccountOfItsConsultation) {
    auto id = on_server("Genou");
    (void)consultation::with(app, id, [](Consultation& c) {
        // The account is written on the consultation itself, apart from the one signed in through
        // the config.
        c.account = "a@x.ch";
        c.local_audios = {{"a1", "t", 1000, "Genou droit"}};
        return true;
    });
    // Optional, so that a hook that was never called is told apart from one called with empty
    // values.
    std::optional<account::RecordedFor> owner;
    std::optional<std::string> of;
    app.state<consultation::History>().hooks.reinsert = [&](App&, const std::string&, const account::RecordedFor& whose,
                                                            const std::string& consultation) {
        owner = whose;
        of = consultation;
        return true;
    };
    call("insert_audio", {{"id", "a1"}});
    ASSERT_TRUE(owner);
    EXPECT_EQ(of, id) << "the dictation's own consultation, for the exam it goes to";
    // A copy in memory: changing its account plays a change of sign-in without touching the config
    // file.
    auto now = AgentConfig::load();
    now.account = "b@x.ch";
    EXPECT_EQ(account::account_of(*owner, now), "a@x.ch");
    EXPECT_TRUE(account::moved_away(*owner, now));
    now.account = "a@x.ch";
    EXPECT_FALSE(account::moved_away(*owner, now));
}

}  // namespace
}  // namespace quorvel::testing

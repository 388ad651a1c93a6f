// What the history panel and the « Audio » panel ask of the stand-in server: searching, deleting and preparing
// reports, reading an agenda, finding a page's audio and handing its files to the page.
#include "app/consultation/agenda.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/consultation/history.hpp"
#include "app/consultation/page_audio.hpp"
#include "app/consultation/times.hpp"
#include "base/log.hpp"
#include "consultation_fixture.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {
namespace {

using consultation::Consultations;
using standin::Reply;

class HistoryServerTest : public ConsultationTest {
protected:
    void sign_out() {
        EXPECT_TRUE(files::write_atomic(*AgentConfig::default_path(), json::dump(json::Json::object())));
    }
    void report(const std::string& id, json::Json fields) {
        server.store().with([&](standin::Store& store) {
            fields["id"] = id;
            store.reports[id] = std::move(fields);
        });
    }
    consultation::AgendaHooks& agenda() { return app.state<consultation::History>().agenda; }
};

TEST_F(HistoryServerTest, SearchAnswersTheServersTextIdsInOrder) {
    report("r1", {{"title", "Dupont René"}});
    report("r2", {{"title", "Martin"}, {"content", "suivi de M. Dupont"}});
    EXPECT_EQ(value(call("search_reports", {{"query", "  dupont  "}})), json::Json({"r1", "r2"}));
    EXPECT_EQ(server.last("searchReports")->json()["query"], "dupont");

    server.script_next("searchReports", Reply::json({{"reportIds", {"r2", 7, "r1"}}}));
    EXPECT_EQ(value(call("search_reports", {{"query", "du"}})), json::Json({"r2", "r1"}));
    server.script_next("searchReports", Reply::json({{"other", true}}));
    EXPECT_EQ(value(call("search_reports", {{"query", "du"}})), json::Json::array());
    server.script_next("searchReports", Reply::error(500, "panne"));
    EXPECT_NE(rejection(call("search_reports", {{"query", "du"}})).find("HTTP 500"), std::string::npos);

    sign_out();
    EXPECT_EQ(rejection(call("search_reports", {{"query", "du"}})), "API Quorvel non configurée");
}

TEST_F(HistoryServerTest, DeletingReportsTakesThemOutOfTheStoreAndLeavesTheOpenOne) {
    log::Capture log;
    auto open = on_server("Genou");
    auto other = on_server("Hanche");  // Now current.
    auto reads_of_open = [&] {
        auto reads = server.received("getReport");
        return std::count_if(reads.begin(), reads.end(),
                             [&](const standin::Request& read) { return read.json().value("reportId", "") == open; });
    };
    auto read_before = reads_of_open();
    (void)consultation::switch_to(app, open);
    // The re-read that the switch starts ends first: running beside the deletion, it would find the report gone
    // from the server and take it out of the store itself. Once it reached the server it holds the save lock, and
    // sync_now waits for it.
    ASSERT_TRUE(eventually([&] { return reads_of_open() > read_before; }));
    consultation::sync_now(app, open);
    state().store.with([&](Consultations& store) {
        store.recent = {*api::ReportSummary::from_json(stored(open)), *api::ReportSummary::from_json(stored(other))};
    });

    EXPECT_TRUE(value(call("delete_reports", {{"ids", json::Json::array()}})).is_null());
    EXPECT_EQ(server.count("deleteReport"), 0u);

    server.script_next("deleteReport", Reply::error(500, "panne"));
    EXPECT_TRUE(value(call("delete_reports", {{"ids", {other, open}}})).is_null());
    EXPECT_TRUE(log.contains("rapport non supprimé : ")) << log.text();
    EXPECT_TRUE(log.contains("consultation ouverte supprimée"));
    EXPECT_FALSE(consultation::current_id(app));
    state().store.with([&](const Consultations& store) {
        ASSERT_EQ(store.items.size(), 1u);
        EXPECT_EQ(store.items[0].id, other) << "a report whose deletion failed stays";
        ASSERT_EQ(store.recent.size(), 1u);
        EXPECT_EQ(store.recent[0].id, other);
    });
    EXPECT_TRUE(stored(open).contains("deletedAt"));

    sign_out();
    EXPECT_EQ(rejection(call("delete_reports", {{"ids", {other}}})), "API Quorvel non configurée");
}

TEST_F(HistoryServerTest, PreparedConsultationsAreCreatedInOrderThenTheHistoryIsReloaded) {
    auto appointments = json::Json::array({
        {{"name", "  Dupont René "}, {"iso", "2025-01-06T08:00:00.000Z"}, {"note", "DUPONT\nRené\n01/02/1960"}},
        {{"name", "Martin"}, {"iso", "2025-01-06T09:00:00.000Z"}, {"note", "   "}},
        {{"name", "Durand"}, {"iso", "2025-01-06T10:00:00.000Z"}, {"note", nullptr}, {"ignored", 1}},
    });
    EXPECT_TRUE(value(call("create_prepared", {{"appointments", appointments}})).is_null());
    auto sent = server.received("setReport");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].json()["title"], "Dupont René");
    EXPECT_EQ(sent[0].json()["createdAt"], "2025-01-06T08:00:00.000Z");
    EXPECT_EQ(sent[0].json()["attachments"][0]["content"], "DUPONT\nRené\n01/02/1960");
    EXPECT_EQ(sent[0].json()["attachments"][0]["type"], "note");
    EXPECT_FALSE(sent[1].json().contains("attachments")) << "a note of blanks is no note";
    EXPECT_EQ(sent[2].json()["title"], "Durand");
    EXPECT_EQ(server.count("getReports"), 1u);
    EXPECT_EQ(state().store.with([](const Consultations& store) { return store.recent.size(); }), 3u);
    EXPECT_FALSE(consultation::current_id(app)) << "no prepared consultation becomes current";

    EXPECT_TRUE(value(call("create_prepared", {{"appointments", json::Json::array()}})).is_null());
    EXPECT_EQ(server.count("getReports"), 2u);
}

TEST_F(HistoryServerTest, APreparationStopsAtTheFirstFailureWithoutReloading) {
    auto appointments = json::Json::array();
    for (int n = 0; n < 5; ++n)
        appointments.push_back({{"name", fmt::format("P{}", n)}, {"iso", "2025-01-06T08:00:00Z"}});
    server.script_next("setReport", Reply::json({{"ok", true}}));
    server.script_next("setReport", Reply::json({{"ok", true}}));
    server.script_next("setReport", Reply::error(500, "disque plein"));
    auto failure = rejection(call("create_prepared", {{"appointments", appointments}}));
    EXPECT_NE(failure.find("disque plein"), std::string::npos) << failure;
    EXPECT_EQ(server.count("setReport"), 3u);
    EXPECT_EQ(server.count("getReports"), 0u);

    // The page's retry sends the whole list again: only those not yet created are.
    EXPECT_TRUE(value(call("create_prepared", {{"appointments", appointments}})).is_null());
    auto sent = server.received("setReport");
    std::vector<std::string> titles;
    for (const auto& request : sent) titles.push_back(request.json()["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"P0", "P1", "P2", "P2", "P3", "P4"}));
    EXPECT_EQ(server.count("getReports"), 1u);

    sign_out();
    EXPECT_EQ(rejection(call("create_prepared", {{"appointments", appointments}})), "API Quorvel non configurée");
}

// The server creates the second consultation, but its answer is lost on the way (a gateway that gave up). The
// page's retry must create that patient's consultation again under the same report, not a second one beside it.
TEST_F(HistoryServerTest, ARetryAfterALostAnswerPreparesEachPatientOnce) {
    auto appointments = json::Json::array();
    for (int n = 0; n < 3; ++n)
        appointments.push_back({{"name", fmt::format("P{}", n)}, {"iso", "2025-01-06T08:00:00Z"}});
    auto reports_before = server.store().with([](standin::Store& store) { return store.reports.size(); });
    // The stand-in's own creation, then the gateway's 502 in place of its answer, for P1's first attempt only.
    server.on("setReport", [&server = server, failures = std::make_shared<int>(1)](const standin::Request& request) {
        auto body = request.json();
        auto id = json::string_at(body, "reportId").value_or("");
        server.store().with([&](standin::Store& store) {
            auto& kept = store.reports[id];
            for (const auto& [key, value] : body.items())
                if (key != "reportId") kept[key] = value;
            kept["id"] = id;
        });
        if (body.value("title", "") == "P1" && (*failures)-- > 0) return Reply::error(502, "passerelle");
        return Reply::json({{"ok", true}});
    });
    (void)rejection(call("create_prepared", {{"appointments", appointments}}));
    EXPECT_TRUE(value(call("create_prepared", {{"appointments", appointments}})).is_null());

    auto sent = server.received("setReport");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].json()["title"], "P1");
    EXPECT_EQ(sent[2].json()["reportId"], sent[1].json()["reportId"]) << "sent again under the same report";
    EXPECT_EQ(server.store().with([](standin::Store& store) { return store.reports.size(); }), reports_before + 3);
}

// A preparation failed in one account; the doctor signs in to the right one and sends the list again there. What
// the first attempt created is in the other account, so every appointment must be created in this one.
TEST_F(HistoryServerTest, ARetryInAnotherAccountCreatesEveryAppointment) {
    auto appointments = json::Json::array();
    for (int n = 0; n < 3; ++n)
        appointments.push_back({{"name", fmt::format("P{}", n)}, {"iso", "2025-01-06T08:00:00Z"}});
    ASSERT_TRUE(
        write_signed_in_config(*AgentConfig::default_path(), server, {{"account", "dr.martin@quorvel.example"}}));
    server.script_next("setReport", Reply::json({{"ok", true}}));
    server.script_next("setReport", Reply::error(500, "disque plein"));
    (void)rejection(call("create_prepared", {{"appointments", appointments}}));

    ASSERT_TRUE(
        write_signed_in_config(*AgentConfig::default_path(), server, {{"account", "dr.favre@quorvel.example"}}));
    EXPECT_TRUE(value(call("create_prepared", {{"appointments", appointments}})).is_null());
    std::vector<std::string> titles;
    for (const auto& request : server.received("setReport")) titles.push_back(request.json()["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"P0", "P1", "P0", "P1", "P2"}));
}

TEST_F(HistoryServerTest, AnAgendaIsReadFromACaptureOrAFile) {
    std::vector<std::string> asked;
    agenda().capture_screen = [&]() -> Result<std::optional<std::string>, std::string> {
        asked.push_back("capture");
        return std::optional<std::string>("jpeg bytes");
    };
    auto appointments = value(call("read_agenda", {{"source", "capture"}}));
    ASSERT_TRUE(appointments.is_array()) << appointments;
    EXPECT_EQ(appointments[0]["patientName"], "Patient de remplacement");
    auto body = server.last("parseAgendaScreenshot")->json();
    EXPECT_EQ(body["mimeType"], "image/jpeg");
    EXPECT_EQ(body["imageBase64"], "anBlZyBieXRlcw==");
    std::chrono::year_month_day today{consultation::local_day(clock.wall_now())};
    EXPECT_EQ(body["referenceDate"],
              fmt::format("{:04}-{:02}-{:02}", static_cast<int>(today.year()), static_cast<unsigned>(today.month()),
                          static_cast<unsigned>(today.day())));

    auto file = home.path() / "agenda.JPG";
    ASSERT_TRUE(files::write_atomic(file, "photo"));
    agenda().choose_file = [&](const std::string& title, const consultation::FileFilter& filter, std::stop_token) {
        asked.push_back(title + " | " + filter.name);
        return std::optional<std::string>("file://" + file.string());
    };
    // Null would read as a cancel in the page: an answer without its list fails.
    for (const auto& answer : {json::Json{{"other", 1}}, json::Json{{"appointments", "aucun"}}}) {
        server.script_next("parseAgendaScreenshot", Reply::json(answer));
        EXPECT_EQ(rejection(call("read_agenda", {{"source", "file"}})),
                  "Le service n'a pas renvoyé la liste des rendez-vous.")
            << answer;
    }
    EXPECT_EQ(server.last("parseAgendaScreenshot")->json()["mimeType"], "image/jpeg");
    EXPECT_EQ(asked.back(), "Votre agenda | Capture d'écran, photo ou PDF");

    sign_out();
    EXPECT_EQ(rejection(call("read_agenda", {{"source", "file"}})), "API Quorvel non configurée");
    EXPECT_EQ(asked.size(), 4u) << "the dialog opens even when nobody is signed in";
}

TEST_F(HistoryServerTest, ACancelledOrFailedAgendaReadingSendsNothing) {
    agenda().capture_screen = []() -> Result<std::optional<std::string>, std::string> { return std::nullopt; };
    agenda().choose_file = [&](const std::string&, const consultation::FileFilter&,
                               std::stop_token) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_TRUE(value(call("read_agenda", {{"source", "capture"}})).is_null());
    EXPECT_TRUE(value(call("read_agenda", {{"source", "file"}})).is_null());
    agenda().choose_file = [&](const std::string&, const consultation::FileFilter&,
                               std::stop_token) -> std::optional<std::string> {
        return (home.path() / "absent.pdf").string();
    };
    EXPECT_EQ(rejection(call("read_agenda", {{"source", "file"}})), "No such file or directory");
    agenda().capture_screen = []() -> Result<std::optional<std::string>, std::string> {
        return fail(std::string("Autorisez Quorvel Agent dans Enregistrement de l'écran, puis relancez-le"));
    };
    EXPECT_EQ(rejection(call("read_agenda", {{"source", "capture"}})),
              "Autorisez Quorvel Agent dans Enregistrement de l'écran, puis relancez-le");
    EXPECT_EQ(server.count("parseAgendaScreenshot"), 0u);
}

// A folder or a named pipe given the agenda's name: a pipe would hold the reading at its opening until something
// wrote into it, the page waiting with both buttons off and the agent unable to quit.
TEST_F(HistoryServerTest, AnAgendaThatIsNoOrdinaryFileIsRefusedAtOnce) {
    auto folder = home.path() / "dossier.pdf";
    auto pipe = home.path() / "tube.pdf";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& chosen : {folder, pipe}) {
        agenda().choose_file = [&](const std::string&, const consultation::FileFilter&, std::stop_token) {
            return std::optional<std::string>(chosen.string());
        };
        EXPECT_EQ(rejection(call("read_agenda", {{"source", "file"}})), "ce n'est pas un fichier ordinaire") << chosen;
    }
    EXPECT_EQ(server.count("parseAgendaScreenshot"), 0u);
}

// A whole agenda page takes the server a while: the reading waits a minute and a half before it gives up, and says
// so in those seconds.
TEST_F(HistoryServerTest, AnAgendaReadingGivesUpAfterItsOwnTimeOut) {
    ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server, {{"requestLimitMs", 100}}));
    agenda().capture_screen = []() -> Result<std::optional<std::string>, std::string> {
        return std::optional<std::string>("jpeg bytes");
    };
    server.script_next("parseAgendaScreenshot", Reply::hang());
    EXPECT_EQ(rejection(call("read_agenda", {{"source", "capture"}})), "pas de réponse après 90 s");
}

// Start-up's own dialog: the reading's task opens the shell's file dialog on the main thread and waits for it.
TEST_F(HistoryServerTest, TheAgendaFileIsChosenInTheShellsDialog) {
    auto file = home.path() / "agenda.png";
    ASSERT_TRUE(files::write_atomic(file, "png"));
    for (const auto& chosen : {std::vector<std::string>{file.string()}, std::vector<std::string>{}}) {
        auto readings = server.count("parseAgendaScreenshot");
        auto dialogs = shell.file_choices().size();
        std::optional<shell::Reply> reply;
        std::jthread reading([&] { reply = call("read_agenda", {{"source", "file"}}); });
        ASSERT_TRUE(eventually([&] {
            shell.run_posted();
            return shell.file_choices().size() > dialogs;
        }));
        shell.answer_files(chosen);
        reading.join();
        ASSERT_TRUE(reply);
        if (chosen.empty()) {
            EXPECT_TRUE(value(*reply).is_null()) << "a closed dialog reads nothing";
            EXPECT_EQ(server.count("parseAgendaScreenshot"), readings);
            continue;
        }
        EXPECT_EQ(value(*reply)[0]["patientName"], "Patient de remplacement");
        EXPECT_EQ(server.last("parseAgendaScreenshot")->json()["mimeType"], "image/png");
        auto asked = shell.file_choices().back();
        EXPECT_EQ(asked.title, "Votre agenda");
        EXPECT_EQ(asked.filter_name, "Capture d'écran, photo ou PDF");
        EXPECT_FALSE(asked.several) << "only one agenda is read: the dialog lets the doctor choose only one";
    }
}

// The doctor quits with the agenda's dialog still open: the quit asks the reading to stop, and it reads nothing and
// answers at once, instead of keeping the ended agent alive for as long as the dialog may stay open.
TEST_F(HistoryServerTest, AQuitWithTheAgendaDialogOpenEndsTheReadingAtOnce) {
    std::optional<shell::Reply> reply;
    std::jthread reading([&] { reply = call("read_agenda", {{"source", "file"}}); });
    ASSERT_TRUE(eventually([&] {
        shell.run_posted();
        return !shell.file_choices().empty();
    }));
    std::atomic<bool> stopped = false;
    std::jthread quitting([&] {
        app.state<commands::Table>().stop_tasks();
        stopped = true;
    });
    bool at_once = eventually([&] { return stopped.load(); });
    if (!at_once) shell.answer_files({});  // Ends a reading that did not heed the quit.
    quitting.join();
    reading.join();
    EXPECT_TRUE(at_once) << "the quit waited for the dialog";
    ASSERT_TRUE(reply);
    EXPECT_TRUE(value(*reply).is_null()) << "a reading cut short reads nothing";
    EXPECT_EQ(server.count("parseAgendaScreenshot"), 0u);
}

// The quit asks the history's server work to stop too: a search, a deletion or an agenda's reading that waits for the
// server ends at once, instead of keeping the ended agent alive until the call's time-out.
TEST_F(HistoryServerTest, AQuitEndsTheHistorysServerCallsAtOnce) {
    agenda().capture_screen = []() -> Result<std::optional<std::string>, std::string> {
        return std::optional<std::string>("jpeg bytes");
    };
    struct Case {
        std::string function, command;
        json::Json args;
        bool fails;  // A deletion that did not happen is logged, and the others go on.
    };
    std::deque<Valve> valves;  // Outlive the calls, which the server still answers once they are opened.
    for (const auto& c : std::vector<Case>{
             {"searchReports", "search_reports", {{"query", "dupont"}}, true},
             {"deleteReport", "delete_reports", {{"ids", {"r-absent"}}}, false},
             {"parseAgendaScreenshot", "read_agenda", {{"source", "capture"}}, true},
         }) {
        auto& valve = valves.emplace_back();
        server.on(c.function, valve.holding([](const standin::Request&) { return Reply::json({{"ok", true}}); }));
        std::optional<shell::Reply> reply;
        std::jthread calling([&] { reply = call(c.command, c.args); });
        ASSERT_TRUE(valve.await_request()) << c.command;
        std::atomic<bool> stopped = false;
        std::jthread quitting([&] {
            app.state<commands::Table>().stop_tasks();
            stopped = true;
        });
        bool at_once = testing::eventually([&] { return stopped.load(); }, std::chrono::seconds(10));
        valve.open();
        quitting.join();
        calling.join();
        EXPECT_TRUE(at_once) << c.command << " held the quit until its time-out";
        ASSERT_TRUE(reply) << c.command;
        if (c.fails) {
            EXPECT_FALSE(rejection(*reply).empty()) << c.command << " cut short answered as a success";
        }
    }
}

TEST(AgendaFiles, TypesAndPathsOfTheChosenFile) {
    struct Case {
        std::string_view path;
        std::string_view mime;
    };
    for (auto [path, mime] :
         {Case{"/a/agenda.JPG", "image/jpeg"}, Case{"/a/agenda.heif", "image/heic"},
          Case{"/a/agenda.pdf", "application/pdf"}, Case{"/a/agenda.tiff", "application/octet-stream"}})
        EXPECT_EQ(consultation::agenda_mime_type(path), mime) << path;
    struct Chosen {
        std::string_view chosen;
        std::optional<std::string> path;
    };
    for (const auto& [chosen, path] :
         {Chosen{"/home/a/b.pdf", "/home/a/b.pdf"}, Chosen{"file:///home/a/mon%20agenda.pdf", "/home/a/mon agenda.pdf"},
          Chosen{"file://localhost/x.png", "/x.png"}, Chosen{"file://serveur/x.png", std::nullopt},
          Chosen{"https://quorvel.example/x.png", std::nullopt}})
        EXPECT_EQ(consultation::local_path_of(chosen), path) << chosen;
}

TEST(PageAudioOutcome, TheServersAnswerGivesThePanelsState) {
    api::PageAudioReport with_audio{"r1", "Genou", "t", {{"a1", "t", 1000, "https://x/a1"}}};
    api::PageAudioReport without{"r2", std::nullopt, "t", {}};
    auto found = page_audio::for_answer(std::vector{without, with_audio, without});
    EXPECT_EQ(found.state, "found");
    EXPECT_EQ(found.reports.size(), 3u);
    EXPECT_EQ(page_audio::for_answer(std::vector{without}).message, "Aucun audio disponible pour cette page");
    EXPECT_EQ(page_audio::for_answer(fail(AgentError(AgentError::Unauthorized{}))).message,
              "Session expirée : reconnectez-vous (clic droit)");
    EXPECT_EQ(page_audio::for_answer(fail(AgentError(AgentError::Timeout{30}))).message,
              "Quorvel est injoignable pour le moment. Réessayez dans un instant.");
    struct Case {
        page_audio::BrowserPage page;
        std::string_view message;
    };
    for (const auto& [page, message] :
         {Case{page_audio::NotInFront{},
               "Ouvrez le dossier du patient dans le navigateur, puis cliquez sur « Audio »."},
          Case{page_audio::NotLinked{},
               "Extension Quorvel non connectée : vérifiez qu'elle est installée dans le navigateur."},
          Case{page_audio::OldExtension{}, "Mettez à jour l'extension Quorvel du navigateur."},
          Case{page_audio::Failed{"timeout"}, "L'extension Quorvel n'a pas répondu. Réessayez."}})
        EXPECT_EQ(page_audio::for_page(page).message, message);
}

class PageAudioTest : public HistoryServerTest {
protected:
    PageAudioTest() {
        app.state<page_audio::State>().hooks.page_url = [this]() -> page_audio::BrowserPage {
            std::unique_lock lock(page_mutex);
            auto page = pages.empty() ? page_audio::BrowserPage{page_audio::NotInFront{}} : pages.front();
            if (!pages.empty()) pages.erase(pages.begin());
            auto number = ++asked;
            page_changed.notify_all();
            page_changed.wait(lock, [&] { return !holding.contains(number); });
            return page;
        };
    }
    // A report linked to the page with one stored audio file; the file's signed address.
    std::string page_with_audio(const std::string& url, const std::string& report_id, const std::string& bytes) {
        auto path = "reports/" + report_id + "/audios/a1.wav";
        server.store().with([&](standin::Store& store) {
            store.files[path] = {bytes, "audio/wav"};
            store.reports[report_id] = {
                {"id", report_id},
                {"title", "Genou"},
                {"createdAt", "2025-01-06T08:00:00Z"},
                {"pageUrls", {url}},
                {"audios", {{{"id", "a1"}, {"storagePath", path}, {"createdAt", "2025-01-06T08:00:00Z"}}}}};
        });
        return server.file_url(path);
    }
    void next_page(page_audio::BrowserPage page) {
        std::lock_guard lock(page_mutex);
        pages.push_back(std::move(page));
    }
    ~PageAudioTest() override {
        {
            std::lock_guard lock(page_mutex);
            holding.clear();
            page_changed.notify_all();
        }
        consultation::stop(app);
    }
    // The browser's answer to the request of that number (from 1) waits until it is released.
    void hold_page(int number) {
        std::lock_guard lock(page_mutex);
        holding.insert(number);
    }
    void release_page(int number) {
        std::lock_guard lock(page_mutex);
        holding.erase(number);
        page_changed.notify_all();
    }
    bool asked_at_least(int count) {
        std::unique_lock lock(page_mutex);
        return page_changed.wait_for(lock, std::chrono::seconds(20), [&] { return asked >= count; });
    }
    std::optional<page_audio::PageAudioView> panel() { return page_audio::view(app); }
    bool panel_is(std::string_view state) {
        return eventually([&] { return panel() && panel()->state == state; });
    }

    std::mutex page_mutex;
    std::condition_variable page_changed;
    std::vector<page_audio::BrowserPage> pages;
    int asked = 0;
    std::set<int> holding;
};

TEST_F(PageAudioTest, OpeningThePanelFindsThePagesAudioAndHandsOverItsFiles) {
    auto stored = page_with_audio("https://dpi.example/patient/1", "r1", "RIFF audio");
    next_page(page_audio::Url{"https://dpi.example/patient/1"});
    call("toggle_page_audio");
    // The panel's state is set before the widget's refresh is queued: wait for the view that shows it.
    ASSERT_TRUE(eventually([&] {
        shell.run_posted();
        return last_view()["pageAudio"].value("state", "") == "found";
    }));
    auto shown = last_view()["pageAudio"];
    // The stored file's address, signed when the server listed it: its expiry may be a second after the test's.
    std::string url = shown["reports"][0]["audios"][0].value("url", "");
    EXPECT_EQ(url.substr(0, url.find('?')), stored.substr(0, stored.find('?')));
    EXPECT_EQ(last_view()["panelHeight"], 142);

    auto reply = call("page_audio_segment", {{"url", url}});
    const auto* bytes = std::get_if<shell::Bytes>(&reply);
    ASSERT_TRUE(bytes) << rejection(reply);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data.data()), bytes->data.size()), "RIFF audio");
    auto fetched = server.last(standin::file_route);
    ASSERT_TRUE(fetched);
    EXPECT_FALSE(fetched->has_header("authorization")) << "a signed address is fetched without the session's token";

    auto gets = server.count(standin::file_route);
    EXPECT_EQ(rejection(call("page_audio_segment", {{"url", url + "&autre=1"}})), "segment inconnu");
    EXPECT_EQ(server.count(standin::file_route), gets) << "an address that the panel does not list is not fetched";

    log::Capture log;
    server.script_next(standin::file_route, Reply::error(403, "expiré"));
    EXPECT_NE(rejection(call("page_audio_segment", {{"url", url}})).find("403"), std::string::npos);
    EXPECT_TRUE(log.contains("page audio download: ")) << log.text();

    call("close_page_audio");
    EXPECT_FALSE(panel());
    EXPECT_EQ(rejection(call("page_audio_segment", {{"url", url}})), "segment inconnu");
}

// The doctor closes the panel, or opens it on another patient, while one of its files is still on its way: the
// file's bytes are not handed over, since the panel that asked for them no longer lists it.
TEST_F(PageAudioTest, AFileThatArrivesAfterItsPanelClosedIsNotHandedOver) {
    page_with_audio("https://dpi.example/patient/1", "r1", "premier");
    next_page(page_audio::Url{"https://dpi.example/patient/1"});
    call("toggle_page_audio");
    ASSERT_TRUE(panel_is("found"));
    auto url = panel()->reports[0].audios[0].url;

    // Long enough that closing the panel surely comes first; the request is recorded as soon as it arrives.
    server.delay_every(standin::file_route, std::chrono::seconds(2));
    auto gets = server.count(standin::file_route);
    auto pending = std::async(std::launch::async, [&] { return page_audio::segment(app, url); });
    ASSERT_TRUE(eventually([&] { return server.count(standin::file_route) == gets + 1; }));
    call("close_page_audio");
    auto bytes = pending.get();
    ASSERT_FALSE(bytes) << "the bytes of a closed panel's file were handed over";
    EXPECT_EQ(bytes.error(), "segment inconnu");
}

// The doctor turns the browser to the next patient's record while the panel shows the first one's dictations:
// no file of the first page is handed over any more, and the panel searches the page now in front.
TEST_F(PageAudioTest, AnOpenPanelFollowsTheBrowserToAnotherPage) {
    const std::string first = "https://dpi.example/patient/1";
    const std::string second = "https://dpi.example/patient/2";
    page_with_audio(first, "r1", "premier");
    page_with_audio(second, "r2", "second");
    next_page(page_audio::Url{first});
    call("toggle_page_audio");
    ASSERT_TRUE(panel_is("found"));
    auto url = panel()->reports[0].audios[0].url;

    next_page(page_audio::Url{second});
    auto refused = page_audio::segment(app, url);
    ASSERT_FALSE(refused) << "the first patient's file was handed over on the second patient's page";
    EXPECT_EQ(refused.error(), "segment inconnu");
    next_page(page_audio::Url{first});
    EXPECT_TRUE(page_audio::segment(app, url));

    // A look that finds the same page leaves the panel as it is.
    auto looks = [&](page_audio::BrowserPage page) {
        next_page(std::move(page));
        ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(1)));
        clock.advance(std::chrono::seconds(1));
    };
    looks(page_audio::Url{first});
    looks(page_audio::NotInFront{});  // The doctor in another program: no other page is in front.
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(1)));
    EXPECT_EQ(server.count("findPageAudios"), 1u);
    EXPECT_EQ(panel()->reports[0].reportId, "r1");

    next_page(page_audio::Url{second});  // For the new search.
    looks(page_audio::Url{second});
    ASSERT_TRUE(eventually([&] { return server.count("findPageAudios") == 2; }));
    ASSERT_TRUE(panel_is("found"));
    EXPECT_EQ(panel()->reports.at(0).reportId, "r2");
    EXPECT_EQ(rejection(call("page_audio_segment", {{"url", url}})), "segment inconnu");

    // A panel closed stops looking, and a later turn of the browser opens nothing.
    call("close_page_audio");
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return state().workers.running() == 0; }));
    EXPECT_FALSE(panel());
}

TEST_F(PageAudioTest, APanelWithoutSessionOrPageSaysSo) {
    call("toggle_page_audio");
    ASSERT_TRUE(panel_is("message"));
    EXPECT_EQ(panel()->message, "Ouvrez le dossier du patient dans le navigateur, puis cliquez sur « Audio ».");
    next_page(page_audio::Url{"https://dpi.example/vide"});
    call("toggle_page_audio");  // Closed.
    EXPECT_FALSE(panel());
    call("toggle_page_audio");
    ASSERT_TRUE(panel_is("message"));
    EXPECT_EQ(panel()->message, "Aucun audio disponible pour cette page");

    call("close_page_audio");
    sign_out();
    call("toggle_page_audio");
    EXPECT_EQ(panel()->message, "Connectez-vous d'abord (clic droit › Se connecter…)");
}

// Only a reply that is an object can say that a page has no audio: any other reply is the server failing, and the
// doctor must not read it as a page without dictations.
TEST_F(PageAudioTest, OnlyAnObjectReplyCanSayThePageHasNoAudio) {
    const std::string unreachable = "Quorvel est injoignable pour le moment. Réessayez dans un instant.";
    const std::string nothing = "Aucun audio disponible pour cette page";
    struct Case {
        Reply reply;
        std::string message;
    };
    for (const auto& [reply, message] : {
             Case{Reply::json(json::Json::object()), nothing},
             Case{Reply::json({{"reports", json::Json::array()}}), nothing},
             Case{Reply::text("<html>maintenance</html>", 200, "text/html"), unreachable},
             Case{Reply::json(json::Json::array()), unreachable},
             Case{Reply::json("reports"), unreachable},
             Case{Reply::json({{"reports", json::Json::array({json::Json{{"reportId", 7}}})}}), unreachable},
         }) {
        SCOPED_TRACE(reply.body);
        log::Capture log;
        server.script_next("findPageAudios", reply);
        next_page(page_audio::Url{"https://dpi.example/patient/1"});
        call("toggle_page_audio");
        ASSERT_TRUE(panel_is("message"));
        EXPECT_EQ(panel()->message, message);
        EXPECT_EQ(log.contains("page audios: "), message == unreachable) << log.text();
        call("close_page_audio");
    }
}

// A request to the browser that breaks down is the extension not answering: the panel never stays loading.
TEST_F(PageAudioTest, ABrowserRequestThatBreaksDownSaysTheExtensionDidNotAnswer) {
    app.state<page_audio::State>().hooks.page_url = []() -> page_audio::BrowserPage {
        throw std::runtime_error("lien rompu");
    };
    log::Capture log;
    call("toggle_page_audio");
    ASSERT_TRUE(panel_is("message"));
    EXPECT_EQ(panel()->message, "L'extension Quorvel n'a pas répondu. Réessayez.");
    EXPECT_TRUE(log.contains("page url: lien rompu")) << log.text();
}

// The doctor closes the panel while the browser is slow to answer and opens it again on another patient's page:
// the first page's answer, when it finally comes, never fills the panel.
TEST_F(PageAudioTest, OnlyTheLatestSearchFillsThePanel) {
    page_with_audio("https://dpi.example/patient/1", "r1", "premier");
    hold_page(1);
    hold_page(2);
    next_page(page_audio::Url{"https://dpi.example/patient/1"});
    next_page(page_audio::NotInFront{});
    call("toggle_page_audio");
    ASSERT_TRUE(asked_at_least(1));
    call("toggle_page_audio");
    call("toggle_page_audio");
    ASSERT_TRUE(asked_at_least(2));

    release_page(1);
    ASSERT_TRUE(eventually([&] { return server.count("findPageAudios") == 1; }));
    // The first page's search ends; the panel still waits for the second.
    ASSERT_TRUE(eventually([&] { return state().workers.running() == 1; }));
    EXPECT_EQ(panel()->state, "loading");

    release_page(2);
    ASSERT_TRUE(panel_is("message"));
    EXPECT_EQ(panel()->message, "Ouvrez le dossier du patient dans le navigateur, puis cliquez sur « Audio ».");
}

// Toggled twice quickly, the panel closes; its search's answer, when it comes, opens nothing.
TEST_F(PageAudioTest, AnAnswerForAClosedPanelLeavesItClosed) {
    page_with_audio("https://dpi.example/patient/1", "r1", "premier");
    hold_page(1);
    next_page(page_audio::Url{"https://dpi.example/patient/1"});
    call("toggle_page_audio");
    ASSERT_TRUE(asked_at_least(1));
    call("toggle_page_audio");
    EXPECT_FALSE(panel());

    release_page(1);
    ASSERT_TRUE(eventually([&] { return server.count("findPageAudios") == 1; }));
    ASSERT_TRUE(eventually([&] { return state().workers.running() == 0; }));
    EXPECT_FALSE(panel());
}

// After an insertion into a browser page the report is linked to that page, on a task; a failed link only warns,
// and without a page in front nothing is asked of the server.
TEST_F(PageAudioTest, AnInsertionIntoABrowserPageLinksItsReportToThePage) {
    log::Capture log;
    const std::optional<std::string> page = "https://dpi.example/patient/7";
    next_page(page_audio::Url{*page});
    page_audio::link_inserted(app, "r7", page);
    ASSERT_TRUE(eventually([&] { return server.count("linkReportPage") == 1; }));
    EXPECT_EQ(server.last("linkReportPage")->json(),
              (json::Json{{"reportId", "r7"}, {"url", "https://dpi.example/patient/7"}}));

    server.script_next("linkReportPage", standin::Reply::error(500, "panne"));
    next_page(page_audio::Url{*page});
    page_audio::link_inserted(app, "r7", page);
    ASSERT_TRUE(eventually([&] { return log.contains("report not linked to its page: "); }));

    page_audio::link_inserted(app, "r7", page);
    ASSERT_TRUE(asked_at_least(3));
    consultation::stop(app);
    EXPECT_EQ(server.count("linkReportPage"), 2u);
}

// The report goes only to the page that the text went into: a tab switched during the insertion shows another
// patient's record, which must never receive it; an insertion that began on no browser page links nothing.
TEST_F(PageAudioTest, AReportIsLinkedOnlyToThePageInFrontAsItsInsertionBegan) {
    const std::string patient = "https://dpi.example/patient/7";
    struct Case {
        std::optional<std::string> began_on;
        page_audio::BrowserPage now;
        bool linked;
    };
    for (const auto& [began_on, now, linked] : std::vector<Case>{
             {patient, page_audio::Url{patient}, true},
             {patient, page_audio::Url{"https://dpi.example/patient/8"}, false},
             {patient, page_audio::NotInFront{}, false},
             {patient, page_audio::NotLinked{}, false},
             {patient, page_audio::Failed{"timeout"}, false},
             {std::nullopt, page_audio::Url{patient}, false},
         }) {
        auto before = server.count("linkReportPage");
        next_page(now);
        page_audio::link_inserted(app, "r7", began_on);
        consultation::stop(app);
        EXPECT_EQ(server.count("linkReportPage") - before, linked ? 1u : 0u) << began_on.value_or("no page");
        if (linked) {
            EXPECT_EQ(json::string_at(server.last("linkReportPage")->json(), "url"), patient);
        }
        std::lock_guard lock(page_mutex);
        pages.clear();
    }
}

// The browser may take seconds to say which page is in front, time enough for the server to switch the account it
// serves (another doctor chosen in the web application): the take's report is then linked under no other
// account's session.
TEST_F(PageAudioTest, AReportIsLinkedOnlyUnderTheAccountItIsFor) {
    const std::string patient = "https://dpi.example/patient/7";
    for (const auto& [meanwhile, links] : {std::pair{"a@x.ch", 1u}, std::pair{"c@x.ch", 0u}}) {
        sign_in_as("a@x.ch");
        auto ids_for = account::recorded_for(AgentConfig::load());
        auto before = server.count("linkReportPage");
        int request = 0;
        {
            std::lock_guard lock(page_mutex);
            request = asked + 1;
        }
        next_page(page_audio::Url{patient});
        hold_page(request);
        std::thread insertion([&, ids_for] { page_audio::link_inserted(app, "r7", patient, ids_for); });
        bool asked_in_time = asked_at_least(request);
        if (asked_in_time) sign_in_as(meanwhile);
        release_page(request);
        insertion.join();
        ASSERT_TRUE(asked_in_time) << meanwhile;
        consultation::stop(app);
        EXPECT_EQ(server.count("linkReportPage") - before, links) << meanwhile;
    }
}

}  // namespace
}  // namespace quorvel::testing

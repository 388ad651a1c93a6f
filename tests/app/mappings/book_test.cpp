// The mapping book of the signed-in account, across restarts, accounts, sign-out and the server's lists.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>

#include "mappings_fixture.hpp"
#include "support/lock_wait.hpp"

namespace quorvel::testing {
namespace {

using ehr_guide::is_pending;
using ehr_mapping::EhrMapping;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

json::Json saved_on_server(standin::Server& server, const std::string& id) {
    return server.store().with([&](standin::Store& store) { return store.mappings[id]; });
}

// Holds a server handler back until the test opens it.
class Gate {
public:
    ~Gate() { open(); }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void await() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A gate that a handler shares, so that a request still coming as the agent stops finds it; it opens as the test
// drops it, after a failed assertion too.
struct SharedGate {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    ~SharedGate() { gate->open(); }
};

TEST_F(MappingsTest, AGuideFinishedWhileTheServerIsDownIsUploadedAtTheNextBrowserLinkAfterARestart) {
    // The start-up list fails, so that its task ends with it: no upload of its own can then race the guide's.
    server.script_next("ehrMappings/mine", standin::Reply::error(503, "indisponible"));
    start();
    ASSERT_TRUE(lists_merged(1));
    server.script_every("ehrMappings/save", standin::Reply::error(503, "indisponible"));
    ASSERT_TRUE(ehr_guide::finish_guide(app(), finished_mapping("consultation"), "Configuration enregistrée"));
    ASSERT_TRUE(eventually([&] { return count("mapping DPI : non enregistré (") == 1; }));
    // Kept all the same: the confirmation shows.
    ASSERT_TRUE(
        eventually([&] { return flow::phase(app()) == widget::Phase(widget::Done{"Configuration enregistrée"}); }));
    ASSERT_EQ(cached().size(), 1u);
    EXPECT_TRUE(is_pending(cached()[0]));

    // The server is still down when the agent starts again: the mapping stays pending.
    restart();
    ASSERT_TRUE(eventually([&] { return count("mapping DPI : non enregistré (") == 2; }));
    ASSERT_EQ(book().size(), 1u);
    EXPECT_TRUE(is_pending(book()[0]));

    // The server is back; a browser links, and the watcher reloads the book within 2 s.
    server.clear_scripts("ehrMappings/save");
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [](const json::Json&) {
        return json::Json{{"ok", true}};
    });
    ASSERT_TRUE(browser);
    ASSERT_TRUE(run->clock.await_wake_at(run->started + 2s));
    run->clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return count("mapping DPI : enregistré sur le compte") == 1; }));

    ASSERT_TRUE(eventually([&] { return !book().empty() && book()[0].id == "m1"; }));
    EXPECT_FALSE(is_pending(book()[0]));
    ASSERT_EQ(cached().size(), 1u);
    EXPECT_EQ(cached()[0].id, "m1");
    EXPECT_FALSE(is_pending(cached()[0]));
    // What only the extension knows went to the server and came back into the cache unchanged.
    auto on_server = saved_on_server(server, "m1");
    EXPECT_FALSE(on_server.contains("pending"));
    EXPECT_EQ(on_server["startedAt"], "2026-12-28T08:00:00Z");
    EXPECT_EQ(on_server["targets"][0]["field"], json::Json({{"kind", "textarea"}, {"id", "f1"}}));
    EXPECT_EQ(cached()[0].extra.at("extensionVersion"), "3.2.1");
    EXPECT_EQ(cached()[0].targets[0].extra.at("field")["id"], "f1");

    // And back from the server's list into the book and the cache.
    auto client = *QuorvelApi::from_config(AgentConfig::load());
    auto generation = guide().book.with([](const ehr_guide::Book& book) { return book.generation; });
    ASSERT_TRUE(ehr_guide::fetch_list(app(), client, generation, false));
    ASSERT_EQ(book().size(), 1u);
    EXPECT_EQ(book()[0].extra.at("startedAt"), "2026-12-28T08:00:00Z");
    EXPECT_EQ(book()[0].targets[0].extra.at("field"), json::Json({{"kind", "textarea"}, {"id", "f1"}}));
    EXPECT_EQ(cached(), book());
}

TEST_F(MappingsTest, EachAccountHasItsOwnOwnerOnlyCache) {
    // The account's cache holds one mapping, saved by the server.
    auto saved_in_cache = [&](const std::string& account) {
        auto kept = cached(account);
        return kept.size() == 1 && kept[0].id && !is_pending(kept[0]);
    };
    sign_in("cabinet-a");
    start();
    ASSERT_TRUE(ehr_guide::finish_guide(app(), finished_mapping("a-screen"), "ok"));
    ASSERT_TRUE(eventually([&] { return saved_in_cache("cabinet-a"); }));

    sign_in("cabinet-b");
    ehr_guide::load(app());
    EXPECT_TRUE(book().empty());
    // The stand-in tells accounts apart by nothing but the origins asked about.
    ASSERT_TRUE(ehr_guide::finish_guide(app(), finished_mapping("b-screen", "https://autre.example"), "ok"));
    ASSERT_TRUE(eventually([&] { return saved_in_cache("cabinet-b"); }));

    EXPECT_NE(cache_dir("cabinet-a"), cache_dir("cabinet-b"));
    for (auto [account, screen] : {std::pair{"cabinet-a", "a-screen"}, std::pair{"cabinet-b", "b-screen"}}) {
        ASSERT_EQ(cached(account).size(), 1u) << account;
        EXPECT_EQ(cached(account)[0].screen_key, screen);
        EXPECT_EQ(mode_of(cache_dir(account) / ehr_mapping::MappingCache::file_name), 0600u);
    }
}

// The list is asked for before the save and answered after it, without the new mapping: the merge must count the
// mapping as saved meanwhile as soon as it has its id, with no later step in between that a merge could precede.
TEST_F(MappingsTest, AMappingSavedWhileAListIsOnItsWaySurvivesTheList) {
    // The start-up list fails, so that its task ends with it and uploads nothing of what follows.
    server.script_next("ehrMappings/mine", standin::Reply::error(503, "indisponible"));
    start();
    ASSERT_TRUE(lists_merged(1));
    std::optional<Task<bool>> list;
    SharedGate saved;  // Opened on the way out too, before the list's task is joined.
    auto requests = std::make_shared<std::atomic<int>>(0);
    server.on("ehrMappings/mine", [gate = saved.gate, requests](const standin::Request&) {
        ++*requests;
        gate->await();
        return standin::Reply::json({{"mappings", json::Json::array()}});
    });
    auto generation = guide().book.with([](ehr_guide::Book& book) {
        auto mapping = finished_mapping("consultation");
        mapping.extra["pending"] = true;
        book.mappings.push_back(mapping);
        book.save();
        return book.generation;
    });
    auto client = *QuorvelApi::from_config(AgentConfig::load());
    list = spawn("list", [&](std::stop_token) { return ehr_guide::fetch_list(app(), client, generation, false); });
    ASSERT_TRUE(eventually([&] { return requests->load() == 1; }));

    EXPECT_EQ(ehr_guide::upload_pending(client, guide().book, generation, ehr_guide::uploader),
              std::vector<std::string>{"m1"});
    saved.gate->open();
    EXPECT_TRUE(list->wait());
    ASSERT_EQ(book().size(), 1u);
    EXPECT_EQ(book()[0].id, "m1");
    EXPECT_FALSE(is_pending(book()[0]));
    EXPECT_EQ(cached(), book());
    standin::install_mapping_functions(server);  // What the agent asks as it stops is answered as usual.
}

// A list request names at most 50 origins: a doctor who configured more programs keeps the mapping of each one,
// in the book and in its cache, and not only of those that the request named.
TEST_F(MappingsTest, ABookOfMoreOriginsThanARequestNamesKeepsEveryMapping) {
    std::vector<EhrMapping> mappings;
    server.store().with([&](standin::Store& store) {
        for (int i = 0; i < 60; ++i) {
            auto id = "s" + std::to_string(i);
            json::Json saved{{"id", id},
                             {"origin", fmt::format("https://dpi{}.example", i)},
                             {"screenKey", fmt::format("dpi{}.example/agenda", i)}};
            store.mappings[id] = saved;
            mappings.push_back(*ehr_mapping::read_mapping(saved));
        }
    });
    ASSERT_TRUE(ehr_mapping::MappingCache::store(cache_dir(), mappings));
    start();
    ASSERT_TRUE(lists_merged(1));
    EXPECT_EQ(count("mapping DPI : 60 mapping(s) connu(s), 50 logiciel(s) demandé(s)"), 1u);
    auto kept = book();
    auto by_id = [](const EhrMapping& a, const EhrMapping& b) { return a.id < b.id; };
    std::sort(kept.begin(), kept.end(), by_id);
    std::sort(mappings.begin(), mappings.end(), by_id);
    EXPECT_EQ(kept, mappings);
    EXPECT_EQ(cached().size(), 60u);
}

// A load that waited for the book while the account changed must open the account configured when it gets the
// book: the load that the change itself starts may have taken the book before it, and nothing would open the new
// account's book again.
TEST_F(MappingsTest, ALoadThatWaitedForTheBookOpensTheAccountConfiguredWhenItGetsIt) {
    sign_in("cabinet-a");
    start();
    ASSERT_TRUE(lists_merged(1));
    auto open_for = [&] { return guide().book.with([](const ehr_guide::Book& book) { return book.account; }); };
    ASSERT_EQ(open_for(), ehr_guide::account_key(server.base(), std::string("cabinet-a")));

    Gate busy;
    std::atomic<bool> held{false};
    auto holder = spawn("holder", [&](std::stop_token) {
        guide().book.with([&](ehr_guide::Book&) {
            held = true;
            busy.await();
        });
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    std::atomic<pid_t> loading{0};
    auto load = spawn("load", [&](std::stop_token) {
        loading = ::gettid();
        ehr_guide::load(app());
    });
    ASSERT_TRUE(eventually([&] { return loading.load() != 0 && waits_on_a_lock(loading.load()); }));
    sign_in("cabinet-b");
    busy.open();
    (void)holder.wait();
    (void)load.wait();

    EXPECT_EQ(open_for(), ehr_guide::account_key(server.base(), std::string("cabinet-b")));
    EXPECT_TRUE(lists_merged(2));
}

TEST_F(MappingsTest, SignOutLeavesOnlyThePendingMappingsWhichThenGetTheirIds) {
    json::Json saved{{"id", "s1"}, {"origin", "https://dpi.example"}, {"screenKey", "agenda"}};
    server.store().with([&](standin::Store& store) { store.mappings["s1"] = saved; });
    ASSERT_TRUE(ehr_mapping::MappingCache::store(cache_dir(), std::vector{*ehr_mapping::read_mapping(saved)}));
    start();
    ASSERT_TRUE(lists_merged(1));
    ASSERT_EQ(book().size(), 1u);
    server.script_every("ehrMappings/save", standin::Reply::error(503, "indisponible"));
    // Each guide's end uploads every mapping pending then: one, then two. Both are pending at the sign-out only once
    // no upload is under way, as one that succeeded after it would no longer be pending.
    ASSERT_TRUE(ehr_guide::finish_guide(app(), finished_mapping("consultation"), "ok"));
    ASSERT_TRUE(eventually([&] { return count("non enregistré (") == 1; }));
    ASSERT_TRUE(ehr_guide::finish_guide(app(), finished_mapping("lettre"), "ok"));
    ASSERT_TRUE(eventually([&] { return count("non enregistré (") == 3; }));
    ASSERT_TRUE(eventually([&] { return cached().size() == 3; }));

    server.clear_scripts("ehrMappings/save");
    sign_out_of_the_book();
    EXPECT_TRUE(book().empty());
    EXPECT_FALSE(guide().book.with([](const ehr_guide::Book& book) { return book.is_open(); }));
    ASSERT_TRUE(eventually([&] {
        auto kept = cached();
        return kept.size() == 2 && kept[0].id && kept[1].id && !is_pending(kept[0]) && !is_pending(kept[1]);
    }));
    EXPECT_EQ(cached()[0].screen_key, "consultation");
    EXPECT_EQ(cached()[1].screen_key, "lettre");
}

// Holds every save of a mapping until the test lets it through, then keeps the mapping as the stand-in does.
class HeldSaves {
public:
    explicit HeldSaves(standin::Server& server) : server_(server) {
        server.on("ehrMappings/save", [this](const standin::Request& request) { return save(request); });
    }
    ~HeldSaves() {
        let_through(std::numeric_limits<int>::max());
        // The handler holds this object: every save that came must have left it first.
        EXPECT_TRUE(eventually([&] { return answered_.load() == received_.load(); }));
        standin::install_mapping_functions(server_);
    }
    // Lets the saves through up to the `count`-th received.
    void let_through(int count) {
        {
            std::lock_guard lock(mutex_);
            allowed_ = count;
        }
        changed_.notify_all();
    }
    int received() const { return received_.load(); }

private:
    standin::Reply save(const standin::Request& request) {
        int number = ++received_;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return allowed_ >= number; });
        }
        auto mapping = request.json().value("mapping", json::Json::object());
        auto id = server_.store().with([&](standin::Store& store) {
            auto id = json::string_at(mapping, "id").value_or("m" + std::to_string(store.mappings.size() + 1));
            mapping["id"] = id;
            store.mappings[id] = mapping;
            return id;
        });
        ++answered_;
        return standin::Reply::json({{"id", id}});
    }

    standin::Server& server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int allowed_ = 0;
    std::atomic<int> received_{0};
    std::atomic<int> answered_{0};
};

// A book whose cache holds the server's "agenda" mapping and one mapping of a guide that the server refused,
// still pending. The start-up list fails, so that no upload of its own runs beside what the test does next.
class SignOutUploadTest : public MappingsTest {
protected:
    void start_with_pending() {
        json::Json saved{{"id", "s1"}, {"origin", "https://dpi.example"}, {"screenKey", "agenda"}};
        server.store().with([&](standin::Store& store) { store.mappings["s1"] = saved; });
        ASSERT_TRUE(ehr_mapping::MappingCache::store(cache_dir(), std::vector{*ehr_mapping::read_mapping(saved)}));
        server.script_next("ehrMappings/mine", standin::Reply::error(503, "indisponible"));
        start();
        ASSERT_TRUE(lists_merged(1));
        server.script_every("ehrMappings/save", standin::Reply::error(503, "indisponible"));
        ASSERT_TRUE(ehr_guide::finish_guide(app(), finished_mapping("consultation"), "ok"));
        ASSERT_TRUE(eventually([&] { return count("non enregistré (") == 1; }));
        ASSERT_EQ(cached().size(), 2u);
        server.clear_scripts("ehrMappings/save");
    }
    std::size_t mappings_on_server() {
        return server.store().with([](const standin::Store& store) { return store.mappings.size(); });
    }
    static bool saved_consultation(const std::vector<EhrMapping>& mappings) {
        return std::any_of(mappings.begin(), mappings.end(), [](const EhrMapping& mapping) {
            return mapping.screen_key == "consultation" && mapping.id && !is_pending(mapping);
        });
    }
};

// The doctor signs out and straight back in while the server holds the sign-out's upload: the reopened book and
// the upload are one book of the folder, so that the mapping goes to the server once, and its id lands in the
// reopened book whose whole list the cache keeps.
TEST_F(SignOutUploadTest, ASignInBackDuringTheUploadSendsTheMappingOnceAndKeepsTheWholeList) {
    start_with_pending();
    HeldSaves saves(server);
    sign_out_of_the_book();
    ASSERT_TRUE(eventually([&] { return saves.received() == 1; }));
    sign_in();  // Signed in again: the configuration names the same account.
    ehr_guide::load(app());
    ASSERT_TRUE(lists_merged(2));

    saves.let_through(1);
    ASSERT_TRUE(eventually([&] { return saved_consultation(cached()); }));
    auto kept = book();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, "s1");
    EXPECT_TRUE(saved_consultation(kept));
    EXPECT_EQ(cached(), kept);
    EXPECT_EQ(saves.received(), 1);
    EXPECT_EQ(mappings_on_server(), 2u);
}

// A load's upload is on its way when the doctor signs out: the sign-out's upload does not send the mapping again,
// and the answer, come after the sign-out, still reaches the old account's cache.
TEST_F(SignOutUploadTest, ASignOutDuringALoadsUploadSendsTheMappingOnceAndKeepsItsId) {
    start_with_pending();
    HeldSaves saves(server);
    ehr_guide::load(app());
    ASSERT_TRUE(eventually([&] { return saves.received() == 1; }));
    sign_out_of_the_book();
    ASSERT_EQ(cached().size(), 1u);
    EXPECT_TRUE(is_pending(cached()[0]));

    saves.let_through(std::numeric_limits<int>::max());
    ASSERT_TRUE(eventually([&] { return saved_consultation(cached()); }));
    EXPECT_EQ(cached().size(), 1u);
    EXPECT_EQ(saves.received(), 1);
    EXPECT_EQ(mappings_on_server(), 2u);
}

// Signed in to another account while the old one's upload is held: the answer goes to the old account's cache,
// and the new account's book and cache stay as its own list made them.
TEST_F(SignOutUploadTest, ASignInToAnotherAccountDuringTheUploadLeavesItsBookAlone) {
    start_with_pending();
    HeldSaves saves(server);
    sign_out_of_the_book();
    ASSERT_TRUE(eventually([&] { return saves.received() == 1; }));
    sign_in("cabinet-b");
    ehr_guide::load(app());
    ASSERT_TRUE(lists_merged(2));

    saves.let_through(1);
    ASSERT_TRUE(eventually([&] { return saved_consultation(cached()); }));
    EXPECT_EQ(cached().size(), 1u);
    EXPECT_TRUE(book().empty());
    EXPECT_TRUE(cached("cabinet-b").empty());
    EXPECT_EQ(saves.received(), 1);
}

// Another doctor's sign-in concluded between the removal of the old token and the book's sign-out, and its load
// opened its own book, which holds a mapping the server has not saved yet: that book stays open, and its mapping
// pending for its own session, instead of being closed and sent with the session signed out.
TEST_F(SignOutUploadTest, ABookThatASignInOpenedBeforeTheSignOutReachedItStaysOpen) {
    start();
    ASSERT_TRUE(lists_merged(1));
    auto signed_out = AgentConfig::load();
    auto pending = finished_mapping("consultation");
    pending.extra["pending"] = true;
    ASSERT_TRUE(ehr_mapping::MappingCache::store(cache_dir("cabinet-b"), std::vector{pending}));
    sign_in("cabinet-b");
    server.script_next("ehrMappings/mine", standin::Reply::error(503, "indisponible"));
    ehr_guide::load(app());
    ASSERT_TRUE(lists_merged(2));
    auto saves = server.count("ehrMappings/save");

    ehr_guide::sign_out(app(), signed_out);
    auto [open_for, leaving] = guide().book.with([](const ehr_guide::Book& book) {
        return std::pair{book.account, book.leaving.size()};
    });
    EXPECT_EQ(open_for, ehr_guide::account_key(server.base(), std::string("cabinet-b")));
    EXPECT_EQ(leaving, 0u);
    ASSERT_EQ(book().size(), 1u);
    EXPECT_TRUE(is_pending(book()[0]));
    EXPECT_EQ(server.count("ehrMappings/save"), saves);
}

// The same doctor signed straight back in, and the server gave the new session the same token: the book that its
// load opened once the old token had left is the new session's all the same, and stays open.
TEST_F(SignOutUploadTest, ABookThatASignInBackWithTheSameTokenOpenedStaysOpen) {
    start();
    ASSERT_TRUE(lists_merged(1));
    auto signed_out = AgentConfig::load();
    remove_session();
    sign_in();
    ehr_guide::load(app());
    ASSERT_TRUE(lists_merged(2));
    ASSERT_EQ(AgentConfig::load().api_token, signed_out.api_token);

    ehr_guide::sign_out(app(), signed_out);
    auto [open, leaving] = guide().book.with([](const ehr_guide::Book& book) {
        return std::pair{book.is_open(), book.leaving.size()};
    });
    EXPECT_TRUE(open);
    EXPECT_EQ(leaving, 0u);
}

TEST_F(MappingsTest, SignedOutAFinishedGuideIsNotKeptAndSaysSo) {
    start();
    remove_session();
    ehr_guide::load(app());
    auto finished = ehr_guide::finish_guide(app(), finished_mapping("consultation"), "Configuration enregistrée");
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), ehr_guide::not_kept_signed_out);
    EXPECT_EQ(count("mapping DPI : guide terminé hors connexion à Quorvel, non gardé"), 1u);
    EXPECT_TRUE(book().empty());
    EXPECT_EQ(server.count("ehrMappings/save"), 0u);
}

// « Inséré », or any other message shown while the confirmation was on show, has its moment of its own: the end of
// the confirmation's takes only the confirmation away.
TEST_F(MappingsTest, TheEndOfTheConfirmationLeavesAMessageShownAfterItOnShow) {
    start();
    ASSERT_TRUE(ehr_guide::finish_guide(app(), finished_mapping("consultation"), "Configuration enregistrée"));
    ASSERT_TRUE(
        eventually([&] { return flow::phase(app()) == widget::Phase(widget::Done{"Configuration enregistrée"}); }));
    auto end = run->clock.now() + 2500ms;
    ASSERT_TRUE(run->clock.await_wake_at(end));
    widget::set_phase(app(), widget::Done{"Inséré"});
    run->clock.advance(2500ms);
    // Its wait over, the confirmation's task has only the widget left to touch; the guide's end waits for it.
    ASSERT_TRUE(eventually([&] { return !run->clock.await_wake_at(end, 0ms); }));
    guide().stop_all();
    EXPECT_EQ(flow::phase(app()), widget::Phase(widget::Done{"Inséré"}));
}

TEST_F(MappingsTest, ACorruptCacheLoadsAsEmptyAndTheServerListFills) {
    ASSERT_TRUE(files::write_atomic(cache_dir() / ehr_mapping::MappingCache::file_name, "[{\"origin\":"));
    server.store().with([](standin::Store& store) {
        store.mappings["s1"] = {{"id", "s1"}, {"origin", "https://dpi.example"}, {"screenKey", "agenda"}};
    });
    start();
    ASSERT_TRUE(lists_merged(1));
    EXPECT_TRUE(book().empty());
    // The server is asked about the origin of the page in front.
    guide().screen.set(web_bridge::ScreenInfo{.origin = "https://dpi.example", .screen_key = "agenda"});
    auto client = *QuorvelApi::from_config(AgentConfig::load());
    auto generation = guide().book.with([](const ehr_guide::Book& book) { return book.generation; });
    ASSERT_TRUE(ehr_guide::fetch_list(app(), client, generation, false));
    ASSERT_EQ(book().size(), 1u);
    EXPECT_EQ(book()[0].id, "s1");
    EXPECT_EQ(cached(), book());
}

TEST_F(MappingsTest, AServerListWithAMalformedMappingIsLoggedAndLeavesTheBookUnchanged) {
    start();
    ASSERT_TRUE(lists_merged(1));
    ASSERT_TRUE(ehr_guide::finish_guide(app(), finished_mapping("consultation"), "ok"));
    ASSERT_TRUE(eventually([&] { return book().size() == 1 && !is_pending(book()[0]); }));
    auto before = book();
    server.store().with([](standin::Store& store) {
        store.mappings["bad"] = {{"id", "bad"}, {"origin", "https://dpi.example"}};  // No screen key.
    });
    auto client = *QuorvelApi::from_config(AgentConfig::load());
    auto generation = guide().book.with([](const ehr_guide::Book& book) { return book.generation; });
    EXPECT_FALSE(ehr_guide::fetch_list(app(), client, generation, false));
    EXPECT_EQ(count("mapping DPI : liste du compte non lue : mappings illisibles : missing field `screenKey`"), 1u);
    EXPECT_EQ(book(), before);
    EXPECT_EQ(cached(), before);
}

TEST_F(MappingsTest, AListOfAnotherAccountIsIgnored) {
    start();
    ASSERT_TRUE(lists_merged(1));
    server.store().with([](standin::Store& store) {
        store.mappings["s1"] = {{"id", "s1"}, {"origin", "https://dpi.example"}, {"screenKey", "agenda"}};
    });
    auto client = *QuorvelApi::from_config(AgentConfig::load());
    auto old_generation = guide().book.with([](const ehr_guide::Book& book) { return book.generation; });
    sign_in("cabinet-b");
    ehr_guide::load(app());
    ASSERT_TRUE(lists_merged(2));
    (void)guide().note_origin("https://dpi.example");
    EXPECT_TRUE(ehr_guide::fetch_list(app(), client, old_generation, false));
    EXPECT_EQ(count("mapping DPI : liste d'un autre compte ignorée"), 1u);
    EXPECT_TRUE(book().empty());
}

TEST_F(MappingsTest, ALateListIsDroppedForTheNewerOne) {
    start();
    ASSERT_TRUE(lists_merged(1));
    (void)guide().note_origin("https://dpi.example");
    // The first request waits until the second was answered; then it answers a list of its own.
    SharedGate second_done;
    auto requests = std::make_shared<std::atomic<int>>(0);
    server.on("ehrMappings/mine", [gate = second_done.gate, requests](const standin::Request&) {
        if ((*requests)++ == 0) {
            gate->await();
            return standin::Reply::json(
                {{"mappings", {{{"id", "old"}, {"origin", "https://dpi.example"}, {"screenKey", "old"}}}}});
        }
        return standin::Reply::json(
            {{"mappings", {{{"id", "new"}, {"origin", "https://dpi.example"}, {"screenKey", "new"}}}}});
    });
    auto client = *QuorvelApi::from_config(AgentConfig::load());
    auto generation = guide().book.with([](const ehr_guide::Book& book) { return book.generation; });
    auto first =
        spawn("first", [&](std::stop_token) { return ehr_guide::fetch_list(app(), client, generation, false); });
    ASSERT_TRUE(eventually([&] { return requests->load() == 1; }));
    EXPECT_TRUE(ehr_guide::fetch_list(app(), client, generation, false));
    second_done.gate->open();
    EXPECT_EQ(first.wait(), true);
    EXPECT_EQ(count("mapping DPI : liste dépassée par une demande plus récente, ignorée"), 1u);
    ASSERT_EQ(book().size(), 1u);
    EXPECT_EQ(book()[0].id, "new");
    standin::install_mapping_functions(server);  // What the agent asks as it stops is answered as usual.
}

// An account change writes the configuration before its own load opens the new book: a re-request that wakes in
// between must not bring the new account's list into the old account's book and cache.
TEST_F(MappingsTest, AReRequestThatWakesAfterTheAccountChangedLeavesTheOldBookAlone) {
    start();
    ASSERT_TRUE(lists_merged(1));
    auto load_time = run->started;
    (void)guide().note_origin("https://dpi.example");
    ehr_guide::refetch(app(), "https://dpi.example");
    ASSERT_TRUE(run->clock.await_wake_at(load_time + 5s));
    sign_in("cabinet-b");
    server.store().with([](standin::Store& store) {
        store.mappings["b1"] = {{"id", "b1"}, {"origin", "https://dpi.example"}, {"screenKey", "agenda"}};
    });
    run->clock.advance(5s);
    ASSERT_TRUE(eventually([&] { return count("connu(s)") == 2 || count("compte changé, nouvelle demande") == 1; }));
    EXPECT_EQ(server.count("ehrMappings/mine"), 1u);
    EXPECT_TRUE(book().empty());
    EXPECT_TRUE(cached().empty());
}

TEST_F(MappingsTest, ReRequestsForNewOriginsAreSpacedFiveSecondsAfterTheLoad) {
    start();
    ASSERT_TRUE(lists_merged(1));
    auto load_time = run->started;  // The load's request set the time base.
    for (auto origin : {"https://a.example", "https://b.example", "https://c.example"}) {
        (void)guide().note_origin(origin);
        ehr_guide::refetch(app(), origin);
    }
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(run->clock.await_wake_at(load_time + i * 5s)) << i;
        EXPECT_EQ(server.count("ehrMappings/mine"), static_cast<std::size_t>(i));
        run->clock.advance(5s);
        ASSERT_TRUE(eventually([&] { return server.count("ehrMappings/mine") == static_cast<std::size_t>(i + 1); }));
    }
}

// The quit waits for the guide's tasks under way; work asked of the guide meanwhile (a sign-in, a page of a new
// origin) starts no task that would ask the server after the quit, or outlive the agent.
TEST_F(MappingsTest, GuideWorkAskedForWhileTheQuitWaitsNeverStarts) {
    start();
    ASSERT_TRUE(lists_merged(1));
    Gate answer;
    std::atomic<int> requests{0};
    server.on("ehrMappings/mine", [&](const standin::Request&) {
        ++requests;
        answer.await();
        return standin::Reply::json({{"mappings", json::Json::array()}});
    });
    ehr_guide::load(app());
    ASSERT_TRUE(eventually([&] { return requests.load() == 1; }));
    std::atomic<pid_t> quitting{0};
    auto quit = spawn("quit", [&](std::stop_token) {
        quitting = ::gettid();
        guide().stop_all();
    });
    ASSERT_TRUE(eventually([&] { return quitting.load() != 0 && waits_on_a_lock(quitting.load()); }));
    ehr_guide::load(app());
    (void)guide().note_origin("https://late.example");
    ehr_guide::refetch(app(), "https://late.example");
    answer.open();
    (void)quit.wait();
    EXPECT_EQ(requests.load(), 1);
    standin::install_mapping_functions(server);  // The handler above holds this test's locals.
}

}  // namespace
}  // namespace quorvel::testing

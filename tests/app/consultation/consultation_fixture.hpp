#pragma once
// A whole agent signed in to the stand-in server on loopback, with its consultations. The server's "setReport"
// can be held back for one report, so that a test decides when a save in flight ends.
#include <algorithm>
#include <condition_variable>
#include <set>
#include <thread>

#include "app/consultation/acting_for.hpp"
#include "app/consultation/consultation.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "base/files.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "standins/server/server.hpp"
#include "support/eventually.hpp"
#include "support/signed_in.hpp"
#include "support/standin.hpp"

namespace quorvel::testing {

class ConsultationTest : public AgentTest {
protected:
    ConsultationTest() {
        standin::install_report_functions(server);
        server.on("setReport", [this](const standin::Request& request) { return set_report(request.json()); });
        EXPECT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server,
                                           {{"webAppUrl", "https://app.quorvel.example/"}}));
    }
    ~ConsultationTest() override {
        open_gate();
        consultation::stop(app);
    }

    consultation::State& state() { return app.state<consultation::State>(); }

    // Waits (in real time, bounded) until `holds()` is true: for what a task does next.
    template <class Predicate>
    static bool eventually(Predicate holds) {
        return testing::eventually(holds);
    }

    // A consultation that the server has, current, with one note of its own saved there.
    std::string on_server(std::string_view title, const std::string& note_text = "") {
        auto id = consultation::start_titled(app, title);
        // The re-read of this consultation, not an earlier one's: once it reached the server it holds the save lock,
        // so that the sync_now below waits for it instead of running before it.
        auto read_back = [&] {
            auto reads = server.received("getReport");
            return std::any_of(reads.begin(), reads.end(),
                               [&](const standin::Request& read) { return read.json().value("reportId", "") == id; });
        };
        EXPECT_TRUE(eventually([&] { return stored(id).is_object() && read_back(); }));
        EXPECT_TRUE(
            eventually([&] { return consultation::with(app, id, [](auto& c) { return c.on_server; }) == true; }));
        // Waits for the re-read that follows the creation, which holds the consultation's save lock.
        consultation::sync_now(app, id);
        if (!note_text.empty()) {
            auto note = api::Note::create(note_text, clock);
            note_ids[id] = note.id;
            (void)consultation::with(app, id, [&](consultation::Consultation& c) {
                c.notes.push_back(note);
                c.mark_dirty(note.id);
                return true;
            });
            auto saves = set_reports(id);
            consultation::save(app, id);
            EXPECT_TRUE(eventually([&] { return set_reports(id) > saves && !dirty(id); }));
        }
        return id;
    }

    // A note that only the agent holds so far, waiting for the consultation's next save.
    void add_unsaved_note(const std::string& id, std::string text) {
        auto note = api::Note::create(std::move(text), clock);
        (void)consultation::with(app, id, [&](consultation::Consultation& c) {
            c.notes.push_back(note);
            c.mark_dirty(note.id);
            return true;
        });
    }
    json::Json stored(const std::string& id) { return stored_report(server, id); }
    // The content of the server's note item with that id.
    std::string server_note(const std::string& report, const std::string& note) {
        for (const auto& item : stored(report).value("attachments", json::Json::array()))
            if (item.value("id", "") == note) return item.value("content", "");
        return "";
    }
    bool dirty(const std::string& id) {
        return consultation::with(app, id, [](auto& c) { return !c.dirty_notes.empty(); }).value_or(false);
    }
    std::size_t set_reports(const std::string& id) {
        std::lock_guard lock(mutex);
        return std::count(set_report_ids.begin(), set_report_ids.end(), id);
    }

    // Signs in to the account on the same agent, as a doctor who signs in over another's session.
    void sign_in_as(std::string_view account) {
        ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server, {{"account", std::string(account)}}));
        account::load(app);
    }

    // While closed, the server holds every "setReport" of `held_id` until open_gate.
    void close_gate(const std::string& held_id) {
        std::lock_guard lock(mutex);
        held = held_id;
    }
    void open_gate() {
        std::lock_guard lock(mutex);
        held.reset();
        gate.notify_all();
    }
    // How many "setReport" of one report were being answered at once, at most.
    std::size_t most_at_once(const std::string& id) {
        std::lock_guard lock(mutex);
        return most[id];
    }

    std::map<std::string, std::string> note_ids;

private:
    standin::Reply set_report(const json::Json& body) {
        auto id = json::string_at(body, "reportId").value_or("");
        if (id.empty()) return standin::Reply::error(400, "reportId requis");
        {
            std::unique_lock lock(mutex);
            set_report_ids.push_back(id);
            most[id] = std::max(most[id], ++running[id]);
            gate.wait_for(lock, std::chrono::seconds(20), [&] { return held != id; });
        }
        server.store().with([&](standin::Store& store) {
            auto& report = store.reports[id];
            if (report.is_null()) report = {{"id", id}, {"status", "pending"}};
            for (const auto& [key, value] : body.items())
                if (key != "reportId" && key != "removedAttachmentIds") report[key] = value;
        });
        std::lock_guard lock(mutex);
        --running[id];
        return standin::Reply::json({{"ok", true}});
    }

    std::mutex mutex;
    std::condition_variable gate;
    std::optional<std::string> held;
    std::vector<std::string> set_report_ids;
    std::map<std::string, std::size_t> running, most;

protected:
    // Declared last, so that it stops (and its handlers end) before what they use goes.
    standin::Server server;
};

}  // namespace quorvel::testing

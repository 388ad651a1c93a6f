#pragma once
// A whole agent whose takes go through the report pipeline, in a report-template mode, against the stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include "app/consultation/consultation.hpp"
#include "app/flow/flow_fixture.hpp"
#include "app/reports/reports.hpp"
#include "app/vault/vault.hpp"
#include "base/paths.hpp"
#include "support/signed_in.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {

inline const ReportTemplate consultation_template{.id = "consult", .name = "Consultation", .prompt = "Rédige."};

class ReportsTest : public FlowTest {
protected:
    // The microphones' and the foot control's pollers and the EHR guide's bridge watcher sleep 2 s at a time, as
    // long as a segment's second try waits: a wait of its own lets drive() move time on for the retry alone.
    ReportsTest() { reports::state_of(app).timings.segment_retry = std::chrono::seconds(7); }

    void use_template() { flow::set_mode(app, AgentMode::Template{consultation_template}); }
    // Takes stream their segments to the server while they record, for the doctor's account.
    void stream_for_the_account() {
        ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                           {{"account", "doc@example.org"}, {"segmentedTranscription", true}}));
    }

    // A consultation made current and created on the server.
    std::string open_consultation(std::string_view title) {
        auto id = consultation::start_titled(app, title);
        EXPECT_TRUE(eventually([&] {
            return consultation::with(app, id, [](consultation::Consultation& record) { return record.on_server; })
                .value_or(false);
        }));
        return id;
    }

    void take() {
        press_key();
        speak();
        press_key();
    }

    // A take whose transcription failed and whose card waits for « Réessayer », with another patient's
    // consultation opened since.
    void fail_then_open_another() {
        server.script_next("transcribe", standin::Reply::error(500, "panne"));
        take();
        ASSERT_TRUE(eventually([&] { return widget::card(app).retry_pending; }));
        open_consultation("Un autre patient");
    }

    // Moves the clock on by the pipeline's own pauses (a poll of the writing, a segment's second try) whenever one
    // of them sleeps, until `done` holds (about 10 s of real time). Never by a limit that waits for real work, as
    // the wait for the last segments does: a slow upload would look timed out.
    bool drive(const std::function<bool()>& done) {
        const auto& timings = reports::state_of(app).timings;
        for (int round = 0; round < 1500; ++round) {
            if (done()) return true;
            for (auto pause : {timings.poll_interval, timings.segment_retry})
                if (clock.await_wake_at(clock.now() + pause, std::chrono::milliseconds(2))) {
                    clock.advance(pause);
                    break;
                }
        }
        return done();
    }

    bool written(const std::string& id) { return consultation::is_written(app, id); }

    std::filesystem::path recordings() const { return *paths::data_folder() / "Recordings"; }
    // A file where the recordings folder goes: the disk refuses every copy until it is removed.
    void refuse_copies() const {
        std::filesystem::create_directories(recordings().parent_path());
        ASSERT_TRUE(files::write_atomic(recordings(), "un fichier à la place du dossier"));
    }
    // A take whose copy the disk refused and whose transcription failed: its card waits for « Réessayer » with the
    // take in memory alone, and the disk takes copies again.
    void fail_without_copy() {
        refuse_copies();
        server.script_next("transcribe", standin::Reply::error(500, "panne"));
        take();
        ASSERT_TRUE(eventually([&] { return widget::card(app).retry_pending; }));
        std::filesystem::remove(recordings());
    }
    // Whether no work holds a copy on the disk any more: a take's work lets its copy go a moment after it ends,
    // and a sweep leaves a held copy alone.
    bool copies_let_go() {
        if (!std::filesystem::exists(recordings())) return true;
        return std::ranges::none_of(vault::list_metadata(recordings()), [&](const std::filesystem::path& metadata) {
            return app.state<vault::State>().claims->held(metadata.stem().string());
        });
    }
    std::size_t kept_copies() const {
        std::size_t count = 0;
        if (!std::filesystem::exists(recordings())) return 0;
        for (const auto& entry : std::filesystem::directory_iterator(recordings()))
            if (entry.path().extension() == ".json") ++count;
        return count;
    }

    // Holds every "processReport" until open_writing; each then writes its report at once. The handler owns its
    // valve: a request still arriving while the test ends must not wait at a fixture that is gone.
    void hold_writing() {
        auto valve = std::make_shared<Valve>();
        writing_ = valve;
        server.on("processReport", [this, valve](const standin::Request& request) {
            valve->pass();
            auto id = request.json().value("reportId", "");
            server.store().with([&](standin::Store& store) {
                store.reports[id]["status"] = "completed";
                store.reports[id]["content"] = "Rapport de " + id;
            });
            return standin::Reply::json({{"ok", true}});
        });
    }
    void open_writing() {
        if (writing_) writing_->open();
    }

    // Holds the next search of the report `held` ("getReport") until open_search; the other ones answer at once.
    void hold_search(const std::string& held) {
        auto valve = std::make_shared<Valve>();
        search_ = valve;
        auto first = std::make_shared<std::atomic<bool>>(true);
        server.on("getReport", [this, valve, first, held](const standin::Request& request) {
            auto id = request.json().value("reportId", "");
            if (id == held && first->exchange(false)) valve->pass();
            return standin::Reply::json(server.store().with([&](standin::Store& store) {
                auto found = store.reports.find(id);
                return json::Json{{"report", found == store.reports.end() ? json::Json() : found->second}};
            }));
        });
    }
    // Waits (in real time) until the held search has reached the server.
    bool search_held() { return search_ && search_->await_request(); }
    void open_search() {
        if (search_) search_->open();
    }

    // Holds every audio upload before it asks for its address, until open_uploads.
    void hold_uploads() {
        auto valve = std::make_shared<Valve>();
        uploads_ = valve;
        server.on("getUploadUrl", [this, valve](const standin::Request& request) {
            valve->pass();
            auto body = request.json();
            return standin::Reply::json(
                {{"uploadUrl", server.upload_url(body.value("storagePath", ""), body.value("contentType", ""))}});
        });
    }
    // Waits (in real time) until a held upload has reached the server.
    bool uploads_held() { return uploads_ && uploads_->await_request(); }
    void open_uploads() {
        if (uploads_) uploads_->open();
    }

    ~ReportsTest() override {
        open_writing();
        open_search();
        open_uploads();
    }

private:
    std::shared_ptr<Valve> writing_;
    std::shared_ptr<Valve> uploads_;
    std::shared_ptr<Valve> search_;
};

}  // namespace quorvel::testing

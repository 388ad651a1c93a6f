#pragma once
// A whole agent whose takes go through the report pipeline, in a report-template mode, against the stand-in.
#include <gtest/gtest.h>

#include <memory>

#include "app/consultation/consultation.hpp"
#include "app/flow/flow_fixture.hpp"
#include "app/reports/reports.hpp"
#include "base/paths.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {

inline const ReportTemplate consultation_template{.id = "consult", .name = "Consultation", .prompt = "Rédige."};

class ReportsTest : public FlowTest {
protected:
    void use_template() { flow::set_mode(app, AgentMode::Template{consultation_template}); }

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

    // Moves the clock on by the pipeline's own pauses (a poll of the writing, a segment's second try, the wait for
    // the last segments) whenever one of them sleeps, until `done` holds (about 10 s of real time).
    bool drive(const std::function<bool()>& done) {
        using std::chrono::seconds;
        for (int round = 0; round < 1500; ++round) {
            if (done()) return true;
            for (auto pause : {seconds(3), seconds(2), seconds(120)})
                if (clock.await_wake_at(clock.now() + pause, std::chrono::milliseconds(2))) {
                    clock.advance(pause);
                    break;
                }
        }
        return done();
    }

    bool written(const std::string& id) { return consultation::is_written(app, id); }

    std::filesystem::path recordings() const { return *paths::data_folder() / "Recordings"; }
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

    ~ReportsTest() override { open_writing(); }

private:
    std::shared_ptr<Valve> writing_;
};

}  // namespace quorvel::testing

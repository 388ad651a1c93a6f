// Every server call of the local job, of the streamed job and of the recovery fails in turn. Whatever fails, the
// audio is on the server or still on this disk, no failure shows as a success, and the widget is left in no busy
// phase once the work has ended.
#include <algorithm>

#include "app/vault/vault.hpp"
#include "reports_fixture.hpp"
#include "support/signed_in.hpp"

namespace quorvel::testing {
namespace {

using standin::Reply;
using namespace std::chrono_literals;

enum class Work { local, streamed, recovery };

struct Failure {
    std::string what;
    Reply reply;
};

std::vector<Failure> failures() {
    auto cut_off = Reply::json({{"ok", true}, {"padding", std::string(400, 'x')}});
    cut_off.cut_after = 20;
    return {{"500", Reply::error(500, "panne")},
            {"cut-off body", cut_off},
            {"dropped connection", Reply::dropped()},
            {"time-out", Reply::hang()}};
}

// Every request gives up after this, whatever its own time-out: a call that never answers times out in real
// time, as "processReport" does with the pipeline's own time-out below.
constexpr std::uint64_t request_limit_ms = 300;

class SweepTest : public ReportsTest {
protected:
    SweepTest() {
        use_template();
        state_of_reports().timings.process_timeout = 300ms;  // The calls whose time-out is the pipeline's own.
        limit_requests();
        // The sweeps run when a row says so: the copies' ages count on the real calendar, the test's on its own.
        auto recovery = app.state<vault::State>().recovery.take();
        recovery.request_stop();
        (void)recovery.wait();
    }
    reports::State& state_of_reports() { return reports::state_of(app); }

    void limit_requests() {
        auto path = *paths::data_folder() / "config.json";
        auto config = json::parse(files::read(path).value_or("{}")).value_or(json::Json::object());
        config["requestLimitMs"] = request_limit_ms;
        ASSERT_TRUE(files::write_atomic(path, json::dump(config)));
    }

    void stream_takes() {
        ASSERT_TRUE(write_signed_in_config(
            *paths::data_folder() / "config.json", server,
            {{"textField", "transcript"}, {"account", "doc@example.org"}, {"segmentedTranscription", true}}));
        limit_requests();
    }

    // Listed in the report, with its bytes in the server's storage.
    bool audio_on_server(const std::string& report_id) {
        return server.store().with([&](standin::Store& store) {
            auto report = store.reports.find(report_id);
            if (report == store.reports.end() || !report->second.contains("audios")) return false;
            for (const auto& audio : report->second["audios"])
                if (store.files.contains(audio.value("storagePath", ""))) return true;
            return false;
        });
    }
    // Its bytes in the server's storage under the report, listed or not.
    bool audio_stored(const std::string& report_id) {
        auto folder = "reports/" + report_id + "/audios/";
        return server.store().with([&](standin::Store& store) {
            return std::any_of(store.files.begin(), store.files.end(),
                               [&](const auto& file) { return file.first.starts_with(folder); });
        });
    }
    bool report_written_on_server(const std::string& report_id) {
        return server.store().with([&](standin::Store& store) {
            auto report = store.reports.find(report_id);
            return report != store.reports.end() && report->second.value("content", "") != "";
        });
    }
    void forget_copies() {
        for (const auto& metadata : vault::list_metadata(recordings())) vault::remove(metadata.stem().string());
    }

    // One take through the pipeline with `route` failing once; the report id.
    std::string take_with(const std::string& route, const Reply& reply) {
        auto id = open_consultation("Patient " + route);
        server.script_next(route, reply);
        take();
        EXPECT_TRUE(drive([&] { return !reports::busy(app, id); })) << route;
        EXPECT_TRUE(eventually([&] { return !widget::is_busy(phase()); })) << route;
        return id;
    }

    std::string keep_and_recover(const std::string& route, const Reply& reply) {
        auto recording = vault::begin(app, std::string("report-kept"));
        for (int chunk = 0; chunk < 40; ++chunk) recording->write(std::string(8000, '\x02'));  // 10 s
        recording->close();
        auto id = recording->audio_id();
        recording.reset();
        auto a_minute_ago = std::chrono::file_clock::from_sys(clock.wall_now() - 1min);
        for (const char* extension : {"json", "pcm"})
            std::filesystem::last_write_time(*vault::path(id, extension), a_minute_ago);
        server.script_next(route, reply);
        vault::sweep(app, std::nullopt);
        return "report-kept";
    }

    // A registration that timed out counts as delivered (the server most likely has it), so there the stored bytes
    // are enough.
    void check(const std::string& row, const std::string& id, std::size_t copies_before, bool registration_timed_out) {
        bool on_disk = kept_copies() > copies_before;
        bool on_server = registration_timed_out ? audio_stored(id) : audio_on_server(id);
        EXPECT_TRUE(on_server || on_disk) << row << ": the audio is nowhere";
        if (consultation::is_written(app, id)) {
            EXPECT_TRUE(report_written_on_server(id)) << row << ": written here, not on the server";
        }
        EXPECT_FALSE(std::holds_alternative<widget::Done>(phase())) << row;
        EXPECT_FALSE(widget::is_busy(phase())) << row << ": " << widget::log_name(phase());
    }

    void sweep(Work work, const std::vector<std::string>& routes) {
        for (const auto& route : routes) {
            for (const auto& [what, reply] : failures()) {
                auto row = route + " / " + what;
                widget::set_phase(app, widget::Idle{});
                forget_copies();
                auto id = work == Work::recovery ? keep_and_recover(route, reply) : take_with(route, reply);
                check(row, id, 0, route == "setReportAudio" && what == "time-out");
                server.clear_scripts(route);
            }
        }
    }
};

TEST_F(SweepTest, LocalJob) {
    sweep(Work::local, {"getUploadUrl", std::string(standin::upload_route), "transcribe", "setReport", "setReportAudio",
                        "getReport", "processReport"});
}

TEST_F(SweepTest, StreamedJob) {
    stream_takes();
    sweep(Work::streamed, {"transcribeAudioSegment", "getUploadUrl", std::string(standin::upload_route), "setReport",
                           "getReport", "setReportAudio", "processReport"});
}

TEST_F(SweepTest, Recovery) {
    sweep(Work::recovery, {"getUploadUrl", std::string(standin::upload_route), "setReportAudio"});
}

}  // namespace
}  // namespace quorvel::testing

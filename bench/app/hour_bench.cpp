// What an hour of dictation costs the whole agent's memory: an App as start-up assembles it, in a report-template
// mode, records an hour from a microphone that delivers 250 ms every few milliseconds (the test clock keeps the
// take's own time), then its job has the report written. The stand-in server runs as a program of its own, so that
// what it receives (the hour's audio) does not count here. Each hour follows a first take of half a minute in the
// same agent, which pays what the process loads once: rss_growth_first_take_MB, of which the heap and other private
// memory is anonymous_growth_first_take_MB and the rest pages of the libraries that the encoder loads.
//
// HourUnstreamedTake: the local job uploads the kept copy and has it transcribed.
//   - rss_growth_recording_MB: resident memory at the stop against before the take (the peak sampled on the way
//     is rss_growth_recording_peak_MB);
//   - job_peak_MB: the process's highest resident memory while the job ran, above what it held at the stop
//     (rss_at_stop_MB), and job_peak_per_pcm: that against the hour's PCM (115.2 MB).
// HourStreamedTake: the take goes to the server in segments of about five minutes while it records. Beside what
// the unstreamed take holds, it may hold only its accumulator (at most 320 s of 16 kHz PCM16, 10.24 MB) and the
// segments still sending; nothing that grows with the take's length.
//   - rss_growth_recording_MB and rss_growth_recording_peak_MB as above;
//   - rss_growth_first_half_peak_MB and rss_growth_second_half_peak_MB: the highest growth sampled in each half
//     hour, each over several whole segments; the second no higher than the first when nothing accumulates.
// A segment that was not sent makes the run an error: the take would not have been streamed. segments_on_server
// counts those that the stand-in holds, the first take's included.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/reports/reports.hpp"
#include "app/vault/vault.hpp"
#include "app/wiring/startup.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "bench_agent.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/config/agent_config.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/child_process.hpp"
#include "support/fake_microphone.hpp"
#include "support/temp_folder.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr int chunks_an_hour = 14'400;
constexpr std::uint32_t microphone_rate = 48'000;
constexpr double pcm_of_an_hour = 3600.0 * 32'000;
// How much faster than speech the microphone delivers: slow enough for the AAC encoder to keep up, as it does
// with a real microphone, so that its queue holds what it would hold in use.
constexpr int speed_up = 60;

// "VmRSS", "VmHWM" or "RssAnon" of this process, in bytes.
double status_bytes(const std::string& wanted) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == wanted + ":") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}
double resident_bytes() { return status_bytes("VmRSS"); }
// Starts the process's peak of resident memory again from what it holds now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Resident memory over a take, against what the process held before it.
struct Growth {
    double before = 0;
    double first_half_peak = 0;
    double second_half_peak = 0;
    double last = 0;

    void sample(bool first_half) {
        last = resident_bytes() - before;
        auto& peak = first_half ? first_half_peak : second_half_peak;
        peak = std::max(peak, last);
    }
    void report(benchmark::State& state) const {
        state.counters["rss_growth_recording_MB"] = last / 1e6;
        state.counters["rss_growth_recording_peak_MB"] = std::max(first_half_peak, second_half_peak) / 1e6;
    }
};

// How many segments of streamed takes the stand-in holds.
int segments_on_server() {
    auto client = QuorvelApi::from_config(AgentConfig::load());
    if (!client) return 0;
    auto files = client->call_with_timeout("standin/files", json::Json::object(), 10s);
    if (!files || !files->contains("files")) return 0;
    int segments = 0;
    for (const auto& item : (*files)["files"].items()) segments += item.key().find("/segments/") != std::string::npos;
    return segments;
}

// Counts the log lines that say a report is ready, and the warnings of the streamed segments (one that was not
// sent or not held).
class LogCounts {
public:
    LogCounts()
        : sink_(log::add_sink([this](const log::Line& line) {
              if (line.message.find("rapport prêt") != std::string::npos) ++reports_ready;
              if (line.target == reports::segments_target && line.level >= log::Level::warn) ++segment_warnings;
          })) {}
    ~LogCounts() { log::remove_sink(sink_); }
    LogCounts(const LogCounts&) = delete;
    LogCounts& operator=(const LogCounts&) = delete;

    std::atomic<int> reports_ready{0};
    std::atomic<int> segment_warnings{0};

private:
    int sink_;
};

// The program in front takes every paste, verified.
class Editor final : public flow::DesktopPaste {
public:
    std::optional<std::string> front_app() override { return "mousepad"; }
    std::optional<std::string> app_name(std::string_view) override { return "Mousepad"; }
    flow::PasteReport paste(std::string_view, std::string_view) override {
        ++pasted;
        return {.verification = flow::PasteReport::Verification{true, "caret_text", 0}, .destination = "mousepad"};
    }
    std::optional<std::string> raise_window_behind() override { return std::nullopt; }
    bool allowed() override { return true; }
    std::atomic<int> pasted{0};
};

// HOME and the XDG folders inside a temporary folder, where a doctor signed in to the stand-in and finished setup.
struct Home {
    Home(const std::string& base, bool streamed) {
        auto data = folder.path() / ".config/QuorvelAgent";
        auto config =
            json::Json{{"transcriber", "quorvel"}, {"apiToken", token},         {"apiUrl", base + "/transcribe"},
                       {"apiBaseUrl", base},       {"textField", "transcript"}, {"segmentedTranscription", streamed}};
        if (streamed) config["account"] = "banc@example.org";
        if (!files::write_atomic(data / "config.json", json::dump(config)) ||
            !files::write_atomic(data / "state.json", R"({"welcome":true,"mode":"standin_consultation"})"))
            throw std::runtime_error("cannot write the home folder");
    }
    static constexpr const char* token = "jeton-du-banc";
    testing::TempFolder folder;
    bench::OwnHome own_home{folder.path()};
};

class Agent {
public:
    Agent() {
        (void)wiring::setup(app);
        shell.run_posted();
        flow::set_mode(app,
                       AgentMode::Template{ReportTemplate{
                           .id = "standin_consultation", .name = "Consultation", .prompt = "Rédige un compte rendu."}});
    }
    // The tasks of start-up sleep on the test clock: it moves on until they have ended.
    ~Agent() {
        std::atomic<bool> ended{false};
        std::thread stopper([&] {
            flow::stop_all(app);
            wiring::stop(app);
            ended = true;
        });
        while (!ended) {
            clock.advance(3s);
            std::this_thread::sleep_for(1ms);
        }
        stopper.join();
    }

    void press() {
        flow::toggle(app);
        shell.run_posted();
    }

    // 250 ms chunks once the capture thread waits for each, at `speed_up` times the pace of speech; resident
    // memory is sampled every ten seconds of the take.
    Growth speak(int chunks) {
        std::vector<float> chunk(microphone_rate / 4, 0.0f);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.2f * float((i * 37) % 200) / 200.0f - 0.1f;
        Growth growth{.before = resident_bytes()};
        auto next = std::chrono::steady_clock::now();
        for (int index = 0; index < chunks; ++index) {
            if (!clock.await_wake_at(clock.now() + 250ms, 5s)) throw std::runtime_error("the capture stopped");
            std::this_thread::sleep_until(next += std::chrono::microseconds(250'000 / speed_up));
            microphone->deliver(chunk);
            clock.advance(250ms);
            if (index % 40 == 0) growth.sample(index < chunks / 2);
        }
        growth.sample(false);
        return growth;
    }

    // A first take of half a minute pays what the process loads once (the encoder's libraries, the threads' heaps,
    // the connections), so that the hour shows what it holds itself.
    void warm_up(benchmark::State& state) {
        auto before = resident_bytes();
        auto anonymous = status_bytes("RssAnon");
        press();
        (void)speak(120);
        press();
        await_report();
        state.counters["rss_growth_first_take_MB"] = (resident_bytes() - before) / 1e6;
        state.counters["anonymous_growth_first_take_MB"] = (status_bytes("RssAnon") - anonymous) / 1e6;
    }

    // Moves the clock on by the job's pause between two polls of the writing, slowly enough for the stand-in to
    // write the report on its own clock, until the job says the report is ready and the kept copy is gone.
    void await_report() {
        auto limit = std::chrono::steady_clock::now() + 10min;
        while (logs.reports_ready == reports_seen || !vault::list_metadata(*vault::dir()).empty()) {
            if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("the report was not written");
            if (!clock.await_wake_at(clock.now() + 3s, 100ms)) continue;
            std::this_thread::sleep_for(100ms);  // The stand-in's writing takes seconds of its own clock.
            clock.advance(3s);
        }
        reports_seen = logs.reports_ready;
    }

    LogCounts logs;
    int reports_seen = 0;
    TestClock clock;
    shell::FakeShell shell;
    context::AppContext context = bench::bench_context();
    std::shared_ptr<testing::FakeMicrophone> microphone = std::make_shared<testing::FakeMicrophone>(microphone_rate, 1);
    std::shared_ptr<Editor> editor = std::make_shared<Editor>();
    App app{clock};
    std::vector<wiring::StepRecord> assembled = wiring::assemble(
        app, {shell, nullptr, context,
              flow::Platform{
                  .sources = {.microphone = microphone, .clock = &clock}, .desktop = editor, .live_takes = false}});
};

void HourUnstreamedTake(benchmark::State& state) {
    testing::ChildProcess standin({QUORVEL_STANDIN_SERVER, "--token", Home::token});
    auto base = standin.next("http", 20s);
    if (!base) {
        state.SkipWithError("the stand-in server did not start");
        return;
    }
    Home home(base->first, false);
    for (auto _ : state) {
        Agent agent;
        agent.warm_up(state);
        agent.press();
        agent.speak(chunks_an_hour).report(state);
        reset_peak();
        auto at_stop = resident_bytes();
        agent.press();
        agent.await_report();
        auto peak = std::max(status_bytes("VmHWM"), resident_bytes()) - at_stop;
        state.counters["job_peak_MB"] = peak / 1e6;
        state.counters["job_peak_per_pcm"] = peak / pcm_of_an_hour;
        state.counters["rss_at_stop_MB"] = at_stop / 1e6;
    }
}
BENCHMARK(HourUnstreamedTake)->Iterations(1)->Unit(benchmark::kSecond);

void HourStreamedTake(benchmark::State& state) {
    testing::ChildProcess standin({QUORVEL_STANDIN_SERVER, "--token", Home::token});
    auto base = standin.next("http", 20s);
    if (!base) return state.SkipWithError("the stand-in server did not start");
    Home home(base->first, true);
    for (auto _ : state) {
        Agent agent;
        agent.warm_up(state);
        agent.press();
        auto growth = agent.speak(chunks_an_hour);
        agent.press();
        agent.await_report();
        if (agent.logs.segment_warnings > 0) return state.SkipWithError("segments were not all sent");
        growth.report(state);
        state.counters["rss_growth_first_half_peak_MB"] = growth.first_half_peak / 1e6;
        state.counters["rss_growth_second_half_peak_MB"] = growth.second_half_peak / 1e6;
    }
    state.counters["segments_on_server"] = segments_on_server();
}
BENCHMARK(HourStreamedTake)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvel

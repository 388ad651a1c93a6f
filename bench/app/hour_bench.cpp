// What an hour of dictation that is not streamed costs the whole agent's memory: an App as start-up assembles it,
// in a report-template mode, records an hour from a microphone that delivers 250 ms every few milliseconds (the
// test clock keeps the take's own time), then its local job uploads the kept copy, has it transcribed and the
// report written. The stand-in server runs as a program of its own, so that what it receives (the hour's audio)
// does not count here.
//   - rss_growth_recording_MB: resident memory at the stop against before the take (the peak sampled on the way
//     is rss_growth_recording_peak_MB);
//   - job_peak_MB: the process's highest resident memory while the job ran, above what it held at the stop
//     (rss_at_stop_MB), and job_peak_per_pcm: that against the hour's PCM (115.2 MB).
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
#include "app/vault/vault.hpp"
#include "app/wiring/startup.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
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

// "VmRSS" or "VmHWM" of this process, in bytes.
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
    explicit Home(const std::string& base) {
        for (auto [name, sub] : {std::pair{"HOME", ""},
                                 {"XDG_CONFIG_HOME", ".config"},
                                 {"XDG_STATE_HOME", ".state"},
                                 {"XDG_DATA_HOME", ".local/share"}})
            ::setenv(name, (folder.path() / sub).c_str(), 1);
        auto data = folder.path() / ".config/QuorvelAgent";
        auto config =
            json::Json{{"transcriber", "quorvel"}, {"apiToken", token},         {"apiUrl", base + "/transcribe"},
                       {"apiBaseUrl", base},       {"textField", "transcript"}, {"segmentedTranscription", false}};
        if (!files::write_atomic(data / "config.json", json::dump(config)) ||
            !files::write_atomic(data / "state.json", R"({"welcome":true,"mode":"standin_consultation"})"))
            throw std::runtime_error("cannot write the home folder");
    }
    static constexpr const char* token = "jeton-du-banc";
    testing::TempFolder folder;
};

context::AppContext bench_context() {
    context::AppContext context;
    context.identity.product_name = "Quorvel Agent";
    context.identity.version = "0.1.0";
    context.windows.push_back(
        {.spec = {.label = "widget", .page = "index.html", .size = {344, 102}}, .create_at_start = true});
    return context;
}

class Agent {
public:
    Agent() {
        (void)wiring::setup(app);
        shell.run_posted();
        app.state<flow::State>().mode.set(AgentMode::Template{
            ReportTemplate{.id = "standin_consultation", .name = "Consultation", .prompt = "Rédige un compte rendu."}});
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

    // 250 ms of the hour once the capture thread waits for them, at `speed_up` times the pace of speech.
    void speak_an_hour(benchmark::State& state) {
        std::vector<float> chunk(microphone_rate / 4, 0.0f);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.2f * float((i * 37) % 200) / 200.0f - 0.1f;
        auto before = resident_bytes();
        double peak = 0;
        auto next = std::chrono::steady_clock::now();
        for (int index = 0; index < chunks_an_hour; ++index) {
            if (!clock.await_wake_at(clock.now() + 250ms, 5s)) throw std::runtime_error("the capture stopped");
            std::this_thread::sleep_until(next += std::chrono::microseconds(250'000 / speed_up));
            microphone->deliver(chunk);
            clock.advance(250ms);
            if (index % 400 == 0) peak = std::max(peak, resident_bytes() - before);
        }
        state.counters["rss_growth_recording_MB"] = (resident_bytes() - before) / 1e6;
        state.counters["rss_growth_recording_peak_MB"] = std::max(peak, resident_bytes() - before) / 1e6;
    }

    // Moves the clock on by the job's pause between two polls of the writing, slowly enough for the stand-in to
    // write the report on its own clock, until the report is pasted and the kept copy is gone.
    void await_report() {
        auto limit = std::chrono::steady_clock::now() + 10min;
        while (editor->pasted == 0 || !vault::list_metadata(*vault::dir()).empty()) {
            if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("the report was not written");
            if (!clock.await_wake_at(clock.now() + 3s, 100ms)) continue;
            std::this_thread::sleep_for(100ms);  // The stand-in's writing takes seconds of its own clock.
            clock.advance(3s);
        }
    }

    TestClock clock;
    shell::FakeShell shell;
    context::AppContext context = bench_context();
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
    Home home(base->first);
    for (auto _ : state) {
        Agent agent;
        agent.press();
        agent.speak_an_hour(state);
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

}  // namespace
}  // namespace quorvel

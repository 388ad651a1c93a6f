// What the agent adds to the road of one live piece, from its final text to the write request that the browser
// receives: the writer's channel and thread, the caret read through the extension, the formatting request to the
// server, and the write request built from both. The budget is 20 ms on top of the server and the browser.
//
// The whole agent runs as start-up assembles it, with the real clock, signed in to the stand-in server on loopback
// and linked to a scripted browser whose radiology page holds an exam report; both answer at once. Each iteration
// times, in the same run and against the same stand-ins, one bare formatting call and one bare caret read (their
// round trips: transport, the stand-in's work and the client library), then the piece from the writer's send to
// the arrival of its "examInsertTake" at the browser. What is left once the two round trips are taken away is the
// agent's own part; the write request's one-way trip stays in it.
//   - agent_ms: the agent's part, on average; agent_max_ms: the highest of any iteration;
//   - server_ms, browser_ms: the bare round trips, on average; the timed figure is the whole road.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/flow/flow.hpp"
#include "app/flow/state.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/radiology/exam.hpp"
#include "app/radiology/exam_page.hpp"
#include "app/radiology/pieces.hpp"
#include "app/radiology/state.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/startup.hpp"
#include "base/paths.hpp"
#include "bench_agent.hpp"
#include "bridge/bridge_file.hpp"
#include "core/api/account_functions.hpp"
#include "core/config/agent_config.hpp"
#include "shell/fake/fake_shell.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "standins/server/server.hpp"
#include "support/signed_in.hpp"
#include "support/temp_folder.hpp"

namespace quorvel {
namespace {

using Seconds = std::chrono::duration<double>;
using Steady = std::chrono::steady_clock;

constexpr std::string_view exam_key = "exa:1234";
constexpr std::string_view piece = "Ménisque interne fissuré avec épanchement articulaire modéré.";
constexpr std::string_view report = "**Indication**\nGonalgie droite.\n\n**Résultats**\n";

TemplateList radiologist_list() {
    TemplateList list;
    list.specialty = "radiology";
    list.templates.push_back(ReportTemplate{.id = "radio_standard",
                                            .name = "Radiologie",
                                            .prompt = "Compte rendu de radiologie.",
                                            .report_type_key = "radiology_report"});
    return list;
}

// When the browser received each write request at the caret.
class Arrivals {
public:
    void mark() {
        std::lock_guard lock(mutex_);
        times_.push_back(Steady::now());
        changed_.notify_all();
    }
    // The arrival after the first `seen`; none after 5 s.
    std::optional<Steady::time_point> after(std::size_t seen) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return times_.size() > seen; }))
            return std::nullopt;
        return times_[seen];
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return times_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Steady::time_point> times_;
};

// A whole agent with a radiology exam open in the browser, in plain live radiology mode.
struct ExamAgent {
    ExamAgent() {
        standin::install_report_functions(server);
        standin::install_account_functions(server);
        standin::install_radiology_functions(server);
        // The account's templates stay the benchmark's own.
        server.on("getUserSettings",
                  [](const standin::Request&) { return standin::Reply::error(503, "indisponible"); });
        (void)testing::write_signed_in_config(*paths::data_folder() / "config.json", server);
        (void)wiring::setup(app);
        shell.run_posted();
        if (const auto& bridge = app.state<wiring::Browser>().bridge) (void)bridge->await_file();
        modes::apply_list(app, radiologist_list());
        app.state<flow::State>().mode.set(AgentMode::RadiologyLive{});
        app.state<modes::Modes>().mode.set(AgentMode::RadiologyLive{});
        page.open({{"examKey", exam_key}, {"exam", "IRM genou droit"}, {"modality", "MR"}});
        page.set_report(std::string(report));
        auto script = page.script();
        browser = testing::ScriptedBrowser::link(*web_bridge::server::bridge_path(),
                                                 [this, script](const json::Json& request) {
                                                     if (request.value("op", "") == "examInsertTake") arrivals.mark();
                                                     return script(request);
                                                 });
        if (browser) browser->send({{"event", "examChanged"}, {"examKey", exam_key}, {"exam", "IRM genou droit"}});
    }
    ~ExamAgent() {
        browser.reset();
        flow::stop_all(app);
        wiring::stop(app);
        consultation::stop(app);
    }

    // The exam's key is known and its worker has followed it.
    bool exam_open() {
        for (int look = 0; look < 500; ++look) {
            bool settled = radiology::state_of(app).tasks.running() == 0;
            if (settled && radiology::state_of(app).open_exam.get()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    testing::TempFolder home;
    bench::OwnHome own_home{home.path()};
    standin::Server server;
    shell::FakeShell shell;
    context::AppContext context = bench::bench_context();
    App app{real_clock()};
    std::vector<wiring::StepRecord> assembled = wiring::assemble(app, {shell, nullptr, context});
    testing::ExamPage page;
    Arrivals arrivals;
    std::unique_ptr<testing::ScriptedBrowser> browser;
};

template <class F>
double timed(F&& work) {
    auto began = Steady::now();
    work();
    return Seconds(Steady::now() - began).count();
}

void BM_PieceToWriteRequest(benchmark::State& state) {
    ExamAgent agent;
    auto client = QuorvelApi::from_config(AgentConfig::load());
    auto bridge = agent.app.state<wiring::Browser>().current.get();
    if (!agent.browser || !client || !bridge || !agent.exam_open()) {
        state.SkipWithError("the agent, the stand-in server or the browser did not come up");
        return;
    }
    auto formatting = pieces::caret_template(agent.app, false);
    double server = 0, browser = 0, agent_part = 0, agent_max = 0;
    for (auto _ : state) {
        agent.page.set_report(std::string(report));
        auto writer =
            pieces::for_exam(agent.app, exam::active_exam_key(agent.app), account::recorded_for(AgentConfig::load()));
        auto seen = agent.arrivals.count();
        double server_trip = timed([&] {
            benchmark::DoNotOptimize(
                api::format_radiology_take(*client, std::string(piece), std::string(report), "", formatting, false));
        });
        double browser_trip = timed([&] { benchmark::DoNotOptimize(bridge->exam_caret_context(exam_key, 2000, 600)); });
        auto sent = Steady::now();
        writer->send(live::Piece{std::string(piece), 0});
        auto arrived = agent.arrivals.after(seen);
        if (!arrived) {
            state.SkipWithError("the piece's write request never came");
            return;
        }
        double whole = Seconds(*arrived - sent).count();
        state.SetIterationTime(whole);
        (void)writer->finish();
        double own = whole - server_trip - browser_trip;
        server += server_trip;
        browser += browser_trip;
        agent_part += own;
        agent_max = std::max(agent_max, own);
    }
    auto average = [&](double total) {
        return benchmark::Counter(total * 1000 / static_cast<double>(state.iterations()));
    };
    state.counters["server_ms"] = average(server);
    state.counters["browser_ms"] = average(browser);
    state.counters["agent_ms"] = average(agent_part);
    state.counters["agent_max_ms"] = agent_max * 1000;
}
BENCHMARK(BM_PieceToWriteRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace quorvel

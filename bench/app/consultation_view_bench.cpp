// What one widget refresh costs the main thread with a heavy consultation on show: a long written report, 50 notes
// and a history of 300 recent reports. The whole view is gathered, built and written as the page receives it, as
// it is at every change of the agent's state. The budget is 2 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/history.hpp"
#include "app/consultation/view.hpp"
#include "app/state/agent.hpp"
#include "app/widget/view.hpp"
#include "app/widget/widget.hpp"
#include "base/files.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/temp_folder.hpp"

namespace quorvel {
namespace {

std::string long_report() {
    std::string text = "## Compte rendu\n\n";
    for (int n = 0; n < 120; ++n)
        text += "**Constat " + std::to_string(n) +
                "** : genou droit, épanchement modéré, ménisque interne fissuré ; pas de lésion ligamentaire.\n\n";
    text += "| Mesure | Valeur |\n|---|---|\n| Épaisseur | 12 mm |\n";
    return text;
}

api::Note note(int n) {
    return {"n" + std::to_string(n), "**Note " + std::to_string(n) + "** : douleur à la flexion, ++ à la palpation",
            "2026-03-02T08:" + std::to_string(10 + n % 50) + ":00.000Z"};
}

api::ReportSummary recent(int n) {
    api::ReportSummary summary;
    summary.id = "r" + std::to_string(n);
    summary.title = "Patient " + std::to_string(n);
    summary.createdAt = "2026-02-" + std::to_string(10 + n % 18) + "T09:00:00.000Z";
    summary.status = "completed";
    summary.templateName = "Genou";
    summary.dailyIndex = n % 20;
    summary.notes = {note(n), note(n + 1)};
    summary.audios = {{"a" + std::to_string(n), summary.createdAt, 65000, "Dictée du genou droit du patient"}};
    summary.written = true;
    return summary;
}

// An agent with only what the widget's view reads: the widget, the shared record and the consultations.
struct HeavyAgent {
    HeavyAgent() {
        (void)files::write_atomic(config, R"({"transcriber":"quorvel","account":"dr@quorvel.example"})");
        app.manage<quorvel::Agent>();
        app.manage<widget::Widget>(shell);
        consultation::install(app, config);
        auto record = consultation::Consultation::create("c1", "2026-03-02T08:00:00.000Z");
        record.title = "Genou";
        record.report_text = long_report();
        record.on_server = record.written = true;
        for (int n = 0; n < 50; ++n) record.notes.push_back(note(n));
        consultation::state_of(app).store.with([&](consultation::Consultations& store) {
            store.items.push_back(std::move(record));
            store.current = "c1";
            for (int n = 0; n < 300; ++n) store.recent.push_back(recent(n));
        });
    }
    ~HeavyAgent() { consultation::stop(app); }

    testing::TempFolder folder;
    std::filesystem::path config = folder.path() / "config.json";
    TestClock clock;
    shell::FakeShell shell;
    App app{clock};
};

void refresh(benchmark::State& state, bool history_open, bool change_one = false) {
    HeavyAgent agent;
    consultation::state_of(agent.app).store.with(
        [&](consultation::Consultations& store) { store.history_open = history_open; });
    std::size_t bytes = 0;
    int round = 0;
    for (auto _ : state) {
        if (change_one)  // A report of the history changed since the last view: renamed on the server.
            consultation::state_of(agent.app).store.with([&](consultation::Consultations& store) {
                ++round;
                store.recent[round % 300].title = "Patient renommé " + std::to_string(round);
            });
        auto shown = widget::view(agent.app);
        auto text = shell::as_text(widget::to_json_taking(shown));
        bytes = text.text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["view_bytes"] = static_cast<double>(bytes);
}

// The consultation panel with its report and notes; the history's source is asked but closed.
void WidgetViewWithLongConsultation(benchmark::State& state) { refresh(state, false); }
// The history of 300 reports open over the same consultation.
void WidgetViewWithHistoryOpen(benchmark::State& state) { refresh(state, true); }
// The same, one report of the history changed before each view.
void WidgetViewWithHistoryChanging(benchmark::State& state) { refresh(state, true, true); }

BENCHMARK(WidgetViewWithLongConsultation)->Unit(benchmark::kMicrosecond);
BENCHMARK(WidgetViewWithHistoryOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(WidgetViewWithHistoryChanging)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel

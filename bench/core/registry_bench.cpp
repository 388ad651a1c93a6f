// The local fill plan of the surgical registry from a long dictated report: a narrative of a few pages, then a
// registry block that answers every question of the table. The plan is made on the insertion thread while the
// doctor waits, so it must stay within a few milliseconds however long the narrative.
#include <benchmark/benchmark.h>

#include <string>

#include "core/ehr/registry_fvsr.hpp"

namespace {

namespace registry = quorvel::registry_fvsr;

// An answer that reads well for every kind of question: counts and durations get numbers.
std::string answer_for(const registry::FieldSpec& spec) {
    switch (spec.slots()[0].kind) {
        case registry::SlotKind::Count: return spec.slot_count > 1 ? "2/0/1" : "1 200 ml";
        case registry::SlotKind::Minutes: return "3 h 45";
        default: return spec.slot_count > 1 ? "monobrin / PDS / 4/0" : "Oui";
    }
}

// About `bytes` of narrative, then the whole block, one heading line before each heading's first question.
std::string long_report(std::size_t bytes) {
    std::string text = "## Compte rendu opératoire\n\n";
    while (text.size() < bytes)
        text += "- Duodénopancréatectomie céphalique, **dissection** de l'AMS, hémostase soigneuse au fil 4/0.\n";
    text += "\n**Données registre FVSR**\n";
    std::string_view heading;
    for (const auto& spec : registry::fields) {
        if (spec.heading != heading) text += "\n### " + std::string(heading = spec.heading) + "\n";
        text += "- " + std::string(spec.label) + " : " + answer_for(spec) + "\n";
    }
    return text + "\nConclusion : suites simples attendues.\n";
}

void LocalPlan(benchmark::State& state) {
    auto report = long_report(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(registry::steps(report));
    state.SetLabel(std::to_string(report.size()) + " bytes");
}
BENCHMARK(LocalPlan)->Arg(2 << 10)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

// What the route does first with every report: look for the block, to know whether the page is for it.
void SplitWithoutBlock(benchmark::State& state) {
    std::string report;
    while (report.size() < static_cast<std::size_t>(state.range(0)))
        report += "Épanchement articulaire modéré, sans lésion ligamentaire ni fracture visible.\n";
    for (auto _ : state) benchmark::DoNotOptimize(registry::split(report));
}
BENCHMARK(SplitWithoutBlock)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace

// Rendering time of reports of 20 KB and ten times that, for an ordinary report and for the shapes that a
// literal reading of the rules would make quadratic: unclosed table rows, long runs of blanks, long runs of
// empty lines. Compare each 200 KB figure with ten times its 20 KB figure.
#include "core/report/markdown.hpp"
#include "core/report/report_html.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quorvel;

constexpr std::string_view ordinary_block =
    "# Compte rendu d'IRM\n"
    "**Indication** : douleur du genou droit, ++bilan++ de *lésion méniscale*.\n"
    "::center %red%Urgent%red% : à revoir\n"
    "\n"
    "- Ménisque interne : fissure horizontale de 12*8*5 mm.\n"
    "  - Corne postérieure : signal T2*, T1 et T2* normaux.\n"
    "1. Protéines ++, sang +++\n"
    "> 12 mm au contact\n"
    "| Mesure | Valeur |\n"
    "|---|:-:|\n"
    "| Épanchement | ++modéré++ |\n"
    "| Cartilage | grade 2<br>fémoral |\n"
    "---\n"
    "%bg-yellow%Conclusion%bg-yellow% : __lésion__ méniscale, `code` et [lien](https://e.example).\n"
    "\n";

std::string repeated(std::string_view block, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + block.size());
    while (out.size() < bytes) out += block;
    return out;
}

std::string ordinary(std::size_t bytes) { return repeated(ordinary_block, bytes); }
std::string unclosed_rows(std::size_t bytes) { return "| Mesure | Valeur |\n" + repeated("| a | b\n", bytes); }
std::string long_blank_run(std::size_t bytes) { return "Texte" + std::string(bytes, ' ') + "::center fin\t\n"; }
std::string empty_lines(std::size_t bytes) { return "Texte" + std::string(bytes, '\n') + "fin"; }
std::string blank_lines(std::size_t bytes) { return "Texte\n" + repeated(" \t \n", bytes) + "* fin"; }

template <std::string (*Render)(std::string_view), std::string (*Shape)(std::size_t)>
void render(benchmark::State& state) {
    std::string report = Shape(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Render(report));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * report.size()));
}

std::string open_ended(std::string_view report) {
    return report_html::open_ended_web(report_html::report_web_html(report));
}

// Each figure is the median of five runs: the ratio of two single runs moves with whatever else the machine does.
void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Repetitions(5);
    benchmark->ReportAggregatesOnly(true);
}

#define QUORVEL_RENDERINGS(shape)                                         \
    BENCHMARK(render<markdown::plain_text, shape>)->Apply(sizes);         \
    BENCHMARK(render<report_html::report_html, shape>)->Apply(sizes);     \
    BENCHMARK(render<report_html::report_web_html, shape>)->Apply(sizes); \
    BENCHMARK(render<open_ended, shape>)->Apply(sizes)

QUORVEL_RENDERINGS(ordinary);
QUORVEL_RENDERINGS(unclosed_rows);
QUORVEL_RENDERINGS(long_blank_run);
QUORVEL_RENDERINGS(empty_lines);
QUORVEL_RENDERINGS(blank_lines);

}  // namespace

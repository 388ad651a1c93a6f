// Finding the exam template's block in a report after its insertion, and putting the filled report in its place:
// both must grow with the report's length alone, also when the template repeats the text at the caret.
#include <benchmark/benchmark.h>

#include <string>

#include "core/chablon/chablon.hpp"

namespace {

constexpr std::string_view knee = "**Indication**\nxxx\n\n**Résultats**\nxxx\n\n**Conclusion**\nxxx\n";

// A report of about `bytes` bytes of findings, the caret before its "**Conclusion**" heading.
std::pair<std::string, std::string> reports(std::size_t bytes) {
    std::string head;
    while (head.size() < bytes) head += "Épanchement articulaire modéré, sans lésion ligamentaire.\n";
    std::string tail = "**Conclusion**\nExamen sans particularité.";
    return {head + tail, head + std::string(knee) + tail};
}

void FindBlock(benchmark::State& state) {
    auto [before, after] = reports(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::chablon::inserted_block(before, after, knee));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(FindBlock)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity(benchmark::oN);

void ReplaceBlock(benchmark::State& state) {
    auto [before, after] = reports(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::chablon::replace_block(after, knee, "Genou normal."));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(ReplaceBlock)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity(benchmark::oN);

}  // namespace

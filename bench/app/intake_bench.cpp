// What a dropped file costs on its way to the upload: read once into one buffer of its size, then moved into the
// request body. "copies" counts the bytes allocated per byte of the file: 1 means one buffer, and no copy.
#include <benchmark/benchmark.h>

#include <string>

#include "../allocation_counter.hpp"
#include "app/consultation/intake.hpp"
#include "base/files.hpp"
#include "net/http_client.hpp"
#include "support/temp_folder.hpp"

namespace quorvel {
namespace {

void DroppedFileToUploadBody(benchmark::State& state) {
    testing::TempFolder folder;
    auto path = (folder.path() / "IRM.pdf").string();
    std::string content(static_cast<std::size_t>(state.range(0)), 'x');
    if (!files::write_atomic(path, content)) state.SkipWithError("file not written");
    std::size_t allocated = 0;
    for (auto _ : state) {
        auto before = bench::allocated_bytes.load();
        auto material = consultation::read_material(path);
        if (!material) state.SkipWithError("file not read");
        net::Body body = std::move(material->bytes);
        allocated += bench::allocated_bytes.load() - before;
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["copies"] =
        static_cast<double>(allocated) / static_cast<double>(state.iterations() * state.range(0));
}
BENCHMARK(DroppedFileToUploadBody)->Arg(1 << 20)->Arg(40 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

// What the device threads cost while no device is plugged in: one pass of the real hidapi enumeration every 2 s
// (both microphone vendors for "speechmike", one for "foot-control"). Idle CPU is this time divided by 2 s.
#include "devices/hid.hpp"
#include "devices/speechmike.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace quorvel;

std::shared_ptr<hid::Bus> bus_or_skip(benchmark::State& state) {
    auto bus = hid::hidapi_bus();
    if (!bus) state.SkipWithError(bus.error().c_str());
    return bus ? *bus : nullptr;
}

// The microphone thread's pass, filtered by vendor as the thread does it.
void BM_MicrophoneScanPass(benchmark::State& state) {
    auto bus = bus_or_skip(state);
    if (!bus) return;
    std::size_t found = 0;
    for (auto _ : state) found += hid::enumerate(*bus, speechmike::device::vendor_ids).size();
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_MicrophoneScanPass)->Unit(benchmark::kMicrosecond);

// For comparison: listing every HID device of the machine, which reads every descriptor.
void BM_UnfilteredScan(benchmark::State& state) {
    auto bus = bus_or_skip(state);
    if (!bus) return;
    std::size_t found = 0;
    for (auto _ : state) found += bus->enumerate(0)->size();
    state.counters["devices"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_UnfilteredScan)->Unit(benchmark::kMicrosecond);

}  // namespace

// How soon a paste shows in a real editor (mousepad on a virtual desktop), from the call to the moment its text
// is in the field, beside the usual tools (xclip, then xdotool) measured the same way in the same run. And what the
// agent's reader process costs: a whole verified paste and a field's reads through it beside the same in this
// process, and a new reader's start up to its first element.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "desktop/linux/accessibility_process.hpp"
#include "desktop/linux/atspi_accessibility.hpp"
#include "desktop/linux/ewmh_windows.hpp"
#include "desktop/linux/x11_clipboard.hpp"
#include "desktop/linux/xtest_input.hpp"
#include "desktop/paste/paste.hpp"
#include "support/virtual_desktop.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::desktop;

const std::string report_text =
    "Échographie abdominale : foie de taille normale, homogène. Pas de lésion focale. 🩺\n";

struct Bench {
    testing::VirtualDesktop desktop;
    std::unique_ptr<linux::AtspiAccessibility> accessibility = linux::AtspiAccessibility::create().value();
    std::unique_ptr<linux::X11Clipboard> clipboard = linux::X11Clipboard::create(real_clock()).value();
    std::unique_ptr<linux::XTestInput> input = linux::XTestInput::create(real_clock()).value();
    std::unique_ptr<linux::EwmhWindows> windows = linux::EwmhWindows::create().value();
    Paster paster{*accessibility, *clipboard, *input, *windows, real_clock()};
    // The reader beside this program, as the agent's beside it.
    std::unique_ptr<linux::AccessibilityProcess> reader = linux::AccessibilityProcess::create(real_clock()).value();
    Paster paster_through_reader{*reader, *clipboard, *input, *windows, real_clock()};
    pid_t editor = desktop.start_focused({"mousepad", "--disable-server"});

    std::int64_t length() {
        auto element = accessibility->focused_element(editor);
        return element ? accessibility->text_length(*element).value_or(-1) : -1;
    }
    // Waits until the editor holds `grown` units; the time it took from `start`.
    double shown_after(std::chrono::steady_clock::time_point start, std::int64_t grown) {
        while (length() < grown) std::this_thread::sleep_for(std::chrono::microseconds(200));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    void clear() { desktop.run({"xdotool", "key", "ctrl+a", "BackSpace"}); }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

template <class Paste>
void measure(benchmark::State& state, Paste paste) {
    auto& b = bench();
    auto units = std::int64_t(text::utf16_length(report_text));
    for (auto _ : state) {
        state.PauseTiming();
        b.clear();
        while (b.length() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        std::thread pasting([&] { paste(b); });
        state.SetIterationTime(b.shown_after(start, units));
        pasting.join();  // The restore and verification after the text shows are not what the doctor waits for.
    }
}

void BM_PasteShowsInEditor(benchmark::State& state) {
    measure(state, [](Bench& b) { b.paster.insert(report_text, std::nullopt, PasteTiming{}); });
}
BENCHMARK(BM_PasteShowsInEditor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// From the call to the end of the verification, which reads the field before and after.
void verified_paste(benchmark::State& state, Paster Bench::*paster) {
    auto& b = bench();
    for (auto _ : state) {
        state.PauseTiming();
        b.clear();
        while (b.length() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
        auto report = (b.*paster).insert(report_text, std::nullopt, PasteTiming{});
        if (!report.verification || !report.verification->verified) state.SkipWithError("the paste was not verified");
    }
}

void BM_VerifiedPasteInProcess(benchmark::State& state) { verified_paste(state, &Bench::paster); }
BENCHMARK(BM_VerifiedPasteInProcess)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_VerifiedPasteThroughReader(benchmark::State& state) { verified_paste(state, &Bench::paster_through_reader); }
BENCHMARK(BM_VerifiedPasteThroughReader)->Unit(benchmark::kMillisecond)->Iterations(20);

// What a paste reads of the field before it: the focused element, its selection and its text.
void field_reads(benchmark::State& state, Accessibility& accessibility) {
    auto& b = bench();
    for (auto _ : state) {
        auto field = accessibility.focused_element(b.editor);
        if (!field) {
            state.SkipWithError("no focused field");
            break;
        }
        benchmark::DoNotOptimize(accessibility.selected_range(*field));
        benchmark::DoNotOptimize(accessibility.value(*field));
    }
}

void BM_FieldReadsInProcess(benchmark::State& state) { field_reads(state, *bench().accessibility); }
BENCHMARK(BM_FieldReadsInProcess)->Unit(benchmark::kMicrosecond);

void BM_FieldReadsThroughReader(benchmark::State& state) { field_reads(state, *bench().reader); }
BENCHMARK(BM_FieldReadsThroughReader)->Unit(benchmark::kMicrosecond);

// What the agent pays once a bus comes back: a new reader, up to the editor's focused field.
void BM_NewReaderUpToFirstField(benchmark::State& state) {
    auto& b = bench();
    for (auto _ : state) {
        auto reader = linux::AccessibilityProcess::create(real_clock()).value();
        if (!reader->focused_element(b.editor)) state.SkipWithError("no focused field");
        state.PauseTiming();
        reader.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NewReaderUpToFirstField)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_XclipThenXdotoolShowsInEditor(benchmark::State& state) {
    measure(state, [](Bench& b) {
        // xclip goes to the background once it owns the clipboard; its parent's exit says so.
        b.desktop.wait(b.desktop.start({"xclip", "-selection", "clipboard", "-i"}, report_text));
        b.desktop.run({"xdotool", "key", "ctrl+v"});
    });
}
BENCHMARK(BM_XclipThenXdotoolShowsInEditor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

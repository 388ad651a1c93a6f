// How soon a paste shows in a real editor (mousepad on a virtual desktop), from the call to the moment its text
// is in the field, beside the usual tools (xclip, then xdotool) measured the same way in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "base/clock.hpp"
#include "base/text.hpp"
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

void BM_XclipThenXdotoolShowsInEditor(benchmark::State& state) {
    measure(state, [](Bench& b) {
        // xclip goes to the background once it owns the clipboard; its parent's exit says so.
        b.desktop.wait(b.desktop.start({"xclip", "-selection", "clipboard", "-i"}, report_text));
        b.desktop.run({"xdotool", "key", "ctrl+v"});
    });
}
BENCHMARK(BM_XclipThenXdotoolShowsInEditor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

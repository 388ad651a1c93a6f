// The dictation road of the real agent, timed from outside as the doctor lives it, on a virtual desktop with its
// own sound server, mousepad as the record program and the stand-in server answering at once:
//   - key press to microphone open: from the XTest press of Ctrl+Alt+D to the sound server announcing the agent's
//     new recording stream;
//   - stop key to text in the editor: from the second press to mousepad marking its text as changed.
// Each moment is taken when its event arrives (the sound server's subscription, the window's property change),
// never by polling. Each iteration is one whole take; the figures are the medians of the iterations.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "support/child_process.hpp"
#include "support/pulse_server.hpp"
#include "support/virtual_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a take records: long enough to be a take, short enough for many of them.
constexpr auto step_limit = 20s;

// The agent's log, shown when the bench cannot go on.
fs::path agent_log;

// Thrown when the road cannot be measured; what was started so far is stopped as the stack unwinds.
[[noreturn]] void give_up(const std::string& why) {
    auto text = agent_log.empty() ? std::string() : quorvel::files::read(agent_log).value_or("");
    throw std::runtime_error(why + "\n" + text.substr(text.size() > 4000 ? text.size() - 4000 : 0));
}

using Child = quorvel::testing::ChildProcess;

// The display as the doctor's hands and eyes: keys through XTest, and the editor's title as it changes.
class Display {
public:
    Display() : display_(XOpenDisplay(nullptr)) {
        if (!display_) give_up("no display");
    }
    ~Display() { XCloseDisplay(display_); }

    // Ctrl+Alt+D; the moment the press left for the server.
    Clock::time_point press_shortcut() {
        std::vector<KeyCode> keys{code(XK_Control_L), code(XK_Alt_L), code(XK_d)};
        for (auto key : keys) XTestFakeKeyEvent(display_, key, True, CurrentTime);
        auto pressed = Clock::now();
        XFlush(display_);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) XTestFakeKeyEvent(display_, *key, False, CurrentTime);
        XFlush(display_);
        return pressed;
    }

    Window active() {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        Window window = 0;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"), 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data && count == 1)
            window = *reinterpret_cast<Window*>(data);
        if (data) XFree(data);
        return window;
    }

    void watch_title(Window window) {
        XSelectInput(display_, window, PropertyChangeMask);
        XSync(display_, False);
    }

    std::string title(Window window) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display_, window, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type,
                               &format, &count, &after, &data) == Success &&
            data)
            text.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        return text;
    }

    // Waits for the window's title to change until `done` holds of it; the moment of that change.
    template <class Done>
    std::optional<Clock::time_point> title_change(Window window, Done done, Clock::duration limit) {
        auto deadline = Clock::now() + limit;
        for (;;) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                auto seen = Clock::now();
                if (event.type == PropertyNotify && event.xproperty.window == window &&
                    event.xproperty.atom == atom("_NET_WM_NAME") && done(title(window)))
                    return seen;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, int(left));
        }
    }

private:
    KeyCode code(KeySym symbol) { return XKeysymToKeycode(display_, symbol); }
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    ::Display* display_;
};

bool modified(const std::string& title) { return title.starts_with("*"); }

// The desktop, the sound server, the stand-in, mousepad and the agent, started once for every benchmark.
struct Road {
    quorvel::testing::VirtualDesktop desktop;
    quorvel::testing::PulseServer pulse;
    fs::path config = std::getenv("XDG_CONFIG_HOME");
    fs::path state = std::getenv("XDG_STATE_HOME") ? fs::path(std::getenv("XDG_STATE_HOME"))
                                                   : fs::path(std::getenv("HOME")) / ".local/state";
    std::string token = "jeton-de-mesure";
    std::optional<Child> standin;
    std::optional<Child> streams;
    std::optional<Child> agent;
    Display display;
    Window editor = 0;
    fs::path speech;

    Road() {
        if (!desktop.ready()) give_up("virtual desktop: " + desktop.failure());
        if (!pulse.ready()) give_up("no sound server");
        make_speech();
        start_standin();
        start_editor();
        start_agent();
        // Line-buffered: pactl writes to a pipe, which would otherwise hold its events back.
        streams.emplace(std::vector<std::string>{"stdbuf", "-oL", "pactl", "subscribe"});
        // The subscription is in place once it reports a change of our own making; until then, change again.
        for (int attempt = 0;; ++attempt) {
            if (attempt == 40) give_up("no events from the sound server");
            desktop.run({"pactl", "set-sink-volume", "out", attempt % 2 ? "100%" : "95%"});
            if (streams->next("on sink", 500ms)) break;
        }
        display.watch_title(editor);
    }

    // A short French sentence, played into the sound server during each take: a dictation take that hears no
    // voice writes nothing.
    void make_speech() {
        speech = desktop.folder() / "speech.wav";
        quorvel::testing::run_program({"espeak-ng", "-v", "fr", "-s", "180", "-w", speech.string(),
                                       "Patiente de soixante ans, douleur thoracique."});
        if (!fs::exists(speech)) give_up("no speech sample (espeak-ng)");
    }

    void start_standin() {
        standin.emplace(std::vector<std::string>{QUORVEL_STANDIN_SERVER, "--token", token});
        auto base = standin->next("http", step_limit);
        if (!base) give_up("the stand-in server did not start");
        fs::create_directories(config / "QuorvelAgent");
        std::ofstream(config / "QuorvelAgent" / "config.json")
            << R"({"transcriber": "quorvel", "apiToken": ")" << token << R"(", "apiUrl": ")" << base->first
            << R"(/transcribe", "apiBaseUrl": ")" << base->first << R"(", "textField": "transcript"})";
        // A doctor past the first-run setup who chose plain dictation.
        std::ofstream(config / "QuorvelAgent" / "state.json") << R"({"welcome": true, "mode": "dictation"})";
    }

    void start_editor() {
        auto note = desktop.folder() / "note.txt";
        std::ofstream{note};
        if (desktop.start_focused({"mousepad", "--disable-server", note.string()}) <= 0) give_up("no mousepad");
        editor = display.active();
    }

    void start_agent() {
        ::setenv("QUORVEL_INSTANCE", ("bench." + std::to_string(::getpid())).c_str(), 1);
        // The agent's log goes to its file; what this reads is the line of the last start-up step.
        agent.emplace(std::vector<std::string>{QUORVEL_AGENT});
        auto log = state / "QuorvelAgent" / "agent.log";
        agent_log = log;
        auto deadline = Clock::now() + 60s;
        while (quorvel::files::read(log).value_or("").find("start-up: sign-in") == std::string::npos) {
            if (Clock::now() > deadline) give_up("the agent did not start");
            std::this_thread::sleep_for(50ms);
        }
        if (display.active() != editor) give_up("the agent took the keyboard from the editor");
    }

    std::size_t logged() {
        auto text = quorvel::files::read(state / "QuorvelAgent" / "insertions.jsonl").value_or("");
        return std::size_t(std::count(text.begin(), text.end(), '\n'));
    }

    // Empties the editor and saves it, so that its title says "unchanged" again.
    void reset_editor() {
        desktop.run({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace", "ctrl+s"});
        if (!display.title_change(
                editor, [](const std::string& title) { return !modified(title); }, step_limit) &&
            modified(display.title(editor)))
            give_up("mousepad did not save");
    }

    struct Take {
        double to_microphone = 0;
        double to_text = 0;
    };

    // One whole take: press, the stream opens, speech, press, the text lands and its log line is written.
    Take take() {
        auto lines = logged();
        streams->forget();
        auto pressed = display.press_shortcut();
        auto opened = streams->next("'new' on source-output", step_limit);
        if (!opened) give_up("the microphone did not open");
        if (!pulse.play(speech)) give_up("the speech did not play");
        auto stopped = display.press_shortcut();
        auto shown = display.title_change(editor, modified, step_limit);
        if (!shown) give_up("nothing landed in mousepad");
        auto deadline = Clock::now() + step_limit;
        while (logged() == lines) {
            if (Clock::now() > deadline) give_up("no insertion log line");
            std::this_thread::sleep_for(10ms);
        }
        reset_editor();
        return {std::chrono::duration<double>(opened->second - pressed).count(),
                std::chrono::duration<double>(*shown - stopped).count()};
    }
};

Road& road() {
    static Road instance;
    return instance;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

template <double Road::Take::*Part>
void measure(benchmark::State& state) {
    std::vector<double> seconds;
    for (auto _ : state) {
        try {
            auto take = road().take();
            seconds.push_back(take.*Part);
            state.SetIterationTime(take.*Part);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    if (seconds.empty()) return;
    state.counters["median_ms"] = median(seconds) * 1000;
    state.counters["max_ms"] = *std::max_element(seconds.begin(), seconds.end()) * 1000;
}

void BM_KeyPressToMicrophoneOpen(benchmark::State& state) { measure<&Road::Take::to_microphone>(state); }
void BM_StopKeyToTextInEditor(benchmark::State& state) { measure<&Road::Take::to_text>(state); }

BENCHMARK(BM_KeyPressToMicrophoneOpen)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopKeyToTextInEditor)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

#pragma once
// A whole agent with its dictation road: the fake shell and shortcuts, a test clock, a fake microphone, a fake
// paste layer and the stand-in server on loopback, in a home folder of its own where the doctor is signed in.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/flow/flow.hpp"
#include "app/modes/saved_state.hpp"
#include "app/widget/card.hpp"
#include "app/wiring/events.hpp"
#include "base/files.hpp"
#include "base/guarded.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "core/config/agent_config.hpp"
#include "standins/server/server.hpp"
#include "support/dictating_agent.hpp"
#include "support/signed_in.hpp"
#include "support/time_passes.hpp"

namespace quorvel::testing {

// The program in front, as the paste layer sees it. Reports what the test scripted, inserted by default.
class FakeDesktop final : public flow::DesktopPaste {
public:
    struct Pasted {
        std::string text;
        std::string html;
        flow::PasteReport outcome;  // What this paste was answered.
    };

    std::optional<std::string> front_app() override { return front.get(); }
    std::optional<std::int32_t> front_pid() override { return front_pid_now.get(); }
    std::optional<std::string> app_name(std::string_view app_id) override {
        return app_id == "mousepad" ? std::optional<std::string>("Mousepad") : std::nullopt;
    }
    flow::PasteReport paste(std::string_view text, std::string_view html) override {
        if (on_paste) on_paste();
        auto outcome = report.get();
        pasted.with([&](auto& all) { all.push_back({std::string(text), std::string(html), outcome}); });
        return outcome;
    }
    std::optional<std::string> raise_window_behind() override {
        if (on_raise) on_raise();
        return std::nullopt;
    }
    std::optional<flow::CaretText> caret_context(std::int64_t before, std::int64_t after) override {
        caret_reads.with([&](auto& reads) { reads.emplace_back(before, after); });
        return caret.get();
    }
    bool allowed() override { return allowed_now.load(); }
    Result<desktop::Capture, std::string> capture_window_behind(std::uint32_t max_side) override {
        largest_side = max_side;
        return capture.get();
    }
    std::optional<std::string> clipboard_text() override { return clipboard.get(); }
    // Unless the test moves it, the window behind stays the one the capture pictured.
    std::optional<desktop::WindowInfo> window_behind() override {
        if (auto moved = behind.get()) return moved;
        auto shot = capture.get();
        return shot ? std::optional(shot->window) : std::nullopt;
    }
    bool click(double x, double y) override {
        clicks.with([&](auto& all) { all.emplace_back(x, y); });
        return true;
    }
    std::atomic<bool> allowed_now{true};
    std::function<void()> on_paste;  // Runs as each paste begins; set before the insertion starts.
    std::function<void()> on_raise;  // Runs as the window behind is raised; set before the insertion starts.
    // The window behind the widget as a capture gives it, and the clicks it received.
    Guarded<Result<desktop::Capture, std::string>> capture{
        fail(std::string("aucune fenêtre trouvée derrière l'agent"))};
    std::atomic<std::uint32_t> largest_side{0};
    Guarded<std::optional<desktop::WindowInfo>> behind;
    Guarded<std::vector<std::pair<double, double>>> clicks;
    Guarded<std::optional<std::string>> clipboard;

    Guarded<std::optional<flow::CaretText>> caret;  // What accessibility reads around the caret; none by default.
    Guarded<std::vector<std::pair<std::int64_t, std::int64_t>>> caret_reads;

    Guarded<std::optional<std::string>> front{std::optional<std::string>("mousepad")};
    Guarded<std::optional<std::int32_t>> front_pid_now;  // The front program's process; none: not known.
    Guarded<flow::PasteReport> report{flow::PasteReport{
        .verification = flow::PasteReport::Verification{true, "caret_text", 0}, .destination = "mousepad"}};
    Guarded<std::vector<Pasted>> pasted;
};

// Makes the server act for another account at the moment a doctor's text has waited for its report's other
// writers: a switch between that wait and the text's store.
class WritersEndSwitch {
public:
    // The next time a text of `app` waits for its report's other writers, the server acts for `account` once they
    // have ended. The first call puts the hook in place, before any insertion that it is meant for begins.
    void arm(App& app, std::string account) {
        if (!next_) {
            next_ = std::make_shared<Guarded<std::optional<std::string>>>();
            auto& hooks = app.state<flow::State>().hooks;
            hooks.hold_report = [hold = hooks.hold_report, next = next_](App& app, const std::string& id) {
                auto held = hold ? hold(app, id) : nullptr;
                if (auto account = next->take()) account::on_viewer(app, *account, *AgentConfig::load().api_token);
                return held;
            };
        }
        next_->set(std::move(account));
    }

private:
    std::shared_ptr<Guarded<std::optional<std::string>>> next_;
};

class FlowTest : public DictatingAgentTest {
protected:
    FlowTest() {
        sign_in();
        // A doctor past the first-run setup: no setup window, and nothing of it sleeps on the test clock.
        modes::save_state("welcome", true);
        (void)start_agent();
    }
    ~FlowTest() override {
        // Whatever still records is cancelled, and the road's tasks end before the App goes.
        flow::cancel_recording(app);
        release_transcription();
        // A task may sleep on the test clock ("Inséré" waits 2.5 s): move time on until all have ended.
        run_while_time_passes(clock, [&] {
            flow::stop_all(app);
            wiring::stop(app);  // What the rest of start-up started sleeps on the same clock.
        });
    }

    void sign_in() {
        ASSERT_TRUE(
            write_signed_in_config(*paths::data_folder() / "config.json", server, {{"textField", "transcript"}}));
    }
    void sign_out() { std::filesystem::remove(*paths::data_folder() / "config.json"); }

    void press_report_key() { press(wiring::GlobalShortcut::paste_report); }
    // A tenth of a second unless told: a kept copy shorter than a second is deleted, not sent, by the recovery.
    void speak(std::chrono::milliseconds length = std::chrono::milliseconds(100)) {
        microphone->deliver(std::vector<float>(static_cast<std::size_t>(48 * length.count()), 0.25f));
    }

    bool logged(std::string_view outcome) const {
        for (const auto& line : log_lines())
            if (line.value("outcome", "") == outcome) return true;
        return false;
    }

    // Holds the next direct transcriptions until release_transcription, then answers them with `reply`.
    void hold_transcription(standin::Reply reply) {
        server.on("transcribe", valve.holding([reply](const standin::Request&) { return reply; }));
    }
    void release_transcription() { valve.open(); }

    // How many times the report `report_id` had its content stored on the server.
    std::size_t stored_in(std::string_view report_id) const {
        std::size_t count = 0;
        for (const auto& request : server.received("setReport"))
            if (auto body = json::parse(request.body); body && json::string_at(*body, "reportId") == report_id) ++count;
        return count;
    }

    // The next time a doctor's text waits for its report's other writers, the server acts for `account` once they
    // have ended.
    void serve_once_writers_end(std::string account) { writers_end_.arm(app, std::move(account)); }

    std::vector<std::string> emitted(const std::string& event) const {
        std::vector<std::string> payloads;
        auto window = shell.window("widget");
        for (const auto& [name, payload] : window->events)
            if (name == event) payloads.push_back(payload.text);
        return payloads;
    }

    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::vector<wiring::StepRecord> assembled = assemble({.desktop = desktop, .live_takes = false});

private:
    WritersEndSwitch writers_end_;
};

}  // namespace quorvel::testing

#pragma once
// A whole agent whose dictation takes are live: the fake shell and shortcuts, a test clock, a fake microphone and
// paste layer, and the stand-in server with its realtime service on loopback, the doctor signed in. A test scripts
// the service first, then starts the agent, speaks a quarter of a second at a time and presses the key.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/diagnostics/log_file.hpp"
#include "app/flow/flow.hpp"
#include "app/flow/flow_fixture.hpp"
#include "app/live/live.hpp"
#include "app/live/record.hpp"
#include "app/state/agent.hpp"
#include "app/widget/card.hpp"
#include "app/wiring/events.hpp"
#include "base/files.hpp"
#include "base/guarded.hpp"
#include "base/paths.hpp"
#include "standins/server/server.hpp"
#include "support/dictating_agent.hpp"
#include "support/signed_in.hpp"
#include "support/time_passes.hpp"

namespace quorvel::testing {

class LiveTest : public DictatingAgentTest {
protected:
    using Kind = standin::LiveKind;

    LiveTest() {
        standin::install_account_functions(server);
        sign_in();
        // A doctor who chose plain dictation: without a saved mode the account's first template would be chosen.
        modes::save_state("mode", std::string(mode::dictation_id));
        // ... and finished the first-run setup: no setup window comes to the front while a take is written.
        modes::save_state("welcome", true);
    }
    ~LiveTest() override {
        flow::cancel_recording(app);
        valve.open();
        run_while_time_passes(clock, [&] {
            // The live tasks first: a stop task may still hand its text to the road.
            if (auto* live = live::controller_of(app)) live->shutdown();
            consultation::stop(app);  // Keeping a take started a consultation and its tasks.
            flow::stop_all(app);
            wiring::stop(app);
        });
        // What the agent logged says why a journey failed.
        if (HasFailure())
            if (auto log = diagnostics::log_path(); log && std::filesystem::exists(*log))
                std::cerr << files::read(*log).value_or("") << "\n";
    }

    void sign_in(bool keep_audio = true) {
        ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                           {{"textField", "transcript"}, {"keepAudio", keep_audio}}));
    }

    // Start-up, as the event loop's first job runs it.
    void start() { ASSERT_TRUE(start_agent()); }
    // Every token request waits at the valve, then gives the stand-in's own address.
    void hold_tokens() {
        server.on("getRealtimeToken", valve.holding([&](const standin::Request&) {
            return standin::Reply::json({{"provider", "gemini"},
                                         {"engine", "gemini"},
                                         {"wsUrl", server.realtime().direct_url()},
                                         {"session", json::Json::object()}});
        }));
    }
    // Every token request gives the stand-in's own address; the bearer each came with is noted in `bearers`, which
    // the handler shares: the agent may still ask for a token as it stops, after the test's own variables went.
    using Bearers = std::shared_ptr<Guarded<std::vector<std::string>>>;
    standin::Handler tokens_noting(Bearers bearers) {
        return [this, bearers = std::move(bearers)](const standin::Request& request) {
            bearers->with(
                [&](std::vector<std::string>& seen) { seen.push_back(request.header("authorization").value_or("")); });
            return standin::Reply::json({{"provider", "gemini"},
                                         {"engine", "gemini"},
                                         {"wsUrl", server.realtime().direct_url()},
                                         {"session", json::Json::object()}});
        };
    }
    // Then the session opened ahead of the take, as the mode menu opens it.
    void start_with_session() {
        start();
        live::controller_of(app)->warm_up(app);
        ASSERT_TRUE(server.realtime().await_messages(1)) << "the setup reached the service";
        ASSERT_TRUE(eventually([&] { return session_installed(); })) << "and the service's answer came back";
        ASSERT_EQ(server.count("getRealtimeToken"), 1u);
    }

    // A take of seven quarters of speech whose connection drops after the first, heard as "Le début", and whose
    // new connections are all refused, the fallback's too and a later warm-up's (the template list's arrival
    // opens one): the rest of its voice reaches no service. `before_the_stop` runs just before the key stops it.
    void speak_through_a_lost_connection(const std::function<void()>& before_the_stop = {}) {
        server.realtime().script_take({.interims = {"Le début"}, .final = std::nullopt});
        server.realtime().script_trouble({.after_audio = 1, .kind = standin::LiveTrouble::Kind::drop});
        start_with_session();
        server.realtime().refuse_next(1000);
        press_key();
        speak();
        ASSERT_TRUE(eventually([&] { return server.count("getRealtimeToken") >= 2; })) << "the fallback was asked for";
        for (int i = 0; i < 6; ++i) speak();
        if (before_the_stop) before_the_stop();
        press_key();
    }

    // A take whose first piece, shown as "Première phrase", is cut at the relay's pause and never gets its final;
    // the service answers the take's next pieces with `then`.
    void cut_a_piece_left_unanswered(std::vector<standin::LiveAnswer> then) {
        server.realtime().script_take({.interims = {"Première phrase"}, .final = std::nullopt});
        for (auto& answer : then) server.realtime().script_take(std::move(answer));
        start_with_session();
        press_key();
        speak();
        for (int i = 0; i < 41; ++i) silence();  // Ten seconds of piece, then a pause.
        ASSERT_TRUE(eventually([&] { return kinds_on(1).back() == Kind::activity_end; })) << "the first piece was cut";
    }

    // The connection of the take drops at its second audio message from now, a new session opens under the take,
    // and the doctor speaks a second more before the key stops it.
    void lose_the_connection_and_stop() {
        server.realtime().script_trouble(
            {.after_audio = audio_on(1).size() + 2, .kind = standin::LiveTrouble::Kind::drop});
        speak();
        speak();
        ASSERT_TRUE(second_session_installed()) << "a new session opened under the take";
        for (int i = 0; i < 4; ++i) speak();
        press_key();
    }

    // A take whose service shows "Le rein droit" and never sends its final, stopped.
    void stop_before_the_final() {
        server.realtime().script_take({.interims = {"Le rein droit"}, .final = std::nullopt});
        start_with_session();
        press_key();
        for (int i = 0; i < 4; ++i) speak();
        ASSERT_TRUE(eventually([&] { return live_text() == "Le rein droit"; }));
        press_key();
    }

    // The account is a radiologist's, whose templates are `prompts`.
    void serve_radiologist(json::Json prompts) {
        server.on("getUserSettings", [](const standin::Request&) {
            return standin::Reply::json({{"settings", {{"specialty", "radiology"}, {"appLanguage", "fr"}}}});
        });
        server.on("getReportPrompts", [prompts = std::move(prompts)](const standin::Request&) {
            return standin::Reply::json({{"reportPrompts", prompts}});
        });
    }

    // A second connection was opened, and its session serves the takes now.
    bool second_session_installed() {
        return eventually([&] { return server.realtime().connections().size() == 2 && session_installed(); });
    }

    bool session_installed() {
        return live::controller_of(app)->live().with(
            [](const live::Record& record) { return record.session.has_value(); });
    }

    std::uint64_t chunks() {
        return live::controller_of(app)->live().with([](const live::Record& record) { return record.chunks; });
    }

    // A quarter of a second at the microphone, at this level (0 to 1), then the recorder's drain of it.
    // The recorder drains at the first tick after the delivery, whenever its thread began to wait for it.
    void speak(float level = 0.25f) {
        auto before = chunks();
        microphone->deliver(std::vector<float>(12000, level));
        for (int tick = 0; tick < 20 && chunks() == before; ++tick) {
            clock.advance(recorder::drain_every);
            for (int look = 0; look < 200 && chunks() == before; ++look)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(chunks(), before) << "the recorder drained";
    }
    void silence() { speak(0.0f); }

    std::optional<std::string> live_text() { return app.state<Agent>().live_text.get(); }
    std::vector<std::string> pasted() {
        std::vector<std::string> texts;
        for (const auto& paste : desktop->pasted.get()) texts.push_back(paste.text);
        return texts;
    }
    bool pasted_once() {
        return eventually([&] { return !desktop->pasted.get().empty(); });
    }

    // "Inséré" gives way to the ready widget once its 2.5 s have passed. The clock moves on by that moment alone,
    // once the widget sleeps on it: no other wait, a new session's setup, runs out meanwhile. The last take's stop
    // has ended too, as the next press needs: its task may still be on its way out when « Inséré » has gone.
    bool idle_again() {
        constexpr auto inserted_shown = std::chrono::milliseconds(2500);
        return eventually([&] {
            if (std::holds_alternative<widget::Idle>(phase()) && stop_ended()) return true;
            if (clock.await_wake_at(clock.now() + inserted_shown, std::chrono::milliseconds(1)))
                clock.advance(inserted_shown);
            return false;
        });
    }

    // The last take's stop task has ended: it shows the take's outcome a moment before, and a press meanwhile is
    // told that the last take is still ending.
    bool stop_ended() {
        return !live::controller_of(app)->live().with([](const live::Record& record) { return record.stopping; });
    }

    // The kinds of the messages the service received on one connection.
    std::vector<Kind> kinds_on(std::size_t connection) {
        std::vector<Kind> kinds;
        for (const auto& message : server.realtime().received())
            if (message.connection == connection) kinds.push_back(message.kind);
        return kinds;
    }
    std::vector<std::string> audio_on(std::size_t connection) {
        std::vector<std::string> audio;
        for (const auto& message : server.realtime().received())
            if (message.connection == connection && message.kind == Kind::audio) audio.push_back(message.audio);
        return audio;
    }

    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::vector<wiring::StepRecord> assembled = assemble({.desktop = desktop});
};

}  // namespace quorvel::testing

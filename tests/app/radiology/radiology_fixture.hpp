#pragma once
// A whole agent in the radiology setting: signed in to the stand-in server on loopback, linked to a browser whose
// radiology page holds a real exam report with a caret, on a test clock, with a radiologist's template list. The
// live take is a small controller that drives the exam template as the live dictation does, and says the
// dictated text that the test gives it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/consultation/consultation.hpp"
#include "app/flow/flow.hpp"
#include "app/flow/flow_fixture.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "app/radiology/chablon.hpp"
#include "app/radiology/exam.hpp"
#include "app/radiology/exam_page.hpp"
#include "app/widget/card.hpp"
#include "app/wiring/events.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "bridge/bridge_file.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "standins/server/server.hpp"
#include "support/dictating_agent.hpp"
#include "support/signed_in.hpp"
#include "support/time_passes.hpp"

namespace quorvel::testing {

inline constexpr std::string_view knee_example = "**Indication**\nxxx\n\n**Résultats**\nxxx\n\n**Conclusion**\nxxx";

// An exam of the page, with a request image.
inline json::Json knee_exam(std::string key = "exa:1234", std::string exam = "IRM genou droit") {
    return {{"examKey", key},
            {"exam", exam},
            {"modality", "MR"},
            {"patient", "DUPONT Jean"},
            {"dossier", "D-77"},
            {"indications", json::Json::array({{{"mimeType", "image/png"}, {"base64", "iVBORw0KGgo="}}})}};
}

// What the live take does once its template is filled: the saved mode comes back, and the widget says written or
// shows the card, which keeps the take for its consultation.
inline void conclude(App& app, const chablon::Outcome& outcome, const account::RecordedFor& owner,
                     const std::optional<chablon::PreparedChablon>& left) {
    chablon::after_finish(app, left);
    const auto& hooks = radiology::state_of(app).hooks;
    if (const auto* card = std::get_if<chablon::Card>(&outcome)) {
        flow::show_take_card(app, card->message, card->text, consultation::current_id(app), std::nullopt, owner);
    } else if (hooks.written) {
        hooks.written();
    }
}

// The live take as far as the exam template goes: start, stop with the dictated text, cancel.
class ExamTemplateTake final : public flow::LiveController {
public:
    Result<void, std::string> start(App& app) override {
        take_ = chablon::begin(app, exam::active_exam_key(app));
        if (take_) take_->begun();
        recorded_for_ = account::recorded_for(AgentConfig::load());
        taking_ = true;
        return {};
    }
    void stop(App& app, TimePoint) override {
        taking_ = false;
        auto chablon = std::exchange(take_, std::nullopt);
        if (!chablon) return widget::set_phase(app, widget::Idle{});
        // As the live dictation's stop does: the template's outcome then stands in place of the take's transcription.
        widget::set_phase(app, widget::Transcribing{"direct"});
        auto server = account::take_client(recorded_for_, AgentConfig::load());
        ending_ = std::thread(
            [&app, chablon = std::move(*chablon), text = dictated, server, owner = recorded_for_]() mutable {
                if (text::trim(text).empty()) return std::move(chablon).cancel();
                auto left = chablon.left();
                conclude(app, std::move(chablon).finish(text, server), owner, left);
            });
    }
    void cancel(App&) override {
        taking_ = false;
        if (auto chablon = std::exchange(take_, std::nullopt)) std::move(*chablon).cancel();
    }
    bool taking() const override { return taking_; }
    void join() {
        if (ending_.joinable()) ending_.join();
    }
    ~ExamTemplateTake() override { join(); }

    std::string dictated = "Fissure du ménisque interne.";
    bool used_template() const { return take_.has_value(); }

private:
    std::optional<chablon::Chablon> take_;
    account::RecordedFor recorded_for_;
    std::atomic<bool> taking_{false};
    std::thread ending_;
};

class RadiologyTest : public DictatingAgentTest {
protected:
    RadiologyTest() {
        standin::install_radiology_functions(server);
        sign_in();
        (void)start_agent();
        modes::apply_list(app, radiologist_list());
        browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page.script());
        page.set_url("https://xplore.example/exam/1");
    }
    ~RadiologyTest() override {
        release();
        live->join();
        run_while_time_passes(clock, [&] {
            flow::stop_all(app);
            wiring::stop(app);
            consultation::stop(app);  // Its saves and re-reads hold the App too.
        });
    }

    static TemplateList radiologist_list() {
        TemplateList list;
        list.specialty = "radiology";
        list.templates.push_back(ReportTemplate{.id = "irm_genou",
                                                .name = "IRM du genou",
                                                .prompt = "Compte rendu d'IRM du genou.",
                                                .example = std::string(knee_example)});
        list.templates.push_back(ReportTemplate{.id = "radio_thorax", .name = "Radio du thorax", .prompt = "Thorax."});
        return list;
    }

    void sign_in() { ASSERT_TRUE(testing::write_signed_in_config(*paths::data_folder() / "config.json", server)); }

    // The page tells the agent that it shows another exam (none for a null key).
    void show_exam(const json::Json& exam) {
        json::Json event{{"event", "examChanged"}, {"pageUrl", "https://xplore.example/exam/1"}};
        for (const auto& [key, value] : exam.items())
            if (key != "indications") event[key] = value;
        browser->send(event);
    }
    // The server chooses this template for the exam.
    void server_chooses(const std::string& exam, const std::string& template_id) {
        server.store().with([&](standin::Store& store) { store.extra["examTemplates"][exam] = template_id; });
    }

    void start_take() {
        flow::toggle(app);
        shell.run_posted();
    }
    void stop_take() {
        flow::toggle(app);
        shell.run_posted();
        live->join();
    }

    // Holds every request of the function that `holds` picks until release(), then answers it with `reply`.
    void hold(const std::string& function, std::function<bool(const json::Json&)> holds,
              std::function<standin::Reply(const json::Json&)> reply) {
        server.on(function, [this, holds, reply](const standin::Request& request) {
            auto body = request.json();
            if (holds(body)) valve.pass();
            return reply(body);
        });
    }
    void release() { valve.open(); }

    // Every exam worker and preparation has ended.
    bool settled() { return radiology::state_of(app).tasks.running() == 0; }

    std::optional<std::string> current_consultation() { return consultation::current_id(app); }
    std::vector<consultation::PendingCard> cards() { return consultation::state_of(app).store.get().pending; }
    std::optional<consultation::PendingCard> card_titled(std::string_view title) {
        for (auto& card : cards())
            if (card.title == title) return card;
        return std::nullopt;
    }
    std::shared_ptr<ExamTemplateTake> live = std::make_shared<ExamTemplateTake>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();  // Where « Insérer » pastes.
    std::vector<wiring::StepRecord> assembled = assemble({.desktop = desktop, .live = live});
    ExamPage page;
    std::unique_ptr<ScriptedBrowser> browser;
};

}  // namespace quorvel::testing

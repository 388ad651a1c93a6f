#pragma once
// A report inserted into a browser EHR page that a scripted extension shows on the agent's real bridge.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/consultation/acting_for.hpp"
#include "app/flow/flow.hpp"
#include "app/mappings/mappings_fixture.hpp"
#include "app/widget/card.hpp"
#include "bridge/bridge_file.hpp"
#include "ehr_page.hpp"

namespace quorvel::testing {

class EhrPageTest : public MappingsTest {
protected:
    // Links the browser that shows `page`, and waits until the agent sees it linked.
    void link_browser() {
        browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page.script());
        ASSERT_TRUE(browser);
        ASSERT_TRUE(eventually([&] { return app().state<flow::State>().platform.browser->connected(); }));
    }
    // The insertion ended, with a card or with « Inséré ».
    bool settled() {
        return eventually([&] {
            auto phase = flow::phase(app());
            return std::holds_alternative<widget::Failed>(phase) || std::holds_alternative<widget::Done>(phase);
        });
    }
    // The server now serves `account` for the session signed in: an assistant chose that doctor.
    void serve(const std::string& account) {
        auto token = AgentConfig::load().api_token;
        ASSERT_TRUE(token);
        account::on_viewer(app(), account, *token);
        ASSERT_EQ(AgentConfig::load().account, account);
    }
    // The next time a doctor's text waits for its report's other writers, the server acts for `account` once they
    // have ended: a switch between that wait and the text's store.
    void serve_once_writers_end(std::string account) {
        if (!after_writers_) {
            after_writers_ = std::make_shared<Guarded<std::optional<std::string>>>();
            auto& hooks = app().state<flow::State>().hooks;
            hooks.hold_report = [hold = hooks.hold_report, next = after_writers_](App& app, const std::string& id) {
                auto held = hold ? hold(app, id) : nullptr;
                if (auto account = next->take()) account::on_viewer(app, *account, *AgentConfig::load().api_token);
                return held;
            };
        }
        after_writers_->set(std::move(account));
    }
    std::string failure_message() {
        auto phase = flow::phase(app());
        const auto* failed = std::get_if<widget::Failed>(&phase);
        return failed ? failed->message : "(no card)";
    }

    EhrPage page;
    std::unique_ptr<ScriptedBrowser> browser;

private:
    std::shared_ptr<Guarded<std::optional<std::string>>> after_writers_;
};

}  // namespace quorvel::testing

#pragma once
// A report inserted into a browser EHR page that a scripted extension shows on the agent's real bridge.
#include <memory>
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
    void serve_once_writers_end(std::string account) { writers_end_.arm(app(), std::move(account)); }
    std::string failure_message() {
        auto phase = flow::phase(app());
        const auto* failed = std::get_if<widget::Failed>(&phase);
        return failed ? failed->message : "(no card)";
    }

    EhrPage page;
    std::unique_ptr<ScriptedBrowser> browser;

private:
    WritersEndSwitch writers_end_;
};

}  // namespace quorvel::testing

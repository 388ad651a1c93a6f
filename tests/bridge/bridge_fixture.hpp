#pragma once
// A bridge on a test clock, its file in a temporary folder, and scripted browsers that link to it.
#include <gtest/gtest.h>

#include <memory>

#include "base/clock.hpp"
#include "bridge/bridge.hpp"
#include "support/scripted_browser.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::web_bridge {

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() : bridge_(std::move(Bridge::start_at(file(), clock_).value())) { EXPECT_TRUE(bridge_.await_file()); }

    std::filesystem::path file() const { return folder_.path() / "QuorvelAgent" / "web-bridge.json"; }
    BridgeHandle handle() const { return bridge_.handle(); }

    std::unique_ptr<testing::ScriptedBrowser> link(testing::ScriptedBrowser::Script script = {}) {
        auto browser = testing::ScriptedBrowser::link(file(), std::move(script));
        EXPECT_TRUE(browser);
        return browser;
    }

    // The one request the browser got, without the id that the bridge added.
    static json::Json sent(const testing::ScriptedBrowser& browser) {
        auto operations = browser.operations();
        EXPECT_EQ(operations.size(), 1u);
        if (operations.empty()) return {};
        auto request = operations.back();
        request.erase("id");
        return request;
    }

    testing::TempFolder folder_;
    TestClock clock_;
    Bridge bridge_;
};

}  // namespace quorvel::web_bridge

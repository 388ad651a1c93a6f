#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <stdexcept>
#include <variant>

#include "base/log.hpp"
#include "offscreen_shell.hpp"

namespace quorvel::shell::qt {
namespace {

// An exception that escapes what the event loop runs for the agent (a posted job, a window's event handler) is
// logged as a panic, and the loop goes on: it would otherwise end the agent, and a take with it.
TEST_F(OffscreenWidget, AnExceptionFromAJobOrAWindowHandlerIsLoggedAndTheLoopGoesOn) {
    log::Capture log;
    bool later_ran = false;
    shell().on_window_event("widget", [&](const WindowEvent& event) {
        if (!std::holds_alternative<Moved>(event)) return;
        QCoreApplication::quit();
        throw std::runtime_error("déplacement illisible");
    });
    ASSERT_TRUE(shell().post([] { throw std::runtime_error("tâche cassée"); }));
    ASSERT_TRUE(shell().post([&] {
        later_ran = true;
        shell().show("widget");
        shell().set_frame("widget", {40, 60, 300, 80});
    }));
    QTimer::singleShot(20000, [] { QCoreApplication::quit(); });  // A loop that stopped hearing events still ends.
    (void)shell().run();

    EXPECT_TRUE(later_ran) << "the job after the one that threw still ran";
    EXPECT_TRUE(log.contains("posted job failed: tâche cassée")) << log.text();
    EXPECT_TRUE(log.contains("window event failed: déplacement illisible")) << log.text();
}

}  // namespace
}  // namespace quorvel::shell::qt

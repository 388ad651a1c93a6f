#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "offscreen_shell.hpp"

namespace quorvel::shell::qt {
namespace {

class QtShellQuit : public OffscreenWidget {};

// What the agent does after its event loop (ending its tasks, a take's save, a file on its way) can take a while:
// by then none of its windows is left on the screen, frozen, as if the quit had not been heard. The quit closes
// them, and a window that refused to close would keep the agent running instead.
TEST_F(QtShellQuit, NoWindowStaysOnTheScreenOnceTheEventLoopHasEnded) {
    auto& shell = this->shell();
    ASSERT_TRUE(shell.post([&] {
        int shown = 0;
        for (auto* window : QApplication::topLevelWidgets()) shown += window->isVisible();
        EXPECT_EQ(shown, 1);
        shell.quit();
    }));
    (void)shell.run();

    for (auto* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
}

}  // namespace
}  // namespace quorvel::shell::qt

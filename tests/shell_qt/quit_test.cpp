#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>

#include "shell/app_context.hpp"
#include "shell/qt/qt_shell.hpp"

namespace quorvel::shell::qt {
namespace {

// What the agent does after its event loop (ending its tasks, a take's save, a file on its way) can take a while:
// by then none of its windows is left on the screen, frozen, as if the quit had not been heard. The quit closes
// them, and a window that refused to close would keep the agent running instead.
TEST(QtShellQuit, NoWindowStaysOnTheScreenOnceTheEventLoopHasEnded) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    prepare_process();
    context::AppContext context;
    static int argc = 1;
    static char name[] = "shell_qt_tests";
    static char* argv[] = {name, nullptr};
    auto created = QtShell::create(argc, argv, context);
    ASSERT_TRUE(created) << created.error().message;
    auto& shell = **created;
    ASSERT_TRUE(shell.create_window({.label = "widget", .page = "widget.html", .size = {300, 80}}));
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

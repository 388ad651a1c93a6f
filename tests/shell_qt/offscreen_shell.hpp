#pragma once
// The Qt shell on the offscreen platform, for tests of what it does without a display. Qt keeps one application a
// process: each test that calls this runs in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "shell/app_context.hpp"
#include "shell/qt/qt_shell.hpp"

namespace quorvel::shell::qt {

inline std::unique_ptr<QtShell> offscreen_shell(const context::AppContext& context) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    prepare_process();
    static int argc = 1;
    static char name[] = "shell_qt_tests";
    static char* argv[] = {name, nullptr};
    auto created = QtShell::create(argc, argv, context);
    EXPECT_TRUE(created) << created.error().message;
    return created ? std::move(*created) : nullptr;
}

// The shell with the one window that a test needs of it, "widget".
class OffscreenWidget : public ::testing::Test {
protected:
    void SetUp() override {
        created_ = offscreen_shell(context_);
        ASSERT_TRUE(created_);
        ASSERT_TRUE(created_->create_window({.label = "widget", .page = "widget.html", .size = {300, 80}}));
    }
    QtShell& shell() { return *created_; }

private:
    context::AppContext context_;
    std::unique_ptr<QtShell> created_;
};

}  // namespace quorvel::shell::qt

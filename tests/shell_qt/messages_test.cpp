/*
 * Checks that messages raised through Qt's logging arrive in the agent's log with the right level,
 * target and text, in the order they were sent.
 */
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtGlobal>

#include "base/log.hpp"
#include "shell/qt/display_loss.hpp"

namespace quorvel::shell::qt {
namespace {

// The toolkit's messages reach the agent's log, where the log file keeps their warnings and drops their chatter.
TEST(QtMessages, GoIntoTheLogUnderTheirCategory) {
    leave_when_display_breaks();
    log::Capture log;
    QLoggingCategory xcb("qt.qpa.xcb");
    QLoggingCategory pages("js");
    qCWarning(xcb, "could not grab the keyboard");
    qCritical("no screen");
    qCWarning(pages, "Uncaught TypeError");
    struct Expected {
        log::Level level;
        std::string_view target, message;
    };
    // A category that already starts with "qt." keeps its name, while "js" gains that prefix.
    // qCritical names no category, so Qt files it under "default", giving "qt.default".
    const Expected expected[] = {
        {log::Level::warn, "qt.qpa.xcb", "could not grab the keyboard"},
        {log::Level::error, "qt.default", "no screen"},
        {log::Level::warn, "qt.js", "Uncaught TypeError"},
    };
    auto lines = log.lines();
    // Stops the test on a different count, since the loop indexes expected by the number of
    // captured lines.
    ASSERT_EQ(lines.size(), std::size(expected)) << log.text();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, expected[i].level) << i;
        EXPECT_EQ(lines[i].target, expected[i].target) << i;
        EXPECT_EQ(lines[i].message, expected[i].message) << i;
    }
}

}  // namespace
}  // namespace quorvel::shell::qt

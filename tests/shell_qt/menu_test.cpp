#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <optional>
#include <string>
#include <vector>

#include "offscreen_shell.hpp"

namespace quorvel::shell::qt {
namespace {

class QtShellMenu : public OffscreenWidget {};

// A double click on a row, or a row activated twice before the menu has gone, is one choice: the sign-out, the
// uninstall's questions or a take's cancel run once. Nor does a menu that closes without a choice answer twice.
TEST_F(QtShellMenu, AnswersOnceHoweverOftenItsRowsAreActivated) {
    auto& shell = this->shell();
    std::vector<std::optional<std::string>> answers;
    auto record = [&](std::optional<std::string> id) { answers.push_back(std::move(id)); };
    const NativeMenu menu{{.id = "logout", .label = "Se déconnecter"},
                          {.id = "quit", .label = "Quitter Quorvel Agent"}};
    ASSERT_TRUE(shell.post([&] {
        ASSERT_TRUE(shell.popup_menu("widget", menu, Point{10, 10}, record));
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        auto rows = popup->actions();
        ASSERT_EQ(rows.size(), 2);
        rows[0]->trigger();
        rows[0]->trigger();
        rows[1]->trigger();
        popup->hide();
        popup->hide();
        ASSERT_TRUE(shell.post([&] {
            // Opened and closed again without a choice.
            ASSERT_TRUE(shell.popup_menu("widget", menu, std::nullopt, record));
            auto* second = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(second, nullptr);
            second->hide();
            second->hide();
            ASSERT_TRUE(shell.post([&] { shell.quit(); }));
        }));
    }));
    (void)shell.run();

    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"logout", std::nullopt}));
}

}  // namespace
}  // namespace quorvel::shell::qt

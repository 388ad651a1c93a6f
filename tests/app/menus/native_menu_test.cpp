// The native application and Insert menus: what the shell is asked to draw, and where a choice goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/menus/menus.hpp"
#include "app/modes/saved_state.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "core/config/agent_config.hpp"
#include "core/config/config_file.hpp"
#include "desktop/desktop_entry.hpp"
#include "support/eventually.hpp"
#include "support/lock_wait.hpp"

namespace quorvel::testing {
namespace {

using Kind = shell::MenuItem::Kind;

TEST(NativeMenu, EveryKindOfEntryBecomesItsRow) {
    menus::Menu menu{menus::Item{"a", "Action", false}, menus::Separator{},
                     menus::Check{"c", "Au démarrage", true, true},
                     menus::Submenu{"s", "Champs", {menus::Item{"s1", "Conclusion"}}}};
    EXPECT_EQ(
        menus::native(menu),
        (shell::NativeMenu{
            {.id = "a", .label = "Action", .enabled = false},
            {.kind = Kind::separator},
            {.kind = Kind::checkable, .id = "c", .label = "Au démarrage", .checked = true},
            {.kind = Kind::submenu, .id = "s", .label = "Champs", .children = {{.id = "s1", .label = "Conclusion"}}},
        }));
}

using NativeMenuCommands = AgentTest;

TEST_F(NativeMenuCommands, TheAppMenuPopsUpAtThePointerAndItsChoiceReachesTheDispatch) {
    ASSERT_TRUE(start());
    std::vector<std::string> ran;
    app.state<menus::Hooks>().actions["tour"] = [&](App&) { ran.push_back("tour"); };

    EXPECT_EQ(value(call("show_app_menu")), json::Json(nullptr));
    auto popup = shell.open_menu();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->window, "widget");
    EXPECT_EQ(popup->at, std::nullopt);
    // The login item's check follows the entry that start-up writes in the background, which may land between the
    // popup and this look: the rest of the menu must be the same.
    auto expected = menus::native(menus::app_menu(app));
    for (auto& item : expected)
        if (item.id == "autostart")
            for (const auto& shown : popup->menu)
                if (shown.id == "autostart") item.checked = shown.checked;
    EXPECT_EQ(popup->menu, expected);

    ASSERT_TRUE(shell.close_menu("tour"));
    shell.run_posted();
    EXPECT_EQ(ran, std::vector<std::string>{"tour"});

    // Closed without a choice: nothing runs.
    EXPECT_EQ(value(call("show_insert_menu")), json::Json(nullptr));
    EXPECT_EQ(shell.open_menu()->menu, menus::native(menus::insert_menu(app)));
    ASSERT_TRUE(shell.close_menu(std::nullopt));
    shell.run_posted();
    EXPECT_EQ(ran.size(), 1u);
}

// A menu choice whose action throws runs on the main thread, from the event loop: the exception must end there,
// logged with its cause, and the agent answers the next choice.
TEST_F(NativeMenuCommands, AChoiceWhoseActionThrowsIsLoggedAndTheAgentGoesOn) {
    ASSERT_TRUE(start());
    std::vector<std::string> ran;
    app.state<menus::Hooks>().actions["tour"] = [](App&) { throw std::runtime_error("the tour could not be read"); };
    app.state<menus::Hooks>().actions["diagnostics"] = [&](App&) { ran.push_back("diagnostics"); };
    log::Capture captured;

    EXPECT_EQ(value(call("show_app_menu")), json::Json(nullptr));
    ASSERT_TRUE(shell.close_menu("tour"));
    EXPECT_NO_THROW(shell.run_posted());
    EXPECT_TRUE(captured.contains("menu tour failed: the tour could not be read")) << captured.text();

    EXPECT_EQ(value(call("show_app_menu")), json::Json(nullptr));
    ASSERT_TRUE(shell.close_menu("diagnostics"));
    shell.run_posted();
    EXPECT_EQ(ran, std::vector<std::string>{"diagnostics"});
}

// A sign-out that throws, chosen in the native menu or in the widget's: one report of it, and the agent goes on.
TEST_F(NativeMenuCommands, ASignOutThatThrowsIsReportedOnceFromEitherMenu) {
    ASSERT_TRUE(start());
    app.state<menus::Hooks>().sign_out = [](App&, const std::optional<std::string>&) {
        throw std::runtime_error("config.json is locked");
    };
    const std::vector<std::pair<std::string_view, std::function<void()>>> menus = {
        {"native",
         [&] {
             EXPECT_EQ(value(call("show_app_menu")), json::Json(nullptr));
             ASSERT_TRUE(shell.close_menu("logout"));
         }},
        {"widget", [&] { menus::on_menu(app, "logout"); }},
    };
    for (const auto& [menu, choose] : menus) {
        SCOPED_TRACE(menu);
        log::Capture captured;
        choose();
        EXPECT_NO_THROW(shell.run_posted());
        auto lines = captured.lines();
        auto reports = std::count_if(lines.begin(), lines.end(), [](const log::Line& line) {
            return line.message.find("menu logout failed: config.json is locked") != std::string::npos;
        });
        EXPECT_EQ(reports, 1) << captured.text();
    }
}

// « Se déconnecter » is under the account that the menu names: a doctor who signed in while it stayed open is not
// signed out by it.
TEST_F(NativeMenuCommands, SignOutEndsOnlyTheSessionTheMenuWasOpenedIn) {
    ASSERT_TRUE(start());
    auto token = [&] { return AgentConfig::load_from(config_file).api_token; };
    EXPECT_EQ(value(call("show_app_menu")), json::Json(nullptr));
    ASSERT_TRUE(files::write_atomic(
        config_file, R"({"transcriber": "quorvel", "apiToken": "jeton-b", "account": "b@quorvel.example"})"));
    ASSERT_TRUE(shell.close_menu("logout"));
    shell.run_posted();
    EXPECT_EQ(token(), "jeton-b");

    EXPECT_EQ(value(call("show_app_menu")), json::Json(nullptr));
    ASSERT_TRUE(shell.close_menu("logout"));
    shell.run_posted();
    EXPECT_EQ(token(), std::nullopt);
}

// The account that the menu names and the session that its « Se déconnecter » ends come from one look at the
// configuration, the look held on a pipe in place of the file while another doctor's sign-in is saved: the menu
// never shows the doctor just signed in over an entry that ends the session before.
TEST_F(NativeMenuCommands, TheAccountShownIsTheOneWhoseSessionTheMenuEnds) {
    ASSERT_TRUE(start());
    auto token = [&] { return AgentConfig::load_from(config_file).api_token; };
    auto signed_in_b = home.path() / "config.b";
    ASSERT_TRUE(files::write_atomic(
        signed_in_b, R"({"transcriber": "quorvel", "apiToken": "jeton-b", "account": "b@quorvel.example"})"));
    std::filesystem::remove(config_file);
    ASSERT_EQ(::mkfifo(config_file.c_str(), 0600), 0);
    std::jthread showing([&] { EXPECT_EQ(value(call("show_app_menu")), json::Json(nullptr)); });
    int pipe = ::open(config_file.c_str(), O_WRONLY);  // Once the menu's look has opened the pipe.
    ASSERT_GE(pipe, 0);
    std::filesystem::rename(signed_in_b, config_file);
    const std::string a = R"({"transcriber": "quorvel", "apiToken": "jeton-a", "account": "a@quorvel.example"})";
    ASSERT_EQ(::write(pipe, a.data(), a.size()), static_cast<ssize_t>(a.size()));
    ::close(pipe);
    showing.join();

    auto popup = shell.open_menu();
    ASSERT_TRUE(popup);
    auto account =
        std::find_if(popup->menu.begin(), popup->menu.end(), [](const auto& row) { return row.id == "account"; });
    ASSERT_NE(account, popup->menu.end());
    EXPECT_EQ(account->label, "Connecté : a@quorvel.example");
    ASSERT_TRUE(shell.close_menu("logout"));
    shell.run_posted();
    EXPECT_EQ(token(), "jeton-b") << "b signed in after the menu named a";
}

// A sign-in that saves its session as the doctor picks « Se déconnecter » in the menu of the session before: the
// sign-out compares the sessions in the same hold of the file's lock as it removes one, so the new session stays
// whole instead of losing its token and account to the line that named the old one.
TEST_F(NativeMenuCommands, ASignInSavedAsSignOutIsChosenStaysWhole) {
    ASSERT_TRUE(start());
    EXPECT_EQ(value(call("show_app_menu")), json::Json(nullptr));
    ASSERT_TRUE(shell.close_menu("logout"));
    const pid_t main_thread = ::gettid();
    const json::Json signed_in = {
        {"transcriber", "quorvel"}, {"apiToken", "jeton-b"}, {"account", "b@quorvel.example"}};
    std::promise<void> holding;
    std::thread sign_in([&] {
        (void)config::edit(config_file, [&](json::Json& settings) {
            holding.set_value();
            // The sign-out has read the session it ends and comes to the file.
            EXPECT_TRUE(eventually([&] { return waits_on_a_file_lock(main_thread); }));
            settings = signed_in;
        });
    });
    holding.get_future().wait();
    shell.run_posted();
    sign_in.join();
    EXPECT_EQ(json::parse(files::read(config_file).value()).value(), signed_in);
}

// « Lancer à l'ouverture de session » sets the state that its check mark offered: a login item switched by other
// means while the menu stayed open (the start's own write, the setup's button) is not switched back by it.
TEST_F(NativeMenuCommands, TheLoginItemEntrySetsTheStateItOffered) {
    ASSERT_TRUE(start());
    desktop::LoginItem item;
    // The first start turns the item on in the background; each case begins once that write has landed.
    ASSERT_TRUE(eventually([&] { return item.enabled().value_or(false); }));
    for (bool shown_on : {false, true}) {
        SCOPED_TRACE(shown_on ? "shown on, turned off meanwhile" : "shown off, turned on meanwhile");
        ASSERT_TRUE(shown_on ? item.enable("/usr/bin/true") : item.disable());
        EXPECT_EQ(value(call("show_app_menu")), json::Json(nullptr));
        ASSERT_TRUE(shown_on ? item.disable() : item.enable("/usr/bin/true"));
        ASSERT_TRUE(shell.close_menu("autostart"));
        shell.run_posted();
        EXPECT_EQ(item.enabled().value_or(shown_on), !shown_on);
        EXPECT_EQ(modes::saved_state("autostart"), json::Json(!shown_on));
    }
}

TEST_F(NativeMenuCommands, AMenuThatCannotBeShownAnswersWhy) {
    ASSERT_TRUE(start());
    EXPECT_EQ(rejection(call("show_app_menu", json::Json::object(), "gone")), "no window gone");
    EXPECT_FALSE(shell.open_menu());
}

}  // namespace
}  // namespace quorvel::testing

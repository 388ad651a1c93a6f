#pragma once
// A whole agent on the fake shell, the fake shortcut service and a test clock, in a home folder of its own. The
// test runs the main thread's queue itself.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/command_table.hpp"
#include "app/wiring/startup.hpp"
#include "base/clock.hpp"
#include "desktop/shortcuts.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::testing {

// Grabs whatever is free; a test names the combinations that another program holds.
class FakeShortcuts final : public desktop::Shortcuts {
public:
    Result<desktop::ShortcutId, desktop::ShortcutError> add(const desktop::Shortcut& shortcut,
                                                            desktop::OnPress on_press) override {
        std::lock_guard lock(mutex_);
        if (taken.contains(desktop::describe(shortcut)))
            return fail(desktop::ShortcutError{desktop::ShortcutError::Kind::taken, "held by another program"});
        held_.push_back({++last_id_, shortcut, std::move(on_press)});
        return last_id_;
    }
    void remove(desktop::ShortcutId id) override {
        std::lock_guard lock(mutex_);
        std::erase_if(held_, [&](const Grab& grab) { return grab.id == id; });
    }

    // As the service does on a key press, on its own thread.
    void press(const desktop::Shortcut& shortcut) {
        std::lock_guard lock(mutex_);
        for (auto& grab : held_)
            if (grab.shortcut == shortcut) grab.on_press();
    }
    std::vector<std::string> held() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& grab : held_) names.push_back(desktop::describe(grab.shortcut));
        return names;
    }

    std::set<std::string> taken;

private:
    struct Grab {
        desktop::ShortcutId id;
        desktop::Shortcut shortcut;
        desktop::OnPress on_press;
    };
    mutable std::mutex mutex_;
    desktop::ShortcutId last_id_ = 0;
    std::vector<Grab> held_;
};

// XDG folders and HOME inside a temporary folder, for as long as the test runs.
class OwnHome {
public:
    explicit OwnHome(const std::filesystem::path& home) {
        for (const auto& [name, sub] : std::map<std::string, std::string>{{"HOME", ""},
                                                                          {"XDG_CONFIG_HOME", ".config"},
                                                                          {"XDG_STATE_HOME", ".state"},
                                                                          {"XDG_DATA_HOME", ".local/share"}}) {
            if (const char* old = std::getenv(name.c_str())) saved_[name] = old;
            ::setenv(name.c_str(), (home / sub).c_str(), 1);
        }
    }
    ~OwnHome() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"}) {
            if (auto found = saved_.find(name); found != saved_.end())
                ::setenv(name, found->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

private:
    std::map<std::string, std::string> saved_;
};

context::AppContext test_context(bool with_live = true);
// Writes a config.json with a session into the home folder; its path.
std::filesystem::path save_session(const std::filesystem::path& home);
// Notes in the home folder's saved state that the first-run setup was finished.
bool mark_setup_done(const std::filesystem::path& home);

class AgentTest : public ::testing::Test {
protected:
    // The threads that hold the App end before it does, as at the agent's end.
    ~AgentTest() override;

    // Runs the setup hook as the event loop's first job would, then what it queued.
    Result<std::vector<wiring::StepRecord>, std::string> start() {
        auto records = wiring::setup(app);
        shell.run_posted();
        // The bridge writes its file on its own thread; the test's browser reads it.
        if (const auto& bridge = app.state<wiring::Browser>().bridge) (void)bridge->await_file();
        return records;
    }

    // Calls a command as a page would and waits for its answer, however late it comes.
    shell::Reply call(const std::string& command, json::Json args = json::Json::object(),
                      const std::string& window = "widget");
    // The answer when it came before the call returned: none for a command that runs on a task.
    std::optional<shell::Reply> call_now(const std::string& command, json::Json args = json::Json::object());

    std::vector<json::Json> views() const;
    json::Json last_view() const;

    TempFolder home;
    OwnHome own_home{home.path()};
    // A doctor who signed in before: start-up opens no sign-in window. A test removes it to sign in.
    std::filesystem::path config_file = save_session(home.path());
    // ... and finished the first-run setup: start-up opens no setup window and shows the widget.
    bool setup_done = mark_setup_done(home.path());
    TestClock clock;
    shell::FakeShell shell;
    FakeShortcuts shortcuts;
    context::AppContext context = test_context();
    App app{clock};
    std::vector<wiring::StepRecord> assembled = wiring::assemble(app, {shell, &shortcuts, context});
};

// The text of a rejection; empty for any other reply.
std::string rejection(const shell::Reply& reply);
// The JSON of a value reply.
json::Json value(const shell::Reply& reply);

}  // namespace quorvel::testing

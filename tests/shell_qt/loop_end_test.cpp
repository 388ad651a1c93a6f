#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "offscreen_shell.hpp"

namespace quorvel::shell::qt {
namespace {

using namespace std::chrono_literals;

// Long enough for any loaded machine; a thread still waiting then would have waited for ever.
constexpr auto never = 20s;

// A question asked from a thread, whose answer the test reads without ever blocking on it for good.
struct Question {
    std::shared_ptr<std::promise<bool>> answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();

    void ask_from_a_thread(Shell& shell) {
        std::thread([&shell, answer = answer] {
            answer->set_value(shell.ask({"Désinstaller Quorvel Agent ?", "Question", "Oui", "Non"}));
        }).detach();
    }
};

// Every thread that waits on a job of the main thread (the uninstall's questions among them) gets its answer once
// the event loop has returned: the jobs it left queued are dropped, and later ones refused.
TEST(QtShellLoopEnd, DropsTheJobsLeftQueuedAndRefusesLaterOnes) {
    context::AppContext context;
    auto created = offscreen_shell(context);
    ASSERT_TRUE(created);
    auto& shell = *created;

    // Posted in the loop's last round, behind its quit: a job that the loop never reaches.
    auto left = std::make_shared<std::promise<void>>();
    auto left_done = left->get_future();
    std::atomic<bool> left_ran{false};
    Question during;
    // A file dialog that the doctor left open: whoever waits for its choice hears that none came.
    std::optional<std::vector<std::string>> chosen;
    ASSERT_TRUE(shell.post([&] {
        shell.choose_files({"Votre agenda", "Capture d'écran, photo ou PDF", {"pdf"}, false},
                           [&](std::vector<std::string> paths) { chosen = std::move(paths); });
    }));
    ASSERT_TRUE(shell.post([&] {
        QCoreApplication::quit();
        EXPECT_TRUE(shell.post([&left_ran, left = std::move(left)] {
            left_ran = true;
            left->set_value();
        }));
        during.ask_from_a_thread(shell);
        // Time for the question to be queued behind the quit, which is the case that must not hang; a thread slower
        // than this asks after the end, which is refused.
        std::this_thread::sleep_for(200ms);
    }));
    (void)shell.run();

    ASSERT_EQ(left_done.wait_for(0s), std::future_status::ready) << "a job left queued still holds its waiter";
    EXPECT_THROW(left_done.get(), std::future_error);
    EXPECT_FALSE(left_ran);
    EXPECT_EQ(chosen, std::vector<std::string>{}) << "a file dialog open at the end still holds its waiter";
    // Asked as the loop ended: its dialog either was queued and dropped, or was refused; never shown, never waited.
    ASSERT_EQ(during.answered.wait_for(never), std::future_status::ready) << "a question asked at the end hangs";
    EXPECT_FALSE(during.answered.get());

    // After the end: refused at once.
    EXPECT_FALSE(shell.post([] {}));
    Question after;
    after.ask_from_a_thread(shell);
    ASSERT_EQ(after.answered.wait_for(never), std::future_status::ready) << "a question asked after the end hangs";
    EXPECT_FALSE(after.answered.get());
}

}  // namespace
}  // namespace quorvel::shell::qt

// The first-run checklist as the setup page polls it: what it asks of the system, and how often.
#include <gtest/gtest.h>

#include "app/setup/setup.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "support/eventually.hpp"

namespace quorvel::setup {
namespace {

using namespace std::chrono_literals;

class ChecklistTest : public testing::AgentTest {
protected:
    ChecklistTest() {
        EXPECT_TRUE(start());
        app.state<State>().probes.microphone = [this]() -> std::optional<std::string> {
            ++asked;
            return source.get();
        };
    }

    std::string microphone_row() {
        for (const auto& row : status(app))
            if (row.id == "microphone") return row.detail;
        return "no row";
    }

    Guarded<std::optional<std::string>> source{std::string("Micro USB")};
    std::atomic<int> asked = 0;
};

// The page asks every second or so, on the main thread: a slow sound server must not hold it at each look.
TEST_F(ChecklistTest, TheMicrophoneIsAskedOnceAFewSecondsAndBehindTheMainThread) {
    EXPECT_EQ(microphone_row(), "Autorisé · Micro USB");
    source.set(std::nullopt);  // Unplugged.
    clock.advance(4s);
    EXPECT_EQ(microphone_row(), "Autorisé · Micro USB");
    EXPECT_EQ(asked.load(), 1);

    clock.advance(1s);
    EXPECT_EQ(microphone_row(), "Autorisé · Micro USB") << "the last answer shows while the server is asked";
    ASSERT_TRUE(testing::eventually(
        [&] { return microphone_row() == "Aucun micro détecté. Branchez un micro ou un casque."; }));
    EXPECT_EQ(asked.load(), 2);
}

}  // namespace
}  // namespace quorvel::setup

// The first-run checklist as the setup page polls it: what it asks of the system, and how often.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/location/location.hpp"
#include "app/setup/setup.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "app/wiring/seams.hpp"
#include "app/wiring/startup.hpp"
#include "desktop/permissions.hpp"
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

    Check row_of(const std::string& id) {
        for (auto& row : status(app))
            if (row.id == id) return row;
        return {};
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

// This test program sits in no bundle, so a move fails as a move that cannot copy does.
TEST_F(ChecklistTest, AFailedMoveShowsItsMessageUntilTheDoctorOpensTheFolderToDragItThere) {
    std::vector<std::string> opened, addresses;
    app.state<State>().hooks.open_folder = [&](const std::filesystem::path& folder) {
        opened.push_back(folder.string());
    };
    app.state<State>().hooks.open_url = [&](const std::string& url) { addresses.push_back(url); };
    act(app, "location");
    EXPECT_EQ(row_of("location"),
              (Check{"location", "Emplacement", CheckState::todo,
                     "Le déplacement a échoué (Quorvel Agent n'est pas dans un paquet .app.). Faites glisser Quorvel "
                     "Agent dans Applications vous-même.",
                     "Ouvrir le dossier Applications"}));
    EXPECT_FALSE(finish(app));
    EXPECT_TRUE(opened.empty());

    act(app, "location");
    const auto applications =
        ::access("/Applications", W_OK) == 0 ? std::filesystem::path("/Applications") : home.path() / "Applications";
    EXPECT_EQ(opened, std::vector{applications.string()});
    EXPECT_TRUE(addresses.empty()) << "a folder is no web address: the browser's opener refuses it";
    EXPECT_EQ(row_of("location"),
              (Check{"location", "Emplacement", CheckState::ok, "Installé dans Applications", std::nullopt}));
}

// A right holds here once its facility answers, and the platform keeps each answer a few seconds: the row's button
// looks again at once, so that the doctor who has just started the missing service sees the row ticked.
TEST(ChecklistRights, ARowsButtonLooksAgainOnceTheFacilityAnswers) {
    for (std::string id : {"accessibility", "screen"}) {
        testing::TempFolder home;
        testing::OwnHome own_home{home.path()};
        TestClock clock;
        shell::FakeShell shell;
        auto context = testing::test_context();
        std::atomic<bool> answers = false;
        auto facility = [&answers] { return answers.load(); };
        auto permissions =
            std::make_shared<desktop::Permissions>(desktop::Facilities{facility, facility, facility}, clock);
        App app{clock};
        (void)wiring::assemble(app, {shell, nullptr, context, {}, nullptr, permissions});
        app.state<wiring::Seams>().trusted = [permissions] { return permissions->is_trusted(false); };
        auto state_of_row = [&] {
            for (const auto& row : status(app))
                if (row.id == id) return row.state;
            return CheckState::optional;
        };

        EXPECT_EQ(state_of_row(), CheckState::todo) << id;
        answers = true;
        EXPECT_EQ(state_of_row(), CheckState::todo) << id << ": the answer kept from the last look";
        act(app, id);
        EXPECT_EQ(state_of_row(), CheckState::ok) << id;
        wiring::stop(app);
    }
}

}  // namespace
}  // namespace quorvel::setup

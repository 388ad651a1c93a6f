// The agent's side of the reader process, against a scripted reader: what it reads, and what it does when the
// reader fails, ends, is late or says the bus is gone.
#include "desktop/linux/accessibility_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::desktop::linux {
namespace {

const std::string standin = QUORVEL_SOURCE_DIR "/tests/desktop/programs/accessibility_reader_standin.sh";

// An AccessibilityProcess whose reader is the stand-in, scripted start by start.
struct ScriptedReader {
    explicit ScriptedReader(Duration reply_limit = 3s, std::string program = standin)
        : process(clock,
                  {.program = std::move(program), .arguments = {folder.path().string()}, .reply_limit = reply_limit}) {}

    // What the reader's Nth start answers, one action a line.
    void script(int start, const std::vector<std::string>& actions) const {
        std::ofstream out(folder.path() / ("reader-" + std::to_string(start) + ".txt"));
        for (const auto& action : actions) out << action << '\n';
    }
    int starts() const {
        std::ifstream in(folder.path() / "starts");
        int count = 0;
        in >> count;
        return count;
    }
    // The requests that the reader's Nth start read.
    std::vector<std::string> requests(int start) const {
        std::ifstream in(folder.path() / ("requests-" + std::to_string(start) + ".txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    testing::TempFolder folder;
    TestClock clock;
    AccessibilityProcess process;
};

int lines_with(const log::Capture& log, std::string_view text) {
    int count = 0;
    for (const auto& line : log.lines()) count += line.message.find(text) != std::string::npos;
    return count;
}

TEST(AccessibilityProcess, ReadsEachKindOfAnswerAndReleasesTheElement) {
    ScriptedReader reader;
    reader.script(1, {"reply 7", "reply \"Bonjour\"", "reply {\"length\":2,\"location\":1}", "reply 7",
                      "reply {\"height\":20.0,\"width\":300.5,\"x\":10.0,\"y\":40.0}", "reply \"on\"", "reply null",
                      "reply true"});
    auto& accessibility = reader.process;
    auto field = accessibility.focused_element(4242);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(accessibility.value(*field), "Bonjour");
    EXPECT_EQ(accessibility.selected_range(*field), (TextRange{1, 2}));
    EXPECT_EQ(accessibility.text_length(*field), 7);
    EXPECT_EQ(accessibility.frame(*field), (Rect{10, 40, 300.5, 20}));
    EXPECT_EQ(accessibility.string_at(*field, 1, 2), "on");
    EXPECT_EQ(accessibility.bounds_for(*field, 1, 2), std::nullopt);
    field.reset();
    EXPECT_TRUE(accessibility.answers());

    auto seen = reader.requests(1);
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0], R"({"call":"focused_element","id":1,"pid":4242})");
    EXPECT_EQ(seen[5], R"({"call":"string_at","element":7,"id":6,"length":2,"location":1})");
    EXPECT_EQ(seen[7], R"({"call":"release","element":7,"id":8})");
    EXPECT_EQ(reader.starts(), 1);
}

// Each way a reader can fail: the call reads nothing and the reader is stopped; no other starts within the second
// on the clock; the one started after it answers, and an element of the stopped one reads nothing and is never
// asked of the new one.
TEST(AccessibilityProcess, AFailedReaderIsStoppedAndAnotherStartsASecondLater) {
    struct Case {
        std::string action;
        std::string logged;
    };
    for (const auto& failure : std::vector<Case>{{"garble", "an unreadable reply"},
                                                 {"end", "it ended"},
                                                 {"hang", "no reply within 200 ms"},
                                                 {"reply \"a text\"", "a reply of another kind than asked"}}) {
        SCOPED_TRACE(failure.action);
        log::Capture log;
        ScriptedReader reader(200ms);
        reader.script(1, {"reply 7", failure.action});
        reader.script(2, {"reply 9", "reply \"Bonjour\"", "reply true"});
        auto& accessibility = reader.process;
        auto stale = accessibility.focused_element(4242);
        ASSERT_NE(stale, nullptr);
        EXPECT_EQ(accessibility.frame(*stale), std::nullopt);
        EXPECT_TRUE(log.contains("accessibility reader stopped: " + failure.logged)) << log.text();

        EXPECT_EQ(accessibility.focused_element(4242), nullptr);
        reader.clock.advance(999ms);
        EXPECT_FALSE(accessibility.answers());
        EXPECT_EQ(reader.starts(), 1);

        reader.clock.advance(1ms);
        auto field = accessibility.focused_element(4242);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(accessibility.value(*field), "Bonjour");
        EXPECT_EQ(accessibility.value(*stale), std::nullopt);
        stale.reset();
        EXPECT_TRUE(accessibility.answers());
        EXPECT_EQ(reader.starts(), 2);
        EXPECT_EQ(reader.requests(2).size(), 3u) << "no read nor release of the stopped reader's element";
    }
}

// The loss is said once however many readers find no bus, and the return once a reader reads again.
TEST(AccessibilityProcess, SaysTheBusLostOnceAndItsReturn) {
    log::Capture log;
    ScriptedReader reader;
    reader.script(1, {"lost null"});
    reader.script(2, {"lost false"});
    reader.script(3, {"reply null", "reply 5"});
    auto& accessibility = reader.process;
    EXPECT_EQ(accessibility.focused_element(4242), nullptr);
    EXPECT_FALSE(accessibility.answers()) << "no new reader within the second";
    reader.clock.advance(1s);
    EXPECT_FALSE(accessibility.answers());
    reader.clock.advance(1s);
    EXPECT_EQ(accessibility.focused_element(4242), nullptr);
    EXPECT_EQ(lines_with(log, "bus d'accessibilité perdu"), 1);
    EXPECT_EQ(lines_with(log, "bus d'accessibilité de retour"), 0) << "a bus without the program is not read yet";
    EXPECT_NE(accessibility.focused_element(4242), nullptr);
    EXPECT_EQ(lines_with(log, "bus d'accessibilité de retour"), 1);
    EXPECT_EQ(reader.starts(), 3);
}

TEST(AccessibilityProcess, AMissingReaderReadsNothing) {
    log::Capture log;
    ScriptedReader reader(3s, "/nonexistent/quorvel-accessibility");
    EXPECT_EQ(reader.process.focused_element(4242), nullptr);
    EXPECT_FALSE(reader.process.answers());
    EXPECT_TRUE(log.contains("accessibility reader not started")) << log.text();
}

}  // namespace
}  // namespace quorvel::desktop::linux

// The small decisions of a live take: what the take's text is, how it is pasted at a caret, what the notices say.
#include <gtest/gtest.h>

#include "app/live/live.hpp"
#include "app/live/record.hpp"
#include "app/live/writing.hpp"

namespace quorvel::live {
namespace {

TEST(TextFrom, JoinsTheNonEmptyFinalsFromTheIndexThenTheInterim) {
    Record record;
    record.finals = {"Le foie", "", "est normal."};
    record.interim = "La rate";
    EXPECT_EQ(record.text_from(0), "Le foie est normal. La rate") << "an invented final stays as an empty one";
    EXPECT_EQ(record.text_from(2), "est normal. La rate");
    EXPECT_EQ(record.text_from(9), "La rate") << "an index past the finals gives the interim alone";
    record.interim.clear();
    EXPECT_EQ(record.text_from(3), "");
}

TEST(PasteAtCaret, SpacesAPieceOnlyWhereItWouldStickToTheWordBefore) {
    struct Case {
        CaretContext caret;
        std::string formatted;
        std::string text;
    };
    for (const auto& [caret, formatted, text] : std::vector<Case>{
             {{.before = "Foie"}, "normal.", " normal."},
             {{.before = "Foie "}, "normal.", "normal."},
             {{.before = "Foie\n"}, "normal.", "normal."},
             {{.before = "Foie", .selected = "x"}, "normal.", "normal."},
             {{.before = "Foie"}, ", normal.", ", normal."},
             {{}, "  normal.  ", "normal."},
         }) {
        auto paste = paste_at_caret({}, formatted, caret);
        EXPECT_EQ(paste.text, text) << "after «" << caret.before << "»";
    }
}

TEST(PasteAtCaret, SeveralLinesOrALineOfItsOwnMakeAReport) {
    auto lines = paste_at_caret({}, "Conclusion :\nnormal.", {.before = "Foie"});
    EXPECT_EQ(lines.text, "Conclusion :\nnormal.");
    EXPECT_NE(lines.html.find("<"), std::string::npos);
    flow::PasteFacts exam{.exam_available = true};
    auto own_line = paste_at_caret(exam, " \nConclusion.", {.before = "Foie normal."});
    EXPECT_EQ(own_line.markdown, "\nConclusion.") << "it starts on a line of its own";
    EXPECT_EQ(paste_at_caret(exam, " \nConclusion.", {.before = "Foie normal.\n"}).markdown, std::nullopt)
        << "after a line feed it is a piece of text";
}

TEST(Notices, NameTheMicrophoneAndClaimTheAudioOnlyWhenKept) {
    EXPECT_EQ(mic_warning("USB Mic", true),
              "Attention : le micro « USB Mic » ne capte pas votre voix. Rien n'a été écrit, l'audio est gardé dans "
              "Quorvel.");
    EXPECT_EQ(mic_warning(std::nullopt, false), "Attention : le micro ne capte pas votre voix. Rien n'a été écrit.");
}

TEST(WithBefore, PutsTheTrimmedTextAfterWhatWasWritten) {
    EXPECT_EQ(with_before("", "  Foie normal. "), "Foie normal.");
    EXPECT_EQ(with_before("Foie normal.", " Rate normale.\n"), "Foie normal. Rate normale.");
}

// The capture thread's part: chunks wait for a session in order, at most a minute of them.
TEST(TakeChunk, KeepsTheOldestMinuteAndRemembersThatVoiceWasLost) {
    Record record;
    record.taking = true;
    auto now = TimePoint{};
    std::string quiet(8000, '\0');
    take_chunk(record, quiet, now);
    EXPECT_TRUE(record.pending.empty()) << "silence before the first word is dropped";
    std::string loud;
    for (int i = 0; i < 4000; ++i) loud += std::string{'\x00', '\x20'};
    for (std::size_t i = 0; i + 2 < pending_limit; ++i) take_chunk(record, loud, now);
    take_chunk(record, quiet, now);  // The half second after the last word still counts as voice.
    take_chunk(record, quiet, now);
    ASSERT_EQ(record.pending.size(), pending_limit);
    take_chunk(record, quiet, now);
    EXPECT_EQ(record.pending.size(), pending_limit);
    EXPECT_FALSE(record.voice_unanswered) << "silence beyond the limit lost nothing";
    take_chunk(record, loud, now);
    EXPECT_EQ(record.pending.size(), pending_limit);
    EXPECT_TRUE(record.voice_unanswered) << "the stop has to transcribe the recording";
}

// The capture thread of a cancelled take may deliver the chunk it was draining after the cancel: nothing of it may
// wait for the next session, which would hear it as the start of the next take.
TEST(TakeChunk, AChunkAfterTheTakeEndedIsDropped) {
    Record record;
    record.taking = true;
    std::string loud;
    for (int i = 0; i < 4000; ++i) loud += std::string{'\x00', '\x20'};
    take_chunk(record, loud, TimePoint{});
    ASSERT_EQ(record.pending.size(), 1u);
    record.taking = false;  // What a cancel leaves.
    record.pending.clear();
    take_chunk(record, loud, TimePoint{});
    EXPECT_TRUE(record.pending.empty());
    EXPECT_FALSE(record.voice_unanswered);
}

}  // namespace
}  // namespace quorvel::live

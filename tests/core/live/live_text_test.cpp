#include "core/live/live_text.hpp"

#include <gtest/gtest.h>

namespace quorvel::live {
namespace {

TEST(StripHesitations, DropsHesitationWordsWithTheirPunctuation) {
    struct Case {
        std::string_view text, expected;
    };
    for (auto c : {Case{"Euh, le foie   est\nnormal", "le foie est normal"}, Case{"HMM", ""},
                   Case{"hum-hum", "hum-hum"}, Case{"  heu... Rate homogène. euhh ", "Rate homogène."},
                   Case{"12 mm, hm", "12 mm,"}, Case{"« ! »", "« ! »"}, Case{"", ""}, Case{"humeur", "humeur"}}) {
        EXPECT_EQ(strip_hesitations(c.text), c.expected) << c.text;
    }
}

TEST(LooksInvented, WeighsTheWordsAgainstTheVoice) {
    struct Case {
        std::string_view text;
        std::uint64_t voiced_ms;
        bool invented;
    };
    constexpr std::string_view thirteen = "un deux trois quatre cinq six sept huit neuf dix onze douze treize";
    auto fourteen = std::string(thirteen) + " quatorze";
    for (auto c : {Case{"... !", 0, false}, Case{"Bonjour", 399, true}, Case{"Bonjour", 400, false},
                   Case{thirteen, 2000, false}, Case{fourteen, 2000, true}, Case{"12 , 3", 100, true}}) {
        EXPECT_EQ(looks_invented(c.text, c.voiced_ms), c.invented) << c.text << " / " << c.voiced_ms;
    }
}

TEST(Joined, PutsASpaceOnlyWhereTheTextWouldStick) {
    struct Case {
        std::string_view before, selected, text, expected;
    };
    for (auto c : {Case{"Le foie", "", "est normal", " est normal"}, Case{"Le foie", "", ", normal", ", normal"},
                   Case{"Le foie\n", "", "est normal", "est normal"}, Case{"Le foie", "x", "est", "est"},
                   Case{"", "", "est", "est"}, Case{"foie", "", " est", " est"}, Case{"foie", "", "", ""},
                   Case{"été", "", "Rate", " Rate"}, Case{"foie", "", ")", ")"}}) {
        EXPECT_EQ(joined(c.before, c.selected, c.text), c.expected) << c.before << "|" << c.text;
    }
}

}  // namespace
}  // namespace quorvel::live

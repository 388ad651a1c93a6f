// The text that Mediway's editor receives for a report.
#include <gtest/gtest.h>

#include "core/ehr/mediway_text.hpp"

namespace quorvel::mediway {
namespace {

struct Case {
    std::string_view report;
    std::string_view shaped;
};

TEST(MediwayText, ShapesHeadingsLabelsAndBlankLines) {
    // Text after a bold label moves to its own line, and a heading that follows text gets exactly
    // one blank line before it. A plain line becomes a heading only when it is in capitals, so
    // "Examen clinique :" keeps its colon and case.
    for (auto [report, shaped] : std::initializer_list<Case>{
             {"## Anamnèse ##\nDouleur", "ANAMNÈSE\nDouleur"},
             {"**Tension :** 120/80 mmHg", "TENSION\n120/80 mmHg"},
             {"**Poids** : *72* kg", "POIDS\n72 kg"},
             {"Texte\n**Conclusion**", "Texte\n\nCONCLUSION"},
             {"Texte\n__Examen__ :", "Texte\n\nEXAMEN"},
             {"Texte\nEXAMEN CLINIQUE :\nsuite", "Texte\n\nEXAMEN CLINIQUE\nsuite"},
             {"Texte\nExamen clinique :", "Texte\nExamen clinique :"},
             {"ÉTAT GÉNÉRAL", "ÉTAT GÉNÉRAL"},
             {"TA 12/8", "TA 12/8"},
             {"A 12/8, 3 + 4", "A 12/8, 3 + 4"},
             {std::string_view("AAAAAAAAAA AAAAAAAAAA AAAAAAAAAA AAAAAAAAAA AAAAAAAAAA AAAAAAAAAA"),
              "AAAAAAAAAA AAAAAAAAAA AAAAAAAAAA AAAAAAAAAA AAAAAAAAAA AAAAAAAAAA"},
             {"\n\nun\n\n\n\ndeux\n\n", "un\n\ndeux"},
             {"un\n\n# Titre", "un\n\nTITRE"},
             {"un\r\ndeux\rtrois", "un\ndeux\ntrois"},
             {"", ""},
             {"\n  \n", ""},
         })
        EXPECT_EQ(format_report(report), shaped) << report;
}

TEST(MediwayText, LongCapitalsLinesStayText) {
    std::string line(61, 'A');
    // The limit is 60 characters: 61 stay text, while 60 become a heading. The line before is
    // needed, because a capitals heading on the first line would look the same as text.
    EXPECT_EQ(format_report("x\n" + line), "x\n" + line);
    EXPECT_EQ(format_report("x\n" + line.substr(0, 60)), "x\n\n" + line.substr(0, 60));
}

// Upper-casing "µg" to "ΜG" would read as milligrams: a tenfold dose error of three orders of magnitude.
TEST(MediwayText, HeadingsKeepMicroSigns) {
    EXPECT_EQ(clean_heading("Lévothyrox 50 µg :"), "LÉVOTHYROX 50 µG");
    // This is the Greek letter mu, a different code point from the micro sign above; both are kept
    // as they came.
    EXPECT_EQ(clean_heading("Dose 25 μg"), "DOSE 25 μG");
    EXPECT_EQ(format_report("**Traitement 50 µg :** matin"), "TRAITEMENT 50 µG\nmatin");
    // Upper-casing may lengthen a heading: ß becomes two letters.
    EXPECT_EQ(clean_heading("straße"), "STRASSE");
}

TEST(MediwayText, CleanHeadingDropsMarksAndTrailingColons) {
    // Repeated trailing colons are dropped together with the outer spaces and bold marks.
    EXPECT_EQ(clean_heading("  **Plan**::  "), "PLAN");
    EXPECT_EQ(clean_heading("Avis :"), "AVIS");
}

}  // namespace
}  // namespace quorvel::mediway

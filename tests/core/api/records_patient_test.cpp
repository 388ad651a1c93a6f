/*
 * Checks how a patient is recognised without keeping the name in the key: name and birth date are
 * normalised and hashed apart, then joined as "name-birth". The helpers below isolate one half, so
 * that a test can vary the name or the date alone. Comparing and choosing keys then relies on that
 * dash and on an empty birth half meaning unknown.
 */
#include <gtest/gtest.h>

#include "core/api/records/patient.hpp"

namespace quorvel::api {
namespace {

std::string name_part(std::string_view last, std::string_view first) {
    return patient_key(last, first, "").value_or("none");
}
std::string birth_part(std::string_view birth) {
    // Cuts after the first dash; the name half is hexadecimal and holds none.
    auto key = *patient_key("Dupont", "", birth);
    return key.substr(key.find('-') + 1);
}

TEST(SipHash13, MatchesTheReferenceWithAZeroKey) {
    EXPECT_EQ(siphash13(""), 0xd1fba762150c532cull);
    // This value is also the name half of the key for Dupont Jean, so the key hashes lower-case
    // words, each closed by an 0xff byte.
    EXPECT_EQ(siphash13("dupont\xff"
                        "jean\xff"),
              0x3eafa78286666753ull);
    EXPECT_EQ(siphash13("hello world, this is long"), 0x6a2d504ce82dfaf0ull);
}

TEST(PatientKey, IsTheHashOfTheNormalisedNameAndTheBirthDigits) {
    EXPECT_EQ(patient_key("Dupont", "Jean", "12.03.1975"), "3eafa78286666753-555525a5cc644602");
    // A birth text without digits leaves nothing after the dash.
    EXPECT_EQ(patient_key("Dupont", "Jean", "inconnue"), "3eafa78286666753-");
}

TEST(PatientKey, IgnoresCaseAccentsSpacingAndPunctuation) {
    const std::pair<std::pair<const char*, const char*>, std::pair<const char*, const char*>> same[] = {
        {{"DUPONT", ""}, {" dupont ,", ""}},          {{"Dupont", ""}, {"dupont", ""}},
        {{"X", "Jean-Pierre"}, {"X", "Jean Pierre"}}, {{"Müller", ""}, {"Muller", ""}},
        {{"Lefèvre", "Zoé"}, {"LEFEVRE", "zoe"}},     {{"Dupont 2", ""}, {"Dupont", ""}},
    };
    for (const auto& [a, b] : same) EXPECT_EQ(name_part(a.first, a.second), name_part(b.first, b.second)) << a.first;
    EXPECT_NE(name_part("Dupont", "Jean"), name_part("Dupont", "Jeanne"));
    for (const char* no_letters : {"123", "--", "", "  ,;"}) EXPECT_EQ(name_part(no_letters, "Jean"), "none");
    EXPECT_EQ(birth_part("12.03.1975"), birth_part("12/03/1975"));
    // Digits are hashed in written order, 12031975 against 19750312, so the date format matters.
    EXPECT_NE(birth_part("12.03.1975"), birth_part("1975-03-12"));
}

TEST(NameWords, SplitsAtBlanksCommasAndSemicolonsAndTrimsNonLetters) {
    using Words = std::vector<std::string_view>;
    // "1975" has no letters and "x2y" has a digit inside, so both are dropped, while "3a" is
    // trimmed to "a".
    EXPECT_EQ(name_words("  (Dupont), Jean-Pierre;  O'Neil. 1975 x2y 3a"),
              (Words{"Dupont", "Jean-Pierre", "O'Neil", "a"}));
    EXPECT_EQ(name_words("de\u00a0la Tour"), (Words{"de", "la", "Tour"}));
    EXPECT_TRUE(name_words("12 -- ,,").empty());
}

TEST(DossierName, UpperCasesTheLastName) {
    EXPECT_EQ(dossier_name("de la Tour", "jean"), "DE LA TOUR jean");
    EXPECT_EQ(dossier_name("", "Jean"), "Jean");
    EXPECT_EQ(dossier_name("Straße", ""), "STRASSE");
}

TEST(PatientIdentity, ReadsTheServersAnswer) {
    // The numeric birthDate counts as unknown, and the key ends at the dash.
    auto who = PatientIdentity::read(*json::parse(R"({"lastName":"Dupont","firstName":"Jean","birthDate":1975})"));
    ASSERT_TRUE(who);
    EXPECT_EQ(who->key, "3eafa78286666753-");
    EXPECT_EQ(who->name, "DUPONT Jean");
    EXPECT_FALSE(PatientIdentity::read(*json::parse(R"({"lastName":"42","firstName":"Jean"})")));
    EXPECT_FALSE(PatientIdentity::read(json::Json()));
}

TEST(SamePatient, MatchesAnUnknownBirthPartAndNeverAnotherName) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"aaaa-1111", "aaaa-1111", true},  {"aaaa-", "aaaa-1111", true},      {"aaaa-1111", "aaaa", true},
        {"aaaa-1111", "aaaa-2222", false}, {"aaaa-1111", "bbbb-1111", false}, {"aaaa-", "bbbb-", false},
    };
    for (auto [a, b, same] : cases) EXPECT_EQ(same_patient(a, b), same) << a << " " << b;
}

TEST(FullerKey, PrefersTheKeyThatKnowsTheBirthDate) {
    EXPECT_EQ(fuller_key("aaaa-", "aaaa-1111"), "aaaa-1111");
    // An empty first key stays empty; it is not filled from the second.
    EXPECT_EQ(fuller_key("", "aaaa-1111"), "");
    EXPECT_EQ(fuller_key("aaaa-2222", "aaaa-1111"), "aaaa-2222");
}

}  // namespace
}  // namespace quorvel::api

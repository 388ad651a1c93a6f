// Where a take goes, decided from the patient on screen and the consultations of today.
#include <gtest/gtest.h>

#include "app/consultation/placement.hpp"

namespace quorvel::consultation {
namespace {

// The first name is fixed, so two keys with one last name differ only by birth date. The result is
// dereferenced unchecked: patient_key must accept each pair given here, an empty birth date
// included.
std::string key(std::string_view last, std::string_view birth) { return *api::patient_key(last, "Jean", birth); }

const std::string dupont_1970 = key("Dupont", "01.02.1970");
const std::string dupont_1980 = key("Dupont", "05.06.1980");
// Without a birth date this key can match either Dupont above. The cases below treat it as the
// same patient when a single namesake is there, and as undecided when there are two.
const std::string dupont_unborn = key("Dupont", "");
const std::string martin = key("Martin", "03.04.1985");

// A nullopt key makes a consultation that follows nobody. The creation time is the same for all,
// so only the position in a list sets two of them apart in time.
Consultation follows(std::string id, std::optional<std::string> patient_key) {
    auto record = Consultation::create(std::move(id), "2026-03-02T08:00:00Z");
    record.patient_key = std::move(patient_key);
    return record;
}

TEST(Placement, SendsTheTakeToThePatientsConsultationOfToday) {
    struct Case {
        const char* what;
        std::string on_screen;
        std::optional<Consultation> present;  // None: the store does not hold the take's consultation.
        // True lets the take's own consultation accept a new patient: "t" follows Dupont, Martin
        // is on screen and has nothing today, so the take stays. With "m" there today, it moves to
        // "m" all the same.
        bool started_here;
        // Taken as already limited to today, since place receives no clock. Order counts for equal
        // keys: of "m1" and "m2", the first wins. It does not settle an unknown birth date: "du"
        // comes first with the very same key, yet "d70" and "d80" after it lead to a new
        // consultation.
        std::vector<Consultation> today;
        // Stay{true} is expected where the consultation takes on the patient on screen, plain
        // Stay{} where it already follows that patient.
        Placement expected;
    };
    const std::vector<Case> cases = {
        {"same patient", dupont_1970, follows("a", dupont_1970), false, {follows("a", dupont_1970)}, Stay{}},
        {"birth date newly read", dupont_1970, follows("a", dupont_unborn), false, {}, Stay{}},
        {"follows nobody yet", martin, follows("a", std::nullopt), false, {}, Stay{true}},
        {"another patient, theirs today",
         martin,
         follows("a", dupont_1970),
         false,
         {follows("a", dupont_1970), follows("m", martin)},
         MoveTo{"m"}},
        {"another patient, none today",
         martin,
         follows("a", dupont_1970),
         false,
         {follows("a", dupont_1970)},
         StartNew{}},
        {"not in the store", martin, std::nullopt, false, {follows("m", martin)}, MoveTo{"m"}},
        {"started for the take", martin, follows("t", dupont_1970), true, {}, Stay{true}},
        {"started for the take, theirs today",
         martin,
         follows("t", std::nullopt),
         true,
         {follows("m", martin)},
         MoveTo{"m"}},
        {"namesake born another year",
         dupont_1980,
         follows("a", dupont_1970),
         false,
         {follows("a", dupont_1970)},
         StartNew{}},
        {"birth date unknown, one namesake today",
         dupont_unborn,
         follows("m", martin),
         false,
         {follows("d", dupont_1970)},
         MoveTo{"d"}},
        {"birth date unknown, two namesakes today",
         dupont_unborn,
         follows("m", martin),
         false,
         {follows("d70", dupont_1970), follows("d80", dupont_1980)},
         StartNew{}},
        {"birth date unknown, first of today's also unknown, two namesakes after it",
         dupont_unborn,
         follows("m", martin),
         false,
         {follows("du", dupont_unborn), follows("d70", dupont_1970), follows("d80", dupont_1980)},
         StartNew{}},
        {"first of two of one patient",
         martin,
         std::nullopt,
         false,
         {follows("m1", martin), follows("m2", martin)},
         MoveTo{"m1"}},
    };
    for (const auto& c : cases) {
        PatientIdentity patient{c.on_screen, "PATIENT"};
        // Points into the case itself, which outlives the call; null stands for a consultation
        // that the store does not hold.
        const Consultation* present = c.present ? &*c.present : nullptr;
        // Compared as text, so a failure prints both placements readably; a difference counts only
        // if describe writes it out.
        EXPECT_EQ(describe(place(patient, present, c.started_here, c.today)), describe(c.expected)) << c.what;
    }
}

// A known birth date survives a later reading without one, whereas a key of another patient, even
// a namesake born another year, is replaced by the one on screen.
TEST(Placement, KeepsTheFullerKeyOfOnePatient) {
    struct Case {
        std::optional<std::string> old_key;
        std::string on_screen;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, martin, martin},
                                           {dupont_unborn, dupont_1970, dupont_1970},
                                           {dupont_1970, dupont_unborn, dupont_1970},
                                           {dupont_1970, dupont_1980, dupont_1980},
                                           {dupont_1970, martin, martin}})
        EXPECT_EQ(key_after(c.old_key, c.on_screen), c.expected) << c.old_key.value_or("none") << " " << c.on_screen;
}

}  // namespace
}  // namespace quorvel::consultation

// Where a take belongs: a pure function of the patient on screen and the consultations the store holds.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "app/consultation/placement.hpp"
#include "base/overload.hpp"

namespace quorvel::consultation {

std::optional<std::string> of_patient(std::span<const Consultation> today, std::string_view key) {
    auto follows = [&](const Consultation& item) {
        return item.patient_key && api::same_patient(*item.patient_key, key);
    };
    std::vector<const Consultation*> matching;
    for (const auto& item : today)
        if (follows(item)) matching.push_back(&item);
    if (matching.empty()) return std::nullopt;
    // A key without birth date matches two namesakes born on different days; they are not one patient. So every
    // two of them must agree, not each with the first alone, which may be the key without a birth date.
    for (std::size_t one = 0; one < matching.size(); ++one)
        for (std::size_t other = one + 1; other < matching.size(); ++other)
            if (!api::same_patient(*matching[one]->patient_key, *matching[other]->patient_key)) return std::nullopt;
    return matching.front()->id;
}

Placement place(const PatientIdentity& on_screen, const Consultation* present, bool started_here,
                std::span<const Consultation> today) {
    auto todays_or = [&](Placement otherwise) -> Placement {
        if (auto id = of_patient(today, on_screen.key)) return MoveTo{*id};
        return otherwise;
    };
    // A consultation started for the take has nothing of another patient in it yet.
    if (started_here) return todays_or(Stay{true});
    if (present && present->patient_key && api::same_patient(*present->patient_key, on_screen.key)) return Stay{};
    if (present && !present->patient_key) return Stay{true};
    return todays_or(StartNew{});
}

std::string key_after(const std::optional<std::string>& old_key, const std::string& on_screen) {
    if (old_key && api::same_patient(*old_key, on_screen)) return api::fuller_key(*old_key, on_screen);
    return on_screen;
}

std::string describe(const Placement& placement) {
    return std::visit(Overload{[](const Stay& stay) -> std::string { return stay.adopts ? "Adopt" : "Stay"; },
                               [](const MoveTo& move) { return fmt::format("Reopen(\"{}\")", move.id); },
                               [](const StartNew&) -> std::string { return "New"; }},
                      placement);
}

}  // namespace quorvel::consultation

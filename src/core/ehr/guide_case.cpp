/*
 * Keeps the fifteen entries of one invented consultation in a compile-time table and hands them
 * out as a read-only view. The guide walks the entries by index from 0, so their order here is the
 * order of its cards. An entry's key, with its row where it has one, identifies the target
 * recorded for it, so each such pair must stay unique or a later card replaces an earlier target.
 * The same texts are searched for again when the guide checks that the test data has been deleted.
 */
#include "core/ehr/guide_case.hpp"

namespace quorvel::guide_case {

namespace {

using ehr_mapping::TargetKind;

// The six measurements carry no marker because their fields take bare numbers, so a leftover of
// them can only be recognised by its value. Blood pressure is given whole as "137/83" and as the
// halves "137" and "83", for programs with one field or two.
constexpr std::array<CaseItem, 15> fixed_case{{
    {std::nullopt, "reason", "Motif de consultation", "[TEST QUORVEL – CAS FICTIF] Douleur thoracique à l'effort.",
     std::nullopt, TargetKind::text},
    {std::nullopt, "anamnesis", "Anamnèse",
     "[TEST QUORVEL – CAS FICTIF] Homme de 58 ans, douleur thoracique serrante à l'effort depuis trois semaines, "
     "calmée par le repos.",
     std::nullopt, TargetKind::text},
    {1, "history", "Antécédents", "[TEST QUORVEL – CAS FICTIF] Hypertension artérielle.", std::nullopt,
     TargetKind::list},
    {1, "medications", "Traitements", "[TEST QUORVEL – CAS FICTIF] Metformine 1000 mg 1-0-1", std::nullopt,
     TargetKind::list},
    {std::nullopt, "allergies", "Allergies", "[TEST QUORVEL – CAS FICTIF] Pénicilline, éruption cutanée.", std::nullopt,
     TargetKind::text},
    {std::nullopt, "bp", "Tension artérielle", "137/83", std::pair{"137", "83"}, TargetKind::number},
    {std::nullopt, "heartRate", "Fréquence cardiaque", "71", std::nullopt, TargetKind::number},
    {std::nullopt, "temperature", "Température", "37,3", std::nullopt, TargetKind::number},
    {std::nullopt, "spo2", "Saturation en oxygène", "96", std::nullopt, TargetKind::number},
    {std::nullopt, "weight", "Poids", "73,4", std::nullopt, TargetKind::number},
    {std::nullopt, "height", "Taille", "176", std::nullopt, TargetKind::number},
    {std::nullopt, "exam", "Examen clinique",
     "[TEST QUORVEL – CAS FICTIF] Bruits du coeur réguliers, pas de souffle. Auscultation pulmonaire claire, pas "
     "d'oedème des membres inférieurs.",
     std::nullopt, TargetKind::text},
    {std::nullopt, "investigations", "Examens complémentaires",
     "[TEST QUORVEL – CAS FICTIF] ECG de repos sans trouble de la repolarisation, troponine négative.", std::nullopt,
     TargetKind::text},
    {std::nullopt, "assessment", "Conclusion", "[TEST QUORVEL – CAS FICTIF] Angor d'effort probable, à confirmer.",
     std::nullopt, TargetKind::text},
    {std::nullopt, "plan", "Plan",
     "[TEST QUORVEL – CAS FICTIF] ECG de repos, épreuve d'effort et bilan lipidique. Contrôle en consultation dans "
     "deux semaines.",
     std::nullopt, TargetKind::text},
}};

}  // namespace

// The view points into static storage, so it and the string views in its entries stay valid for
// the whole run.
std::span<const CaseItem> items() { return fixed_case; }

}  // namespace quorvel::guide_case

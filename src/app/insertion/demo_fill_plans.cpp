#include "app/insertion/demo_fill_plans.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "bridge/handle.hpp"

namespace quorvel::demo_fill {
namespace {

using web_bridge::FillMode;
using web_bridge::WebField;

struct Demo {
    std::string_view start;
    std::string_view text;
};

constexpr std::array<Demo, 15> demo_texts{{
    {"motif de consultation", "Douleur thoracique gauche depuis ce matin, à l'effort."},
    {"anamnèse",
     "Patient de 40 ans, fumeur actif (20 UPA). Douleur rétrosternale oppressive apparue vers 7 h en montant les "
     "escaliers, irradiant au bras gauche, 15 minutes, cédant au repos. Pas de dyspnée, pas de syncope. Pas "
     "d'antécédent cardiaque connu."},
    {"status",
     "Bon état général. TA 142/88 mmHg, FC 84/min, SpO2 97 % à l'air ambiant, T° 36,8 °C. Cœur : B1 B2 réguliers, "
     "pas de souffle. Poumons : murmure vésiculaire symétrique, pas de bruit surajouté. Mollets souples."},
    {"examens complémentaires",
     "ECG : rythme sinusal à 82/min, pas de sus-décalage ST, pas de trouble de la repolarisation. Troponine hs H0 : "
     "6 ng/l."},
    {"problèmes", "Douleur thoracique d'allure angineuse chez un fumeur actif."},
    {"traitements", "Aspirine 250 mg IV aux urgences. Pas de traitement habituel."},
    {"attitude", "Surveillance scopée, troponine à H1. Si négative : épreuve d'effort en ambulatoire dans la semaine."},
    {"remarques", "Patient informé et d'accord avec la prise en charge. Arrêt du tabac conseillé."},
    {"autre", "Personne de contact : son épouse."},
    {"conclusions",
     "Douleur thoracique, syndrome coronarien aigu non retenu à ce stade. Suivi cardiologique à organiser."},
    {"adressé par", "Dr Haverin, médecin traitant."},
    {"adressé à", "Consultation de cardiologie."},
    {"signes cliniques", "Patient anxieux, légèrement pâle, pas de sueurs."},
    {"perturbés", "Contracture paravertébrale droite."},
    {"laboratoire", "Troponine hs H0 et H1, formule sanguine, CRP, créatinine, électrolytes."},
}};

constexpr std::string_view demo_date = "27.10.2026 08:30";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

FieldPlan with(FillMode mode, std::string_view text) { return std::pair{mode, std::string(text)}; }

// The comment of the lifestyle dialog belongs to the question that follows it.
FieldPlan lifestyle_comment(std::span<const WebField> fields, std::size_t index) {
    auto rest = fields.subspan(index + 1);
    auto next = rest.empty() ? std::string() : text::to_lower(rest.front().label);
    if (next.starts_with("ne fume pas"))
        return with(FillMode::replace,
                    "Deux tentatives de sevrage (2021, 2024) avec rechute. Motivé à réessayer avec des substituts "
                    "nicotiniques.");
    if (next.starts_with("ne boit pas"))
        return with(FillMode::replace, "Vin le week-end, environ 2 verres par occasion. Pas d'alcoolisation aiguë.");
    bool only_buttons = std::ranges::all_of(rest, [](const WebField& field) { return field.kind == "buttons"; });
    if (rest.empty() || next.empty() || only_buttons)
        return with(FillMode::replace, "Repas souvent pris à l'extérieur en semaine, peu de fruits et légumes.");
    return std::nullopt;
}

}  // namespace

std::optional<Routine> chosen_routine(const std::function<bool(const char* variable)>& is_set) {
    constexpr std::array<std::pair<const char*, Routine>, 5> variables{{
        {"QUORVEL_FILL_ALL", Routine::every_field},
        {"QUORVEL_FILL_WIDGETS", Routine::every_field},
        {"QUORVEL_FILL_DEMO", Routine::every_field},
        {"QUORVEL_FILL_AXENITA", Routine::axenita},
        {"QUORVEL_TEST_ALLERGY", Routine::allergy},
    }};
    for (const auto& [variable, routine] : variables)
        if (is_set(variable)) return routine;
    return std::nullopt;
}

std::string_view demo_text(std::string_view label) {
    auto lower = text::to_lower(label);
    for (const auto& demo : demo_texts)
        if (lower.starts_with(demo.start)) return demo.text;
    return "Sans particularité.";
}

FieldPlan page_plan(const WebField& field) {
    if (field.disabled || field.read_only) return std::nullopt;
    if (contains(text::to_lower(field.label), "patient")) return std::nullopt;
    auto placeholder = text::to_lower(field.placeholder);
    if (field.kind == "input" && contains(placeholder, "recherch")) return std::nullopt;
    auto mode = web_bridge::mode_for(field.kind, field.label);
    if (!mode) return std::nullopt;
    switch (*mode) {
        case FillMode::choose: return with(*mode, "true");
        case FillMode::first: return with(*mode, "");
        case FillMode::search: return with(*mode, "mar");
        case FillMode::insert:
        case FillMode::replace:
        case FillMode::append: return with(*mode, contains(placeholder, "jj.mm") ? demo_date : demo_text(field.label));
    }
    return std::nullopt;
}

FieldPlan vitals_plan(std::span<const WebField> fields, std::size_t index) {
    const auto& field = fields[index];
    if (field.kind != "input") return std::nullopt;
    auto label = text::to_lower(field.label);
    constexpr std::array<Demo, 3> exact{{{"/", "88"}, {"taille", "180"}, {"poids", "80"}}};
    for (const auto& [name, value] : exact)
        if (label == name) return with(FillMode::replace, value);
    constexpr std::array<Demo, 5> starts{{{"pression artérielle", "142"},
                                          {"pouls", "84"},
                                          {"saturation", "97"},
                                          {"température", "36.8"},
                                          {"fréquence respiratoire", "16"}}};
    for (const auto& [start, value] : starts)
        if (label.starts_with(start)) return with(FillMode::replace, value);
    return std::nullopt;
}

FieldPlan allergy_plan(std::span<const WebField> fields, std::size_t index) {
    const auto& field = fields[index];
    auto label = text::to_lower(field.label);
    if (label.starts_with("médicament")) return with(FillMode::search, "amoxi");
    if (label.starts_with("sévérité")) return with(FillMode::choose, "Moyenne");
    if (label.starts_with("réaction")) return with(FillMode::search, "urti");
    if (label.starts_with("véracité")) return with(FillMode::choose, "Anamnestique");
    if (label.starts_with("1ère apparition") && field.kind == "input") return with(FillMode::replace, "03.2019");
    if (label.starts_with("note"))
        return with(FillMode::replace,
                    "Urticaire généralisée 48 h après le début d'amoxicilline pour une angine en mars 2019. "
                    "Résolution sous antihistaminique, pas d'atteinte respiratoire. Pas de réexposition depuis.");
    return std::nullopt;
}

FieldPlan lifestyle_plan(std::span<const WebField> fields, std::size_t index) {
    auto label = text::to_lower(fields[index].label);
    for (std::string_view chosen :
         {"omnivore", "cigarettes", "fumeur actif", "hebdomadaire", "activité modérée", "activité irrégulière"})
        if (label == chosen) return with(FillMode::choose, "true");
    if (label.starts_with("consommation actuelle d'alcool")) return with(FillMode::choose, "true");
    if (label.starts_with("dépendance")) return with(FillMode::choose, "Forte");
    constexpr std::array<Demo, 5> typed{{{"consommation totale", "20"},
                                         {"consommation régulière", "18"},
                                         {"consommation quotidienne", "20"},
                                         {"dernière tentative", "06.2024"},
                                         {"nombre de verres", "2"}}};
    for (const auto& [start, value] : typed)
        if (label.starts_with(start)) return with(FillMode::replace, value);
    if (label == "commentaire") return lifestyle_comment(fields, index);
    return std::nullopt;
}

}  // namespace quorvel::demo_fill

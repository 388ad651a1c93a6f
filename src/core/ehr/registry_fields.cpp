// The built-in table of the registry block: each question that a report answers under its heading, and the form
// questions that receive the answer. The form's own wording differs from the report's in places ("Ascite" is
// asked as "Présence d'ascite"), and a few answers fill several questions ("monobrin / PDS / 4-0").
#include "core/ehr/registry_fvsr.hpp"

namespace quorvel::registry_fvsr {
namespace {

using enum SlotKind;

// The report's headings.
constexpr std::string_view general = "Général";
constexpr std::string_view exploration = "Exploration";
constexpr std::string_view resection = "Résection";
constexpr std::string_view pancreatic_anastomosis = "Anastomose pancréatique";
constexpr std::string_view biliary_anastomosis = "Anastomose biliaire";
constexpr std::string_view digestive_anastomosis = "Anastomose digestive";
constexpr std::string_view closure = "Fermeture";

// The form's tabs and sections, as the form writes them.
constexpr std::string_view general_tab = "Général";
constexpr std::string_view exploration_tab = "Exploration";
constexpr std::string_view dpc_tab = "Duodénopancréatectomie";
constexpr std::string_view closure_tab = "Fermeture";

constexpr std::string_view no_section;
constexpr std::string_view team = "Équipe";
constexpr std::string_view lesions = "Lésions observées";
constexpr std::string_view dpc_resection = "Résection ( Duodénopancréatectomie )";
constexpr std::string_view dpc_pancreatic = "Anastomose pancréatique";
constexpr std::string_view dpc_biliary = "Anastomose biliaire";
constexpr std::string_view dpc_digestive = "Anastomose Digestive";
constexpr std::string_view dpc_wires = "Fils utilisés";
constexpr std::string_view closure_module = "Module fermeture";
constexpr std::string_view muscle_closure = "Fermeture Musculaire";
constexpr std::string_view skin_closure = "Fermeture Cutanée";

constexpr FieldSpec field(std::string_view heading, std::string_view label, FormSlot only) {
    return {heading, label, {only}, 1};
}
constexpr FieldSpec field(std::string_view heading, std::string_view label, FormSlot a, FormSlot b, FormSlot c) {
    return {heading, label, {a, b, c}, 3};
}
constexpr FieldSpec field(std::string_view heading, std::string_view label, FormSlot a, FormSlot b, FormSlot c,
                          FormSlot d) {
    return {heading, label, {a, b, c, d}, 4};
}

constexpr std::size_t slots_in(const std::array<FieldSpec, field_count>& table) {
    std::size_t count = 0;
    for (const auto& spec : table) count += spec.slot_count;
    return count;
}

constexpr std::array<FieldSpec, field_count> table{{
    field(general, "Résection pancréatique effectuée",
          {general_tab, no_section, "Résection pancréatique effectuée", Choice}),
    field(general, "Type de geste", {general_tab, no_section, "Type de geste", Choice}),
    field(general, "Date de l'intervention", {general_tab, no_section, "Date de l'intervention", Text}),
    field(general, "Voie d'abord", {general_tab, no_section, "Voie d'abord", Choice}),
    field(general, "Laparotomie", {general_tab, no_section, "Laparotomie", Choice}),
    field(general, "Chirurgien", {general_tab, team, "Chirurgien", Text}),
    field(general, "Assistant", {general_tab, team, "Assistant", Text}),
    field(general, "Rôle de l'assistant", {general_tab, team, "Rôle de l'assistant lors du geste", Choice}),
    field(general, "Participation d'un 2ème chirurgien",
          {general_tab, team, "Participation d'un 2ème chirurgien", Choice}),
    field(general, "Anesthésistes", {general_tab, team, "Anesthésistes", Text}),
    field(exploration, "Ascite", {exploration_tab, lesions, "Présence d'ascite", Choice}),
    field(exploration, "Carcinose péritonéale",
          {exploration_tab, lesions, "Présence de carcinose péritonéale", Choice}),
    field(exploration, "Métastases hépatiques",
          {exploration_tab, lesions, "Présence de métastases hépatiques", Choice}),
    field(exploration, "Envahissement organe de voisinage",
          {exploration_tab, lesions, "Envahissement organe voisinage", Choice}),
    field(exploration, "Envahissement artériel", {exploration_tab, lesions, "Envahissement artériel", Choice}),
    field(exploration, "Envahissement veineux", {exploration_tab, lesions, "Envahissement veineux", Choice}),
    field(exploration, "Ligament arqué", {exploration_tab, lesions, "Ligament arqué", Choice}),
    field(exploration, "Pancréatite nécrosante",
          {exploration_tab, lesions, "Lésions de pancréatite nécrosante présentes", Choice}),
    field(exploration, "Aspect du pédicule hépatique",
          {exploration_tab, lesions, "Aspect du pédicule hépatique", Choice}),
    field(exploration, "Échographie (doppler) peropératoire",
          {exploration_tab, lesions, "Échographie (doppler) peropératoire", Choice}),
    field(exploration, "Extemporané", {exploration_tab, lesions, "Extemporané", Choice}),
    field(resection, "Abord pancréatique", {dpc_tab, dpc_resection, "Abord pancréatique", Choice}),
    field(resection, "Manoeuvre de Kocher", {dpc_tab, dpc_resection, "Manoeuvre de Kocher", Choice}),
    field(resection, "Manoeuvre de Cattell", {dpc_tab, dpc_resection, "Manoeuvre de Cattell", Choice}),
    field(resection, "Abord premier de l'AMS", {dpc_tab, dpc_resection, "Abord premier de l'AMS", Choice}),
    field(resection, "Cholécystectomie", {dpc_tab, dpc_resection, "Cholécystectomie", Choice}),
    field(resection, "Test de clampage de l'artère gastroduodénale",
          {dpc_tab, dpc_resection, "Test de clampage de l'artère gastroduodénale", Choice}),
    field(resection, "Section du", {dpc_tab, dpc_resection, "Section du", Choice}),
    field(resection, "PV bactériologique", {dpc_tab, dpc_resection, "PV bactériologique", Choice}),
    field(resection, "Section estomac", {dpc_tab, dpc_resection, "Section estomac", Choice}),
    field(resection, "Section pancréatique", {dpc_tab, dpc_resection, "Section pancréatique", Choice}),
    field(resection, "Coupe à gauche de l'isthme (cm)",
          {dpc_tab, dpc_resection, "Localisation de la coupe à gauche de l'isthme", Text}),
    field(resection, "Section du pancréas réalisée", {dpc_tab, dpc_resection, "Section du pancréas réalisée", Choice}),
    field(resection, "Dissection dans la gaine de l'AMS",
          {dpc_tab, dpc_resection, "Dissection dans la gaine de l'AMS", Choice}),
    field(resection, "Curage ganglionnaire", {dpc_tab, dpc_resection, "Curage ganglionnaire", Choice}),
    field(resection, "Préservation", {dpc_tab, dpc_resection, "Préservation", Multiple}),
    field(resection, "Résection organes voisins", {dpc_tab, dpc_resection, "Résection organes voisins", Choice}),
    field(resection, "Résection artérielle", {dpc_tab, dpc_resection, "Résection artérielle", Choice}),
    field(resection, "Résection veineuse", {dpc_tab, dpc_resection, "Résection veineuse", Choice}),
    field(pancreatic_anastomosis, "Consistance pancréas", {dpc_tab, dpc_pancreatic, "Consistance pancréas", Choice}),
    field(pancreatic_anastomosis, "Diamètre du Wirsung (mm)", {dpc_tab, dpc_pancreatic, "Diamètre du Wirsung", Text}),
    field(pancreatic_anastomosis, "Anastomose pancréatico",
          {dpc_tab, dpc_pancreatic, "Anastomose pancréatico", Choice}),
    field(pancreatic_anastomosis, "Fils", {dpc_tab, dpc_pancreatic, "Caractéristiques fils", Choice},
          {dpc_tab, dpc_pancreatic, "Type de fils utilisés", Choice},
          {dpc_tab, dpc_pancreatic, "Taille des fils", Choice}),
    field(pancreatic_anastomosis, "Drain pancréatique internalisé",
          {dpc_tab, dpc_pancreatic, "Anastomose avec drain pancréatique internalisé", Choice}),
    field(pancreatic_anastomosis, "Drain pancréatique externalisé",
          {dpc_tab, dpc_pancreatic, "Anastomose avec drain pancréatique externalisé", Choice}),
    field(pancreatic_anastomosis, "Epiploplastie", {dpc_tab, dpc_pancreatic, "Epiploplastie", Choice}),
    field(pancreatic_anastomosis, "Couverture vasculaire par le ligament rond",
          {dpc_tab, dpc_pancreatic, "Couverture vasculaire par le ligament rond", Choice}),
    field(biliary_anastomosis, "Diamètre voie biliaire principale (mm)",
          {dpc_tab, dpc_biliary, "Diamètre Voie Biliaire Principale", Text}),
    field(biliary_anastomosis, "Plastie d'élargissement biliaire",
          {dpc_tab, dpc_biliary, "Plastie d'élargissement biliaire", Choice}),
    field(biliary_anastomosis, "Fils", {dpc_tab, dpc_biliary, "Caractéristiques fils", Choice},
          {dpc_tab, dpc_biliary, "Type de fils utilisés", Choice}, {dpc_tab, dpc_biliary, "Taille des fils", Choice}),
    field(digestive_anastomosis, "Anastomose gastro jéjunale",
          {dpc_tab, dpc_digestive, "Anastomose gastro jéjunale", Choice}),
    field(digestive_anastomosis, "Fils", {dpc_tab, dpc_wires, "Caractéristiques fils", Choice},
          {dpc_tab, dpc_wires, "Type de fils utilisés", Choice}, {dpc_tab, dpc_wires, "Taille des fils", Choice}),
    field(closure, "Durée opératoire (min)", {closure_tab, closure_module, "Durée opératoire", Minutes}),
    field(closure, "Pertes sanguines (ml)", {closure_tab, closure_module, "Pertes sanguines", Count}),
    field(closure, "Transfusion", {closure_tab, closure_module, "Transfusion", Choice}),
    field(closure, "Concentrés globulaires / plaquettaires / PFC",
          {closure_tab, closure_module, "Nombre de Concentré Globulaire Rouge", Count},
          {closure_tab, closure_module, "Nombre de Concentré Plaquettaire", Count},
          {closure_tab, closure_module, "Nombre de Plasma Frais Congelés", Count}),
    field(closure, "Drainage", {closure_tab, closure_module, "Drainage", Choice}),
    field(closure, "Nombre de drains", {closure_tab, closure_module, "Nombre de drain", Choice}),
    field(closure, "Type de drainage", {closure_tab, closure_module, "Type de drainage", Choice}),
    field(closure, "Extériorisation du drainage", {closure_tab, closure_module, "Extériorisation du drainage", Choice}),
    field(closure, "Suture musculaire", {closure_tab, muscle_closure, "Type de suture Musculaire", Choice},
          {closure_tab, muscle_closure, "Résorption fils", Choice},
          {closure_tab, muscle_closure, "Caractéristiques fils", Choice},
          {closure_tab, muscle_closure, "Taille des fils", Choice}),
    field(closure, "Suture cutanée", {closure_tab, skin_closure, "Type de suture cutanée", Choice},
          {closure_tab, skin_closure, "Résorption fils cutanés", Choice},
          {closure_tab, skin_closure, "Caractéristiques fils cutanés", Choice},
          {closure_tab, skin_closure, "Taille des fils", Choice}),
    field(closure, "Corticoïdes (HSHC 100 mg)", {closure_tab, skin_closure, "Corticoïdes (HSHC 100mg)", Choice}),
    field(closure, "Somatostatine ou analogue", {closure_tab, skin_closure, "Somatostatine ou Analogue", Choice}),
    field(closure, "KT cicatriciel", {closure_tab, skin_closure, "KT cicatriciel", Choice}),
    field(closure, "Rachianesthésie", {closure_tab, skin_closure, "Rachi anesthésie", Choice}),
    field(closure, "Péridurale", {closure_tab, skin_closure, "Péridurale", Choice}),
    field(closure, "Jéjunostomie", {closure_tab, skin_closure, "Jéjunostomie", Choice}),
    field(closure, "Drip naso-jéjunal", {closure_tab, skin_closure, "Drip Naso Jéjunal", Choice}),
    field(closure, "SNG maintenue en fin d'intervention",
          {closure_tab, skin_closure, "Maintient SNG en fin d'intervention", Choice}),
}};

static_assert(slots_in(table) == slot_count);

}  // namespace

const std::array<std::string_view, 7> headings{
    general, exploration, resection, pancreatic_anastomosis, biliary_anastomosis, digestive_anastomosis, closure};

const std::array<FieldSpec, field_count> fields = table;

}  // namespace quorvel::registry_fvsr

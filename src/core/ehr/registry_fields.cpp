// The built-in table of the registry block: each question that a report answers under its heading, and the form
// questions that receive the answer. The form's own wording differs from the report's in places ("Ascite" is
// asked as "Présence d'ascite"), and a few answers fill several questions ("monobrin / PDS / 4-0").
#include "core/ehr/registry_fvsr.hpp"

namespace quorvel::registry_fvsr {
namespace {

using enum SlotKind;

// The report's headings.
constexpr std::string_view general = "Général";
// The table's entries and the exported `headings` list are both built from these constants. A
// field's heading is found in that list by comparing the texts exactly, before any normalisation,
// so a heading spelled in two ways would leave its fields without a match.
constexpr std::string_view exploration = "Exploration";
constexpr std::string_view resection = "Résection";
constexpr std::string_view pancreatic_anastomosis = "Anastomose pancréatique";
constexpr std::string_view biliary_anastomosis = "Anastomose biliaire";
constexpr std::string_view digestive_anastomosis = "Anastomose digestive";
constexpr std::string_view closure = "Fermeture";

// Where the form asks a question: its tab, and the section inside the tab, as the form writes them.
struct Place {
    std::string_view tab;
    std::string_view section;
};

constexpr Place general_page{"Général", ""};
constexpr Place team{"Général", "Équipe"};
constexpr Place lesions{"Exploration", "Lésions observées"};
// Tab, section and form label go into the plan byte for byte, while the report's headings and
// labels are compared in a normalised form. The spaces inside these parentheses, like the capital
// in "Anastomose Digestive" below, therefore reach the plan exactly as typed here.
constexpr Place dpc_resection{"Duodénopancréatectomie", "Résection ( Duodénopancréatectomie )"};
constexpr Place dpc_pancreatic{"Duodénopancréatectomie", "Anastomose pancréatique"};
constexpr Place dpc_biliary{"Duodénopancréatectomie", "Anastomose biliaire"};
constexpr Place dpc_digestive{"Duodénopancréatectomie", "Anastomose Digestive"};
// The threads of the digestive anastomosis are asked in this section, apart from the anastomosis
// itself; those of the pancreatic and biliary ones stay in the section of their own anastomosis.
constexpr Place dpc_wires{"Duodénopancréatectomie", "Fils utilisés"};
// The report's single heading "Fermeture" feeds this section and the two after it, so a field's
// place cannot be derived from its heading and each entry names both.
constexpr Place closure_module{"Fermeture", "Module fermeture"};
constexpr Place muscle_closure{"Fermeture", "Fermeture Musculaire"};
constexpr Place skin_closure{"Fermeture", "Fermeture Cutanée"};

// Members are set by position, and three of them are string views: exchanging two of these would
// still compile and would send the answer to the wrong question.
constexpr FormSlot at(Place place, std::string_view label, SlotKind kind) {
    return {place.tab, place.section, label, kind};
}

// The shapes of the table's entries, one for each way in which the form receives an answer.

// One question that the form asks in the report's own words.
constexpr FieldSpec same(std::string_view heading, Place place, std::string_view label, SlotKind kind = Choice) {
    // The label serves twice, as the key looked up in the report and as the question named in the
    // plan. Only the first of the four stored slots is filled; the count of 1 keeps `slots()` from
    // showing the rest, and also makes the answer go in whole, without being cut at ";" or "/".
    return {heading, label, {at(place, label, kind)}, 1};
}

// One question that the form words otherwise.
constexpr FieldSpec asked(std::string_view heading, Place place, std::string_view label, std::string_view form_label,
                          SlotKind kind = Choice) {
    // `label` is what the report's line must say, apart from case, accents and repeated spaces;
    // `form_label` is what the plan carries. "Nombre de drains : 2" is found by the report's
    // plural and handed on under "Nombre de drain".
    return {heading, label, {at(place, form_label, kind)}, 1};
}

// The threads of an anastomosis, answered as "monobrin / PDS / 4-0": their kind, their type and their size.
constexpr FieldSpec threads(std::string_view heading, Place place) {
    // Parts of the answer go to the slots by position: "monobrin / PDS / 4/0" gives "monobrin",
    // "PDS" and "4-0". A lone "monobrin" fills the first question and leaves the other two without
    // a value. The label "Fils" recurs under three headings, and only the heading tells these
    // entries apart.
    return {heading,
            "Fils",
            {at(place, "Caractéristiques fils", Choice), at(place, "Type de fils utilisés", Choice),
             at(place, "Taille des fils", Choice)},
            3};
}

// A suture: its type, then three questions on its threads, each a choice.
constexpr FieldSpec suture(std::string_view heading, Place place, std::string_view label,
                           std::array<std::string_view, 4> form_labels) {
    // The form labels are passed in because the muscle and skin sections word their questions
    // differently. They must follow the order of the answer's parts, type first, since a part is
    // matched to its question by index alone.
    return {heading,
            label,
            {at(place, form_labels[0], Choice), at(place, form_labels[1], Choice), at(place, form_labels[2], Choice),
             at(place, form_labels[3], Choice)},
            4};
}

// Three counts in one answer ("2/0/1").
constexpr FieldSpec counts(std::string_view heading, Place place, std::string_view label,
                           std::array<std::string_view, 3> form_labels) {
    // "2/0/1" is cut at its plain slashes because it has as many all-digit parts as there are
    // slots. "2/0" is not cut, and its two numbers in one part leave all three questions without a
    // value. A lone "0" answers all three with 0.
    return {heading,
            label,
            {at(place, form_labels[0], Count), at(place, form_labels[1], Count), at(place, form_labels[2], Count)},
            3};
}

constexpr std::size_t slots_in(const std::array<FieldSpec, field_count>& table) {
    std::size_t count = 0;
    for (const auto& spec : table) count += spec.slot_count;
    return count;
}

// Within one heading each label must be unique in its normalised form, as the lookup returns the
// first match, and must hold no colon, as the reader cuts a line at its first one. Apostrophes are
// plain here; a report's typographic ones are made plain before the comparison.
constexpr std::array<FieldSpec, field_count> table{{
    same(general, general_page, "Résection pancréatique effectuée"),
    same(general, general_page, "Type de geste"),
    same(general, general_page, "Date de l'intervention", Text),
    same(general, general_page, "Voie d'abord"),
    same(general, general_page, "Laparotomie"),
    same(general, team, "Chirurgien", Text),
    same(general, team, "Assistant", Text),
    asked(general, team, "Rôle de l'assistant", "Rôle de l'assistant lors du geste"),
    same(general, team, "Participation d'un 2ème chirurgien"),
    same(general, team, "Anesthésistes", Text),

    asked(exploration, lesions, "Ascite", "Présence d'ascite"),
    asked(exploration, lesions, "Carcinose péritonéale", "Présence de carcinose péritonéale"),
    asked(exploration, lesions, "Métastases hépatiques", "Présence de métastases hépatiques"),
    asked(exploration, lesions, "Envahissement organe de voisinage", "Envahissement organe voisinage"),
    same(exploration, lesions, "Envahissement artériel"),
    same(exploration, lesions, "Envahissement veineux"),
    same(exploration, lesions, "Ligament arqué"),
    asked(exploration, lesions, "Pancréatite nécrosante", "Lésions de pancréatite nécrosante présentes"),
    same(exploration, lesions, "Aspect du pédicule hépatique"),
    same(exploration, lesions, "Échographie (doppler) peropératoire"),
    same(exploration, lesions, "Extemporané"),

    same(resection, dpc_resection, "Abord pancréatique"),
    same(resection, dpc_resection, "Manoeuvre de Kocher"),
    same(resection, dpc_resection, "Manoeuvre de Cattell"),
    same(resection, dpc_resection, "Abord premier de l'AMS"),
    same(resection, dpc_resection, "Cholécystectomie"),
    same(resection, dpc_resection, "Test de clampage de l'artère gastroduodénale"),
    same(resection, dpc_resection, "Section du"),
    same(resection, dpc_resection, "PV bactériologique"),
    same(resection, dpc_resection, "Section estomac"),
    same(resection, dpc_resection, "Section pancréatique"),
    asked(resection, dpc_resection, "Coupe à gauche de l'isthme (cm)", "Localisation de la coupe à gauche de l'isthme",
          Text),
    same(resection, dpc_resection, "Section du pancréas réalisée"),
    same(resection, dpc_resection, "Dissection dans la gaine de l'AMS"),
    same(resection, dpc_resection, "Curage ganglionnaire"),
    same(resection, dpc_resection, "Préservation", Multiple),
    same(resection, dpc_resection, "Résection organes voisins"),
    same(resection, dpc_resection, "Résection artérielle"),
    same(resection, dpc_resection, "Résection veineuse"),

    same(pancreatic_anastomosis, dpc_pancreatic, "Consistance pancréas"),
    asked(pancreatic_anastomosis, dpc_pancreatic, "Diamètre du Wirsung (mm)", "Diamètre du Wirsung", Text),
    same(pancreatic_anastomosis, dpc_pancreatic, "Anastomose pancréatico"),
    threads(pancreatic_anastomosis, dpc_pancreatic),
    asked(pancreatic_anastomosis, dpc_pancreatic, "Drain pancréatique internalisé",
          "Anastomose avec drain pancréatique internalisé"),
    asked(pancreatic_anastomosis, dpc_pancreatic, "Drain pancréatique externalisé",
          "Anastomose avec drain pancréatique externalisé"),
    same(pancreatic_anastomosis, dpc_pancreatic, "Epiploplastie"),
    same(pancreatic_anastomosis, dpc_pancreatic, "Couverture vasculaire par le ligament rond"),

    asked(biliary_anastomosis, dpc_biliary, "Diamètre voie biliaire principale (mm)",
          "Diamètre Voie Biliaire Principale", Text),
    same(biliary_anastomosis, dpc_biliary, "Plastie d'élargissement biliaire"),
    threads(biliary_anastomosis, dpc_biliary),

    same(digestive_anastomosis, dpc_digestive, "Anastomose gastro jéjunale"),
    threads(digestive_anastomosis, dpc_wires),

    asked(closure, closure_module, "Durée opératoire (min)", "Durée opératoire", Minutes),
    asked(closure, closure_module, "Pertes sanguines (ml)", "Pertes sanguines", Count),
    same(closure, closure_module, "Transfusion"),
    counts(closure, closure_module, "Concentrés globulaires / plaquettaires / PFC",
           {"Nombre de Concentré Globulaire Rouge", "Nombre de Concentré Plaquettaire",
            "Nombre de Plasma Frais Congelés"}),
    same(closure, closure_module, "Drainage"),
    asked(closure, closure_module, "Nombre de drains", "Nombre de drain"),
    same(closure, closure_module, "Type de drainage"),
    same(closure, closure_module, "Extériorisation du drainage"),
    suture(closure, muscle_closure, "Suture musculaire",
           {"Type de suture Musculaire", "Résorption fils", "Caractéristiques fils", "Taille des fils"}),
    suture(closure, skin_closure, "Suture cutanée",
           {"Type de suture cutanée", "Résorption fils cutanés", "Caractéristiques fils cutanés", "Taille des fils"}),
    asked(closure, skin_closure, "Corticoïdes (HSHC 100 mg)", "Corticoïdes (HSHC 100mg)"),
    asked(closure, skin_closure, "Somatostatine ou analogue", "Somatostatine ou Analogue"),
    same(closure, skin_closure, "KT cicatriciel"),
    asked(closure, skin_closure, "Rachianesthésie", "Rachi anesthésie"),
    same(closure, skin_closure, "Péridurale"),
    same(closure, skin_closure, "Jéjunostomie"),
    asked(closure, skin_closure, "Drip naso-jéjunal", "Drip Naso Jéjunal"),
    asked(closure, skin_closure, "SNG maintenue en fin d'intervention", "Maintient SNG en fin d'intervention"),
}};

// Ties the table to the header's constants. Of the 70 entries, 64 have one slot, the three thread
// entries and the counts have three, and the two sutures have four: 64 + 12 + 8 = 84. A question
// added to the table must change the constants with it.
static_assert(slots_in(table) == slot_count);

}  // namespace

// The position in this list is the number by which the block reader remembers the current heading,
// and each field's heading is resolved to the same number.
const std::array<std::string_view, 7> headings{
    general, exploration, resection, pancreatic_anastomosis, biliary_anastomosis, digestive_anastomosis, closure};

// Gives the file-local table external linkage. The copy is a constant initialisation and its
// string views point at literals, so it is ready before any dynamic initialisation and valid for
// the whole run.
const std::array<FieldSpec, field_count> fields = table;

}  // namespace quorvel::registry_fvsr

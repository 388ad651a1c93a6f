// Insertion by field labels, for a browser EHR page that has no mapping: the server places the report's sections
// onto the page's uniquely labelled boxes, and the extension writes each block by its box's label. The page and the
// exam it shows are read again for every block, once the page has listed its boxes and in the same exchange as the
// write, so that nothing lands in another record or exam opened meanwhile.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/insertion/labels_route_blocks.hpp"
#include "app/insertion/mapping_route_parts.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"
#include "core/api/account_functions.hpp"
#include "core/api/report_functions.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::insertion {

namespace {

using axenita::Blocks;
using web_bridge::BridgeHandle;
using web_bridge::ScreenInfo;

// What one insertion by labels works with.
struct LabelsInsertion {
    App& app;
    const BridgeHandle& bridge;
    const ScreenInfo& screen;
    const flow::Paste& paste;
    const flow::Context& context;
    const std::string& report_id;
    std::string host;
    TimePoint started;
};

// What names the software to the doctor: the origin between its "://" and the next "://", without a final "/".
// Unlike ehr_guide::host_of it keeps the port and the page's own case: the software key is made from it.
std::string origin_without_scheme(std::string_view origin) {
    if (auto scheme = origin.find("://"); scheme != std::string_view::npos) {
        origin.remove_prefix(scheme + 3);
        origin = origin.substr(0, origin.find("://"));
    }
    while (origin.ends_with('/')) origin.remove_suffix(1);
    return std::string(origin);
}

std::string software_key(const std::string& host) {
    auto key = "app:" + host;
    std::replace(key.begin() + 4, key.end(), ':', '.');
    return key;
}

std::string support_sentence() {
    return fmt::format("En cas de souci, envoyez une capture d'écran à {}.", build::support_address);
}

// The labels card keeps `kept` as a plain text for its « Insérer » and « Copier », with `report_id` for it.
void labels_card(const LabelsInsertion& insertion, const std::string& message, const std::string& kept,
                 const std::optional<std::string>& report_id) {
    auto paste = flow::Paste::plain(flow::paste_facts(insertion.app), kept);
    auto context = insertion.context;
    context.report_id = report_id;
    flow::show_kept_card(insertion.app, message, std::move(paste), context);
}

struct Sections {
    Blocks headings;
    axenita::TitleMap map;
};

// In manual mode the doctor's text is the report: the server stores it before it cuts it into sections. Each
// request goes under the account the report is for, or not at all.
ApiResult<Sections> sections_of(const LabelsInsertion& insertion, std::span<const std::string> page_labels) {
    if (insertion.context.mode == "manual")
        TRY(flow::store_inserted_text(insertion.app, insertion.context, insertion.report_id, insertion.paste.text));
    auto cutting = TRY(flow::route_client(insertion.context));
    Sections sections{axenita::headings(TRY(api::axenita_sections(cutting, insertion.report_id))), {}};
    if (sections.headings.empty()) return sections;
    std::vector<std::string> titles;
    for (const auto& heading : sections.headings) titles.push_back(heading.first);
    auto mapping = TRY(flow::route_client(insertion.context));
    auto server_map = TRY(api::field_map(mapping, software_key(insertion.host), page_labels, titles));
    sections.map = axenita::TitleMap(server_map.begin(), server_map.end());
    return sections;
}

void log_block(const LabelsInsertion& insertion, const std::pair<std::string, std::string>& block, bool written) {
    auto entry = log_entry_of(insertion.app, insertion.context,
                              written ? InsertionOutcome::inserted_verified : InsertionOutcome::failed_not_pasted,
                              validation_level::web_labels, insertion.started);
    entry.target_role = block.first;
    entry.text_length = text::utf16_length(block.second);
    flow::log_entry(insertion.app, entry);
}

struct Filled {
    std::vector<std::string> missed;
    bool page_changed = false;  // The writing stopped because another record, or another exam, was on show.
    bool step_aside = false;    // Another exam before any block went in: the usual paste comes instead.
};

// Whether `same`, the exchange that writes the box of label `next`, still shows the take's record and exam. Another
// record gets none of the rest, nor does another exam of the same record, whose page keeps its record and title.
// When nothing went in yet the usual paste comes instead: it names the exam to the page, which refuses it and
// leaves the whole report on its card.
bool still_there(const LabelsInsertion& insertion, const BridgeHandle& same, const std::string& next,
                 std::size_t written, Filled& filled) {
    if (!same_page(insertion.screen, same.screen())) {
        filled.page_changed = true;
        log::warn(ehr_guide::log_target, "mapping IA web : écran changé avant « {} », la suite n'est pas écrite", next);
        return false;
    }
    auto why = why_another_exam(same, insertion.context);
    if (!why) return true;
    filled.page_changed = true;
    filled.step_aside = written == 0;
    if (filled.step_aside)
        log::warn(ehr_guide::log_target, "mapping IA web : {} avant « {} », rien n'est écrit, collage habituel", *why,
                  next);
    else
        log::warn(ehr_guide::log_target, "mapping IA web : {} avant « {} », la suite n'est pas écrite", *why, next);
    return false;
}

// Writes one block, after `written` others; whether it was written and verified. The page is checked once it has
// listed its boxes, in the same exchange as the write: one that moved meanwhile gets nothing, the block is left
// unlogged and `filled` says why.
bool fill_block(const LabelsInsertion& insertion, const std::pair<std::string, std::string>& block, std::size_t written,
                Filled& filled) {
    const auto& label = block.first;
    auto box = insertion.bridge.fill_label(
        label, std::nullopt, block.second, web_bridge::FillMode::append,
        [&](const BridgeHandle& same) { return still_there(insertion, same, label, written, filled); });
    if (filled.page_changed) return false;
    bool verified = box && box->ok && box->verified;
    log_block(insertion, block, verified);
    if (!box)
        log::warn(ehr_guide::log_target, "mapping IA web : « {} » non écrit ({})", label, box.error());
    else if (!verified)
        log::warn(ehr_guide::log_target, "mapping IA web : « {} » non écrit ({})", label,
                  box->error.value_or("non vérifié"));
    else
        log::info(ehr_guide::log_target, "mapping IA web : « {} » écrit", label);
    return verified;
}

// Every block in order: after a change of record or of exam the rest is not written.
Filled fill_blocks(const LabelsInsertion& insertion, const Blocks& blocks) {
    Filled filled;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!filled.page_changed && fill_block(insertion, blocks[i], i - filled.missed.size(), filled)) continue;
        if (filled.step_aside) return filled;
        if (filled.page_changed) log_block(insertion, blocks[i], false);
        filled.missed.push_back(blocks[i].first);
    }
    return filled;
}

// The link goes to the page open at this moment: after a change of record or of exam, even one during the last box,
// that is another patient's or another exam's.
bool may_link(const LabelsInsertion& insertion) {
    auto why = same_page(insertion.screen, insertion.bridge.screen())
                   ? why_another_exam(insertion.bridge, insertion.context)
                   : std::optional<std::string>("écran changé");
    if (why) log::warn(ehr_guide::log_target, "mapping IA web : {} : le rapport n'est pas lié à la page", *why);
    return !why;
}

// What was not written, each block under its label; the whole report when that says nothing. Only a piece of the
// report: its card carries no report id, so that « Insérer » never stores it as the whole.
std::string rest_of(const LabelsInsertion& insertion, const Blocks& blocks, const std::vector<std::string>& missed) {
    auto kept = axenita::missed_text(blocks, missed);
    return text::trim(kept).empty() ? insertion.paste.text : kept;
}

// The doctor now looks at another record: the card says so before anything is pasted there by « Insérer ».
void changed_card(const LabelsInsertion& insertion, const Blocks& blocks, const std::vector<std::string>& missed,
                  std::size_t written) {
    if (written == 0)
        return labels_card(insertion,
                           fmt::format("{} : le dossier ouvert a changé pendant l'écriture. Rien n'a été écrit : "
                                       "rouvrez la consultation, puis « Insérer ».",
                                       insertion.host),
                           insertion.paste.text, insertion.context.report_id);
    labels_card(insertion,
                fmt::format("{} : le dossier ouvert a changé pendant l'écriture. Cases non écrites : {}. Rouvrez la "
                            "consultation de départ, puis « Insérer » ou « Copier ».",
                            insertion.host, fmt::join(missed, ", ")),
                rest_of(insertion, blocks, missed), std::nullopt);
}

void finish(const LabelsInsertion& insertion, const Blocks& blocks, const Filled& filled) {
    const auto& missed = filled.missed;
    auto written = blocks.size() - missed.size();
    if (written > 0 && !filled.page_changed && may_link(insertion))
        flow::link_page(insertion.app, insertion.context, insertion.report_id);
    if (missed.empty())
        return flow::written(insertion.app, fmt::format("{} ({} cases)", insertion.host, written), insertion.context);
    if (filled.page_changed) return changed_card(insertion, blocks, missed, written);
    if (written == 0)
        return labels_card(insertion,
                           fmt::format("Rien n'a pu être écrit dans {}. Rapport complet ci-dessous (« Copier »). {}",
                                       insertion.host, support_sentence()),
                           insertion.paste.text, insertion.context.report_id);
    labels_card(insertion,
                fmt::format("Non inséré : {}. Le reste est inséré ; collez ce texte vous-même (« Copier »). {}",
                            fmt::join(missed, ", "), support_sentence()),
                rest_of(insertion, blocks, missed), std::nullopt);
}

// The route does not apply, and the guide or the usual paste comes next: the insertion goes on, so the widget
// stays busy. An idle widget would let a press start a take, whose recording the paste's outcome would replace.
// A card put up meanwhile, such as an earlier take's failure, stays on show.
void still_inserting(LabelsInsertion& insertion) { (void)flow::show_inserting(insertion.app); }

// The page's boxes are known; the server places the sections, then the blocks are written.
std::optional<MappingOutcome> place_and_fill(LabelsInsertion& insertion, const std::vector<std::string>& page_labels) {
    insertion.started = insertion.app.clock().now();
    (void)flow::show_progress(insertion.app, "Préparation des rubriques…");
    auto sections = sections_of(insertion, page_labels);
    if (!sections) {
        log::warn(ehr_guide::log_target, "mapping IA web : rubriques indisponibles ({}), guide ou collage",
                  sections.error());
        still_inserting(insertion);
        return std::nullopt;
    }
    auto blocks = axenita::blocks_by_map(sections->headings,
                                         labels::page_labels_of(sections->headings, sections->map, page_labels));
    if (!blocks) {
        log::info(ehr_guide::log_target, "mapping IA web : aucune rubrique placée ({} titre(s)), guide ou collage",
                  sections->headings.size());
        still_inserting(insertion);
        return std::nullopt;
    }
    if (!same_page(insertion.screen, insertion.bridge.screen())) {
        log::warn(ehr_guide::log_target, "mapping IA web : écran changé pendant le découpage, rien n'est écrit");
        labels_card(insertion,
                    fmt::format("{} : le dossier ouvert a changé pendant la préparation. Rien n'a été écrit : "
                                "rouvrez la consultation, puis « Insérer ».",
                                insertion.host),
                    insertion.paste.text, insertion.context.report_id);
        return Handled{};
    }
    if (may_show_another_exam(insertion.bridge, insertion.context)) {
        still_inserting(insertion);
        return NotApplicable{};
    }
    (void)flow::show_inserting(insertion.app);
    auto filled = fill_blocks(insertion, *blocks);
    if (filled.step_aside) return NotApplicable{};
    finish(insertion, *blocks, filled);
    widget::refresh(insertion.app);
    return Handled{};
}

}  // namespace

std::vector<std::string> labelled_boxes(std::span<const web_bridge::WebField> fields) {
    std::vector<std::string> collapsed;
    std::map<std::string, int> boxes_of;  // By normal form.
    for (const auto& field : fields) {
        if ((field.kind != "textarea" && field.kind != "contenteditable") || field.disabled || field.read_only)
            continue;
        auto label = labels::collapse(field.label);
        if (label.empty()) continue;
        if (boxes_of[text::to_lower(label)]++ == 0) collapsed.push_back(std::move(label));
    }
    std::erase_if(collapsed, [&](const std::string& label) { return boxes_of[text::to_lower(label)] != 1; });
    return collapsed;
}

std::optional<MappingOutcome> insert_by_labels(App& app, const BridgeHandle& bridge, const ScreenInfo& screen,
                                               const flow::Paste& paste, const flow::Context& context,
                                               const std::string& report_id) {
    if (bridge.has_blocks() || !screen.place) return std::nullopt;
    auto fields = bridge.list_fields(false);
    if (!fields) return std::nullopt;
    auto page_labels = labelled_boxes(*fields);
    if (page_labels.size() < 2) {
        log::info(ehr_guide::log_target, "mapping IA web : {} case(s) nommée(s) seulement, guide ou collage",
                  page_labels.size());
        return std::nullopt;
    }
    if (!QuorvelApi::from_config(AgentConfig::load())) return std::nullopt;
    LabelsInsertion insertion{app, bridge, screen, paste, context, report_id, origin_without_scheme(screen.origin), {}};
    return place_and_fill(insertion, page_labels);
}

}  // namespace quorvel::insertion

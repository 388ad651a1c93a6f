#pragma once
// Insertion into a browser EHR screen: by the account's field mapping of the screen in front (the server splits
// the report into the mapped fields and the extension fills each one), else by the page's field labels, else the
// guide is offered. Nothing is written into the page before the page was read again and found unchanged.
// Blocking: run on the insertion thread.
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/flow/paste.hpp"
#include "app/flow/state.hpp"
#include "bridge/field_records.hpp"
#include "bridge/handle.hpp"

namespace quorvel {
class App;
}

namespace quorvel::insertion {

// The route dealt with the report (fields written, a card shown, or the guide offered): the insertion ends.
struct Handled {};
// The route does not apply: the next route, then the generic paste, go on.
struct NotApplicable {};
// As NotApplicable; when the generic paste then succeeds, the note shows over the pasted report.
struct PasteWithNote {
    std::string note;
};
using MappingOutcome = std::variant<Handled, NotApplicable, PasteWithNote>;

MappingOutcome insert_with_mapping(App& app, const flow::Paste& paste, const flow::Context& context, bool offer);
// How the insertion thread reads an outcome.
flow::RouteAnswer route_answer(const MappingOutcome& outcome);

// A screen without a mapping: the report's sections into the page's uniquely labelled text boxes. None when the
// route does not apply and the guide may be offered; NotApplicable when the usual paste must come at once.
std::optional<MappingOutcome> insert_by_labels(App& app, const web_bridge::BridgeHandle& bridge,
                                               const web_bridge::ScreenInfo& screen, const flow::Paste& paste,
                                               const flow::Context& context, const std::string& report_id);
// The labels of the writable free-text boxes, white space collapsed, each only when no other box has it (in any
// letter case): a label two boxes share is never filled.
std::vector<std::string> labelled_boxes(std::span<const web_bridge::WebField> fields);

// Whether a text kept for an exam must stay out of the page's fields: the page shows another exam, or cannot say
// which it shows. The doctor may have moved on to another exam's report, and neither the mapping's replay nor the
// writes by label name an exam for the page to refuse; the usual paste names it, and its refusal keeps the text on
// its card. Asked before the server is, and again in the exchange of the first write: the server's work, or another
// request that the write waits for, takes long enough for the doctor to open another exam on a page whose screen,
// record and title stay the same.
bool may_show_another_exam(const web_bridge::BridgeHandle& bridge, const flow::Context& context);
// The same question asked without a word in the log: why the page may show another exam, none when it shows the
// text's own, shows none, or the text was kept for no exam. For a route that must say itself what it does next.
std::optional<std::string> why_another_exam(const web_bridge::BridgeHandle& bridge, const flow::Context& context);

// Whether the page read again is the one read first: same screen key, same place (present), same title hash.
bool same_page(const web_bridge::ScreenInfo& first,
               const web_bridge::BridgeResult<std::optional<web_bridge::ScreenInfo>>& again);

}  // namespace quorvel::insertion

// The operations on the exam report in the browser, and the template prepared ahead of the next take. The
// extension compares every write with what the agent read (the text around the caret, or the whole report), so
// a report that changed meanwhile ends in a message, never in a blind write.
#include <mutex>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/live/live.hpp"
#include "app/modes/modes.hpp"
#include "app/radiology/chablon.hpp"
#include "app/radiology/ops.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/overload.hpp"
#include "base/text.hpp"
#include "core/chablon/chablon.hpp"

namespace quorvel::chablon {

namespace {

using radiology::state_of;
using web_bridge::BridgeHandle;

// Runs one browser operation, keeping its error; "extension non reliée" without a linked browser.
template <class Op>
auto on_bridge_as_is(App& app, Op op) -> Result<std::invoke_result_t<Op, const BridgeHandle&>, Message> {
    const auto& bridge = state_of(app).hooks.bridge;
    auto handle = bridge ? bridge() : std::nullopt;
    if (!handle || !handle->connected()) return fail(std::string("extension non reliée"));
    return op(*handle);
}

Message message_of(const web_bridge::BridgeError& error) { return "extension : " + error.display(); }

// Runs one browser operation; "extension non reliée" without a linked browser.
template <class Op>
auto on_bridge(App& app, Op op) -> Result<typename std::invoke_result_t<Op, const BridgeHandle&>::value_type, Message> {
    auto answer = TRY(on_bridge_as_is(app, std::move(op)));
    if (!answer) return fail(message_of(answer.error()));
    return std::move(*answer);
}

// A new document whose answer never came may be in the report all the same: the report read back says whether.
Result<void, Message> applied_after_all(App& app, const std::string& exam_key, const std::string& changed,
                                        const web_bridge::BridgeError& error) {
    if (error.may_have_reached_page())
        if (auto now = read(app, exam_key); now && *now == changed) return {};
    return fail(message_of(error));
}

// The text on lines of its own at that caret.
std::string framed(const std::string& text, const web_bridge::BrowserCaret& caret) {
    std::string markdown(text::trim(text));
    if (!caret.before.empty() && !caret.before.ends_with('\n')) markdown.insert(0, "\n");
    if (!caret.after.empty() && !caret.after.starts_with('\n')) markdown += '\n';
    return markdown;
}

}  // namespace

Result<std::string, Message> read(App& app, const std::string& exam_key) {
    auto read = TRY(on_bridge(app, [&](const BridgeHandle& bridge) { return bridge.read_document(exam_key); }));
    if (const auto* refused = std::get_if<web_bridge::DocumentRead::Refused>(&read.value))
        return fail("compte rendu illisible (" + refused->reason + ")");
    return std::get<web_bridge::DocumentRead::Document>(read.value).markdown;
}

namespace {

// Why a write at the caret did not go in; `unsure` when it may have gone in all the same.
struct Unwritten {
    Unwritten(Message message, bool unsure = false) : message(std::move(message)), unsure(unsure) {}
    Message message;
    bool unsure;
};

// The text written at the caret, on lines of its own; tried three times while the caret moves.
Result<std::string, Unwritten> try_at_caret(App& app, const std::string& exam_key, const std::string& text) {
    for (int attempt = 1; attempt <= radiology::caret_tries; ++attempt) {
        auto caret = TRY(on_bridge(app, [&](const BridgeHandle& bridge) {
            return bridge.exam_caret_context(exam_key, live::caret_before, live::caret_after);
        }));
        if (!caret) return fail(std::string("curseur du compte rendu illisible (examen fermé ?)"));
        auto markdown = framed(text, *caret);
        auto wrote = TRY(on_bridge_as_is(app, [&](const BridgeHandle& bridge) {
            return bridge.exam_insert_take(exam_key, markdown, *caret, live::caret_before, live::caret_after);
        }));
        if (!wrote) return fail(Unwritten{message_of(wrote.error()), wrote.error().may_have_reached_page()});
        if (std::holds_alternative<web_bridge::TakeWrite::Written>(wrote->value)) return markdown;
        if (const auto* refused = std::get_if<web_bridge::TakeWrite::Refused>(&wrote->value))
            return fail("écriture refusée (" + refused->reason + ")");
    }
    return fail(std::string("le curseur bouge sans cesse"));
}

// A write whose answer never came may be in the report all the same: it counts only when the report read back
// holds that very text where it changed, so that no text of the radiologist's is ever taken for the template.
Result<std::string, Message> written_after_all(App& app, const std::string& exam_key, const std::string& before,
                                               const std::string& text, const Message& message) {
    auto after = read(app, exam_key);
    if (!after) return fail(message);
    auto block = inserted_block(before, *after, text);
    if (text::trim(block).empty() || text::trim(block) != text::trim(text)) return fail(message);
    return block;
}

}  // namespace

Result<std::string, Message> write_at_caret(App& app, const std::string& exam_key, const std::string& text) {
    auto sent = try_at_caret(app, exam_key, text);
    if (!sent) return fail(std::move(sent.error().message));
    return std::move(*sent);
}

Result<std::string, Message> insert_unordered(App& app, const std::string& exam_key, const std::string& text) {
    auto before = TRY(read(app, exam_key));
    auto sent = try_at_caret(app, exam_key, text);
    if (!sent && sent.error().unsure) return written_after_all(app, exam_key, before, text, sent.error().message);
    if (!sent) return fail(std::move(sent.error().message));
    auto after = TRY(read(app, exam_key));
    auto block = inserted_block(before, after, *sent);
    if (text::trim(block).empty())
        return fail(std::string("modèle introuvable dans le compte rendu après l'insertion"));
    return block;
}

Result<void, Message> replace_unordered(App& app, const std::string& exam_key, const std::string& block,
                                        const std::string& replacement) {
    auto document = TRY(read(app, exam_key));
    auto changed = replace_block(document, block, replacement);
    if (!changed) return fail(std::string("modèle modifié ou absent"));
    auto wrote = TRY(on_bridge_as_is(app, [&](const BridgeHandle& bridge) {
        return bridge.apply_document(exam_key, document, *changed, std::nullopt);
    }));
    if (!wrote) return applied_after_all(app, exam_key, *changed, wrote.error());
    return std::visit(Overload{
                          [](const web_bridge::DocumentWrite::Applied&) -> Result<void, Message> { return {}; },
                          [](const web_bridge::DocumentWrite::Conflict&) -> Result<void, Message> {
                              return fail(std::string("compte rendu modifié pendant l'écriture"));
                          },
                          [](const web_bridge::DocumentWrite::Refused& refused) -> Result<void, Message> {
                              return fail("écriture refusée (" + refused.reason + ")");
                          },
                      },
                      wrote->value);
}

Serial& block_writes(App& app) { return state_of(app).block_writes; }

Result<std::string, Message> insert(App& app, const std::string& exam_key, const std::string& text) {
    auto turn = block_writes(app).wait(block_writes(app).take());
    return insert_unordered(app, exam_key, text);
}

Result<void, Message> replace(App& app, const std::string& exam_key, const std::string& block,
                              const std::string& replacement) {
    auto turn = block_writes(app).wait(block_writes(app).take());
    return replace_unordered(app, exam_key, block, replacement);
}

std::optional<ReportTemplate> template_of_mode(App& app) {
    auto& modes = app.state<modes::Modes>();
    // A new list is installed before its mode, both under `applying`: read between the two, the new list's flag and
    // the list before's mode would give that list's template, another account's maybe, to the next take.
    std::lock_guard lock(modes.applying);
    if (!modes.templates.with([](const TemplateList& list) { return list.is_radiologist(); })) return std::nullopt;
    return modes.mode.with([](const AgentMode& mode) -> std::optional<ReportTemplate> {
        const auto* chosen = mode.template_of();
        if (!chosen || !chosen->example || text::trim(*chosen->example).empty()) return std::nullopt;
        return *chosen;
    });
}

bool forget_if(App& app, const std::function<bool(const std::optional<PreparedChablon>&)>& drop) {
    bool dropped = false;
    std::optional<PreparedChablon> taken;
    state_of(app).prepared.with([&](std::optional<PreparedChablon>& prepared) {
        dropped = drop(prepared);
        if (dropped) taken = std::exchange(prepared, std::nullopt);
    });
    if (taken && taken->card_id) (void)consultation::end_card(app, *taken->card_id);
    return dropped;
}

void forget(App& app) {
    (void)forget_if(app, [](const std::optional<PreparedChablon>&) { return true; });
}

bool set_card(App& app, const std::string& exam_key, const std::string& card_id) {
    return state_of(app).prepared.with([&](std::optional<PreparedChablon>& prepared) {
        if (!prepared || prepared->exam_key != exam_key || prepared->card_id) return false;
        prepared->card_id = card_id;
        return true;
    });
}

Result<bool, Message> prepare(App& app, const std::string& exam_key, const ReportTemplate& chosen,
                              const std::string& text, const InFront& in_front) {
    auto block = TRY(insert(app, exam_key, text));
    log::info(log_target, "chablon : modèle « {} » préparé dans Xplore ({} caractères)", chosen.name,
              text::scalar_length(block));
    std::optional<PreparedChablon> replaced;
    auto make_next = [&] {
        replaced = state_of(app).prepared.exchange(PreparedChablon{exam_key, chosen.id, block, std::nullopt});
        // From the list shown now: another account's list, come while the template was written, keeps its own mode.
        (void)modes::set_from_list(app, [&](const TemplateList& list) -> std::optional<AgentMode> {
            for (const auto& listed : list.templates)
                if (listed.id == chosen.id) return AgentMode::Template{listed};
            return std::nullopt;
        });
    };
    if (!in_front)
        make_next();
    else if (!in_front(make_next))
        return false;
    // The card of the template replaced goes with it: its « Oui » would keep nothing, and the take that it asks for
    // would write a second template beside the first.
    if (replaced && replaced->card_id) (void)consultation::end_card(app, *replaced->card_id);
    widget::refresh(app);
    if (const auto& warm_up = state_of(app).hooks.warm_up) warm_up();
    return true;
}

}  // namespace quorvel::chablon

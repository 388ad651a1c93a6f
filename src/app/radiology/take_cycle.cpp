// The exam template around one live take: written at its start, filled and put in place at its end, taken out
// again when it is cancelled. Capture never waits for the browser: the insertion runs beside the take and is
// awaited only when the take ends.
#include <chrono>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/intake.hpp"
#include "app/modes/saved_state.hpp"
#include "app/radiology/chablon.hpp"
#include "app/radiology/ops.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/quorvel_api.hpp"

namespace quorvel::chablon {

namespace {

using radiology::state_of;

constexpr auto fill_timeout = std::chrono::seconds(180);

constexpr std::string_view fill_failed = "Le modèle n'a pas pu être rempli : voici la dictée, à insérer à la main.";
constexpr std::string_view not_inserted =
    "Le modèle n'a pas pu être inséré dans Xplore : voici le compte rendu rempli. Cliquez dans le compte rendu, puis "
    "« Insérer ».";
constexpr std::string_view changed_meanwhile =
    "Le modèle a changé dans Xplore pendant la dictée : rien n'a été remplacé. Voici le compte rendu rempli, à "
    "insérer à la main.";

Result<std::string, Message> await(const Inserted& inserted) {
    try {
        return inserted.get();
    } catch (const std::exception& error) {
        return fail(std::string(error.what()));
    }
}

Inserted ready(std::string block) {
    std::promise<Result<std::string, Message>> promise;
    promise.set_value(std::move(block));
    return promise.get_future().share();
}

// Starts the insertion of the template's text in its turn, which is taken now.
Inserted start_insertion(App& app, const std::string& exam_key, const ReportTemplate& chosen) {
    auto ticket = block_writes(app).take();
    auto promise = std::make_shared<std::promise<Result<std::string, Message>>>();
    auto inserted = promise->get_future().share();
    radiology::run_task(app, "chablon-insert",
                        [&app, ticket, promise, exam_key, text = chosen.example.value_or("")](std::stop_token) {
                            auto turn = block_writes(app).wait(ticket);
                            auto block = insert_unordered(app, exam_key, text);
                            if (block)
                                log::info(log_target, "chablon : modèle inséré dans Xplore ({} caractères)",
                                          text::scalar_length(*block));
                            else
                                log::warn(log_target, "chablon : modèle non inséré dans Xplore ({})", block.error());
                            promise->set_value(std::move(block));
                        });
    return inserted;
}

// The prepared template of this exam and template, taken out; its normal-exam card stays until the take begins.
std::optional<PreparedChablon> take_prepared(App& app, const std::string& exam_key, const ReportTemplate& chosen) {
    return state_of(app).prepared.with([&](std::optional<PreparedChablon>& prepared) {
        if (!prepared || prepared->exam_key != exam_key || prepared->template_id != chosen.id)
            return std::optional<PreparedChablon>();
        return std::exchange(prepared, std::nullopt);
    });
}

// A take took its exam's prepared template out as it began, or left another one in place: a template held once
// the take ends that is not the one left was prepared since, and that one, with its normal-exam card, is the
// doctor's now.
bool prepared_since(const std::optional<PreparedChablon>& held, const std::optional<PreparedChablon>& left) {
    return held != left;
}

// A prepared template that a cancelled take leaves in its report is again the next take's, unless another
// preparation has put up its own since: its card, if it kept one, then closes.
void put_back(App& app, PreparedChablon taken) {
    bool back = state_of(app).prepared.with([&](std::optional<PreparedChablon>& prepared) {
        if (prepared_since(prepared, std::nullopt)) return false;
        prepared = taken;
        return true;
    });
    if (!back && taken.card_id) (void)consultation::end_card(app, *taken.card_id);
}

std::optional<std::string> filled_document(const ApiResult<json::Json>& reply) {
    if (!reply) return std::nullopt;
    auto document = json::string_at(*reply, "document").value_or("");
    if (text::trim(document).empty()) return std::nullopt;
    return document;
}

}  // namespace

Chablon::Chablon(App& app, std::string exam_key, ReportTemplate chosen, Inserted inserted, bool prepared,
                 std::optional<PreparedChablon> left, std::optional<std::string> card)
    : app_(&app),
      exam_key_(std::move(exam_key)),
      chosen_(std::move(chosen)),
      inserted_(std::move(inserted)),
      prepared_(prepared),
      left_(std::move(left)),
      card_(std::move(card)) {}

std::optional<Chablon> begin(App& app, const std::optional<std::string>& exam_key) {
    auto chosen = template_of_mode(app);
    if (!chosen || !exam_key) return std::nullopt;
    if (auto prepared = take_prepared(app, *exam_key, *chosen)) {
        log::info(log_target, "chablon : prise avec le modèle préparé « {} »", chosen->name);
        return Chablon(app, *exam_key, *chosen, ready(prepared->block), true, std::nullopt, prepared->card_id);
    }
    auto left = state_of(app).prepared.get();
    auto inserted = start_insertion(app, *exam_key, *chosen);
    log::info(log_target, "chablon : prise avec le modèle « {} »", chosen->name);
    return Chablon(app, *exam_key, std::move(*chosen), std::move(inserted), false, std::move(left));
}

void after_finish(App& app, const std::optional<PreparedChablon>& left) {
    // The preparation also made its template the mode, which its next take begins with.
    if (!forget_if(app, [&](const std::optional<PreparedChablon>& held) { return !prepared_since(held, left); }))
        return;
    modes::restore_saved(app);
}

void Chablon::begun() {
    if (auto card = std::exchange(card_, std::nullopt)) (void)consultation::end_card(*app_, *card);
}

void Chablon::cancel() && {
    // Nothing is written for a prepared template: it is the next take's again at once, so that a take started or a
    // « Oui » pressed straight after finds it, even while another write to the report waits for its turn.
    if (prepared_) {
        if (auto block = await(inserted_)) put_back(*app_, PreparedChablon{exam_key_, chosen_.id, *block, card_});
        return;
    }
    auto ticket = block_writes(*app_).take();
    radiology::run_task(*app_, "chablon-cancel",
                        [&app = *app_, ticket, exam_key = exam_key_, inserted = inserted_](std::stop_token) {
                            auto block = await(inserted);
                            auto turn = block_writes(app).wait(ticket);
                            if (!block) return;  // No block is known to take out.
                            if (auto removed = replace_unordered(app, exam_key, *block, ""); !removed)
                                log::warn(log_target, "chablon : modèle laissé dans Xplore ({})", removed.error());
                        });
}

Outcome Chablon::finish(const std::string& dictated, const ApiResult<QuorvelApi>& server) && {
    auto block = await(inserted_);
    if (!server) return Card{"Compte rendu non rempli (" + server.error().text() + ") : voici la dictée.", dictated};
    auto began = app_->clock().now();
    auto reply = server->call_with_timeout("fillRadiologyTemplate",
                                           {{"transcript", dictated},
                                            {"templateExample", chosen_.example.value_or("")},
                                            {"templatePrompt", chosen_.prompt},
                                            {"templateName", chosen_.name},
                                            {"templateKey", chosen_.id}},
                                           fill_timeout);
    auto document = filled_document(reply);
    if (!document) {
        log::warn(log_target, "chablon : remplissage impossible");
        return Card{std::string(fill_failed), dictated};
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(app_->clock().now() - began).count();
    log::info(log_target, "chablon : modèle rempli en {} ms ({} caractères)", ms, text::scalar_length(*document));
    if (!block) return Card{std::string(not_inserted), *document};
    if (auto replaced = replace(*app_, exam_key_, *block, *document); !replaced) {
        log::warn(log_target, "chablon : compte rendu non écrit dans Xplore ({})", replaced.error());
        return Card{std::string(changed_meanwhile), *document};
    }
    return std::monostate{};
}

namespace {

// The answer of the card `card_id` (of whichever card shows, without one), taken in front of its exam alone. Under the
// lock of the follower's switches: the page may have moved on since the card was drawn, and the next exam's
// consultation, made current with its own template, never has the saved mode brought back over it.
bool keep_as_report(App& app, const std::optional<std::string>& card_id, const std::optional<std::string>& shown_in) {
    std::lock_guard lock(state_of(app).following);
    if (card_id && (!shown_in || shown_in != consultation::current_id(app))) return false;
    // An older card of another exam must not drop the template prepared since, also when that one comes just now.
    bool held = forget_if(app, [&](const std::optional<PreparedChablon>& prepared) {
        return prepared && (!card_id || prepared->card_id == card_id);
    });
    if (!held) return false;
    log::info(log_target, "chablon : examen normal, modèle gardé tel quel dans Xplore");
    modes::restore_saved(app);
    return true;
}

}  // namespace

void accept_normal(App& app, const std::optional<std::string>& card_id) {
    // The card shows in its exam's consultation alone, read before it goes.
    auto shown_in = card_id ? consultation::card_consultation(app, *card_id) : std::nullopt;
    if (card_id) (void)consultation::end_card(app, *card_id);
    if (keep_as_report(app, card_id, shown_in)) radiology::confirm_panel_write(app);
}

}  // namespace quorvel::chablon

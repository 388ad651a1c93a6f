/*
 * Turns facts that the caller has already read into answers, keeping no state and taking the
 * current time as an argument. A press is judged from the inline dictation, the running take and
 * the widget's phase, in that order. After a paste, outcome_of reduces the report to one outcome,
 * which failure_card turns into a message, or into none when the text went in. The visits over the
 * widget's phase end in a catch-all, so a phase that is not named starts a take in decide_press
 * but blocks the paste in may_paste_report.
 */
#include "app/flow/decisions.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace quorvel::flow {

namespace {
// Joins several lambdas into one visitor. A lambda that names its type wins over the generic one
// taking auto, which therefore serves only the types left over.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

json::OrderedJson inline_view(const std::optional<Inline>& state, TimePoint now) {
    // Null tells the page that there is no inline dictation, which differs from a failed one.
    if (!state) return nullptr;
    return std::visit(
        Overloaded{
            [&](const InlineRecording& recording) {
                // Whole seconds, cut and not rounded: 2.9 s shows as 2. A start later than `now`
                // would give a negative count and shows as 0.
                auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - recording.started).count();
                return json::OrderedJson{
                    {"phase", "recording"}, {"seconds", seconds < 0 ? 0 : seconds}, {"message", nullptr}};
            },
            [](const InlineTranscribing&) {
                return json::OrderedJson{{"phase", "transcribing"}, {"seconds", 0}, {"message", nullptr}};
            },
            [](const InlineFailed& failed) {
                return json::OrderedJson{{"phase", "failed"}, {"seconds", 0}, {"message", failed.message}};
            },
        },
        *state);
}

Press decide_press(const PressFacts& facts) {
    if (facts.calibration_took_it) return Press::calibrate;
    // An inline recording or transcription takes the press before any take or card is looked at. A
    // failed one does not: it falls through, and the press is judged as if there were no inline
    // state.
    if (facts.inline_state) {
        if (std::holds_alternative<InlineRecording>(*facts.inline_state)) return Press::stop_inline;
        if (std::holds_alternative<InlineTranscribing>(*facts.inline_state)) return Press::ignore;
    }
    // Must come before the phase is read: with a Failed card laid over a running capture, the
    // visit below would start or insert instead of stopping the take.
    if (facts.take_records) return Press::stop;
    return std::visit(Overloaded{
                          [](const widget::Recording&) { return Press::stop; },
                          [](const widget::Transcribing&) { return Press::ignore; },
                          [](const widget::Generating&) { return Press::ignore; },
                          [](const widget::Loading&) { return Press::ignore; },
                          [](const widget::Inserting&) { return Press::ignore; },
                          [&](const widget::Failed& failed) {
                              // A failure that keeps no text has nothing to lose, so the press
                              // starts a take. With a text kept, typing in the widget comes first,
                              // even when press_starts_take is set; with neither flag, the press
                              // inserts the kept text.
                              if (!failed.text) return Press::start;
                              if (facts.editing) return Press::start_inline;
                              return facts.press_starts_take ? Press::start : Press::insert_pending;
                          },
                          [](const auto&) { return Press::start; },
                      },
                      facts.phase);
}

bool is_live_take(const AgentMode& mode, bool exam_template, bool active_exam) {
    return !mode.is<AgentMode::Template>() || (exam_template && active_exam);
}

std::string mode_label(const AgentMode& mode) { return mode.id(); }

// With a start at 0 s, 10 s of ended pauses, a pause begun at 50 s and now at 60 s, the pauses
// make 20 s and 40 s were recorded. The comparison comes before the subtraction, so pauses longer
// than the elapsed time give zero.
Duration Pause::recorded(TimePoint start, TimePoint now) const {
    auto paused = total + (since ? now - *since : Duration{});
    auto elapsed = now > start ? now - start : Duration{};
    return paused > elapsed ? Duration{} : elapsed - paused;
}

// Cuts to whole milliseconds. A negative duration becomes 0 because the cast to unsigned would
// turn it into a huge number.
std::uint64_t whole_ms(Duration duration) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

InsertionOutcome outcome_of(const PasteReport& report) {
    using Failure = PasteReport::Failure;
    // A failure decides alone: any verification in the same report is not looked at.
    if (report.failure) {
        if (*report.failure == Failure::no_accessibility) return InsertionOutcome::failed_no_accessibility;
        if (*report.failure == Failure::modifiers_held) return InsertionOutcome::failed_modifiers_held;
        // Two different failures share one outcome here, so the reader of the outcome cannot tell
        // a changed target from another exam.
        if (*report.failure == Failure::target_changed || *report.failure == Failure::other_exam)
            return InsertionOutcome::refused_target_changed;
        return InsertionOutcome::failed_not_pasted;
    }
    // No verification and a failed one are kept apart: the first counts as inserted and gets no
    // card, the second is unconfirmed and asks the doctor to look.
    if (!report.verification) return InsertionOutcome::inserted_unverified;
    return report.verification->verified ? InsertionOutcome::inserted_verified : InsertionOutcome::pasted_unconfirmed;
}

NotWritten not_written_message(const std::optional<std::string>& browser, bool extension_linked,
                               const std::optional<std::string>& app_name) {
    // The extension is blamed only when a browser is named and its extension is not linked. A
    // browser with a linked extension gets the accessibility message, as a native program does.
    if (browser && !extension_linked)
        return {fmt::format("Rien n'a été écrit : l'extension Quorvel de {} n'est pas connectée. Rechargez la page du "
                            "logiciel (ou relancez {}), puis « Insérer ».",
                            *browser, *browser),
                false};
    return {fmt::format("Rien n'a été écrit : macOS n'autorise pas encore Quorvel Agent à écrire dans vos logiciels. "
                        "Cliquez sur « Autoriser », cochez Quorvel Agent dans la liste (déjà coché : décochez-le puis "
                        "recochez-le). Ensuite, cliquez dans le champ de {}, puis « Insérer ».",
                        app_name.value_or("votre logiciel")),
            true};
}

std::string_view other_exam_shown(const std::optional<std::string>& exam_key) {
    if (!exam_key)
        return "Un examen est affiché, mais cette dictée a été commencée sans examen : quittez l'examen avant "
               "« Insérer », ou « Copier ».";
    return "L'examen affiché n'est pas celui de cette dictée : revenez à l'examen dicté avant « Insérer », ou "
           "« Copier ».";
}

// The radiology_live flag matters for an unconfirmed paste alone; the other outcomes give the same
// answer with or without it.
std::optional<std::string> failure_card(InsertionOutcome outcome, const std::optional<std::string>& app_name,
                                        bool radiology_live) {
    using O = InsertionOutcome;
    auto app = app_name.value_or("l'application");
    switch (outcome) {
        case O::inserted_verified:
        case O::inserted_unverified: return std::nullopt;
        case O::failed_modifiers_held: return "Touches modificatrices encore enfoncées";
        case O::pasted_unconfirmed:
            if (radiology_live)
                return fmt::format("Collé sans vérification possible — vérifiez dans {} ; s'il manque : « Copier »",
                                   app);
            return fmt::format(
                "Collage non confirmé dans {}. Texte absent : cliquez dans le champ, puis « Insérer ». "
                "Déjà collé : « Fermer ».",
                app);
        // Takes every outcome without a case above, such as failed_not_pasted, so an outcome added
        // later would get this message too.
        default: return "Aucun champ texte actif. Cliquez dans le bon champ, puis « Insérer ».";
    }
}

std::string inserted_text(const std::optional<std::string>& app_name) {
    return app_name ? "Inséré · " + *app_name : std::string("Inséré");
}

// A Failed card may be covered only when it keeps no text. The test is for presence, so even an
// empty kept text blocks the paste.
bool may_paste_report(const widget::Phase& phase) {
    return std::visit(Overloaded{
                          [](const widget::Idle&) { return true; },
                          [](const widget::Done&) { return true; },
                          [](const widget::Notice&) { return true; },
                          [](const widget::ExamReady&) { return true; },
                          [](const widget::Offer&) { return true; },
                          [](const widget::Failed& failed) { return !failed.text.has_value(); },
                          [](const auto&) { return false; },
                      },
                      phase);
}

}  // namespace quorvel::flow

/*
 * Classifies a Phase by the alternative it holds and names it for the page and the log. The
 * predicates build on one another: is_free rules out what is_busy and is_pending_text accept,
 * apart from signing in. The functions keep no state.
 */
#include "app/widget/phase.hpp"

#include "base/overload.hpp"

namespace quorvel::widget {

bool is_pending_text(const Phase& phase) {
    const auto* failed = std::get_if<Failed>(&phase);
    // Tests presence, not content: a kept text that is empty still makes the card pending.
    return failed && failed->text.has_value();
}

bool is_busy(const Phase& phase) {
    return std::holds_alternative<Transcribing>(phase) || std::holds_alternative<Generating>(phase) ||
           std::holds_alternative<Loading>(phase) || std::holds_alternative<Inserting>(phase) ||
           std::holds_alternative<SigningIn>(phase);
}

bool is_free(const Phase& phase) {
    // Must come before the is_busy test below, which is true for SigningIn and would make it not
    // free.
    if (std::holds_alternative<SigningIn>(phase)) return true;  // Busy on screen, but only waiting for the browser.
    return !std::holds_alternative<Recording>(phase) && !is_busy(phase) && !is_pending_text(phase);
}

std::string_view page_name(const Phase& phase) {
    // The generic lambda takes whatever has no exact match, here the five phases of is_busy. A new
    // Phase alternative would silently be named "busy" while is_busy denies it, so change both
    // together.
    return std::visit(Overload{
                          [](const Idle&) { return "idle"; },
                          [](const Recording&) { return "recording"; },
                          [](const Done&) { return "done"; },
                          [](const Notice&) { return "notice"; },
                          [](const Failed&) { return "failed"; },
                          [](const ExamReady&) { return "exam"; },
                          [](const Offer&) { return "offer"; },
                          [](const auto&) { return "busy"; },
                      },
                      phase);
}

std::string_view log_name(const Phase& phase) {
    // Without a generic lambda, a new alternative fails to compile until it is named here.
    return std::visit(Overload{
                          [](const Idle&) { return "idle"; },
                          [](const Recording&) { return "recording"; },
                          [](const Transcribing&) { return "transcribing"; },
                          [](const Generating&) { return "generating"; },
                          [](const Loading&) { return "loading"; },
                          [](const Inserting&) { return "inserting"; },
                          [](const SigningIn&) { return "signing-in"; },
                          [](const Done&) { return "done"; },
                          [](const Notice&) { return "notice"; },
                          [](const Failed& failed) { return failed.text ? "pending-text" : "failed"; },
                          [](const ExamReady&) { return "exam-ready"; },
                          [](const Offer&) { return "offer"; },
                      },
                      phase);
}

}  // namespace quorvel::widget

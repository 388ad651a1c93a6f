// The patient record of the browser page in front, read by the server from the page's text and added as a note.
#include "app/app.hpp"
#include "app/consultation/intake.hpp"
#include "base/log.hpp"
#include "base/overload.hpp"
#include "base/text.hpp"
#include "core/api/account_functions.hpp"

namespace quorvel::consultation {

namespace {

constexpr std::string_view card_title = "Dossier patient";
constexpr std::string_view open_the_record = "Ouvrez le dossier du patient dans le navigateur";

std::string debug_form(const web_bridge::PageText& page) {
    return std::visit(
        Overload{
            [](const web_bridge::PageText::Text&) { return std::string("Text"); },
            [](const web_bridge::PageText::Empty&) { return std::string("Empty"); },
            [](const web_bridge::PageText::NotInFront&) { return std::string("NotInFront"); },
            [](const web_bridge::PageText::OldExtension&) { return std::string("OldExtension"); },
            [](const web_bridge::PageText::Failed& failed) { return fmt::format("Failed({:?})", failed.text); },
        },
        page.value);
}

// The page's text, or what the doctor is told instead.
Result<std::string, std::string> page_text(App& app) {
    const auto& read = intake_of(app).hooks.page_text;
    auto page = read ? read() : std::nullopt;
    if (!page) return fail(std::string("Extension Quorvel non reliée"));
    if (const auto* text = std::get_if<web_bridge::PageText::Text>(&page->value)) return text->text;
    log::warn(log_target, "dossier patient : page non lue ({})", debug_form(*page));
    if (std::holds_alternative<web_bridge::PageText::NotInFront>(page->value))
        return fail(std::string("Cliquez dans la page du dossier patient, puis réessayez"));
    if (std::holds_alternative<web_bridge::PageText::OldExtension>(page->value))
        return fail(std::string("Rechargez l'extension Quorvel (chrome://extensions, ↻)"));
    return fail(std::string(open_the_record));
}

// The record as a note; the message for the doctor when there is none.
std::optional<std::string> read_record(App& app, Destination& destination) {
    auto text = page_text(app);
    if (!text) return text.error();
    auto client = state_of(app).client();
    if (!client) return "Non connecté à Quorvel";
    auto record = api::extract_patient_record(*client, *text);
    if (!record) {
        log::warn(log_target, "dossier patient non lu : {}", record.error());
        return "Dossier patient indisponible, réessayez";
    }
    if (text::trim(*record).empty()) return "Aucune information patient sur cette page";
    (void)add_passage(app, destination, *record);
    return std::nullopt;
}

}  // namespace

void add_patient_record(App& app) {
    if (!free_to_add(app)) return;
    auto noted = current_id(app);
    auto card =
        begin_card_with(app, "patient", std::string(card_title), "Lecture du dossier…", true, false, std::nullopt);
    run_task(app, "consultation-patient-record", [&app, noted, card](std::stop_token) {
        Destination destination(noted);
        // Without a consultation of its own the intake takes the one that the card started.
        if (auto shown_in = card_consultation(app, card)) destination.fall_back_to(*shown_in);
        auto failure = read_record(app, destination);
        (void)end_card(app, card);
        if (failure) message(app, "patient", std::string(card_title), std::move(*failure));
    });
}

}  // namespace quorvel::consultation

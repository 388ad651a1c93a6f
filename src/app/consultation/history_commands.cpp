// The widget page's commands on the history, the menus of recent consultations and reports, the agenda, the
// « Audio » panel, the reports button and the dictation cards.
#include <algorithm>

#include "app/app.hpp"
#include "app/consultation/agenda.hpp"
#include "app/consultation/history.hpp"
#include "app/consultation/page_audio.hpp"
#include "app/consultation/search.hpp"
#include "app/wiring/command_table.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace quorvel::consultation {

namespace {

using commands::Caller, commands::Run, commands::key;
using Text = std::string;

// Passed to `offer_text` with the transcript when `reinsert` is not connected or returns false; it
// tells the doctor to click in the target field first.
constexpr std::string_view click_where = "Cliquez dans le champ où insérer la dictée, puis « Insérer ».";

// The reports button: outside a consultation the menu of recent reports; in one, its report.
void insert_report_button(App& app, const std::string& window) {
    // The id is read once and passed to each step below, so they all act on the same consultation
    // even if the current one changes meanwhile.
    auto id = current_id(app);
    if (!id) return show_reports_menu(app, window);
    const auto& hooks = app.state<History>().hooks;
    // Asked first: a report already being written only has to be marked for insertion, and going
    // straight on could start a second writing of it. False, or an unconnected hook, moves on to
    // the next choice.
    if (hooks.wait_for_report && hooks.wait_for_report(app, *id)) return;
    // The tests run left to right and stop at the first that fails, so writing starts only for a
    // consultation that has material and no written report. With a written report, `is_written`
    // ends the chain and the paste below takes over.
    if (hooks.write_in_background && !is_written(app, *id) && has_material(app, *id) &&
        hooks.write_in_background(app, *id))
        return;
    // Also reached when the consultation has no material or when `write_in_background` returned
    // false, so `paste_report` may get the id of a consultation with no written report.
    if (hooks.paste_report)
        hooks.paste_report(app, *id);
    else
        log::warn(log_target, "rapport non inséré : l'insertion n'est pas dans cette version de l'agent");
}

// Refused when nothing reaches the clipboard: the page says « Copié » only on success.
Result<json::Json, std::string> copy_audio(App& app, const std::string& audio_id) {
    const auto& copy = app.state<History>().hooks.copy_report;
    if (!copy) return fail(std::string(commands::copy_unavailable));
    // None covers both an unknown id and a blank transcript; the page gets the same message for
    // the two.
    auto transcript = audio_transcript(app, audio_id);
    if (!transcript) return fail(std::string("Cette dictée n'a pas de transcription à copier."));
    if (!copy(app, *transcript)) return fail(std::string(commands::not_copied));
    return json::Json(nullptr);
}

// Returns nothing to the page: an unknown or blank dictation ends here silently, unlike
// `copy_audio`, which answers with an error.
void insert_audio(App& app, const std::string& audio_id) {
    auto kept = kept_dictation(app, audio_id);
    if (!kept) return;
    const auto& hooks = app.state<History>().hooks;
    if (hooks.reinsert && hooks.reinsert(app, kept->transcript, kept->owner, kept->consultation)) return;
    if (hooks.offer_text) hooks.offer_text(app, kept->transcript, std::string(click_where));
}

// Takes the list by value so that the three strings of each entry can be moved out; the order of
// the entries is kept.
std::vector<Appointment> appointments_of(std::vector<commands::Prepared> prepared) {
    std::vector<Appointment> appointments;
    for (auto& one : prepared) appointments.push_back({std::move(one.name), std::move(one.iso), std::move(one.note)});
    return appointments;
}

commands::Reply segment_reply(App& app, const std::string& url, std::stop_token stop) {
    auto bytes = page_audio::segment(app, url, std::move(stop));
    if (!bytes) return shell::Rejection{bytes.error()};
    // The reply needs a vector of `std::byte`, so the segment is viewed as bytes and copied; the
    // copy owns its data and outlives the local `bytes`.
    const auto* first = reinterpret_cast<const std::byte*>(bytes->data());
    return shell::Bytes{std::vector<std::byte>(first, first + bytes->size())};
}

void add_menu_rows(commands::Table& table) {
    // These rows run on the main thread, which the hooks behind the insert and copy buttons
    // require.
    table.add("toggle_history", Run::main, [](const Caller& c) { toggle_history(c.app); });
    table.add("show_reports_menu", Run::main, [](const Caller& c) { show_reports_menu(c.app, c.window); });
    table.add("show_consultation_menu", Run::main, [](const Caller& c) { show_menu(c.app, c.window); });
    table.add("insert_report_button", Run::main, [](const Caller& c) { insert_report_button(c.app, c.window); });
    table.add(
        "copy_audio", Run::main, [](const Caller& c, const Text& id) { return copy_audio(c.app, id); },
        key<Text>("id"));
    table.add(
        "insert_audio", Run::main, [](const Caller& c, const Text& id) { insert_audio(c.app, id); }, key<Text>("id"));
}

void add_server_rows(commands::Table& table) {
    // The rows here run as tasks, off the main thread's rows, and hand the caller's stop token
    // down so that the work can be told to stop.
    table.add(
        "search_reports", Run::task,
        [](const Caller& c, const Text& query) -> Result<json::Json, std::string> {
            return json::Json(TRY(search_reports(c.app, query, c.stop)));
        },
        key<Text>("query"));
    table.add(
        "delete_reports", Run::task,
        [](const Caller& c, const std::vector<Text>& ids) -> Result<json::Json, std::string> {
            (void)TRY(delete_on_server(c.app, ids, c.stop));
            // The page gets null on success; the value `delete_on_server` returned is dropped.
            return json::Json(nullptr);
        },
        key<std::vector<Text>>("ids"));
    table.add(
        "create_prepared", Run::task,
        [](const Caller& c, std::vector<commands::Prepared> prepared) -> Result<json::Json, std::string> {
            (void)TRY(create_prepared(c.app, appointments_of(std::move(prepared)), c.stop));
            return json::Json(nullptr);
        },
        key<std::vector<commands::Prepared>>("appointments"));
    table.add(
        "read_agenda", Run::task,
        [](const Caller& c, const Text& source) { return read_agenda(c.app, source, c.stop); }, key<Text>("source"));
}

void add_page_audio_rows(commands::Table& table) {
    table.add("toggle_page_audio", Run::main, [](const Caller& c) { page_audio::toggle(c.app); });
    // Closing is showing with no value, so unlike the toggle it cannot open the panel when sent
    // twice.
    table.add("close_page_audio", Run::main, [](const Caller& c) { page_audio::show(c.app, std::nullopt); });
    table.add(
        "page_audio_segment", Run::task,
        [](const Caller& c, const Text& url) { return segment_reply(c.app, url, c.stop); }, key<Text>("url"));
}

}  // namespace

// Searches each consultation held, not just the current one, and builds the result from copies
// while the store is locked, so the caller can use it after the lock is gone. The first entry with
// the id decides, `audios` being looked through before `local_audios`.
std::optional<KeptDictation> kept_dictation(App& app, std::string_view audio_id) {
    return state_of(app).store.with([&](const Consultations& store) {
        std::optional<KeptDictation> kept;
        for (const auto& record : store.items)
            for (const auto* audios : {&record.audios, &record.local_audios})
                for (const auto& audio : *audios)
                    if (audio.id == audio_id) {
                        auto trimmed = text::trim(audio.transcript);
                        // A transcript of spaces alone, such as "  ", trims to nothing and gives
                        // the same empty result as an unknown id.
                        if (trimmed.empty()) return kept;
                        // The consultation's account is the one that made or read it, as the server had named it.
                        kept.emplace();
                        kept->transcript = std::string(trimmed);
                        kept->owner.account = record.account;
                        kept->owner.named = true;
                        kept->consultation = record.id;
                        return kept;
                    }
        // Still empty here. `kept` is returned rather than `std::nullopt` because the lambda
        // declares no return type, so its returns must agree on one.
        return kept;
    });
}

std::optional<std::string> audio_transcript(App& app, std::string_view audio_id) {
    auto kept = kept_dictation(app, audio_id);
    return kept ? std::optional<std::string>(std::move(kept->transcript)) : std::nullopt;
}

void add_history_commands(commands::Table& table) {
    add_menu_rows(table);
    add_server_rows(table);
    add_page_audio_rows(table);
}

}  // namespace quorvel::consultation

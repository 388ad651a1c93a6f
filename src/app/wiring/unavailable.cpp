#include "app/wiring/unavailable.hpp"

#include <array>

#include "app/wiring/command_table.hpp"

namespace quorvel::unavailable {

namespace {

using commands::Caller, commands::Index, commands::Prepared, commands::RectangleMap, commands::Run, commands::Table,
    commands::key;
using Text = std::string;
using MaybeText = std::optional<std::string>;

// A handler that takes whatever its row decodes and rejects with `text`.
auto refuse(std::string_view text) {
    return
        [text = std::string(text)](const Caller&, const auto&...) -> commands::Reply { return shell::Rejection{text}; };
}

// Main-thread rows without arguments.
void add_plain(Table& table, std::string_view text, std::initializer_list<std::string_view> names) {
    for (auto name : names) table.add(std::string(name), Run::main, refuse(text));
}

// The id of a note, an audio, a card or a consultation.
void add_with_id(Table& table, std::string_view text, std::initializer_list<std::string_view> names) {
    for (auto name : names) table.add(std::string(name), Run::main, refuse(text), key<Text>("id"));
}

void consultations(Table& table, std::string_view text) {
    add_plain(table, text,
              {"add_note", "toggle_history", "add_capture", "pick_files", "add_patient_record", "show_reports_menu",
               "show_consultation_menu", "toggle_page_audio", "close_page_audio"});
    add_with_id(table, text, {"copy_audio", "insert_audio"});
    table.add("page_audio_segment", Run::task, refuse(text), key<Text>("url"));
    table.add("search_reports", Run::task, refuse(text), key<Text>("query"));
    table.add("delete_reports", Run::task, refuse(text), key<std::vector<Text>>("ids"));
    table.add("read_agenda", Run::task, refuse(text), key<Text>("source"));
    table.add("create_prepared", Run::task, refuse(text), key<std::vector<Prepared>>("appointments"));
}

void agent_menus(Table& table, std::string_view text) { add_plain(table, text, {"show_app_menu", "show_insert_menu"}); }

void ehr_guide(Table& table, std::string_view text) {
    add_plain(table, text, {"guide_start", "guide_later"});
    table.add("guide_reconfigure", Run::main, refuse(text), key<Text>("key"));
    table.add("copy_missed", Run::main, refuse(text), key<Index>("index"));
}

void exams(Table& table, std::string_view text) {
    add_plain(table, text, {"prepare_exam"});
    table.add("exam_normal_yes", Run::main, refuse(text), key<MaybeText>("id"));
}

void first_run_setup(Table& table, std::string_view text) {
    add_plain(table, text,
              {"setup_page", "setup_status", "finish_setup", "dpi_setup_begin", "dpi_setup_status", "dpi_setup_finish",
               "dpi_setup_skip"});
    table.add("setup_action", Run::main, refuse(text), key<Text>("id"));
}

void tour(Table& table, std::string_view text) {
    add_plain(table, text, {"tour_ready", "tour_next", "tour_skip"});
    table.add("tour_place", Run::main, refuse(text), key<double>("height"));
    table.add("tour_clicked", Run::main, refuse(text), key<Text>("target"));
    table.add("tour_targets", Run::main, refuse(text), key<RectangleMap>("targets"));
}

void desktop_guide(Table& table, std::string_view text) {
    table.add("guide_state", Run::task, refuse(text));
    table.add("guide_step", Run::task, refuse(text), key<Text>("action"), key<MaybeText>("text"));
    table.add("guide_copy", Run::task, refuse(text));
}

constexpr std::array missing{
    Feature{"consultations", "Les consultations ne sont pas disponibles dans cette version de l'agent.", consultations},
    Feature{"agent menus", "Les menus de l'agent ne sont pas disponibles dans cette version de l'agent.", agent_menus},
    Feature{"EHR guide", "Le guide de configuration du DPI n'est pas disponible dans cette version de l'agent.",
            ehr_guide},
    Feature{"exams", "Les examens de radiologie ne sont pas disponibles dans cette version de l'agent.", exams},
    Feature{"setup", "L'assistant de configuration n'est pas disponible dans cette version de l'agent.",
            first_run_setup},
    Feature{"tour", "La visite guidée n'est pas disponible dans cette version de l'agent.", tour},
    Feature{"desktop guide", "Le guide des logiciels installés n'est pas disponible dans cette version de l'agent.",
            desktop_guide},
};

}  // namespace

std::span<const Feature> features() { return missing; }

void add_all(Table& table) {
    for (const auto& feature : missing) feature.add(table, feature.text);
}

}  // namespace quorvel::unavailable

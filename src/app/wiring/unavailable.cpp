#include "app/wiring/unavailable.hpp"

#include <array>

#include "app/wiring/command_table.hpp"

namespace quorvel::unavailable {

namespace {

using commands::Caller, commands::Index, commands::RectangleMap, commands::Run, commands::Table, commands::key;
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

void first_run_setup(Table& table, std::string_view text) {
    add_plain(table, text, {"dpi_setup_begin", "dpi_setup_status", "dpi_setup_finish", "dpi_setup_skip"});
}

constexpr std::array missing{
    Feature{"EHR setup", "L'assistant de configuration n'est pas disponible dans cette version de l'agent.",
            first_run_setup},
};

}  // namespace

std::span<const Feature> features() { return missing; }

void add_all(Table& table) {
    for (const auto& feature : missing) feature.add(table, feature.text);
}

}  // namespace quorvel::unavailable

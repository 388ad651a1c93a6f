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

void ehr_guide(Table& table, std::string_view text) {
    add_plain(table, text, {"guide_start", "guide_later"});
    table.add("guide_reconfigure", Run::main, refuse(text), key<Text>("key"));
    table.add("copy_missed", Run::main, refuse(text), key<Index>("index"));
}

void desktop_guide(Table& table, std::string_view text) {
    table.add("guide_state", Run::task, refuse(text));
    table.add("guide_step", Run::task, refuse(text), key<Text>("action"), key<MaybeText>("text"));
    table.add("guide_copy", Run::task, refuse(text));
}

constexpr std::array missing{
    Feature{"EHR guide", "Le guide de configuration du DPI n'est pas disponible dans cette version de l'agent.",
            ehr_guide},
    Feature{"desktop guide", "Le guide des logiciels installés n'est pas disponible dans cette version de l'agent.",
            desktop_guide},
};

}  // namespace

std::span<const Feature> features() { return missing; }

void add_all(Table& table) {
    for (const auto& feature : missing) feature.add(table, feature.text);
}

}  // namespace quorvel::unavailable

#pragma once
// The widget page's commands on the consultation panel: its cards, fold flags, note cards and the history pick.
namespace quorvel::commands {
class Table;
}

namespace quorvel::consultation {

// Adds the rows; the handlers need the consultations' state, registered by install().
void add_commands(commands::Table& table);

}  // namespace quorvel::consultation

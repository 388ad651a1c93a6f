#include "app/wiring/commands.hpp"

#include "app/login/login.hpp"
#include "app/widget/commands.hpp"
#include "app/wiring/unavailable.hpp"

namespace quorvel::wiring {

commands::Table agent_commands() {
    commands::Table table;
    widget::add_commands(table);
    login::add_commands(table);
    unavailable::add_all(table);
    return table;
}

}  // namespace quorvel::wiring

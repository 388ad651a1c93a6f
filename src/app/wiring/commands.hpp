#pragma once
// The whole command table of the agent: every feature adds its own rows.
#include "app/wiring/command_table.hpp"

namespace quorvel::wiring {

commands::Table agent_commands();

}  // namespace quorvel::wiring

#pragma once
// The whole command table of the agent: the rows of every feature of this build, and the rows of the features
// still missing (see unavailable.hpp).
#include "app/wiring/command_table.hpp"

namespace quorvel::wiring {

commands::Table agent_commands();

}  // namespace quorvel::wiring

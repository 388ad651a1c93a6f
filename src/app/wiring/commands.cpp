/*
 * Assembles the agent's command table by letting each feature add its rows to one Table, which is
 * then returned by value.
 */
#include "app/wiring/commands.hpp"

#include "app/consultation/commands.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/flow/flow.hpp"
#include "app/login/login.hpp"
#include "app/menus/menus.hpp"
#include "app/radiology/chablon.hpp"
#include "app/reports/reports.hpp"
#include "app/setup/setup.hpp"
#include "app/tour/tour.hpp"
#include "app/widget/commands.hpp"

namespace quorvel::wiring {

// The order of the calls does not affect lookup, but names must be unique across features: a
// repeated one aborts the process here.
commands::Table agent_commands() {
    commands::Table table;
    widget::add_commands(table);
    consultation::add_commands(table);
    flow::add_commands(table);
    login::add_commands(table);
    setup::add_commands(table);
    tour::add_commands(table);
    menus::add_commands(table);
    radiology::add_commands(table);
    reports::add_commands(table);
    ehr_guide::add_commands(table);
    return table;
}

}  // namespace quorvel::wiring

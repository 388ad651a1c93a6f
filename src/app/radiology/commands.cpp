/*
 * Registers two commands, both with Run::main: one only hands the app on to exam::prepare, the
 * other passes its optional "id" through, absent included, to chablon::accept_normal.
 */
#include "app/radiology/chablon.hpp"
#include "app/radiology/exam.hpp"
#include "app/wiring/command_table.hpp"

namespace quorvel::radiology {

void add_commands(commands::Table& table) {
    using commands::Caller, commands::Run, commands::key;
    table.add("prepare_exam", Run::main, [](const Caller& caller) { exam::prepare(caller.app); });
    table.add(
        "exam_normal_yes", Run::main,
        [](const Caller& caller, std::optional<std::string> id) { chablon::accept_normal(caller.app, id); },
        key<std::optional<std::string>>("id"));
}

}  // namespace quorvel::radiology

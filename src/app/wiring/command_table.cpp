#include "app/wiring/command_table.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "app/app.hpp"
#include "base/escaped.hpp"
#include "base/log.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view log_target = "quorvel_agent::commands";

// Runs one call of `row` on whichever thread the row says. A handler that throws answers a rejection with what it
// threw, logged as a panic: the page never takes it for a success, and the exception reaches neither the window
// shell's event loop, which it would end, nor a task's end, where the call would go unanswered.
Reply answer(const Table::Row& row, const Caller& caller, const json::Json& args) {
    try {
        return row.adapter(caller, args);
    } catch (...) {
        return shell::Rejection{report_escaped("command " + row.name, std::current_exception())};
    }
}

}  // namespace

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

void Table::insert(Row row) {
    auto name = row.name;
    if (!rows_.try_emplace(name, std::move(row)).second) {
        log::panic(log_target, "the command {} was added twice", name);
        std::abort();
    }
}

const Table::Row* Table::find(std::string_view name) const {
    auto found = rows_.find(name);
    return found == rows_.end() ? nullptr : &found->second;
}

std::vector<const Table::Row*> Table::rows() const {
    std::vector<const Row*> all;
    for (const auto& [name, row] : rows_) all.push_back(&row);
    return all;
}

shell::Dispatch Table::invoke(App& app, shell::Call call, shell::Responder& reply) const {
    const Row* row = find(call.command);
    if (!row) return shell::Dispatch::not_found;
    if (row->run == Run::main) {
        reply(answer(*row, Caller{app, std::move(call.window)}, call.args));
        return shell::Dispatch::handled;
    }
    // The row lives as long as the table, which outlives every call; the task owns the rest.
    (void)running_->spawn("command " + row->name,
                          [row, &app, call = std::move(call), reply = std::move(reply)](std::stop_token stop) mutable {
                              reply(answer(*row, Caller{app, std::move(call.window), std::move(stop)}, call.args));
                          });
    return shell::Dispatch::handled;
}

void Table::stop_tasks() const { running_->stop(); }

}  // namespace quorvel::commands

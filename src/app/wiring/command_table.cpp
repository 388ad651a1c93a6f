#include "app/wiring/command_table.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "app/app.hpp"
#include "base/log.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view log_target = "quorvel_agent::commands";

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
        reply(row->adapter(Caller{app, std::move(call.window)}, call.args));
        return shell::Dispatch::handled;
    }
    // The row lives as long as the table, which outlives every call; the task owns the rest.
    (void)running_->spawn("command " + row->name,
                          [row, &app, call = std::move(call), reply = std::move(reply)](std::stop_token stop) mutable {
                              reply(row->adapter(Caller{app, std::move(call.window), std::move(stop)}, call.args));
                          });
    return shell::Dispatch::handled;
}

void Table::stop_tasks() const { running_->stop(); }

}  // namespace quorvel::commands

#include "app/wiring/command_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "app/app.hpp"
#include "base/log.hpp"
#include "base/task.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view log_target = "quorvel_agent::commands";

}  // namespace

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

void Table::insert(Row row) {
    auto name = row.name;
    if (!rows_.try_emplace(name, std::move(row)).second) {
        log::error(log_target, "panic: the command {} was added twice", name);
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
    auto task = spawn("command " + row->name,
                      [row, &app, call = std::move(call), reply = std::move(reply)](std::stop_token) mutable {
                          reply(row->adapter(Caller{app, std::move(call.window)}, call.args));
                      });
    running_->with([&](auto& running) {
        std::erase_if(running, [](const Task<void>& done) { return done.ready(); });
        running.push_back(std::move(task));
    });
    return shell::Dispatch::handled;
}

void Table::wait_for_tasks() const {
    while (true) {
        auto running = running_->take();
        if (running.empty()) return;
        for (const auto& task : running) task.wait();
    }
}

}  // namespace quorvel::commands

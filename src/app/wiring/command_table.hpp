#pragma once
// The commands that the pages call by name. Each feature adds its own rows: a name, the argument keys with their
// JSON types in decoding order, whether it runs on the main thread or on a task, and its handler. The table then
// answers every call the shell hands it: an unknown name is "not found", a missing key or a value of the wrong
// type is rejected before the handler runs, and a task command runs wholly (decoding included) on a task of its
// own, so that nothing a page calls can hold up the main thread; the quit asks those tasks to stop.
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/wiring/command_args.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/task_list.hpp"
#include "shell/shell.hpp"

namespace quorvel {
class App;
}

namespace quorvel::commands {

enum class Run { main, task };

// Who called: the agent, and the label of the window whose page made the call. A task command is asked through
// `stop` to end early as the agent quits: whatever it waits for (the server, a dialog) it stops waiting for, and
// answers as cut short. A command on the main thread is never asked.
struct Caller {
    App& app;
    std::string window;
    std::stop_token stop = {};
};

// One argument of a row: its camelCase key and, through T, its JSON type (see command_args.hpp).
template <class T>
struct Key {
    using type = T;
    std::string_view name;
};
template <class T>
constexpr Key<T> key(std::string_view name) {
    return {name};
}

// What the table knows of a key without its type: for listings and tests.
struct KeyInfo {
    std::string name;
    std::string_view type;
    bool operator==(const KeyInfo&) const = default;
};

// A handler's answer: nothing (null), JSON, raw bytes, or a rejection text.
using Reply = shell::Reply;

// The refusal of a copy command whose text the clipboard did not take: the page's button then tells it, and the
// doctor copies the text shown beside it by hand.
constexpr std::string_view not_copied = "Sélectionnez le texte et copiez-le";
// The refusal of a copy command without a clipboard to copy to.
constexpr std::string_view copy_unavailable = "La copie n'est pas disponible dans cette version de l'agent.";
// The refusal of a copy from a card that another one replaced before the page could show it.
constexpr std::string_view card_changed = "Le texte affiché a changé : copiez-le à nouveau.";

class Table {
public:
    // Adds a row. `handler(const Caller&, T...)` gets the decoded values of `keys` in their order and returns
    // void (null), a JSON value, a shell::Reply, or a Result of a JSON value and a rejection text. A name added
    // twice is a programming error that stops the process.
    template <class Handler, class... T>
    void add(std::string name, Run run, Handler handler, Key<T>... keys);

    // Answers one call; not_found when no row has the name, compared exactly.
    shell::Dispatch invoke(App& app, shell::Call call, shell::Responder& reply) const;

    struct Row {
        std::string name;
        Run run = Run::main;
        std::vector<KeyInfo> keys;
        // Decodes the arguments and runs the handler; the reply it gives.
        std::function<Reply(const Caller&, const json::Json& args)> adapter;
    };
    const Row* find(std::string_view name) const;
    std::vector<const Row*> rows() const;

    // Asks every task command still running to stop, and each one started meanwhile, and waits for their end:
    // before the App goes away, since each of them holds it.
    void stop_tasks() const;

private:
    void insert(Row row);
    std::map<std::string, Row, std::less<>> rows_;
    // The task commands started and not yet ended.
    std::shared_ptr<TaskList> running_ = std::make_shared<TaskList>();
};

// The rejection of a call whose name no row has: "Command {name} not found".
std::string not_found_text(std::string_view command);

namespace detail {

template <class R>
Reply to_reply(R&& result) {
    using V = std::decay_t<R>;
    if constexpr (std::is_convertible_v<V, Reply>) {
        return Reply(std::forward<R>(result));
    } else if constexpr (std::is_same_v<V, json::Json> || std::is_same_v<V, json::OrderedJson>) {
        return shell::as_text(result);
    } else {
        if (!result) return shell::Rejection{std::forward<R>(result).error()};
        return to_reply(std::forward<R>(result).value());
    }
}

template <class Handler, class Values, std::size_t... I>
Reply call_with(const Handler& handler, const Caller& caller, Values& values, std::index_sequence<I...>) {
    using R = std::invoke_result_t<const Handler&, const Caller&, decltype(std::move(std::get<I>(values)))...>;
    if constexpr (std::is_void_v<R>) {
        handler(caller, std::move(std::get<I>(values))...);
        return shell::JsonText{};
    } else {
        return to_reply(handler(caller, std::move(std::get<I>(values))...));
    }
}

// Decodes the keys one after the other into `values`; at the first failure, the rejection text, and the later
// keys are not read.
template <class Values, class... T, std::size_t... I>
std::optional<std::string> decode_all(Values& values, const json::Json& args, std::string_view command,
                                      std::index_sequence<I...>, Key<T>... keys) {
    [[maybe_unused]] std::optional<std::string> failure;
    [[maybe_unused]] auto one = [&](auto& out, auto key) {
        if (failure) return;
        auto decoded = args::decode<typename decltype(key)::type>(args, key.name, command);
        if (decoded)
            out = std::move(*decoded);
        else
            failure = std::move(decoded).error();
    };
    (one(std::get<I>(values), keys), ...);
    return failure;
}

}  // namespace detail

template <class Handler, class... T>
void Table::add(std::string name, Run run, Handler handler, Key<T>... keys) {
    std::vector<KeyInfo> infos{KeyInfo{std::string(keys.name), args::type_name<T>()}...};
    auto adapter = [name, handler = std::move(handler), keys...](const Caller& caller,
                                                                 const json::Json& arguments) -> Reply {
        std::tuple<T...> values;
        if (auto failure = detail::decode_all(values, arguments, name, std::index_sequence_for<T...>{}, keys...))
            return shell::Rejection{std::move(*failure)};
        return detail::call_with(handler, caller, values, std::index_sequence_for<T...>{});
    };
    insert(Row{std::move(name), run, std::move(infos), std::move(adapter)});
}

}  // namespace quorvel::commands

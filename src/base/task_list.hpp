#pragma once
// The tasks that a feature keeps until the quit, which asks them to stop and waits for their end. A task kept while
// the stop is under way, by one that ends or by another thread, is asked to stop at once and waited for too: its
// thread, perhaps about to wait out a timer, neither holds the quit for that time nor outlives the state that it
// points to. Once the wait found no task left the stop is over, and a task kept later runs as usual.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "base/task.hpp"

namespace quorvel {

class TaskList {
public:
    // Keeps `task`; the ones that ended go.
    void keep(Task<void> task) {
        kept_.with([&](Kept& kept) { add(kept, std::move(task)); });
    }

    // Runs `fn(std::stop_token)` on a new thread called `name`, kept before it can do anything: whoever waits for
    // the list never misses a task already at work. The thread first waits until it is kept, and so asked to stop
    // when a stop is under way, before its first step.
    template <class Fn>
    Task<void> spawn(std::string name, Fn fn) {
        return spawn(std::move(name), std::move(fn), [] {});
    }
    // The same, with `first()` run just before, while the list is held: whoever sees what it did finds the task
    // among those to wait for.
    template <class Fn, class First>
    Task<void> spawn(std::string name, Fn fn, First&& first) {
        return kept_.with([&](Kept& kept) {
            first();
            auto task = quorvel::spawn(std::move(name), [this, fn = std::move(fn)](std::stop_token stop) mutable {
                kept_.with([](const Kept&) {});
                fn(std::move(stop));
            });
            add(kept, task);
            return task;
        });
    }

    // Asks every task kept, and every one kept from now on until wait() finds none left, to stop.
    void request_stop() {
        kept_.with([](Kept& kept) {
            kept.stopping = true;
            for (const auto& task : kept.tasks) task.request_stop();
        });
    }

    // Waits until no task is left: a task may keep another as it ends.
    void wait() {
        auto take = [this] {
            return kept_.with([](Kept& kept) {
                kept.stopping = kept.stopping && !kept.tasks.empty();
                return std::exchange(kept.tasks, {});
            });
        };
        for (auto tasks = take(); !tasks.empty(); tasks = take())
            for (const auto& task : tasks) (void)task.wait();
    }

    // Both, before what the tasks point to goes.
    void stop() {
        request_stop();
        wait();
    }

    // How many of the tasks kept have not ended yet.
    std::size_t running() const {
        return kept_.with([](const Kept& kept) {
            return std::size_t(std::ranges::count_if(kept.tasks, [](const Task<void>& task) { return !task.ready(); }));
        });
    }

private:
    struct Kept {
        std::vector<Task<void>> tasks;
        bool stopping = false;  // From request_stop() until wait() found no task left.
    };

    static void add(Kept& kept, Task<void> task) {
        std::erase_if(kept.tasks, [](const Task<void>& old) { return old.ready(); });
        if (kept.stopping) task.request_stop();
        kept.tasks.push_back(std::move(task));
    }

    Guarded<Kept> kept_;
};

}  // namespace quorvel

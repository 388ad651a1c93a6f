#pragma once
// What the benchmarks that run a whole agent share: its home folder and its one widget window.
#include <cstdlib>
#include <filesystem>

#include "shell/app_context.hpp"

namespace quorvel::bench {

// HOME and the XDG folders inside a temporary folder, for as long as the benchmark runs.
class OwnHome {
public:
    explicit OwnHome(const std::filesystem::path& home) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / ".state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    }
};

// The agent's identity and its widget, shown at start.
inline context::AppContext bench_context() {
    context::AppContext context;
    context.identity.product_name = "Quorvel Agent";
    context.identity.version = "0.1.0";
    context.windows.push_back(
        {.spec = {.label = "widget", .page = "index.html", .size = {344, 102}}, .create_at_start = true});
    return context;
}

}  // namespace quorvel::bench

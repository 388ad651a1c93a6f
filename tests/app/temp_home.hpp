#pragma once
// A home of the test's own: HOME and the XDG folders point into a temporary folder while it lives, so that no
// test reads or writes the user's own files.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.hpp"

namespace quorvel::testing {

class TempHome {
public:
    TempHome() {
        for (const auto& [name, below] : variables) {
            const char* before = std::getenv(name);
            saved_.push_back(before ? std::optional<std::string>(before) : std::nullopt);
            ::setenv(name, (folder_.path() / below).c_str(), 1);
        }
    }
    ~TempHome() {
        for (std::size_t i = 0; i < std::size(variables); ++i)
            saved_[i] ? ::setenv(variables[i].first, saved_[i]->c_str(), 1) : ::unsetenv(variables[i].first);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    std::filesystem::path data() const { return folder_.path() / "config" / "QuorvelAgent"; }
    std::filesystem::path logs() const { return folder_.path() / "state" / "QuorvelAgent"; }

private:
    static constexpr std::pair<const char*, const char*> variables[] = {
        {"HOME", ""}, {"XDG_CONFIG_HOME", "config"}, {"XDG_STATE_HOME", "state"}, {"XDG_DATA_HOME", ".local/share"}};
    TempFolder folder_;
    std::vector<std::optional<std::string>> saved_;
};

}  // namespace quorvel::testing

#pragma once
// At the first launch of a copy in the Applications folder, the installer's disk image that it came from is
// usually still mounted: a background thread finds the images mounted as the installer's volume and detaches
// them, trying again while one is still busy. Where the image tool does not exist (any Linux machine), the thread
// finds nothing and ends.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/task_list.hpp"

namespace quorvel {
class App;
}

namespace quorvel::installer {

struct Image {
    std::string image_path;
    std::string device;
    std::optional<std::string> mount;
    bool operator==(const Image&) const = default;
};

// The images that the image tool's "info" lists.
std::vector<Image> parse_info(std::string_view text);
// "/Volumes/Quorvel Agent", or that name, one blank and digits.
bool is_installer_volume(std::string_view mount);

// What the eject loop runs; the real one runs the image tool.
struct Tool {
    std::function<std::optional<std::string>()> info;  // None when the tool cannot run.
    std::function<bool(const std::string& device)> detach;
};
Tool image_tool();

struct State {
    Tool tool = image_tool();
    TaskList tasks;
};

State& install(App& app);
// Starts the eject loop on a task of its own and returns at once.
void eject_soon(App& app);
void stop(App& app);

}  // namespace quorvel::installer

/*
 * Ejects mounted disk images of the agent's installer in the background. The task lists images
 * with the system tool, parses that text into a device and mount point for each, keeps those
 * mounted under the installer's volume name and detaches them, trying again a few times. It
 * reaches the tool through the two functions of the Tool held in State. install() has to run
 * before eject_soon() and stop(), which both look that State up.
 */
#include "app/installer/installer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "app/app.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

extern char** environ;

namespace quorvel::installer {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view log_target = "quorvel_agent::installer";
constexpr std::string_view tool_path = "/usr/bin/hdiutil";
constexpr std::string_view volume = "/Volumes/Quorvel Agent";
constexpr int attempts = 4;

// With n separators there are n + 1 parts, empty ones included. The parts are views into text,
// which must outlive them, and an empty separator would never let the loop end.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + separator.size());
    }
}

// Takes "image-path : /a/b.dmg" to "/a/b.dmg"; only the first colon separates, so later ones stay
// in the path.
std::optional<std::string> image_path_of(const std::vector<std::string_view>& lines) {
    for (auto line : lines) {
        if (line.size() < 10 || !line.starts_with("image-path")) continue;
        auto rest = text::trim_start(line.substr(10));
        if (!rest.starts_with(':')) return std::nullopt;
        return std::string(text::trim(rest.substr(1)));
    }
    return std::nullopt;
}

std::optional<Image> image_of(std::string_view section) {
    std::vector<std::string_view> lines;
    for (auto line : split(section, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    auto path = image_path_of(lines);
    if (!path) return std::nullopt;
    std::optional<Image> image;
    for (auto line : lines) {
        if (line.size() < 5 || !line.starts_with("/dev/")) continue;
        auto fields = split(line, "\t");
        // The first /dev/ line names the device, while the mount may come from a later one:
        // "/dev/disk4", then "/dev/disk4s1" with a tab and "/Volumes/X", gives device /dev/disk4
        // and mount /Volumes/X.
        if (!image) image = Image{*path, std::string(text::trim(fields[0])), std::nullopt};
        for (std::size_t i = 1; i < fields.size() && !image->mount; ++i) {
            auto field = text::trim(fields[i]);
            if (field.size() > 8 && field.starts_with("/Volumes/")) image->mount = std::string(field);
        }
    }
    return image;
}

// Runs the tool and gives its standard output; none when it cannot run.
std::optional<std::string> run_tool(std::vector<std::string> arguments, bool* succeeded) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program(tool_path);
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next as well: while it stayed open, the read below would
    // never meet end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    // Output is drained before waitpid, since a child blocked on a full pipe would never exit.
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (succeeded) *succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return text;
}

void eject_loop(App& app, std::stop_token stop) {
    const auto& tool = app.state<State>().tool;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Waits 2 s, then 3 s before each further attempt, at most 11 s in all besides the tool's
        // own time.
        if (!app.clock().sleep_for(attempt == 0 ? 2s : 3s, stop)) return;
        auto info = tool.info();
        if (!info) return;
        auto images = parse_info(text::make_valid_utf8(*info));
        std::erase_if(images, [](const Image& image) { return !image.mount || !is_installer_volume(*image.mount); });
        if (images.empty()) return;
        bool all = true;
        for (const auto& image : images) {
            bool ejected = tool.detach(image.device);
            log::info(log_target, "installer disk image {}: ejected {}", image.device, ejected);
            all = all && ejected;
        }
        if (all) return;
    }
}

}  // namespace

std::vector<Image> parse_info(std::string_view text) {
    std::vector<Image> images;
    for (auto section : split(text, std::string(48, '=')))
        if (auto image = image_of(section)) images.push_back(std::move(*image));
    return images;
}

// Accepts the volume's name alone or followed by a space and digits, as macOS names a second
// mount: "Quorvel Agent 2" passes, "Quorvel Agent Beta" and "Quorvel Agent2" do not.
bool is_installer_volume(std::string_view mount) {
    if (!mount.starts_with(volume)) return false;
    auto rest = mount.substr(volume.size());
    if (rest.empty()) return true;
    if (rest.size() < 2 || rest[0] != ' ') return false;
    return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Tool image_tool() {
    return Tool{[] { return run_tool({"info"}, nullptr); },
                [](const std::string& device) {
                    bool succeeded = false;
                    return run_tool({"detach", "-quiet", device}, &succeeded).has_value() && succeeded;
                }};
}

State& install(App& app) { return app.manage<State>(); }

// The task keeps a reference to app, so stop() belongs before app is destroyed.
void eject_soon(App& app) {
    (void)app.state<State>().tasks.spawn("installer-eject", [&app](std::stop_token stop) { eject_loop(app, stop); });
}

void stop(App& app) { app.state<State>().tasks.stop(); }

}  // namespace quorvel::installer

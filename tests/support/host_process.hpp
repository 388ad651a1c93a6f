#pragma once
// The real quorvel-web-host as a browser starts it: its standard streams on pipes, its configuration folder in a
// temporary folder.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::testing {

class HostProcess {
public:
    HostProcess(const std::filesystem::path& program, const std::filesystem::path& config_home);
    ~HostProcess();

    void send_frame(std::string_view body) const;
    void close_input();
    // As a browser that stopped reading: the host's next write to standard output fails.
    void close_output();
    // The next frame on the host's standard output; none at its end.
    std::optional<std::string> read_frame(std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
    // Whether standard output reaches its end within `limit`.
    bool output_ends(std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
    // The exit status, once the program ended.
    int wait();
    std::string error_text() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, errors_ = -1;
    int status_ = -1;
};

}  // namespace quorvel::testing

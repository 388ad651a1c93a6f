#pragma once
// A PulseAudio server of the test's own, in a temporary folder: a null sink whose monitor, remapped, is the
// default source. This process is pointed at it (PULSE_SERVER), so the user's own sound server is never touched.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace quorvel::testing {

class PulseServer {
public:
    enum class Kind {
        microphone,   // Whatever is played into the sink comes out of the default source.
        no_source,    // A server with no sink and no source at all.
        output_only,  // A sink and nothing else: the server names the sink's monitor as its default source.
    };
    explicit PulseServer(Kind kind = Kind::microphone);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Whether the server came up and answers.
    bool ready() const { return ready_; }
    // Plays a sound file into the sink and returns once it has been played out.
    bool play(const std::filesystem::path& file) const;
    // Takes every source away, as a microphone pulled out with no other to fall back on.
    bool remove_sources() const;
    // Takes the microphone away but leaves the output, so that its monitor is the one source left: the server moves
    // the streams that recorded from the microphone onto it. Plugging it in again makes it the default source anew.
    bool unplug_microphone() const;
    bool plug_microphone() const;
    // Stops and resumes the server process, as a hung sound server.
    void freeze() const;
    void thaw() const;
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    bool wait_until_ready() const;

    TempFolder folder_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Runs a program with its arguments and waits for it; true when it exits with status 0.
bool run_program(const std::vector<std::string>& arguments);

}  // namespace quorvel::testing

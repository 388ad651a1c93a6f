/*
 * Runs a private PulseAudio server and steers it with the command-line tools pactl and paplay. The
 * constructor writes the server's script and client settings to a temporary folder, spawns the
 * server, points this process's environment at its socket and polls until it answers. From then on
 * each tool is a child that inherits that environment and so reaches the same server; its exit
 * status becomes the method's result. The environment belongs to the whole process, so two of
 * these servers alive at once would compete for it.
 */
#include "support/pulse_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvel::testing {

namespace {

// Returns -1 when the program cannot be started; otherwise the caller has to wait for the id it
// gets.
pid_t spawn_program(const std::vector<std::string>& arguments, char** environment) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environment) != 0) return -1;
    return pid;
}

bool wait_success(pid_t pid) {
    int status = 0;
    // The test for a positive id comes first because waitpid(-1) would reap any child, the sound
    // server included. Death by a signal counts as failure.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string script(PulseServer::Kind kind, const std::filesystem::path& socket) {
    // Anonymous access lets clients in without a shared cookie.
    std::string text = "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.string() + "\n";
    if (kind == PulseServer::Kind::microphone) {
        text +=
            "load-module module-null-sink sink_name=out rate=48000 channels=2\n"
            "load-module module-remap-source master=out.monitor source_name=mic\n"
            "set-default-sink out\n"
            "set-default-source mic\n";
    } else if (kind == PulseServer::Kind::output_only) {
        text += "load-module module-null-sink sink_name=out rate=48000 channels=2\nset-default-sink out\n";
    }
    return text;
}

}  // namespace

bool run_program(const std::vector<std::string>& arguments) { return wait_success(spawn_program(arguments, environ)); }

PulseServer::PulseServer(Kind kind) {
    auto root = folder_.path();
    auto socket = root / "native";
    // The temporary stream is destroyed at the end of the statement, so the script is flushed and
    // closed before the server reads it.
    std::ofstream(root / "server.pa") << script(kind, socket);
    std::ofstream(root / "client.conf") << "autospawn = no\n";
    // The server's own folders stay in the temporary one; so does every file that the client might look for.
    std::vector<std::string> server_environment = {
        "HOME=" + root.string(),
        "XDG_RUNTIME_DIR=" + root.string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "PULSE_RUNTIME_PATH=" + (root / "runtime").string(),
        "PULSE_STATE_PATH=" + (root / "state").string(),
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "")};
    // Holds pointers into server_environment, which must not change until the spawn is done.
    std::vector<char*> envp;
    for (auto& entry : server_environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // With -n the default script is skipped and -F loads ours instead. Without daemonizing, pid_
    // is the server itself, the process that the signals below must reach.
    pid_ = spawn_program(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit", "-F",
         (root / "server.pa").string(), "--log-target=file:" + (root / "server.log").string()},
        envp.data());
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (root / "client.conf").c_str(), 1);
    ::setenv("PULSE_COOKIE", (root / "cookie").c_str(), 1);
    // Comes after the variables are set, because the pactl it runs finds the server through them.
    ready_ = pid_ > 0 && wait_until_ready();
}

PulseServer::~PulseServer() {
    // A server left frozen would not act on SIGTERM, and waitpid() would hang, so it is resumed
    // first.
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    ::unsetenv("PULSE_SERVER");
}

// Polls for the server's answer: it takes a few tens of milliseconds to come up.
bool PulseServer::wait_until_ready() const {
    // Up to 100 tries with 50 ms between them, about 5 seconds plus the time pactl takes. The
    // socket file alone is not enough: the server must also answer.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (std::filesystem::exists(folder() / "native") && run_program({"pactl", "info"})) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool PulseServer::play(const std::filesystem::path& file) const {
    return run_program({"paplay", "--device=out", file.string()});
}

// The remapped source goes with the sink whose monitor it reads.
bool PulseServer::remove_sources() const { return run_program({"pactl", "unload-module", "module-null-sink"}); }

bool PulseServer::unplug_microphone() const { return run_program({"pactl", "unload-module", "module-remap-source"}); }

bool PulseServer::plug_microphone() const {
    // Loading the module again creates the source; the second command makes it the default, and is
    // skipped if the first fails.
    return run_program({"pactl", "load-module", "module-remap-source", "master=out.monitor", "source_name=mic"}) &&
           run_program({"pactl", "set-default-source", "mic"});
}

// SIGSTOP leaves the server's sockets open, so clients wait for an answer instead of seeing a
// closed connection.
void PulseServer::freeze() const { ::kill(pid_, SIGSTOP); }
void PulseServer::thaw() const { ::kill(pid_, SIGCONT); }

}  // namespace quorvel::testing

// RtAudio's PulseAudio backend leaves a few small allocations of libpulse behind when a stream closes; they are
// the library's, not ours, and LeakSanitizer is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

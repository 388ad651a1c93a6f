// quorvel-standin-server [--port N] [--token T] [--updates DIR]: the stand-in server on 127.0.0.1 until SIGINT or
// SIGTERM, with every named function, its transcriptions and reports scripted, and with --updates the files of DIR
// as the update site's "/agent/{name}".
// It prints its base address on the first line, so that a script can read where to point the agent.
#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "standins/server/functions/control_functions.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "standins/server/functions/update_functions.hpp"
#include "standins/server/server.hpp"

namespace {

const char* flag_value(int argc, char** argv, std::string_view wanted) {
    for (int i = 1; i + 1 < argc; i += 2)
        if (argv[i] == wanted) return argv[i + 1];
    return nullptr;
}

quorvel::standin::Options options_from(int argc, char** argv) {
    quorvel::standin::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "--port")
            options.port = static_cast<std::uint16_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (flag == "--token")
            options.token = argv[i + 1];
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // Before the server's threads start, so they inherit it.

    quorvel::standin::Server server(options_from(argc, argv));
    // Tests install these with a clock of their own; the program answers with the real one.
    quorvel::standin::install_report_functions(server);
    quorvel::standin::install_account_functions(server);
    quorvel::standin::install_radiology_functions(server);
    quorvel::standin::install_control_functions(server);
    if (const char* updates = flag_value(argc, argv, "--updates"))
        quorvel::standin::install_update_files(server, updates);
    fmt::print("{}\n", server.base());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

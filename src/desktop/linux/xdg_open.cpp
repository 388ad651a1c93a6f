// The freedesktop opener: xdg-open with the address as its one argument, never through a shell.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "base/task.hpp"
#include "desktop/open_url.hpp"

extern char** environ;

namespace quorvel::desktop {

Result<void, std::string> open_url(const std::string& url) {
    if (!openable(url)) return fail(std::string("not an address to open"));
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (int error = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); error != 0)
        return fail("xdg-open could not start: " + std::string(std::strerror(error)));
    // Reaped on a thread of its own: the browser it starts may keep it alive for a while.
    (void)spawn("xdg-open", [pid](std::stop_token) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return {};
}

}  // namespace quorvel::desktop

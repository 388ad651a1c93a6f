#include "base/abrupt_exit.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "base/log.hpp"

namespace quorvel {

void leave_at_once(int status, std::string_view reason) {
    static std::atomic<bool> leaving{false};
    if (leaving.exchange(true)) {
        for (;;) ::pause();  // The first thread ends the process after its line.
    }
    log::panic("quorvel_agent", "{}", reason);
    std::_Exit(status);
}

}  // namespace quorvel

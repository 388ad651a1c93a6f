#include "base/task.hpp"

#include <pthread.h>

#include "base/log.hpp"

namespace quorvel::task_detail {

void name_thread(const std::string& name) {
    // The system keeps at most 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string report_panic(const std::string& name, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log::panic("quorvel_agent", "task {} failed: {}", name, e.what());
        return e.what();
    } catch (...) {
        log::panic("quorvel_agent", "task {} failed with an unknown exception", name);
        return "exception inconnue";
    }
}

}  // namespace quorvel::task_detail

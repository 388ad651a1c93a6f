#include "base/task.hpp"

#include <pthread.h>

#include <utility>

#include "base/escaped.hpp"

namespace quorvel::task_detail {

void name_thread(const std::string& name) {
    // The system keeps at most 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string report_panic(const std::string& name, std::exception_ptr error) {
    return report_escaped("task " + name, std::move(error));
}

}  // namespace quorvel::task_detail

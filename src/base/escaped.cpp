#include "base/escaped.hpp"

#include "base/log.hpp"

namespace quorvel {

std::string report_escaped(std::string_view what, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log::panic("quorvel_agent", "{} failed: {}", what, e.what());
        return e.what();
    } catch (...) {
        log::panic("quorvel_agent", "{} failed with an unknown exception", what);
        return "exception inconnue";
    }
}

}  // namespace quorvel

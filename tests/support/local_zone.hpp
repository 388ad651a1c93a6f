#pragma once
// A local time zone of the test's choosing, for as long as the object lives.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quorvel::testing {

class LocalZone {
public:
    // A POSIX TZ value: "UTC-2" is two hours east of UTC.
    explicit LocalZone(const char* zone) {
        if (const char* current = std::getenv("TZ")) saved_ = current;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace quorvel::testing

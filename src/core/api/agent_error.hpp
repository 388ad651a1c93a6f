#pragma once
// Every failure of server work. Its French text is what the widget and the log show.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/result.hpp"

namespace quorvel {

class AgentError {
public:
    struct NotConfigured {};
    struct Unauthorized {};
    struct Http {
        std::string name;
        std::uint16_t status = 0;
        std::optional<std::string> message;
    };
    struct UnknownRegistry {};
    struct Timeout {
        std::uint64_t seconds = 0;
    };
    struct Network {
        std::string text;
    };
    struct Other {
        std::string text;
    };
    struct Io {
        std::string text;
    };
    using Case = std::variant<NotConfigured, Unauthorized, Http, UnknownRegistry, Timeout, Network, Other, Io>;

    // Implicit from any case, so that fail(AgentError::Timeout{30}) reads as what it says.
    template <class T>
    requires std::is_constructible_v<Case, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, AgentError>)AgentError(T&& value)
        : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)
    static AgentError other(std::string text) { return Other{std::move(text)}; }

    const Case& value() const { return value_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }
    // The French text: "jeton refusé (HTTP 401)", "getReport : HTTP 500 — …", "pas de réponse après 30 s" …
    std::string text() const;

private:
    Case value_;
};

template <class T>
using ApiResult = Result<T, AgentError>;

}  // namespace quorvel

// fmt::format("{}", error) writes the error's text.
template <>
struct fmt::formatter<quorvel::AgentError> : fmt::formatter<std::string_view> {
    auto format(const quorvel::AgentError& error, fmt::format_context& context) const {
        return fmt::formatter<std::string_view>::format(error.text(), context);
    }
};

#pragma once
// Errors are values: every operation that can fail returns a Result, and TRY passes a failure upward in one line.
#include <tl/expected.hpp>

#include <type_traits>
#include <utility>

namespace quorvel {

template <class T, class E>
using Result = tl::expected<T, E>;

// fail(error) converts to any Result whose error type can be built from `error`.
template <class E>
[[nodiscard]] auto fail(E&& error) {
    return tl::make_unexpected(std::forward<E>(error));
}

namespace detail {
// The value of a successful Result, moved out; nothing for Result<void, E>.
template <class R>
auto take_value(R&& result) -> typename std::remove_cvref_t<R>::value_type {
    if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>) return std::move(*result);
}
}  // namespace detail

}  // namespace quorvel

// TRY(expr): the value of a successful Result, or return its error from the enclosing function.
// The enclosing function's Result must accept the error type of `expr`.
#define TRY(...)                                                                      \
    ({                                                                                \
        auto&& try_result_ = (__VA_ARGS__);                                           \
        if (!try_result_) return tl::make_unexpected(std::move(try_result_).error()); \
        ::quorvel::detail::take_value(std::move(try_result_));                        \
    })

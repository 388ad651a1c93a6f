#pragma once
// Several inputs from one fuzz input: the pieces between NUL bytes, the last one taking the rest.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::fuzzing {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

template <std::size_t N>
std::array<std::string_view, N> split(std::string_view input) {
    std::array<std::string_view, N> pieces{};
    for (std::size_t i = 0; i + 1 < N; ++i) {
        auto end = input.find('\0');
        if (end == std::string_view::npos) {
            pieces[i] = input;
            input = {};
            continue;
        }
        pieces[i] = input.substr(0, end);
        input.remove_prefix(end + 1);
    }
    pieces[N - 1] = input;
    return pieces;
}

}  // namespace quorvel::fuzzing

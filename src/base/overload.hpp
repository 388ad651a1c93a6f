#pragma once
// Overload{[](A) {...}, [](B) {...}}: one visitor for std::visit made of a lambda a case.

namespace quorvel {

template <class... Fns>
struct Overload : Fns... {
    using Fns::operator()...;
};
// Spelled out for compilers without class template argument deduction for aggregates (clang-tidy's clang 14).
template <class... Fns>
Overload(Fns...) -> Overload<Fns...>;

}  // namespace quorvel

#pragma once
// The exam template of a live take, as the live controller drives it.
#include <memory>

#include "app/live/live.hpp"

namespace quorvel {
class App;
}

namespace quorvel::chablon {

// The take's exam template, its insertion already under way; none when the mode carries none or no exam is active.
std::shared_ptr<live::TemplateFill> fill_for_take(App& app);

}  // namespace quorvel::chablon

#pragma once
// The exam template of a live take, as the live controller drives it.
#include <memory>
#include <optional>
#include <string>

#include "app/live/live.hpp"

namespace quorvel {
class App;
}

namespace quorvel::chablon {

// The take's exam template in the report of the take's exam, its insertion already under way; none when the mode
// carries none or outside an exam.
std::shared_ptr<live::TemplateFill> fill_for_take(App& app, const std::optional<std::string>& exam_key);

}  // namespace quorvel::chablon

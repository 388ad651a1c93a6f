#pragma once
// Inside the exam template code: the report operations without their turn, for callers that took their turn
// when the operation was asked for.
#include <string>

#include "app/radiology/chablon.hpp"

namespace quorvel::chablon {

Serial& block_writes(App& app);
Result<std::string, Message> insert_unordered(App& app, const std::string& exam_key, const std::string& text);
Result<void, Message> replace_unordered(App& app, const std::string& exam_key, const std::string& block,
                                        const std::string& replacement);

}  // namespace quorvel::chablon

#pragma once
// Where the caret of the program in front is: in a page of a linked Chromium-family browser, the extension reads
// it; elsewhere, and when the extension reads nothing, the accessibility bus does.
#include <cstdint>
#include <optional>

#include "app/flow/state.hpp"
#include "app/live/live.hpp"
#include "bridge/handle.hpp"

namespace quorvel::live {

// Blocks on the browser or the accessibility bus; none when neither reads a caret.
std::optional<CaretContext> caret_in_front(const flow::Platform& platform);

// Writes markdown at the caret of the page in front through the extension, which checks first that the text
// around the caret is still `expected` and, given `exam`, that the page shows that exam. None when the page
// refuses for another reason or the request never left: the take is then pasted, and the line logged says why.
// Unconfirmed when the request may have reached the page without an answer that says what it did. Blocks on the
// browser.
std::optional<CaretWrite> write_in_page(const web_bridge::BridgeHandle& bridge, std::string_view markdown,
                                        const CaretContext& expected,
                                        const std::optional<web_bridge::ExamOfWrite>& exam = {});

}  // namespace quorvel::live

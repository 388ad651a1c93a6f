#pragma once
// Small text judgements of live dictation: what the service heard, whether it can be true, and how it joins the
// text already at the caret.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::live {

// The text without French hesitation words ("euh", "hmm", "heu" ...), whatever their case and the punctuation
// that clings to them, its words joined by single spaces. A text of hesitations only becomes empty.
std::string strip_hesitations(std::string_view text);

// Whether the text has more words than `voiced_ms` of voice can carry: the service made it up from silence or
// noise. A text without a letter or digit never is; any word is too many for less than 400 ms.
bool looks_invented(std::string_view text, std::uint64_t voiced_ms);

// `text` with one space in front when it would otherwise stick to the word before the caret.
std::string joined(std::string_view before, std::string_view selected, std::string_view text);

}  // namespace quorvel::live

#pragma once
// The exam template ("chablon") as text: finding the block that one insertion added to the exam report, putting
// the filled report in its place (or taking it out), and the small indication section that the server fills
// from the exam request. The radiologist edits the report while the agent writes into it, so the agent keeps no
// positions: it finds its block by text. Pure functions; a character is a Unicode scalar value and white space
// is Unicode White_Space.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::chablon {

// The part of `after` that an insertion into `before` added, exactly as it stands in `after` (possibly empty).
// When the inserted text repeats what surrounds the insertion point, several places give the same document;
// of those, the one whose trimmed text equals `sent` trimmed wins, else one that begins a line, else the one
// after the longest common start. Empty when some of `before` changed as well and the text sent does not stand
// in the difference: no block could be told from that edit. Linear in the length of the documents.
std::string inserted_block(std::string_view before, std::string_view after, std::string_view sent = {});

// The document with the block's trimmed text replaced by `replacement` trimmed; none when the trimmed block is
// empty or does not occur exactly once. An empty replacement removes the block and one newline before it when
// the block stood alone at the end of its line.
std::optional<std::string> replace_block(std::string_view document, std::string_view block,
                                         std::string_view replacement);

// The indication section of an exam template text, ending in the placeholder "xxx" for the server to fill; a
// bare "**Indication**" section when the text has no indication heading.
std::string indication_stub(const std::optional<std::string>& example);

}  // namespace quorvel::chablon

#pragma once
// The plain text that Mediway's editor receives for a report: no markup, section headings in capitals on a line
// of their own after one blank line, a labelled line split into its heading and its text, and never two blank
// lines in a row. Pure functions, callable from any thread at the same time.
#include <string>
#include <string_view>

namespace quorvel::mediway {

// The report, written in the report markdown dialect, as Mediway's editor takes it.
std::string format_report(std::string_view report);

// The text as a heading: without marks, trailing colons and surrounding space, in capitals. The micro sign and
// the Greek small mu stay as they are, so that "µg" never reads as "MG".
std::string clean_heading(std::string_view text);

}  // namespace quorvel::mediway

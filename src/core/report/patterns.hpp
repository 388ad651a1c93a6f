#pragma once
// The pattern constants of the report renderings, each compiled by its first use and then shared by all threads.
//
// Some patterns say more than the plain rule they implement, for two reasons:
// - Speed. A pattern that may start anywhere in a run of blanks or of blank lines and scan to its end would make
//   the rendering quadratic in the length of the run. Such patterns start only at the first place of the run
//   where a match can start ("\G", or just after a character that is not white space), and they give back in
//   a group what they consume before the place where the plain rule's match would begin.
// - Clinical notation. "12*8*5 mm" is a size, not italics: a "*" between digits is text, also inside bold or
//   italic, and a single "*" followed by white space or by one of , ; . ) / opens nothing ("T2*, T1 et T2*").
//   Likewise "++" followed (after any asterisks) by white space or such a sign is a grade, not underline
//   ("Protéines ++, sang +++", "ROT ++/++").
#include "base/regex.hpp"

namespace quorvel::report_html {

struct Rule {
    regex::Pattern pattern;
    const char* replacement;
};

// Content of bold and italic: anything but "*", except a "*" between digits.
#define QUORVEL_STARLESS R"((?:[^*]++|(?<=[0-9])\*(?=[0-9]))++)"
// After an opening "++": not a grade.
#define QUORVEL_OPENS_UNDERLINE R"((?!\**[\s,;.)/]))"
// A single "*" that may open italics: not between digits, not followed by white space or a sign.
#define QUORVEL_OPENS_ITALIC R"(\*(?!(?<=[0-9]\*)[0-9])(?![\s,;.)/]))"

// The second argument of each pattern lists characters of which every match holds one (see regex::Pattern).
inline const regex::Pattern HEADING{R"(^#{1,6}\s+(.*)$)", "#"};
inline const regex::Pattern QUOTE{R"(^>\s?)", ">"};
inline const regex::Pattern BULLET{R"(^([-*+])\s+(.*)$)", "-*+"};
inline const regex::Pattern ORDERED{R"(^([0-9]+[.)])\s+(.*)$)", "0123456789"};
inline const regex::Pattern RULE_LINE{R"(^\s*([-*_])\1{2,}\s*$)", "-*_"};
inline const regex::Pattern ALIGNMENT{R"(^\s*::(left|center|right|justify)\b[ \t]?)", ":"};
inline const regex::Pattern COLOR{R"(%(bg-)?(blue|yellow|red|white)%)", "%"};
inline const regex::Pattern DELIMITER_CELL{R"(^:?-+:?$)", "-"};
inline const regex::Pattern BR{R"((?i)<br\s*/?>)", "<"};
inline const regex::Pattern WEB_STRONG_EM_U{R"(<strong><em><u>([\s\S]*?)</u></em></strong>)", "<"};
inline const regex::Pattern WEB_EM_U{R"(<em><u>([\s\S]*?)</u></em>)", "<"};

// The emphasis marks of one stretch of an escaped line, longest combinations first.
inline const Rule EMPHASIS[] = {
    {regex::Pattern{R"(\+\+)" QUORVEL_OPENS_UNDERLINE R"(\*\*\*()" QUORVEL_STARLESS R"()\*\*\*\+\+)", "+"},
     "<strong><em><u>$1</u></em></strong>"},
    {regex::Pattern{R"(\*\*\*\+\+)" QUORVEL_OPENS_UNDERLINE R"(([^+]++)\+\+\*\*\*)", "+"},
     "<strong><em><u>$1</u></em></strong>"},
    {regex::Pattern{R"(\*\*\+\+)" QUORVEL_OPENS_UNDERLINE R"(([^+]++)\+\+\*\*)", "+"}, "<strong><u>$1</u></strong>"},
    {regex::Pattern{R"(\+\+)" QUORVEL_OPENS_UNDERLINE R"(\*\*()" QUORVEL_STARLESS R"()\*\*\+\+)", "+"},
     "<strong><u>$1</u></strong>"},
    {regex::Pattern{R"(\*\+\+)" QUORVEL_OPENS_UNDERLINE R"(([^+]++)\+\+\*)", "+"}, "<em><u>$1</u></em>"},
    {regex::Pattern{R"(\+\+)" QUORVEL_OPENS_UNDERLINE R"(\*()" QUORVEL_STARLESS R"()\*\+\+)", "+"},
     "<em><u>$1</u></em>"},
    {regex::Pattern{R"(\+\+)" QUORVEL_OPENS_UNDERLINE R"(([^+]++)\+\+)", "+"}, "<u>$1</u>"},
    {regex::Pattern{R"(\*\*()" QUORVEL_STARLESS R"()\*\*)", "*"}, "<strong>$1</strong>"},
    {regex::Pattern{R"(__([^_]++)__)", "_"}, "<strong>$1</strong>"},
    {regex::Pattern{QUORVEL_OPENS_ITALIC "(" QUORVEL_STARLESS R"()\*)", "*"}, "<em>$1</em>"},
    {regex::Pattern{R"(`([^`]++)`)", "`"}, "<code>$1</code>"},
    {regex::Pattern{R"(!\[([^\]]*+)\]\([^)]*+\))", "!"}, "$1"},
    {regex::Pattern{R"(\[([^\]]++)\]\([^)]*+\))", "["}, "$1"},
};

}  // namespace quorvel::report_html

namespace quorvel::markdown {

using report_html::Rule;

inline const regex::Pattern TABLE_DELIMITER_CELL{R"(^:?-+:?$)", "-"};
inline const regex::Pattern BR{R"((?i)<br\s*/?>)", "<"};
inline const regex::Pattern ENTITY{R"(&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,6});)"};

// Content of bold and italic in plain text: as above, and italics stay within one line.
#define QUORVEL_STARLESS_LINE R"((?:[^*\n]++|(?<=[0-9])\*(?=[0-9]))++)"

// Applied in order to the whole text, each replacing all its matches before the next one runs.
inline const Rule RULES[] = {
    // Line-break tags become line breaks; tags of common elements go, their text stays; colour marks go.
    {regex::Pattern{R"((?i)<br\s*/?>)"}, "\n"},
    {regex::Pattern{R"((?i)</?(?:b|i|u|s|em|strong|span|div|p|font|sup|sub|mark|small|big|center|del|ins|code|pre|)"
                    R"(a|ul|ol|li|table|thead|tbody|tr|td|th|h[1-6]|hr|img|blockquote)\b[^<>]*>)"},
     ""},
    {regex::Pattern{R"(%(bg-)?(blue|yellow|red|white)%)"}, ""},
    // Code fence lines and rule lines become empty; a rule line takes the blank lines before it along.
    {regex::Pattern{R"((?m)^[ \t]*```[^\n]*$)"}, ""},
    {regex::Pattern{R"((?m)(?:\G|(?<=\S))(?>^|([^\S\n]*+\n))\s*+([-*_])\2{2,}\s*$)", "-*_"}, "$1"},
    // Alignment markers: at a line start (with the blank lines before it), and inside a line.
    {regex::Pattern{R"((?m)(?:\G|(?<=\S))(?>^|([^\S\n]*+\n))\s*+::(left|center|right|justify)\b[ \t]?)", ":"}, "$1"},
    {regex::Pattern{R"((?:\G|(?<![ \t]))[ \t]+::(left|center|right|justify)\b[ \t]?)", ":"}, " "},
    // Heading marks, quotation marks before a word, and bullets written "- ".
    {regex::Pattern{R"((?m)^\s{0,3}#{1,6}\s+)"}, ""},
    {regex::Pattern{R"((?m)^\s{0,3}>\s+(?=\p{L}))"}, ""},
    {regex::Pattern{R"((?m)^([^\S\n]*)\*\s+)"}, "${1}- "},
    {regex::Pattern{R"((?m)^([^\S\n]*)\+\s+(?=\p{L}))"}, "${1}- "},
    // Emphasis marks keep their text.
    {regex::Pattern{R"(\+\+)" QUORVEL_OPENS_UNDERLINE R"(([^+]++)\+\+)"}, "$1"},
    {regex::Pattern{R"(\*\*()" QUORVEL_STARLESS R"()\*\*)"}, "$1"},
    {regex::Pattern{R"(__([^_]+)__)"}, "$1"},
    {regex::Pattern{QUORVEL_OPENS_ITALIC "(" QUORVEL_STARLESS_LINE R"()\*)"}, "$1"},
    {regex::Pattern{R"((?<![\p{L}\p{N}])_([^_\n]+)_(?![\p{L}\p{N}]))"}, "$1"},
    {regex::Pattern{R"(`([^`]+)`)"}, "$1"},
    // Images and links stand for their text.
    {regex::Pattern{R"(!\[([^\]]*)\]\([^)]*\))"}, "$1"},
    {regex::Pattern{R"(\[([^\]]+)\]\([^)]*\))"}, "$1"},
    // No blanks at line ends, and at most one empty line in a row.
    {regex::Pattern{R"((?m)(?:\G|(?<![ \t]))[ \t]+$)"}, ""},
    {regex::Pattern{R"(\n{3,})"}, "\n\n"},
};

#undef QUORVEL_STARLESS_LINE

}  // namespace quorvel::markdown

#undef QUORVEL_STARLESS
#undef QUORVEL_OPENS_UNDERLINE
#undef QUORVEL_OPENS_ITALIC

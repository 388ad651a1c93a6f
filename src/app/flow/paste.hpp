#pragma once
// One text in every form that the insertion routes may need, computed once before the insertion starts, and the
// record of where it comes from. Both are owned values that move into the insertion thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/consultation/acting_for.hpp"
#include "app/widget/card.hpp"
#include "core/report/report_font.hpp"

namespace quorvel::flow {

// The account's report font, and whether the radiology exam features are on; what the constructors need to know
// of the agent, read once before any rendering so that every member of one Paste carries the same font.
struct PasteFacts {
    ReportFont font;
    bool exam_available = false;
};

struct Paste {
    std::string text;      // Plain text: the clipboard's text, the extension's text, the log's "textLength".
    std::string html;      // Desktop HTML, with the report font.
    std::string web_html;  // HTML for web editors; never carries the font.
    std::optional<std::string> markdown;      // Only for a report while the exam features are on.
    std::optional<std::string> mediway_text;  // Reports only.

    // A text that is not report markdown: its markers stay as typed.
    static Paste plain(const PasteFacts& facts, std::string_view text);
    // A short piece of dictation that lands inside existing text, after one space when `leading_space`.
    static Paste inline_piece(const PasteFacts& facts, std::string_view markdown, bool leading_space);
    // A whole report.
    static Paste report(const PasteFacts& facts, std::string_view markdown);

    bool operator==(const Paste&) const = default;
};

// Where an inserted text comes from; written into the insertion log.
struct Context {
    std::string mode;  // "dictation", a template's id, "radiology_live", "manual", "last_report", "report" ...
    std::optional<std::string> report_id;
    std::optional<std::string> link_id;  // For the page link when there is no report id; never updates a report.
    std::optional<std::uint64_t> transcribe_ms;
    std::optional<std::uint64_t> generate_ms;
    std::uint64_t record_ms = 0;
    // The text is not the whole dictation: some of the voice was never transcribed.
    struct Partial {
        std::string notice;  // Shown in place of "Inséré" once the text went in.
        std::string on_card;  // Said after the message of a card that keeps the text, for « Insérer » or « Copier ».
    };
    std::optional<Partial> partial;
    // Nothing of the take went to the server, which came to serve another account than the one it was dictated
    // for: this failure stands in place of "Inséré" once the text went in, and after the message of a card that
    // keeps the text, so that the text going in never hides it.
    std::optional<std::string> unsent;
    // The exam a take's card kept its text for: the card of an insertion that did not land keeps it too, so that
    // its « Insérer » still puts the text in only while the page shows that exam. A write through the extension
    // names it, and the page refuses it while it shows another.
    std::optional<widget::ExamOfText> exam;
    // Whom the report id and the second id belong to; none for the session signed in as the card that keeps them
    // is shown. Under a session of another account they are never updated nor linked.
    std::optional<account::RecordedFor> ids_for;
    // The browser page in front as the insertion began, once the window behind the agent came forward: the only
    // page that the report may be linked to. Set by the insertion itself.
    std::optional<std::string> page;

    // The report that a route splits, and stores the doctor's text as in manual mode: the report id, else the
    // second id except in manual mode. A card's second id may name a consultation whose report holds more takes
    // than the card's text. A route takes it from the context without_foreign_ids: it never splits a report of
    // another account than the one served now.
    std::optional<std::string> route_report() const;
};

// A text counts as report markdown when it holds an alignment marker, "++" or "**" anywhere.
bool looks_like_report_markdown(std::string_view text);

}  // namespace quorvel::flow

#pragma once
// The widget shows one state at a time: ready, listening, busy, a result, a notice, a failure card, an exam offer
// or an update offer. Which one is the Phase; the transitions that change it are in card.hpp.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.hpp"

namespace quorvel::widget {

struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Recording {
    TimePoint started;  // On the App's monotonic clock.
    bool operator==(const Recording&) const = default;
};
struct Transcribing {
    std::string source;  // Names the transcriber: "mock", "Quorvel" or "direct".
    bool operator==(const Transcribing&) const = default;
};
struct Generating {
    std::string label;  // Shown after "Rédaction · ".
    bool operator==(const Generating&) const = default;
};
struct Loading {
    std::string message;
    bool operator==(const Loading&) const = default;
};
struct Inserting {
    bool operator==(const Inserting&) const = default;
};
struct SigningIn {
    bool operator==(const SigningIn&) const = default;
};
struct Done {
    std::string message;
    bool operator==(const Done&) const = default;
};
struct Notice {
    std::string message;
    bool operator==(const Notice&) const = default;
};
// A failure card. With a kept text it is the pending-text card: an insertion failed and the card keeps what should
// have been inserted, so that the doctor can copy, edit or insert it again.
struct Failed {
    std::string message;
    std::optional<std::string> text;
    bool operator==(const Failed&) const = default;
};
struct ExamReady {
    std::string title;
    std::string body;
    bool operator==(const ExamReady&) const = default;
};
struct Offer {
    std::string title;
    std::string body;
    bool operator==(const Offer&) const = default;
};

using Phase = std::variant<Idle, Recording, Transcribing, Generating, Loading, Inserting, SigningIn, Done, Notice,
                           Failed, ExamReady, Offer>;

// A free phase is one that a transient message may replace: never a take, a busy phase or a pending-text card.
bool is_free(const Phase& phase);
bool is_pending_text(const Phase& phase);
// A phase that shows the busy spinner.
bool is_busy(const Phase& phase);

// What the widget page switches on: "idle", "recording", "busy", "done", "notice", "failed", "exam", "offer".
std::string_view page_name(const Phase& phase);
// What click log lines write for the phase ("pending-text" for a failure card with a kept text).
std::string_view log_name(const Phase& phase);

}  // namespace quorvel::widget

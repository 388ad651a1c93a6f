#pragma once
// The result of one insertion attempt, as the insertion log records it.
#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvel {

enum class InsertionOutcome {
    inserted_verified,        // Pasted, and verification found the text.
    inserted_unverified,      // The target read the text; no verification could run.
    refused_target_changed,   // Refused: the target changed.
    failed_no_accessibility,  // Nothing pasted: no accessibility access.
    failed_modifiers_held,    // Nothing pasted: modifier keys stayed down.
    failed_not_pasted,        // The shortcut was posted but the target never read the text.
    pasted_unconfirmed,       // The target read the text but verification did not confirm it.
    failed_transcription,
    failed_generation,
    failed_last_report,  // Pasting the last report failed.
    failed_microphone,
    cancelled,
};

// The words written into the log, in the order of the type.
constexpr auto json_words(std::type_identity<InsertionOutcome>) {
    using O = InsertionOutcome;
    using W = std::pair<O, std::string_view>;
    return std::array{
        W{O::inserted_verified, "inserted_verified"},
        W{O::inserted_unverified, "inserted_unverified"},
        W{O::refused_target_changed, "refused_target_changed"},
        W{O::failed_no_accessibility, "failed_no_accessibility"},
        W{O::failed_modifiers_held, "failed_modifiers_held"},
        W{O::failed_not_pasted, "failed_not_pasted"},
        W{O::pasted_unconfirmed, "pasted_unconfirmed"},
        W{O::failed_transcription, "failed_transcription"},
        W{O::failed_generation, "failed_generation"},
        W{O::failed_last_report, "failed_last_report"},
        W{O::failed_microphone, "failed_microphone"},
        W{O::cancelled, "cancelled"},
    };
}

}  // namespace quorvel

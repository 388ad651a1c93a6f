#pragma once
// What a mapped insertion tells the doctor once the extension answered its replay: pure decisions over the reply
// or the bridge error. A fill counts as done only when it is both "ok" and "verified".
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/replay_records.hpp"
#include "core/api/records/mapping_target.hpp"
#include "core/ehr/written_values.hpp"

namespace quorvel::ehr_mapping {

// Why a page must be reloaded before its fields can be filled.
inline constexpr std::string_view reload_text =
    "L'extension Quorvel de cette page n'est pas à jour : rechargez la page (Cmd+R ou F5), puis « Insérer ».";

// A bridge error either lets the report be pasted whole at the caret with a note, or ends in the report card
// with nothing pasted (fields may have been written).
struct ReplayErrorAnswer {
    enum class Kind { paste_with_note, card };
    Kind kind = Kind::card;
    std::string message;
};
ReplayErrorAnswer after_replay_error(const web_bridge::BridgeError& error, std::string_view software);

// Every fill done: how many were "ok".
struct Inserted {
    std::size_t count = 0;
};
// Some fill missing, or the replay stopped: the report card's message.
struct CardMessage {
    std::string message;
};
// A target with text to write that no fill answers for counts as missed: it did not go in.
std::variant<Inserted, CardMessage> after_replay(std::string_view software, const web_bridge::ReplayResult& result,
                                                 std::span<const Target> targets, const Values& values);

// The targets that have text to write and that no fill of the reply names: the extension left them out. A fill
// without a row names every row of its key.
std::vector<Target> unanswered(const web_bridge::ReplayResult& result, std::span<const Target> targets,
                               const Values& values);

// The keys of the cards whose fields stayed unfilled, each once: those of the fills not done, then those of the
// targets that no fill answers for (`unanswered`); none when the replay stopped for any reason but "forbidden".
// `names_card` says which keys are cards.
std::vector<std::string> failed_cards(const web_bridge::ReplayResult& result, std::span<const Target> targets,
                                      const Values& values, const std::function<bool(std::string_view)>& names_card);

// A fill's key, or "key#row" with the row as compact JSON.
std::string label_of(const web_bridge::TargetFill& fill);

}  // namespace quorvel::ehr_mapping

// Starting the guide over a page, and replaying a mapping into it.
#include "bridge/decode.hpp"
#include "bridge/handle.hpp"

namespace quorvel::web_bridge {
namespace {

using namespace std::chrono_literals;
using json::Json;

Json known_json(const KnownMapping& known) { return {{"name", known.name}, {"screenKey", known.screen_key}}; }

Json object_of(const std::map<std::string, Json>& values) {
    Json object = Json::object();
    for (const auto& [key, value] : values) object[key] = value;
    return object;
}

BridgeResult<ReplayResult> replayed(const BridgeHandle& bridge, const ReplayRequest& replay) {
    Json request = {{"op", "replayMapping"},
                    {"targets", Json(replay.targets)},
                    {"values", object_of(replay.values)},
                    {"expectScreenKey", replay.expect_screen_key},
                    {"mode", json::word_of(replay.mode)}};
    if (replay.expect_place) request["expectPlace"] = *replay.expect_place;
    if (replay.expect_title_hash) request["expectTitleHash"] = *replay.expect_title_hash;
    if (replay.prior && !replay.prior->empty()) request["prior"] = object_of(*replay.prior);
    auto reply = TRY(bridge.roundtrip(std::move(request), 60s));
    return decode::record<ReplayResult>(reply);
}

}  // namespace

BridgeResult<void> BridgeHandle::start_guide(const std::optional<KnownMapping>& known) const {
    Json request = {{"op", "startGuide"}};
    if (known) request["known"] = known_json(*known);
    TRY(roundtrip(std::move(request), 2s));  // Any reply means the page took it; the end comes as an event.
    return {};
}

BridgeResult<void> BridgeHandle::start_guide_card(const KnownMapping& known, std::string_view target_key,
                                                  std::optional<std::uint64_t> row) const {
    Json only = {{"key", target_key}};
    if (row) only["row"] = *row;
    TRY(roundtrip({{"op", "startGuide"}, {"known", known_json(known)}, {"only", std::move(only)}}, 2s));
    return {};
}

BridgeResult<ReplayResult> BridgeHandle::replay_mapping(const ReplayRequest& replay,
                                                        const PageCheck& still_same) const {
    // A replay that waited for another request of the agent is checked once its turn came.
    return checked_write<ReplayResult>(still_same, [&](const BridgeHandle& same) { return replayed(same, replay); });
}

}  // namespace quorvel::web_bridge

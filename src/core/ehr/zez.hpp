#pragma once
// The vision field locator: finds named zones on a screenshot of an EHR window by asking an outside vision model.
// With the user's own key for the model-routing service the request goes there directly; without one it goes
// through the server's proxy function, which needs a signed-in session. The key travels only in the direct
// request's Authorization header, marked sensitive, and is never logged.
//
// Every call blocks its thread: up to 40 s through the server, up to three attempts of 20 s (and two pauses on
// `clock`) directly. Never call it on the main thread. Stateless; callable from any thread.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "core/api/agent_error.hpp"
#include "core/config/zez_config.hpp"

namespace quorvel::zez {

// One zone to find: its key in the request and the answer, and what the model reads to find it.
struct FieldRequest {
    std::string name;
    std::string instructions;
};

// One located zone, its edges in fractions of the picture's width and height.
struct Found {
    std::optional<double> confidence;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double visible = 0;  // The model's visibility score; 0 when it gave none.
    bool operator==(const Found&) const = default;
};

using Zones = std::map<std::string, Found>;

// Between two attempts of the direct road that got no reply.
constexpr auto retry_pause = std::chrono::milliseconds(800);
constexpr auto attempt_timeout = std::chrono::seconds(20);
constexpr int attempts = 3;
constexpr auto server_timeout = std::chrono::seconds(40);

// The request: the picture in Base64, and for every field a box question and a visibility question.
json::Json request_body(std::string_view model, std::string_view png, std::span<const FieldRequest> fields);
// The zones whose box the answer gives whole; the others are absent. Never fails.
Zones parse_answer(const json::Json& answer, std::span<const FieldRequest> fields);
// The direct road: the model-routing service at the configured endpoint, with `key`.
ApiResult<json::Json> send(const ZezConfig& config, std::string_view key, const json::Json& request, Clock& clock);
// Every requested zone, or why not.
ApiResult<Zones> locate(const ZezConfig& config, std::string_view png, std::span<const FieldRequest> fields,
                        Clock& clock);

}  // namespace quorvel::zez

#pragma once
// The configuration of a doctor signed in to the stand-in server, as a test writes it before the agent reads it.
#include <filesystem>

#include "base/files.hpp"
#include "base/json.hpp"
#include "standins/server/server.hpp"

namespace quorvel::testing {

// The stand-in's token, its transcription address and its API base, with the keys of `extra` added.
inline json::Json signed_in_config(const standin::Server& server, const json::Json& extra = json::Json::object()) {
    json::Json config{{"transcriber", "quorvel"},
                      {"apiToken", server.token()},
                      {"apiUrl", server.base() + "/transcribe"},
                      {"apiBaseUrl", server.base()}};
    config.update(extra);
    return config;
}

// Writes that configuration as `file`; false when it could not be written.
inline bool write_signed_in_config(const std::filesystem::path& file, const standin::Server& server,
                                   const json::Json& extra = json::Json::object()) {
    return files::write_atomic(file, json::dump(signed_in_config(server, extra))).has_value();
}

}  // namespace quorvel::testing

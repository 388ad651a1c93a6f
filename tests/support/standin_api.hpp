#pragma once
// A server client pointed at a stand-in server, with its token. Direct transcription goes to "/transcribe".
#include "core/api/quorvel_api.hpp"
#include "standins/server/server.hpp"

namespace quorvel::testing {

inline QuorvelApi api_for(const standin::Server& server) {
    return QuorvelApi::create(server.base(), server.base() + "/transcribe", server.token());
}

}  // namespace quorvel::testing

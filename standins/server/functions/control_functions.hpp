#pragma once
// Functions that let a script outside the process do what tests do through Server's members, for journeys of the
// real agent against the stand-in program. Bearer token as for every other function.
//
//   "standin/script"    {"route", "reply": "hang" | "drop" | "clear"}, {"route", "delayMs": N} to hold back
//                       the route's handled replies, or {"route", "json": body} to answer it with that body;
//                       "PUT storage" names uploads to signed addresses
//   "standin/prompts"   {"reportPrompts": [...]}: the account's templates from now on
//   "standin/files"     {"files": {storage path: {"bytes", "contentType"}}}
//   "standin/received"  {"routes": [...]}: the route of every request so far, in order; given {"route"},
//                       {"bodies": [...]}: the bodies that route received
#include "standins/server/server.hpp"

namespace quorvel::standin {

void install_control_functions(Server& server);

}  // namespace quorvel::standin

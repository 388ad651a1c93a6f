#pragma once
// The account's EHR field mappings on the stand-in: kept in Store::mappings by id, as they were sent.
#include "standins/server/server.hpp"

namespace quorvel::standin {

// "ehrMappings/mine" answers the kept mappings of the origins asked about, in id order; "ehrMappings/save"
// keeps the mapping under its own id, else that of the personal mapping of its screen, else a new one ("m1",
// "m2" ...), and answers that id.
void install_mapping_functions(Server& server);

}  // namespace quorvel::standin

#pragma once
// The named functions that every stand-in answers from the start. Each group lives in a file of its own and is
// installed from install_functions; tests add or replace single functions with Server::on.
#include "standins/server/functions/login_functions.hpp"
#include "standins/server/functions/mapping_functions.hpp"
#include "standins/server/server.hpp"

namespace quorvel::standin {

// "getUploadUrl": a signed address for the storage path that the agent chose.
void install_upload_functions(Server& server);

inline void install_functions(Server& server) {
    install_upload_functions(server);
    install_login_functions(server);
    install_mapping_functions(server);
}

}  // namespace quorvel::standin

#pragma once
// The update site: the files of one folder (the manifest that scripts/package writes and the archives beside it),
// each at "/agent/{name}", read afresh at every request so that a journey can change them while the server runs.
#include <filesystem>

#include "standins/server/server.hpp"

namespace quorvel::standin {

void install_update_files(Server& server, const std::filesystem::path& folder);

}  // namespace quorvel::standin

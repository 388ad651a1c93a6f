/*
 * Registers the function that hands out signed upload addresses, under the default bearer access.
 * The handler holds a reference to the server, which must outlive it.
 */
#include "standins/server/functions.hpp"

namespace quorvel::standin {

void install_upload_functions(Server& server) {
    server.on("getUploadUrl", [&server](const Request& request) {
        auto body = request.json();
        auto storage_path = json::string_at(body, "storagePath");
        auto content_type = json::string_at(body, "contentType");
        // An empty content type passes; an absent one, or an empty path, gets the 400.
        if (!storage_path || storage_path->empty() || !content_type)
            return Reply::error(400, "storagePath et contentType requis");
        return Reply::json({{"uploadUrl", server.upload_url(*storage_path, *content_type)}});
    });
}

}  // namespace quorvel::standin

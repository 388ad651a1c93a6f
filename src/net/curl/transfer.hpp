#pragma once
// The requests of the curl module, over the process's one connection cache (connections, DNS answers, TLS
// sessions), so that consecutive requests reuse a connection.
#include <curl/curl.h>

#include <array>
#include <mutex>

#include "net/curl_module.hpp"

namespace quorvel::net::curl {

class CurlTransfers final : public Transfers {
public:
    CurlTransfers();
    ~CurlTransfers();
    CurlTransfers(const CurlTransfers&) = delete;
    CurlTransfers& operator=(const CurlTransfers&) = delete;

    Result<Response, Error> send(const Request& request, const std::string& user_agent) override;

private:
    // Each kind of shared data has its own lock, as libcurl asks.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace quorvel::net::curl

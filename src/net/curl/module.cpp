// The entry point of "quorvel-curl.so", which the program opens at its first request.
#include "net/curl/transfer.hpp"

extern "C" __attribute__((visibility("default"))) quorvel::net::curl::Transfers* quorvel_curl_v1() {
    static quorvel::net::curl::CurlTransfers transfers;
    return &transfers;
}

#pragma once
// The agent's updater: one manifest address, one public key. A check asks the address for the release manifest,
//   {"version": "0.2.0", "url": "https://…/quorvel-agent-0.2.0.tar.gz", "signature": "<the .minisig file>"},
// and offers it only when its version is newer than the running one; 204 means nothing newer. Any other status
// fails the check, 404 included: an address that names no update service must never read as "up to date". The package
// is verified when it is downloaded and again before it is unpacked into the bundle. Without a key there is no
// updater at all, so nothing is ever installed.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.hpp"
#include "core/update/bundle.hpp"
#include "core/update/minisign.hpp"
#include "net/http_client.hpp"

namespace quorvel::update {

inline constexpr std::string_view target = "linux-x86_64";

struct Update {
    std::string version;
    std::string url;
    std::string signature;
};

struct UpdaterSettings {
    std::string endpoint;  // With "{{target}}" and "{{current_version}}" filled in at each check.
    std::string public_key;
    std::string running_version;
    std::optional<std::filesystem::path> bundle;  // None when the agent does not run from a bundle.
    SwapGate gate;                                // Tests only.
};

class Updater {
public:
    // Fails without a key, with a key that is not one, or with an address that is not HTTPS (plain HTTP only on
    // loopback).
    static Result<Updater, std::string> create(UpdaterSettings settings, std::shared_ptr<net::HttpClient> http);

    // Blocking, each of them, until the answer or a stop asked for; error texts hold no query.
    Result<std::optional<Update>, std::string> check(std::stop_token stop = {}) const;
    Result<std::string, std::string> download(const Update& update, std::stop_token stop = {}) const;
    Result<void, std::string> install(const Update& update, std::string_view package) const;

private:
    Updater(UpdaterSettings settings, PublicKey key, std::shared_ptr<net::HttpClient> http);
    UpdaterSettings settings_;
    PublicKey key_;
    std::shared_ptr<net::HttpClient> http_;
};

// Whether an address may carry updates: HTTPS, or HTTP to this machine.
bool acceptable_address(std::string_view url);

}  // namespace quorvel::update

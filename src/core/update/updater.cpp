/*
 * Finds, fetches and installs a newer release, with each failure returned as text. `create`
 * refuses unusable settings; after that `check` turns the manifest into an `Update`, `download`
 * returns the package once its signature verifies, and `install` passes it to the bundle swap. The
 * updater remembers nothing from one step to the next: the caller carries the `Update` and the
 * package, which is why `install` tests both again.
 */
#include "core/update/updater.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "core/update/version.hpp"

namespace quorvel::update {

namespace {

using namespace std::chrono_literals;

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // expanded again. `from` must not be empty: it would match at every position without end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Only a failed exchange is an error here. A 404 or 500 comes back as a response, and the callers
// judge its status.
Result<net::Response, std::string> get(const net::HttpClient& http, const std::string& url, Duration limit,
                                       std::stop_token stop) {
    auto response = http.send({.url = url, .timeout = limit, .stop = std::move(stop)});
    if (!response) return fail(response.error().text);
    return std::move(*response);
}

std::string status_error(const net::Response& response, std::string_view url) {
    return fmt::format("{} : HTTP {}", net::loggable_address(url), response.status);
}

Result<Update, std::string> read_manifest(std::string_view body) {
    auto manifest = json::parse(body);
    if (!manifest || !manifest->is_object()) return fail(std::string("manifeste de mise à jour illisible"));
    auto version = json::string_at(*manifest, "version");
    auto url = json::string_at(*manifest, "url");
    auto signature = json::string_at(*manifest, "signature");
    // All three fields must be there, but their content is judged later: version and address in
    // `check`, signature in `download`.
    if (!version || !url || !signature) return fail(std::string("manifeste de mise à jour incomplet"));
    return Update{*version, *url, *signature};
}

}  // namespace

// Plain HTTP only to this machine: the authority is read whole, so that a user part ("localhost:@host") or a
// longer name ("localhost.host") cannot pass for it.
bool acceptable_address(std::string_view url) {
    // The comparison is exact, so a scheme in capitals is refused.
    if (url.starts_with("https://")) return true;
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme)) return false;
    auto rest = url.substr(scheme.size());
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // An IPv6 address has colons of its own, so the port is looked for after the bracket:
    // "[::1]:8080" gives the host "[::1]" and the port "8080".
    auto port_at = authority.starts_with('[') ? authority.find(':', authority.find(']')) : authority.find(':');
    auto host = authority.substr(0, port_at);
    if (port_at != std::string_view::npos) {
        auto port = authority.substr(port_at + 1);
        // Digits only: in "localhost:80@host" the port reads "80@host", and the address is refused
        // here although its host part looks local.
        if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

Result<Updater, std::string> Updater::create(UpdaterSettings settings, std::shared_ptr<net::HttpClient> http) {
    if (settings.public_key.empty()) return fail(std::string("aucune clé de mise à jour dans cette version"));
    auto key = TRY(read_public_key(settings.public_key));
    // Tested with the placeholders still in place, as `check` fills them in for each request. The
    // package address is another one, tested when the manifest arrives.
    if (!acceptable_address(settings.endpoint)) return fail(std::string("adresse de mise à jour refusée"));
    return Updater(std::move(settings), key, std::move(http));
}

// Checks nothing itself; `create` has done so before calling it.
Updater::Updater(UpdaterSettings settings, PublicKey key, std::shared_ptr<net::HttpClient> http)
    : settings_(std::move(settings)), key_(key), http_(std::move(http)) {}

Result<std::optional<Update>, std::string> Updater::check(std::stop_token stop) const {
    auto url =
        replaced(replaced(settings_.endpoint, "{{target}}", target), "{{current_version}}", settings_.running_version);
    auto response = TRY(get(*http_, url, 30s, std::move(stop)));
    if (response.status == 204) return std::optional<Update>();
    if (response.status != 200) return fail(status_error(response, url));
    auto update = TRY(read_manifest(response.body));
    // None means that one of the two is not a version, which is an error; false means the same
    // release or an older one, which is simply no update.
    auto later = newer(update.version, settings_.running_version);
    if (!later) return fail(fmt::format("version de mise à jour illisible : {}", update.version));
    if (!*later) return std::optional<Update>();
    // Reached only for a newer release, so the address in a manifest that offers nothing new
    // cannot fail the check.
    if (!acceptable_address(update.url)) return fail(std::string("adresse du paquet refusée"));
    return std::optional<Update>(std::move(update));
}

Result<std::string, std::string> Updater::download(const Update& update, std::stop_token stop) const {
    // Ten minutes, against the manifest's thirty seconds, as a package is far larger.
    auto response = TRY(get(*http_, update.url, 600s, std::move(stop)));
    if (response.status != 200) return fail(status_error(response, update.url));
    // The body leaves this method only if it matches the signature from the manifest.
    if (auto verified = verify(key_, update.signature, response.body); !verified)
        return fail(fmt::format("paquet {} refusé : {}", update.version, verified.error()));
    return std::move(response.body);
}

Result<void, std::string> Updater::install(const Update& update, std::string_view package) const {
    if (!settings_.bundle) return fail(std::string("l'agent ne tourne pas depuis son application"));
    // Here an unreadable version and one that is not newer are refused alike, before the package
    // is looked at.
    auto later = newer(update.version, settings_.running_version);
    if (!later || !*later) return fail(fmt::format("la version {} n'est pas plus récente", update.version));
    if (auto verified = verify(key_, update.signature, package); !verified)
        return fail(fmt::format("paquet {} refusé : {}", update.version, verified.error()));
    return swap_bundle(*settings_.bundle, package, update.version, settings_.gate);
}

}  // namespace quorvel::update

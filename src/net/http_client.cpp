#include "net/http_client.hpp"

#include <fmt/format.h>

#include <mutex>

#include "base/module_loader.hpp"
#include "net/curl_module.hpp"

namespace quorvel::net {

// The process's one opening of the curl module, made at the first request and kept, failed or not.
struct HttpClient::Private {
    std::once_flag once;
    Result<curl::Transfers*, std::string> transfers = fail(std::string("not opened"));

    const Result<curl::Transfers*, std::string>& open() {
        std::call_once(once, [this] { transfers = open_transfers(); });
        return transfers;
    }

    static Result<curl::Transfers*, std::string> open_transfers() {
        auto entry = reinterpret_cast<curl::Entry>(TRY(modules::open(curl::module_name, curl::entry_point)));
        auto* opened = entry();
        if (!opened) return fail(std::string(curl::module_name) + " : no transfers");
        return opened;
    }
};

namespace {

std::shared_ptr<HttpClient::Private> process_share() {
    static const auto shared = std::make_shared<HttpClient::Private>();
    return shared;
}

// ---- Error texts ----

void replace_all(std::string& text, std::string_view secret) {
    constexpr std::string_view blot = "…";
    if (secret.empty()) return;
    // The search goes on after the blot, which may hold the secret itself.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + blot.size()))
        text.replace(at, secret.size(), blot);
}

// The reason alone may still quote what it should not; every secret that the request carried is blotted out.
std::string scrubbed(std::string text, const Request& request) {
    for (const auto& header : request.headers)
        if (header.sensitive) replace_all(text, header.value);
    auto mark = request.url.find('?');
    if (mark == std::string::npos) return text;
    auto query = std::string_view(request.url).substr(mark + 1);
    replace_all(text, query);
    while (!query.empty()) {
        auto end = query.find('&');
        auto pair = query.substr(0, end);
        if (auto equals = pair.find('='); equals != std::string_view::npos) replace_all(text, pair.substr(equals + 1));
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    }
    return text;
}
// The reason alone says neither where the request went nor, in the module's words, what it must not repeat.
std::string with_address(const std::string& reason, const Request& request) {
    return scrubbed(fmt::format("{} : {}", loggable_address(request.url), reason), request);
}

}  // namespace

std::shared_ptr<HttpClient> HttpClient::create(std::string user_agent) {
    return std::make_shared<HttpClient>(std::move(user_agent), process_share());
}

HttpClient::HttpClient(std::string user_agent, std::shared_ptr<Private> shared)
    : user_agent_(std::move(user_agent)), shared_(std::move(shared)) {}

Result<Response, Error> HttpClient::send(const Request& request) const {
    const auto& transfers = shared_->open();
    Result<Response, Error> sent = fail(Error{Error::Kind::network, transfers ? "" : transfers.error(), std::nullopt});
    if (transfers) sent = (*transfers)->send(request, user_agent_);
    if (!sent) sent.error().text = with_address(sent.error().text, request);
    return sent;
}

// ---- Addresses ----

std::string loggable_address(std::string_view url) {
    std::string fallback(url.substr(0, url.find_first_of("?#")));
    if (auto at = fallback.find('@'); at != std::string::npos) {
        auto scheme_end = fallback.find("://");
        auto host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
        if (at > host_start && fallback.find('/', host_start) > at) fallback.erase(host_start, at + 1 - host_start);
    }
    return fallback;
}

}  // namespace quorvel::net

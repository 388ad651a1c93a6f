#pragma once
// The one client of the server's named JSON functions. Every call blocks its thread until the answer or the
// time-out: never call it on the main thread. Copies share one HTTP client and its connections.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "core/api/agent_error.hpp"
#include "net/http_client.hpp"

namespace quorvel {

struct AgentConfig;

namespace api {
// "QuorvelAgent/{version} (desktop)": the user agent of every request to the server.
std::string user_agent();
}  // namespace api

class QuorvelApi {
public:
    static constexpr auto default_timeout = std::chrono::seconds(30);

    // Trailing "/" characters of `base` are removed; the transcript key is "transcript".
    static QuorvelApi create(std::string base, std::string api_url, std::string token);
    // A client only for transcriber "quorvel" with a non-empty "apiToken" and an "apiUrl".
    static std::optional<QuorvelApi> from_config(const AgentConfig& config);

    QuorvelApi text_field(std::string name) const;
    // A copy whose requests give up after `limit` when their own time-out is longer. Their errors still name their
    // own time-out: this only lets tests see what a time-out does without waiting for it.
    QuorvelApi waiting_at_most(Duration limit) const;
    // A copy whose requests end, as network errors, within about a second of `stop` being asked: at quit, no
    // request outlives the work it served.
    QuorvelApi stopping_with(std::stop_token stop) const;

    const std::string& base() const { return base_; }
    const std::string& api_url() const { return api_url_; }
    const std::string& token() const { return token_; }
    const std::string& text_field() const { return text_field_; }
    bool spoken_punctuation() const { return spoken_punctuation_; }

    // POST of `body` to "{base}/{name}".
    ApiResult<json::Json> call(std::string_view name, const json::Json& body) const;
    ApiResult<json::Json> call_with_timeout(std::string_view name, const json::Json& body, Duration timeout) const;
    // The reply's text as it came, for a reader that must see what parsing hides: a repeated key keeps only its
    // last copy in the parsed value.
    ApiResult<std::string> call_for_text(std::string_view name, const json::Json& body, Duration timeout) const;
    // One request; `name` serves only in the Http error.
    ApiResult<json::Json> post(const std::string& url, std::string_view name, const json::Json& body,
                               Duration timeout) const;

    // The trimmed transcript of a direct-transcription reply.
    ApiResult<std::string> transcript_of(const json::Json& reply) const;

    ApiResult<std::string> signed_upload_url(std::string_view storage_path, std::string_view file_name,
                                             std::string_view content_type) const;
    // One PUT to a signed address: no bearer token, the body's exact length, the content type.
    ApiResult<void> put(const std::string& url, net::Body body, std::string_view content_type, Duration timeout) const;
    // Upload of bytes held in memory, through a signed address.
    ApiResult<void> upload(std::string bytes, std::string_view storage_path, std::string_view file_name,
                           std::string_view content_type) const;
    // Upload of a file streamed from disk, after the optional `prefix` bytes (a WAV header before raw PCM).
    ApiResult<void> upload_file(const std::filesystem::path& path, std::string_view storage_path,
                                std::string_view file_name, std::string_view content_type,
                                std::optional<std::string> prefix = std::nullopt) const;

    // The shared HTTP client, for requests that are not named functions (audio addresses).
    const std::shared_ptr<net::HttpClient>& http() const { return client_; }
    // How long a request with this time-out really waits.
    Duration wait_for(Duration timeout) const { return longest_wait_ ? std::min(timeout, *longest_wait_) : timeout; }
    // What ends this client's requests early; none stops them unless stopping_with() gave one.
    const std::stop_token& stop() const { return stop_; }

private:
    QuorvelApi() = default;

    ApiResult<std::string> post_for_text(const std::string& url, std::string_view name, const json::Json& body,
                                         Duration timeout) const;

    std::string base_;
    std::string api_url_;
    std::string token_;
    std::string text_field_ = "transcript";
    std::shared_ptr<net::HttpClient> client_;
    bool spoken_punctuation_ = true;
    std::optional<Duration> longest_wait_;
    std::stop_token stop_;
};

namespace api {

// Time-outs of the upload requests. Each other server function keeps its time-out beside its call.
namespace timeouts {
constexpr std::chrono::seconds upload_url{30};
constexpr std::chrono::seconds put_bytes{120};
}  // namespace timeouts

// Bytes of a streamed upload read at a time; only one such chunk is held in memory.
constexpr std::size_t upload_chunk = 262'144;

// A file PUT may take 120 s and 1 s more for every full 200,000 bytes, so that long recordings on slow links
// are not cut off.
Duration file_upload_timeout(std::uint64_t total_bytes);

// The size of a file; Other "{path} : {reason}" when it cannot be read.
ApiResult<std::uint64_t> file_len(const std::filesystem::path& path);

// A request that did not complete: Timeout with the request's own whole seconds, or Network with the text.
AgentError from_http_error(const net::Error& error, Duration timeout);
// The error status of a request whose reply head had arrived before the transfer failed: that answer stands, its
// body unread. None for a 2xx cut short, which is a failure: half an answer must never pass for an empty one.
std::optional<std::uint16_t> error_status_of(const net::Error& error);

}  // namespace api
}  // namespace quorvel

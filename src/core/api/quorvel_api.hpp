#pragma once
// The one client of the server's named JSON functions. Every call blocks its thread until the answer or the
// time-out: never call it on the main thread. Copies share one HTTP client and its connections.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "core/api/agent_error.hpp"

namespace quorvel {

struct AgentConfig;
namespace net {
class HttpClient;
}

class QuorvelApi {
public:
    static constexpr auto default_timeout = std::chrono::seconds(30);

    // Trailing "/" characters of `base` are removed; the transcript key is "transcript".
    static QuorvelApi create(std::string base, std::string api_url, std::string token);
    // A client only for transcriber "quorvel" with a non-empty "apiToken" and an "apiUrl".
    static std::optional<QuorvelApi> from_config(const AgentConfig& config);

    QuorvelApi text_field(std::string name) const;

    const std::string& base() const { return base_; }
    const std::string& api_url() const { return api_url_; }
    const std::string& token() const { return token_; }
    const std::string& text_field() const { return text_field_; }
    bool spoken_punctuation() const { return spoken_punctuation_; }

    // POST of `body` to "{base}/{name}".
    ApiResult<json::Json> call(std::string_view name, const json::Json& body) const;
    ApiResult<json::Json> call_with_timeout(std::string_view name, const json::Json& body, Duration timeout) const;
    // One request; `name` serves only in the Http error.
    ApiResult<json::Json> post(const std::string& url, std::string_view name, const json::Json& body,
                               Duration timeout) const;

    // The trimmed transcript of a direct-transcription reply.
    ApiResult<std::string> transcript_of(const json::Json& reply) const;

    ApiResult<std::string> signed_upload_url(std::string_view storage_path, std::string_view file_name,
                                             std::string_view content_type) const;
    // Upload of bytes held in memory, through a signed address.
    ApiResult<void> upload(std::string bytes, std::string_view storage_path, std::string_view file_name,
                           std::string_view content_type) const;
    // Upload of a file streamed from disk, after the optional `prefix` bytes (a WAV header before raw PCM).
    ApiResult<void> upload_file(const std::filesystem::path& path, std::string_view storage_path,
                                std::string_view file_name, std::string_view content_type,
                                std::optional<std::string> prefix = std::nullopt) const;

    // The shared HTTP client, for requests that are not named functions (audio addresses).
    const std::shared_ptr<net::HttpClient>& http() const { return client_; }

private:
    std::string base_;
    std::string api_url_;
    std::string token_;
    std::string text_field_ = "transcript";
    std::shared_ptr<net::HttpClient> client_;
    bool spoken_punctuation_ = true;
};

}  // namespace quorvel

// Uploads in two steps: a signed address from "getUploadUrl", then one PUT of the bytes to it.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/descriptor.hpp"
#include "core/api/quorvel_api.hpp"

namespace quorvel {
namespace {

// Serves both errno values and filesystem errors, which arrive as the same type.
AgentError path_error(const std::filesystem::path& path, std::error_code error) {
    return AgentError::other(fmt::format("{} : {}", path.string(), error.message()));
}

// The optional prefix once, then the file in chunks; the file stays open until the PUT is over.
class FileSource {
public:
    static ApiResult<std::shared_ptr<FileSource>> open(const std::filesystem::path& path, std::string prefix) {
        // O_CLOEXEC keeps the descriptor from leaking into programs started during the upload.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(path_error(path, std::error_code(errno, std::system_category())));
        // Shared, so that the body's callback in upload_file can hold the source; the descriptor
        // passes to the new object.
        return std::make_shared<FileSource>(path, fd, std::move(prefix));
    }

    FileSource(std::filesystem::path path, int fd, std::string prefix)
        : path_(std::move(path)), fd_(fd), prefix_(std::move(prefix)) {}

    // May return less than the buffer holds; 0 for a non-empty buffer means the end of the file.
    // Prefix and file are never mixed in one call: a 44-byte prefix read through 16-byte buffers
    // gives 16, 16, 12, then file bytes.
    Result<std::size_t, std::string> read(std::span<char> buffer) {
        if (prefix_sent_ < prefix_.size()) {
            auto count = prefix_.copy(buffer.data(), buffer.size(), prefix_sent_);
            prefix_sent_ += count;
            return count;
        }
        auto want = std::min(buffer.size(), api::upload_chunk);
        ssize_t got;
        // A signal may interrupt the read before any byte arrives; that is no failure, so it is
        // tried again.
        do got = ::read(fd_.get(), buffer.data(), want);
        while (got < 0 && errno == EINTR);
        if (got < 0) return fail(path_error(path_, std::error_code(errno, std::system_category())).text());
        return static_cast<std::size_t>(got);
    }

private:
    std::filesystem::path path_;
    Descriptor fd_;
    std::string prefix_;
    // Only grows, and the file is never rewound: a source serves a single pass.
    std::size_t prefix_sent_ = 0;
};

}  // namespace

ApiResult<std::string> QuorvelApi::signed_upload_url(std::string_view storage_path, std::string_view file_name,
                                                     std::string_view content_type) const {
    json::Json body = {{"contentType", content_type}, {"fileName", file_name}, {"storagePath", storage_path}};
    auto reply = TRY(call_with_timeout("getUploadUrl", body, api::timeouts::upload_url));
    auto url = json::string_at(reply, "uploadUrl");
    // Also reached when "uploadUrl" is there but is not a string.
    if (!url) return fail(AgentError::other("getUploadUrl : URL absente"));
    return *url;
}

ApiResult<void> QuorvelApi::put(const std::string& url, net::Body body, std::string_view content_type,
                                Duration timeout) const {
    net::Request request{
        .method = net::Method::put,
        .url = url,
        .headers = {{"Content-Type", std::string(content_type)}},
        .body = std::move(body),
        .timeout = wait_for(timeout),
        .stop = stop_,
    };
    auto response = client_->send(request);
    // An error that carries a status of 400 or more goes on to the status check below, so a
    // refusal reads the same whether the client returns it as a response or as an error. The rest,
    // such as a failure without a status, is translated here.
    if (!response && !(response.error().status && *response.error().status >= 400))
        return fail(api::from_http_error(response.error(), timeout));
    auto status = response ? response->status : *response.error().status;
    if (status < 200 || status > 299) return fail(AgentError::Http{"upload", static_cast<std::uint16_t>(status), {}});
    return {};
}

ApiResult<void> QuorvelApi::upload(std::string bytes, std::string_view storage_path, std::string_view file_name,
                                   std::string_view content_type) const {
    // The same content type goes into the request for the address and into the PUT. Without an
    // address nothing is sent.
    auto url = TRY(signed_upload_url(storage_path, file_name, content_type));
    return put(url, std::move(bytes), content_type, api::timeouts::put_bytes);
}

ApiResult<void> QuorvelApi::upload_file(const std::filesystem::path& path, std::string_view storage_path,
                                        std::string_view file_name, std::string_view content_type,
                                        std::optional<std::string> prefix) const {
    // The local steps come first, so a missing or unreadable file fails before the server is asked
    // for an address.
    auto file_size = TRY(api::file_len(path));
    // The length is fixed before the file is read, so the file must not change until the upload
    // ends.
    auto total = file_size + (prefix ? prefix->size() : 0);
    auto source = TRY(FileSource::open(path, prefix.value_or("")));
    auto url = TRY(signed_upload_url(storage_path, file_name, content_type));
    // The captured pointer keeps the file open as long as the body or a copy of it exists.
    net::StreamBody body{total, [source](std::span<char> buffer) { return source->read(buffer); }};
    return put(url, std::move(body), content_type, api::file_upload_timeout(total));
}

namespace api {

Duration file_upload_timeout(std::uint64_t total_bytes) {
    // One more second per full 200,000 bytes: 1,000,044 bytes add 5 s, 150,000 add none.
    return timeouts::put_bytes + std::chrono::seconds(total_bytes / 200'000);
}

ApiResult<std::uint64_t> file_len(const std::filesystem::path& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    // This overload reports through `error` instead of throwing; the size means nothing until that
    // is checked.
    if (error) return fail(path_error(path, error));
    return static_cast<std::uint64_t>(size);
}

}  // namespace api
}  // namespace quorvel

#include "net/curl/transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace quorvel::net::curl {

namespace {

// A reply larger than this is refused rather than held in memory (an hour of stored audio is far below it).
constexpr std::size_t max_reply_bytes = std::size_t{1} << 30;
constexpr long max_redirects = 10;
// Idle connections kept for reuse; the agent runs a few dozen tasks at most.
constexpr long max_idle_connections = 32;
// Bytes handed to the socket at a time while a body is sent.
constexpr long upload_buffer_bytes = 256 * 1024;

// ---- What is sent ----

// Feeds a body to libcurl and holds it to its declared length.
class Upload {
public:
    explicit Upload(const Body& body) {
        if (const auto* text = std::get_if<std::string>(&body)) {
            memory_ = text;
            length_ = text->size();
        } else if (const auto* stream = std::get_if<StreamBody>(&body)) {
            stream_ = stream;
            length_ = stream->length;
        }
    }

    std::uint64_t length() const { return length_; }
    const std::string& failure() const { return failure_; }

    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* self) {
        return static_cast<Upload*>(self)->fill(std::span<char>(buffer, size * count));
    }

    void attach(CURL* curl) { curl_ = curl; }

    // A redirect that keeps the method sends the body again: bytes in memory can, a stream only before it began.
    // libcurl also rewinds to resend a request silently when a reused connection closes before any answer; the
    // server may have acted on it already, so that case fails instead (no answer means no response code yet).
    static int seek(void* self, curl_off_t offset, int origin) {
        auto& upload = *static_cast<Upload*>(self);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > upload.length_)
            return CURL_SEEKFUNC_FAIL;
        auto target = static_cast<std::uint64_t>(offset);
        if (target == upload.sent_) return CURL_SEEKFUNC_OK;
        if (!upload.memory_ || !upload.answered()) {
            upload.failure_ = "connexion fermée sans réponse, requête non renvoyée";
            return CURL_SEEKFUNC_CANTSEEK;
        }
        upload.sent_ = target;
        return CURL_SEEKFUNC_OK;
    }

private:
    std::size_t fill(std::span<char> buffer) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_ - sent_));
        if (want == 0) return 0;
        auto got = memory_ ? from_memory(buffer.first(want)) : from_stream(buffer.first(want));
        if (!got) {
            failure_ = got.error();
            return CURL_READFUNC_ABORT;
        }
        sent_ += *got;
        if (sent_ == length_ && stream_) {
            if (auto ended = check_stream_ended(); !ended) {
                failure_ = ended.error();
                return CURL_READFUNC_ABORT;
            }
        }
        return *got;
    }

    Result<std::size_t, std::string> from_memory(std::span<char> buffer) {
        memory_->copy(buffer.data(), buffer.size(), static_cast<std::size_t>(sent_));
        return buffer.size();
    }

    Result<std::size_t, std::string> from_stream(std::span<char> buffer) {
        auto got = TRY(stream_->read(buffer));
        if (got == 0) return fail(fmt::format("corps plus court que sa longueur annoncée ({} octets)", length_));
        return std::min(got, buffer.size());
    }

    // A source with more to give than its length would have sent a truncated body as if it were whole.
    Result<void, std::string> check_stream_ended() {
        char probe = 0;
        auto more = TRY(stream_->read(std::span<char>(&probe, 1)));
        if (more != 0) return fail(fmt::format("corps plus long que sa longueur annoncée ({} octets)", length_));
        return {};
    }

    bool answered() const {
        long status = 0;
        if (curl_) curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        return status > 0;
    }

    CURL* curl_ = nullptr;
    const std::string* memory_ = nullptr;
    const StreamBody* stream_ = nullptr;
    std::uint64_t length_ = 0;
    std::uint64_t sent_ = 0;
    std::string failure_;
};

// ---- What comes back ----

struct Received {
    std::string body;
    bool too_long = false;

    static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
        auto& received = *static_cast<Received*>(self);
        auto bytes = size * count;
        if (received.body.size() + bytes > max_reply_bytes) {
            received.too_long = true;
            return 0;  // Ends the transfer with a write error.
        }
        received.body.append(data, bytes);
        return bytes;
    }
};

// ---- Error texts ----

std::string reason_of(CURLcode code, const char* detail, const Upload& upload, const Received& received) {
    if (!upload.failure().empty()) return upload.failure();
    if (received.too_long) return fmt::format("réponse de plus de {} octets", max_reply_bytes);
    std::string reason = curl_easy_strerror(code);
    if (detail && *detail) reason += fmt::format(" ({})", detail);
    return reason;
}

// Whether any of the request went out: a time-out while connecting, or in the TLS handshake, sent nothing.
bool request_sent(CURL* curl) {
    long bytes = 0;
    return curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &bytes) == CURLE_OK && bytes > 0;
}

Error error_of(CURLcode code, const char* detail, const Upload& upload, const Received& received, long status,
               bool sent) {
    Error error;
    error.kind = code == CURLE_OPERATION_TIMEDOUT && sent ? Error::Kind::timeout : Error::Kind::network;
    // The sender puts the address before it and blots out the request's secrets.
    error.text = reason_of(code, detail, upload, received);
    if (status > 0) error.status = status;
    return error;
}

// ---- The transfer ----

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

HeaderList header_list(const Request& request) {
    curl_slist* list = nullptr;
    for (const auto& header : request.headers)
        list = curl_slist_append(list, fmt::format("{}: {}", header.name, header.value).c_str());
    // libcurl would wait up to a second for a "100 Continue" before sending a large body.
    if (!std::holds_alternative<std::monostate>(request.body)) list = curl_slist_append(list, "Expect:");
    return HeaderList(list);
}

// The user's own list of hosts to reach without the proxy, and loopback always. Read once and never destroyed:
// a transfer that ran past its caller's time limit may still be starting while the process exits.
const std::string& no_proxy_hosts() {
    static const auto* const hosts = new std::string([] {
        std::string own;
        for (const char* name : {"no_proxy", "NO_PROXY"})
            if (const char* value = std::getenv(name); value && *value) own = value;
        if (own == "*") return own;
        return own.empty() ? std::string("localhost,127.0.0.1,::1") : own + ",localhost,127.0.0.1,::1";
    }());
    return *hosts;
}

void set_connection(CURL* curl, const Request& request, const std::string& user_agent, CURLSH* share) {
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    // A POST stays a POST with its body on a 301, 302 or 303 too: turned into a bare GET, its 2xx answer would pass
    // for the call's success while the server never received what was sent.
    curl_easy_setopt(curl, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, max_idle_connections);
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Several threads share one connection cache; libcurl multiplexes HTTP/2 only within one handle.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy_hosts().c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count();
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, timeout_ms)));
}

void set_method(CURL* curl, const Request& request, Upload& upload) {
    bool has_body = !std::holds_alternative<std::monostate>(request.body);
    auto length = static_cast<curl_off_t>(upload.length());
    if (has_body) {
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Upload::read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &Upload::seek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer_bytes);
    }
    switch (request.method) {
        case Method::get: curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); break;
        case Method::post:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, has_body ? length : curl_off_t{0});
            if (!has_body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
            break;
        case Method::put:
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, length);
            break;
    }
}

// libcurl asks at least once a second, even while nothing arrives; a non-zero answer aborts the transfer.
int stop_asked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

void set_stop(CURL* curl, const std::stop_token& stop) {
    if (!stop.stop_possible()) return;
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stop_asked);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&stop));
}

std::string content_type_of(CURL* curl) {
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    return type ? std::string(type) : std::string();
}

}  // namespace

CurlTransfers::CurlTransfers() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    if (!share_) throw std::runtime_error("http client");
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlTransfers::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlTransfers::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        curl_share_setopt(share_, CURLSHOPT_SHARE, data);
}

CurlTransfers::~CurlTransfers() { curl_share_cleanup(share_); }

void CurlTransfers::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlTransfers*>(self)->locks_.at(data).lock();
}

void CurlTransfers::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlTransfers*>(self)->locks_.at(data).unlock();
}

Result<Response, Error> CurlTransfers::send(const Request& request, const std::string& user_agent) {
    Easy curl(curl_easy_init());
    if (!curl) return fail(Error{Error::Kind::network, "http client", std::nullopt});
    Upload upload(request.body);
    upload.attach(curl.get());
    Received received;
    char detail[CURL_ERROR_SIZE] = {};
    auto headers = header_list(request);
    set_connection(curl.get(), request, user_agent, share_);
    set_method(curl.get(), request, upload);
    set_stop(curl.get(), request.stop);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Received::write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, detail);
    CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) return fail(error_of(code, detail, upload, received, status, request_sent(curl.get())));
    return Response{status, std::move(received.body), content_type_of(curl.get())};
}

}  // namespace quorvel::net::curl

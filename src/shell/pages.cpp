/*
 * Turns a request path into a page's bytes by looking it up in a table of brotli streams held in
 * memory. resolve cleans the path and builds candidate names, page_at tries one of them through
 * read, and read finds the entry and has decompress unpack it. A missing entry and a damaged one
 * both come back as none, which is what lets resolve move on to its next candidate.
 */
#include "shell/pages.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace quorvel::pages {

namespace {

// Pages are small; a stream that claims more than this is damaged.
constexpr std::size_t largest_page = 64 * 1024 * 1024;

std::optional<std::string> decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 16384> chunk{};
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    for (;;) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        auto result =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder lowers available_out by what it wrote, so the difference is how much of the
        // chunk is filled. The limit is tested after each append, so out exceeds it by at most one
        // chunk.
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        if (out.size() > largest_page) return std::nullopt;
        // Bytes left over after the end of the stream count as damage too: an entry must be
        // exactly one stream.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(out) : std::nullopt;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // An error, or a stream that ends early.
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The type follows the candidate that matched, not the request: "/tour" answered by "/tour.html"
// is text/html.
std::optional<Page> page_at(std::span<const PageAsset> table, const std::string& path) {
    auto bytes = read(table, path);
    if (!bytes) return std::nullopt;
    return Page{path, std::string(content_type(path)), std::move(*bytes)};
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            // Decoded bytes are not scanned again: "%2541" becomes "%41" and stays so. In "%4z"
            // only the "%" is copied below, and "4" and "z" pass through the loop in their turn.
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string_view content_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".m4a", "audio/mp4"},
    }};
    // Case counts: ".PNG" gets the fallback type.
    for (const auto& [extension, type] : types)
        if (path.ends_with(extension)) return type;
    return "application/octet-stream";
}

std::optional<std::string> read(std::span<const PageAsset> table, std::string_view path) {
    auto entry = std::find_if(table.begin(), table.end(), [&](const PageAsset& asset) { return asset.path == path; });
    if (entry == table.end()) return std::nullopt;
    return decompress(entry->brotli);
}

std::optional<Page> resolve(std::span<const PageAsset> table, std::string_view request_path) {
    // The trailing "/" goes before the escapes are decoded: an escaped "%2F" belongs to the name.
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    while (path.starts_with('/')) path.erase(0, 1);
    // A request for "/" is already empty here, its one slash having gone as the trailing one.
    if (path.empty()) path = "index.html";
    const std::string rooted = "/" + path;
    for (const auto& candidate : {rooted, rooted + ".html", rooted + "/index.html", std::string("/index.html")})
        if (auto page = page_at(table, candidate)) return page;
    return std::nullopt;
}

}  // namespace quorvel::pages

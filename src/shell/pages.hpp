#pragma once
// The page table: every file of the pages, compiled into the agent as one brotli stream each, so that no window
// ever reads a page from disk or from the network. The build writes the table (cmake/EmbedPages.cmake).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::pages {

struct PageAsset {
    std::string_view path;  // With a leading "/": "/index.html".
    std::span<const std::uint8_t> brotli;
};

// The table that the build generated from the pages.
std::span<const PageAsset> embedded();

struct Page {
    std::string path;  // The entry that answered, with its leading "/".
    std::string content_type;
    std::string bytes;  // Decompressed, fresh for each request.
};

// Answers a request path of the page scheme: a trailing "/" removed, percent-escapes decoded, "" meaning the
// widget page; then the path, the path + ".html", the path + "/index.html", and "/index.html" are tried in
// turn. None only when the table holds no widget page (or no entry decompresses).
std::optional<Page> resolve(std::span<const PageAsset> table, std::string_view request_path);

// The decompressed bytes of one entry; none when it is missing or its stream is damaged.
std::optional<std::string> read(std::span<const PageAsset> table, std::string_view path);

// "text/html" for ".html", "image/png" for ".png", and so on; "application/octet-stream" when unknown.
std::string_view content_type(std::string_view path);

// Decodes %XY escapes; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view text);

}  // namespace quorvel::pages

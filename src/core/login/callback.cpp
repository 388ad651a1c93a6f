/*
 * Turns the browser's request to the local listener into a callback address, and builds the HTTP
 * answer. The request's query is passed on as it came, still percent-encoded; its state is not
 * checked here. The answer depends on whether a callback was found and whether the web-app address
 * gave a done page.
 */
#include "core/login/callback.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace quorvel::auth {

namespace {

constexpr std::string_view callback_path = "/callback?";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The next word of `line`, which moves past it.
std::string_view next_word(std::string_view& line) {
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !is_blank(line[end])) ++end;
    auto word = line.substr(start, end - start);
    line.remove_prefix(end);
    return word;
}

// Without a line break, find gives npos and the whole request counts as the line.
std::string_view first_line(std::string_view request) {
    auto line = request.substr(0, request.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

const std::string_view confirmation_page =
    "<!doctype html><meta charset=utf-8><title>Quorvel Agent</title><body style=\"font:16px -apple-system,Segoe "
    "UI,sans-serif;text-align:center;padding-top:20vh;color:#1a1a29\"><h2 style=\"color:#705cee\">Quorvel "
    "Agent</h2><p>Connexion reçue. Vous pouvez fermer cet onglet.</p>";

std::optional<std::string> loopback_callback(std::string_view request) {
    auto line = first_line(request);
    if (next_word(line) != "GET") return std::nullopt;
    // A line with no second word gives an empty target, which fails the prefix test below.
    auto target = next_word(line);
    if (!target.starts_with(callback_path)) return std::nullopt;
    return fmt::format("quorvel-agent://auth/callback?{}", target.substr(callback_path.size()));
}

std::optional<std::string> done_page_url(std::string_view web_app) {
    auto base = text::trim(web_app);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string_view rest;
    if (base.starts_with("https://"))
        rest = base.substr(8);
    else if (base.starts_with("http://"))
        rest = base.substr(7);
    else
        return std::nullopt;
    if (rest.empty() || rest.front() == '/') return std::nullopt;
    // The result goes into a Location header, where a line break would end the header, and a "?"
    // or "#" would take the appended path out of the URL's path.
    if (base.find_first_of("\n\r #?") != std::string_view::npos) return std::nullopt;
    return fmt::format("{}/desktop-login/done", base);
}

std::string loopback_reply(bool has_callback, const std::optional<std::string>& done_page) {
    if (!has_callback) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (done_page)
        return fmt::format(
            "HTTP/1.1 302 Found\r\nLocation: {}\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n",
            *done_page);
    // Content-Length counts bytes, as size() does; the page's "ç" takes two in UTF-8.
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        confirmation_page.size(), confirmation_page);
}

}  // namespace quorvel::auth

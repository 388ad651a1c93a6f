#pragma once
// The loopback side of the browser sign-in: which browser requests carry the callback, and what the browser is
// answered. Pure functions; the listener that uses them is the application's.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::auth {

// The callback address in the agent's scheme, rebuilt from a request head whose first line is a GET of
// "/callback?…"; none for anything else (an icon, a POST).
std::optional<std::string> loopback_callback(std::string_view request);

// "{web app}/desktop-login/done" for a web-app address that is a plain http(s) origin and path; none otherwise,
// so that a mistyped setting never turns into a redirect somewhere unexpected.
std::optional<std::string> done_page_url(std::string_view web_app);

// The listener's reply: 404 without a callback, a redirect to the done page with one, or the confirmation
// page when no done page can be made.
std::string loopback_reply(bool has_callback, const std::optional<std::string>& done_page);

// The one-line page that tells the doctor the browser's part is over.
extern const std::string_view confirmation_page;

}  // namespace quorvel::auth

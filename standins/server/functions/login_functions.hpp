#pragma once
// The stand-in's sign-in: accounts with a password or an e-mailed 4-digit code, the web sessions they give, and the
// one-time desktop codes of the proof-key exchange. A test plays the web app's part with finish_in_browser: the
// doctor signed in on the page opened for `challenge`, so the code may come back by the callback or by polling,
// once.
#include <string>
#include <string_view>

#include "standins/server/server.hpp"

namespace quorvel::standin {

// The account that every stand-in knows.
inline constexpr std::string_view doctor_email = "dr.martin@quorvel.example";
inline constexpr std::string_view doctor_password = " mot de passe ";

// "sendAuthCode", "validateAuthCode", "loginWithPassword", "createDesktopAuthCode", "exchangeDesktopAuthCode",
// "pollDesktopAuthCode".
void install_login_functions(Server& server);

// The code that "sendAuthCode" last sent to `email`; empty when none was.
std::string sent_code(Server& server, std::string_view email);
// The web app's part of a browser sign-in: the one-time code for the page of `challenge`, signed in as `email`.
std::string finish_in_browser(Server& server, std::string_view challenge, std::string_view email = doctor_email);

}  // namespace quorvel::standin

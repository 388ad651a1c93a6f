#pragma once
// A whole agent's sign-in on the fake shell, against the stand-in server on loopback: config.json in a temporary
// folder points the agent at it, and the page that the agent opens in the browser is kept for the test to play
// the web app's part.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/login/login.hpp"
#include "app/widget/widget_fixture.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "core/login/login_request.hpp"
#include "standins/server/functions/login_functions.hpp"
#include "standins/server/server.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::testing {

class LoginTest : public WidgetTest {
protected:
    LoginTest() {
        write_config({{"apiBaseUrl", server.base()}, {"webAppUrl", server.base() + "/app"}});
        login.hooks.open_url = [this](const std::string& url) { opened.with([&](auto& all) { all.push_back(url); }); };
    }
    ~LoginTest() override { login::stop(app); }

    void write_config(const json::Json& settings) {
        ASSERT_TRUE(files::write_atomic(config_path(), json::dump(settings)));
    }
    std::filesystem::path config_path() const { return folder.path() / "config.json"; }
    json::Json config() const { return *json::parse(files::read(config_path()).value()); }

    // The query value `key` of the last page opened in the browser.
    std::string page_value(std::string_view key) const {
        auto url = opened.get().back();
        auto start = url.find(fmt::format("{}=", key));
        if (start == std::string::npos) return "";
        start += key.size() + 1;
        return url.substr(start, url.find('&', start) - start);
    }
    // The doctor signs in on the opened page: the server now holds a one-time code for it.
    std::string finish_in_browser() { return standin::finish_in_browser(server, page_value("challenge")); }
    std::string callback(const std::string& code, const std::string& state) const {
        return fmt::format("quorvel-agent://auth/callback?code={}&state={}", code, state);
    }

    // Waits (in real time, bounded) until `count` sign-ins concluded.
    bool await_outcomes(std::size_t count) {
        return eventually([&] { return concluded().size() >= count; });
    }
    // Waits (in real time, bounded) until `holds()` is true: for what a thread of sign-in does next.
    template <class Predicate>
    static bool eventually(Predicate holds) {
        return testing::eventually(holds);
    }
    // The sign-ins concluded so far, in order, as the log tells them: each one saved, or its failure text.
    std::vector<Result<void, std::string>> concluded() const {
        constexpr std::string_view failed = "sign-in: exchange failed: ";
        std::vector<Result<void, std::string>> outcomes;
        for (const auto& line : log.lines()) {
            if (line.message == "sign-in: signed in") outcomes.emplace_back();
            if (line.message.starts_with(failed)) outcomes.push_back(fail(line.message.substr(failed.size())));
        }
        return outcomes;
    }
    widget::Phase phase() { return widget::card(app).card.phase; }

    // What the browser does with the web app's redirect to the loopback listener: one GET, the whole answer back.
    static std::string browser_get(std::uint16_t port, const std::string& target) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            auto request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target);
            (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char buffer[4096];
            for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
        }
        ::close(fd);
        return answer;
    }

    log::Capture log;
    standin::Server server;
    TempFolder folder;
    login::State& login = app.manage<login::State>(config_path());
    Guarded<std::vector<std::string>> opened;
};

}  // namespace quorvel::testing

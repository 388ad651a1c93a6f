// The real journey: Debian's Chromium starts quorvel-web-host from the manifest that the agent registered, the
// stand-in extension links through it, and a text that the agent sends lands at the caret of a local page.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "bridge/bridge.hpp"
#include "bridge/native_host.hpp"
#include "support/loopback_socket.hpp"
#include "support/temp_folder.hpp"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace quorvel::web_bridge {
namespace {

namespace fs = std::filesystem;

// The paragraph is the text that page_text() must give back below. Each input event posts the
// field's whole value, so the latest post holds the full text.
constexpr auto page = R"(<!doctype html><meta charset="utf-8"><title>Dossier</title>
<p>Patiente : DUPONT Jeanne</p>
<textarea id="note" autofocus></textarea>
<script>
const note = document.getElementById("note");
note.focus();
note.addEventListener("input", () => fetch("/value", { method: "POST", body: note.value }));
</script>)";

// Serves the page, and keeps what the page posts back: the field's value as the page itself sees it.
class PageServer {
public:
    // The thread starts in the body, after the mutex and value declared below it have been built;
    // in the initializer list it could run before them. The port is set by then, so url() works at
    // once.
    PageServer() {
        auto listener = testing::listen_on_loopback(16);
        listener_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes the blocked accept4 fail, which ends serve(). The
    // descriptor is closed only after the join, so that its number cannot pass to another file
    // while the thread still uses it.
    ~PageServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    void serve() {
        while (true) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string request;
            char buffer[4096];
            ssize_t got;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                request.append(buffer, static_cast<std::size_t>(got));
                auto end = request.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                auto length_at = request.find("Content-Length: ");
                // The 16 skips the header name, colon and space, and stoul stops at the line's
                // end. For "Bonjour docteur" the length is 15, so with the blank line found at end
                // = 400 the request is complete at 419 bytes. A GET without the header is complete
                // at its blank line.
                std::size_t length = length_at == std::string::npos ? 0 : std::stoul(request.substr(length_at + 16));
                if (request.size() >= end + 4 + length) {
                    if (request.starts_with("POST")) {
                        std::lock_guard lock(mutex_);
                        value_ = request.substr(end + 4, length);
                    }
                    break;
                }
            }
            // The space after the slash limits the page to the root; a POST or a request for
            // another path gets an empty 200.
            std::string body = request.starts_with("GET / ") ? page : "";
            std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    int listener_;
    std::uint16_t port_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string value_;
};

// Extra entries come before the inherited ones, since getenv takes the first match: a given
// DISPLAY wins over the caller's. The pointers are taken once the strings are all in place,
// because a growing vector would move them.
pid_t start(std::vector<std::string> argv, const std::vector<std::string>& extra_environment) {
    std::vector<std::string> environment(extra_environment);
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    std::vector<char*> args, envs;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    for (auto& env : environment) envs.push_back(env.data());
    envs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envs.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    // kill() with -1 would signal every process that it may, and with 0 the test's own group, so
    // neither value goes further.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check, for a change that came during the final sleep.
    return done();
}

TEST(ChromiumTest, TheStandInExtensionLinksThroughTheHostAndWritesAtTheCaret) {
    if (!fs::exists("/usr/bin/chromium") || !fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Chromium or Xvfb";
    testing::TempFolder folder;
    auto config = folder.path() / "config";
    fs::create_directories(config / "chromium");
    native_host::register_at(config, fs::path(QUORVEL_WEB_HOST).parent_path() / "quorvel-agent");
    ASSERT_TRUE(fs::exists(native_host::manifest_path(config / "chromium")));

    auto bridge_file = config / "QuorvelAgent" / "web-bridge.json";
    // Optional, so that the restart further down can destroy the bridge and build another in its
    // place.
    std::optional<Bridge> bridge(Bridge::start_at(bridge_file).value());
    PageServer pages;
    // A display from 100 to 899 by process id, so that parallel runs rarely meet: pid 4321 gives
    // :421.
    std::string display = ":" + std::to_string(100 + ::getpid() % 800);
    pid_t xvfb = start({"Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {});
    std::vector<std::string> chromium{"chromium",
                                      "--user-data-dir=" + (config / "chromium").string(),
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-gpu",
                                      "--process-per-site",
                                      "--load-extension=" + std::string(QUORVEL_STANDIN_EXTENSION),
                                      "--disable-extensions-except=" + std::string(QUORVEL_STANDIN_EXTENSION)};
    // Chromium does not start as root with its sandbox on.
    if (::geteuid() == 0) chromium.push_back("--no-sandbox");
    chromium.push_back(pages.url());
    pid_t browser = start(chromium, {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + config.string()});

    auto handle = bridge->handle();
    ASSERT_TRUE(eventually([&] { return handle.connected(); }, std::chrono::seconds(60)));
    // An error and a missing page both become nullopt here, which never equals the URL, so polling
    // goes on.
    ASSERT_TRUE(
        eventually([&] { return handle.page_url().value_or(std::nullopt) == pages.url(); }, std::chrono::seconds(30)));
    auto caret = handle.caret_context(200, 200);
    ASSERT_TRUE(caret && *caret) << (caret ? "no field" : caret.error().display());
    auto written = handle.insert_take("Bonjour docteur", **caret, 200, 200);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, TakeWrite{TakeWrite::Written{}});
    // The result above is what the bridge reports; this is the field as the page saw it, posted
    // separately and so polled for.
    EXPECT_TRUE(eventually([&] { return pages.value() == "Bonjour docteur"; }, std::chrono::seconds(10)));
    EXPECT_EQ(handle.registry_scan("", {}, "").error(), BridgeError::rejected("unknown-op"));

    // The page in front gives its text; once another program has the keyboard, the page says that it is behind,
    // and the patient that it shows is not the one on screen.
    EXPECT_EQ(handle.page_text(), PageText{PageText::Text{"Patiente : DUPONT Jeanne"}});
    // The test starts no window manager on this display, so xdotool has to give the new window the
    // focus.
    pid_t other = start({"xmessage", "-name", "autre-programme", "Un autre programme"}, {"DISPLAY=" + display});
    auto focus_other = "DISPLAY=" + display + " xdotool search --sync --name autre-programme windowfocus --sync";
    EXPECT_EQ(std::system(focus_other.c_str()), 0);
    EXPECT_TRUE(
        eventually([&] { return handle.page_text() == PageText{PageText::NotInFront{}}; }, std::chrono::seconds(10)));
    stop(other);

    // The agent restarts: a new port and token; the browser links again through a new host.
    bridge.reset();
    bridge.emplace(Bridge::start_at(bridge_file).value());
    // A fresh handle, because the first one was taken from the bridge that is gone.
    auto again = bridge->handle();
    EXPECT_TRUE(eventually([&] { return again.connected(); }, std::chrono::seconds(30)));
    EXPECT_EQ(again.extension_version(), "0.1.0");

    // The browser goes before the display that it draws on.
    bridge.reset();
    stop(browser);
    stop(xvfb);
}

}  // namespace
}  // namespace quorvel::web_bridge

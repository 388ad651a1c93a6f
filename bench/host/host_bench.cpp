// The host program's costs: how fast it links, what it keeps resident, what it adds to a round trip against a
// plain byte relay, and that a 16 MiB frame is moved rather than copied.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../allocation_counter.hpp"
#include "bridge/bridge.hpp"
#include "bridge/bridge_file.hpp"
#include "bridge/frame.hpp"
#include "support/host_process.hpp"
#include "support/scripted_browser.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace quorvel;
using json::Json;
using web_bridge::Bridge;

std::filesystem::path bridge_file(const testing::TempFolder& folder) {
    return folder.path() / "QuorvelAgent" / "web-bridge.json";
}

// A browser on the far side of the host's pipes: answers every request with its id.
void answer_through(testing::HostProcess& host, std::atomic<bool>& done) {
    while (!done) {
        auto body = host.read_frame(std::chrono::milliseconds(200));
        if (!body) continue;
        auto request = json::parse(*body).value_or(Json());
        if (request.contains("id")) host.send_frame(json::dump(Json{{"id", request["id"]}, {"ok", true}}));
    }
}

void LinkWithAFirstFrameWaiting(benchmark::State& state) {
    testing::TempFolder folder;
    auto bridge = Bridge::start_at(bridge_file(folder)).value();
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        testing::HostProcess host(QUORVEL_WEB_HOST, folder.path());
        host.send_frame(R"({"event":"first"})");
        auto linked = host.read_frame();
        auto elapsed = std::chrono::steady_clock::now() - begin;
        if (linked != R"({"op":"linked"})") state.SkipWithError("not linked");
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        host.close_input();
        host.wait();
    }
}
BENCHMARK(LinkWithAFirstFrameWaiting)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

void RoundTripThroughTheHost(benchmark::State& state) {
    testing::TempFolder folder;
    auto bridge = Bridge::start_at(bridge_file(folder)).value();
    testing::HostProcess host(QUORVEL_WEB_HOST, folder.path());
    if (host.read_frame() != R"({"op":"linked"})") return state.SkipWithError("not linked");
    std::atomic<bool> done{false};
    std::thread browser([&] { answer_through(host, done); });
    while (!bridge.handle().connected()) std::this_thread::yield();
    for (auto _ : state)
        if (!bridge.handle().roundtrip({{"op", "ping"}}, std::chrono::seconds(2))) state.SkipWithError("no reply");
    state.counters["host_rss_kib"] = static_cast<double>(resident_kib(host.pid()));
    done = true;
    browser.join();
}
BENCHMARK(RoundTripThroughTheHost)->Unit(benchmark::kMicrosecond);

// socat relaying a port of its own to `target`; stopped with the benchmark, whatever way it ends.
class Socat {
public:
    Socat(const std::string& port, std::uint16_t target) {
        std::string listen = "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr";
        std::string to = "TCP:127.0.0.1:" + std::to_string(target) + ",nodelay";
        char* argv[] = {const_cast<char*>("socat"), listen.data(), to.data(), nullptr};
        if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Socat() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Socat(const Socat&) = delete;
    Socat& operator=(const Socat&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The browser linked through socat's port: the bridge file names that port in place of the bridge's own.
std::unique_ptr<testing::ScriptedBrowser> link_through(const std::filesystem::path& bridge, const std::string& port,
                                                       const std::filesystem::path& copy) {
    for (int i = 0; i < 500; ++i) {
        auto file = web_bridge::server::load_bridge(bridge);
        if (!file) return nullptr;
        file->port = static_cast<std::uint16_t>(std::stoi(port));
        (void)web_bridge::server::write_bridge(copy, *file);
        if (auto browser = testing::ScriptedBrowser::link(copy)) return browser;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // socat is not listening yet.
    }
    return nullptr;
}

// The same exchange through socat, a plain byte relay, between the agent and a browser on a socket.
void RoundTripThroughSocat(benchmark::State& state) {
    testing::TempFolder folder;
    auto bridge = Bridge::start_at(bridge_file(folder));
    if (!bridge) return state.SkipWithError("the bridge did not start");
    // The bridge writes its file from its own thread: reading it before then finds no file, or the last run's.
    if (!bridge->await_file()) return state.SkipWithError("the bridge wrote no file");
    auto port = std::to_string(20000 + ::getpid() % 20000);
    Socat socat(port, bridge->port());
    if (!socat.started()) return state.SkipWithError("socat did not start");
    auto browser = link_through(bridge_file(folder), port, folder.path() / "socat.json");
    if (!browser) return state.SkipWithError("socat did not relay");
    for (auto _ : state)
        if (!bridge->handle().roundtrip({{"op", "ping"}}, std::chrono::seconds(2))) state.SkipWithError("no reply");
    browser.reset();
}
BENCHMARK(RoundTripThroughSocat)->Unit(benchmark::kMicrosecond);

// One 16 MiB frame read from one pipe and written to another, as the host relays it: bytes allocated per frame.
void MoveASixteenMebibyteFrame(benchmark::State& state) {
    std::string body = "\"" + std::string(web_bridge::frame::max_length - 2, 'x') + "\"";
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return state.SkipWithError("no pipe");
    ::fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done)
            if (!web_bridge::frame::write_frame(in[1], body)) break;
    });
    std::thread drain([&] {
        std::vector<char> sink(1 << 20);
        while (::read(out[0], sink.data(), sink.size()) > 0) {
        }
    });
    std::size_t allocated = 0;
    for (auto _ : state) {
        auto before = bench::allocated_bytes.load();
        auto frame = web_bridge::frame::read_frame(in[0]);
        (void)web_bridge::frame::write_frame(out[1], *frame);
        allocated += bench::allocated_bytes.load() - before;
    }
    state.counters["allocated_per_frame_MiB"] =
        static_cast<double>(allocated) / static_cast<double>(state.iterations()) / (1 << 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    done = true;
    ::close(in[0]);
    writer.join();
    ::close(out[1]);
    drain.join();
    ::close(in[1]);
    ::close(out[0]);
}
BENCHMARK(MoveASixteenMebibyteFrame)->Unit(benchmark::kMillisecond);

}  // namespace

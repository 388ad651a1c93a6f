#include "app/usage/usage.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>

#include "app/app.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"
#include "core/api/account_functions.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::usage {

namespace {

constexpr std::string_view log_target = "quorvel_agent::usage";

// Programs that are never noted: browsers (Chromium among them), office and mail programs, messengers, the agent.
constexpr std::array ignored_words = {"chrome",  "chromium", "safari",   "firefox", "edge",     "brave",
                                      "opera",   "vivaldi",  "word",     "outlook", "notes",    "textedit",
                                      "pages",   "mail",     "teams",    "slack",   "whatsapp", "messages",
                                      "quorvel", "notepad",  "explorer", "finder"};

std::string_view host_part(std::string_view origin) {
    if (auto scheme = origin.find("://"); scheme != std::string_view::npos) {
        origin.remove_prefix(scheme + 3);
        origin = origin.substr(0, origin.find("://"));
    }
    return origin.substr(0, origin.find_first_of(":/"));
}

std::string local_date(WallTime now) { return fmt::format("{:%Y-%m-%d}", local_calendar(now)); }

void send(App& app) {
    auto software = front_software(app);
    if (!software) return;
    auto key = note_key(local_date(app.clock().wall_now()), *software);
    bool first = app.state<State>().sent.with([&](auto& sent) { return sent.insert(key).second; });
    if (!first) return;
    auto client = QuorvelApi::from_config(AgentConfig::load());
    if (!client) return;
    if (auto sent = api::dpi_usage(*client, *software); !sent)
        log::info(log_target, "DPI utilisé non transmis ({})", sent.error().text());
}

}  // namespace

std::optional<std::string> page_software(std::string_view origin, const std::function<bool()>& has_blocks) {
    auto host = text::to_lower(text::trim(host_part(origin)));
    if (host.empty()) return std::nullopt;
    return fmt::format("{}:{}", has_blocks && has_blocks() ? "axenita" : "web", host);
}

std::optional<std::string> app_software(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string_view whole = *name;
    if (auto slash = whole.find_last_of("/\\"); slash != std::string_view::npos) whole.remove_prefix(slash + 1);
    auto trimmed = std::string(text::trim(whole));
    auto lower = text::to_lower(trimmed);
    if (lower.empty() || lower == "arc") return std::nullopt;
    for (std::string_view word : ignored_words)
        if (lower.find(word) != std::string::npos) return std::nullopt;
    return "app:" + trimmed;
}

std::string note_key(std::string_view local_date, std::string_view software) {
    return fmt::format("{}|{}", local_date, software);
}

State& install(App& app, Sources sources) {
    auto& state = app.manage<State>();
    state.sources = std::move(sources);
    return state;
}

std::optional<std::string> front_software(App& app) {
    const auto& sources = app.state<State>().sources;
    if (auto origin = sources.page_origin ? sources.page_origin() : std::nullopt)
        return page_software(*origin, sources.page_has_blocks);
    return app_software(sources.front_app_name ? sources.front_app_name() : std::nullopt);
}

void note(App& app) {
    (void)app.state<State>().tasks.spawn("usage-note", [&app](std::stop_token) { send(app); });
}

// The notes are not asked to stop: each is one short request, sent whole.
void stop(App& app) { app.state<State>().tasks.wait(); }

}  // namespace quorvel::usage

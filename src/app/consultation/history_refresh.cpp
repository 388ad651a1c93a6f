#include "app/consultation/history_refresh.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/consultation/history.hpp"
#include "base/log.hpp"
#include "base/within.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::consultation {

Refreshed refresh_recent(App& app, const QuorvelApi& client, std::size_t limit, const RecentTexts& texts,
                         std::stop_token stop) {
    // The call owns its copy of the client: after the limit it ends on its own, and its answer is dropped.
    auto answer = within(app.clock(), recent_limit, std::move(stop), "recent-reports",
                         [client, limit] { return api::recent_reports(client, limit); });
    if (!answer) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(recent_limit).count();
        log::warn(log_target, "{}", fmt::format(fmt::runtime(texts.late), fmt::format("{}s", seconds)));
        return Refreshed::late;
    }
    if (!*answer) {
        log::warn(log_target, "{}", fmt::format(fmt::runtime(texts.failed), answer->error().text()));
        return Refreshed::failed;
    }
    state_of(app).store.with([&](Consultations& store) { store.recent = std::move(**answer); });
    return Refreshed::replaced;
}

}  // namespace quorvel::consultation

#include "app/consultation/history_refresh.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/consultation/history.hpp"
#include "base/log.hpp"
#include "base/within.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::consultation {

std::optional<Refreshed> refresh_recent(App& app, std::size_t limit, const RecentTexts& texts, std::stop_token stop) {
    // Noted before the session is read: a sign-in or a change of account that comes in between is seen below.
    auto asked_for = state_of(app).store.with([](const Consultations& store) { return store.account; });
    auto client = state_of(app).client();
    if (!client) return std::nullopt;
    // The call owns its copy of the client: after the limit it ends on its own, and its answer is dropped.
    auto answer = within(app.clock(), recent_limit, std::move(stop), "recent-reports",
                         [client = std::move(*client), limit] { return api::recent_reports(client, limit); });
    if (!answer) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(recent_limit).count();
        log::warn(log_target, "{}", fmt::format(fmt::runtime(texts.late), fmt::format("{}s", seconds)));
        return Refreshed::late;
    }
    if (!*answer) {
        log::warn(log_target, "{}", fmt::format(fmt::runtime(texts.failed), answer->error().text()));
        return Refreshed::failed;
    }
    // The list of the account that was signed in when it was asked for, and only for that account's session.
    bool replaced = state_of(app).store.with([&](Consultations& store) {
        if (store.account != asked_for) return false;
        store.recent = std::move(**answer);
        return true;
    });
    if (replaced) return Refreshed::replaced;
    log::info(log_target, "compte changé : liste des consultations du compte précédent ignorée");
    return Refreshed::outdated;
}

}  // namespace quorvel::consultation

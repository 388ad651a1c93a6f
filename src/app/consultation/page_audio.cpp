#include "app/consultation/page_audio.hpp"

#include <algorithm>
#include <exception>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "base/overload.hpp"
#include "core/api/audio_functions.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::page_audio {

namespace {

constexpr Duration find_timeout = std::chrono::seconds(30);
// How soon an open panel notices that the browser turned to another page: the doctor who switches to the next
// patient's tab and presses the pedal must not hear the previous patient.
constexpr Duration page_check = std::chrono::seconds(1);

constexpr std::string_view sign_in_first = "Connectez-vous d'abord (clic droit › Se connecter…)";
constexpr std::string_view open_the_record =
    "Ouvrez le dossier du patient dans le navigateur, puis cliquez sur « Audio ».";
constexpr std::string_view not_linked =
    "Extension Quorvel non connectée : vérifiez qu'elle est installée dans le navigateur.";
constexpr std::string_view update_extension = "Mettez à jour l'extension Quorvel du navigateur.";
constexpr std::string_view no_answer = "L'extension Quorvel n'a pas répondu. Réessayez.";
constexpr std::string_view nothing_found = "Aucun audio disponible pour cette page";
constexpr std::string_view session_expired = "Session expirée : reconnectez-vous (clic droit)";
constexpr std::string_view unreachable = "Quorvel est injoignable pour le moment. Réessayez dans un instant.";
constexpr std::string_view unknown_segment = "segment inconnu";

PageAudioView saying(std::string_view text) { return {"message", std::string(text), {}}; }
PageAudioView loading() { return {"loading", std::nullopt, {}}; }

State& state_of(App& app) { return app.state<State>(); }

bool lists(const PageAudioView& view, const std::string& url) {
    return std::any_of(view.reports.begin(), view.reports.end(), [&](const api::PageAudioReport& report) {
        return std::any_of(report.audios.begin(), report.audios.end(),
                           [&](const api::PageAudio& audio) { return audio.url == url; });
    });
}

bool panel_lists(App& app, const std::string& url) {
    auto shown = view(app);
    return shown && lists(*shown, url);
}

// A request that breaks down is an extension that did not answer: the panel must not stay loading.
BrowserPage asked(const std::function<BrowserPage()>& page_url) {
    if (!page_url) return NotInFront{};
    try {
        return page_url();
    } catch (const std::exception& error) {
        return Failed{error.what()};
    }
}

// What a search found, and the page it found it for; none when the browser gave no page.
struct Found {
    PageAudioView view;
    std::optional<std::string> page;
};

Found search(const std::function<BrowserPage()>& page_url, const QuorvelApi& client) {
    auto page = asked(page_url);
    const auto* url = std::get_if<Url>(&page);
    if (!url) return {for_page(page), std::nullopt};
    return {for_answer(find_page_audios(client, url->address)), url->address};
}

// Whether the browser now shows a page other than `page`. An answer without an address changes nothing: the
// doctor may be in another program, and no other page is in front.
bool turned_away(App& app, const std::string& page) {
    auto front = asked(state_of(app).hooks.page_url);
    const auto* url = std::get_if<Url>(&front);
    return url && url->address != page;
}

// Only the latest search fills the panel, and only while it still waits for it: a panel closed, or closed and
// opened again on another page, keeps what it shows.
bool settle(App& app, std::uint64_t search, Found found) {
    bool applied = state_of(app).shown.with([&](State::Shown& shown) {
        if (shown.search != search || !shown.view || shown.view->state != "loading") return false;
        shown.view = std::move(found.view);
        shown.page = std::move(found.page);
        return true;
    });
    if (applied) widget::refresh(app);
    return applied;
}

bool still_showing(App& app, std::uint64_t search) {
    return state_of(app).shown.with(
        [&](const State::Shown& shown) { return shown.search == search && shown.view.has_value(); });
}

void open(App& app, std::optional<std::uint64_t> replacing = std::nullopt);

// Looks at the browser for as long as the panel shows what search `search` found for `page`, and searches the
// page in front once the browser turned to another one.
void watch(App& app, std::uint64_t search, const std::string& page, std::stop_token stop) {
    while (app.clock().sleep_for(page_check, stop)) {
        if (!still_showing(app, search)) return;
        if (turned_away(app, page)) return open(app, search);
    }
}

// Opens the panel on a new search of the page in front. With `replacing`, only while the panel still shows that
// search: following the browser never opens again a panel that the doctor closed meanwhile.
void open(App& app, std::optional<std::uint64_t> replacing) {
    auto client = consultation::state_of(app).client();
    auto number = state_of(app).shown.with([&](State::Shown& shown) -> std::optional<std::uint64_t> {
        if (replacing && (shown.search != *replacing || !shown.view)) return std::nullopt;
        shown.view = client ? loading() : saying(sign_in_first);
        shown.page.reset();
        return ++shown.search;
    });
    if (!number) return;
    widget::refresh(app);
    if (!client) return;
    consultation::run_task(app, "page-audio",
                           [&app, client = std::move(*client), number = *number](std::stop_token stop) {
                               auto found = search(state_of(app).hooks.page_url, client);
                               auto page = found.page;
                               if (settle(app, number, std::move(found)) && page) watch(app, number, *page, stop);
                           });
}

// Whether the browser turned away from the page that the panel's files belong to.
bool left_the_panels_page(App& app) {
    auto page = state_of(app).shown.with([](const State::Shown& shown) { return shown.page; });
    return page && turned_away(app, *page);
}

}  // namespace

json::OrderedJson to_json(const PageAudioView& view) {
    auto reports = json::OrderedJson::array();
    for (const auto& report : view.reports) reports.push_back(api::to_json(report));
    return {{"state", view.state},
            {"message", view.message ? json::OrderedJson(*view.message) : json::OrderedJson(nullptr)},
            {"reports", std::move(reports)}};
}

void install(App& app) {
    app.manage<State>();
    app.state<widget::Widget>().sources.page_audio = [&app]() -> std::optional<widget::PageAudioInput> {
        auto shown = view(app);
        if (!shown) return std::nullopt;
        return widget::PageAudioInput{to_json(*shown), shown->state == "found"};
    };
}

std::optional<PageAudioView> view(App& app) {
    return state_of(app).shown.with([](const State::Shown& shown) { return shown.view; });
}

// A panel set from outside belongs to no search and no page: a search still running leaves it as it is.
void show(App& app, std::optional<PageAudioView> view) {
    state_of(app).shown.with([&](State::Shown& shown) {
        shown.view = std::move(view);
        shown.page.reset();
        ++shown.search;
    });
    widget::refresh(app);
}

void toggle(App& app) {
    if (view(app)) return show(app, std::nullopt);
    open(app);
}

std::optional<std::string> address_in_front(App& app) {
    if (!app.has<State>()) return std::nullopt;
    auto page = asked(state_of(app).hooks.page_url);
    const auto* url = std::get_if<Url>(&page);
    return url ? std::optional<std::string>(url->address) : std::nullopt;
}

namespace {

// Judged once the browser has said which page is in front, which may take seconds: the server may serve another
// account by then, and the report is linked under no other account's session.
std::optional<QuorvelApi> link_client(App& app, const std::optional<account::RecordedFor>& ids_for) {
    const auto& state = consultation::state_of(app);
    if (!ids_for) return state.client();
    auto client = account::take_client(*ids_for, state.load_config());
    if (!client) {
        log::info(log_target, "report not linked: {}", client.error().text());
        return std::nullopt;
    }
    return std::move(*client);
}

}  // namespace

void link_inserted(App& app, const std::string& report_id, const std::optional<std::string>& page,
                   const std::optional<account::RecordedFor>& ids_for) {
    if (!page) return;
    if (address_in_front(app) != page) {
        log::info(log_target, "report not linked: the page in front changed during the insertion");
        return;
    }
    auto client = link_client(app, ids_for);
    if (!client) return;
    consultation::run_task(app, "page-link",
                           [client = std::move(*client), report_id, address = *page](std::stop_token) {
                               if (auto linked = api::link_report_page(client, report_id, address); !linked)
                                   log::warn(log_target, "report not linked to its page: {}", linked.error().text());
                           });
}

PageAudioView for_page(const BrowserPage& page) {
    return std::visit(Overload{
                          [](const Url&) { return loading(); },
                          [](const NotInFront&) { return saying(open_the_record); },
                          [](const NotLinked&) { return saying(not_linked); },
                          [](const OldExtension&) { return saying(update_extension); },
                          [](const Failed& failed) {
                              log::warn(log_target, "page url: {}", failed.text);
                              return saying(no_answer);
                          },
                      },
                      page);
}

PageAudioView for_answer(const ApiResult<std::vector<api::PageAudioReport>>& answer) {
    if (!answer) {
        if (answer.error().is<AgentError::Unauthorized>()) return saying(session_expired);
        log::warn(log_target, "page audios: {}", answer.error().text());
        return saying(unreachable);
    }
    bool any = std::any_of(answer->begin(), answer->end(),
                           [](const api::PageAudioReport& report) { return !report.audios.empty(); });
    if (!any) return saying(nothing_found);
    return {"found", std::nullopt, *answer};
}

ApiResult<std::vector<api::PageAudioReport>> find_page_audios(const QuorvelApi& client, const std::string& url) {
    auto reply = TRY(client.call_with_timeout("findPageAudios", {{"url", url}}, find_timeout));
    // Anything but an object (a proxy's page, a body cut short) is no answer at all, and must not read as a page
    // without dictations.
    if (!reply.is_object()) return fail(AgentError::other("réponse de findPageAudios illisible"));
    if (!reply.contains("reports") || reply["reports"].is_null()) return std::vector<api::PageAudioReport>{};
    auto reports = api::read_page_audio_reports(reply["reports"]);
    if (!reports) return fail(AgentError::other(reports.error()));
    return std::move(*reports);
}

Result<std::string, std::string> segment(App& app, const std::string& url, std::stop_token stop) {
    if (!panel_lists(app, url)) return fail(std::string(unknown_segment));
    auto client = consultation::state_of(app).client();
    if (!client) return fail(AgentError(AgentError::NotConfigured{}).text());
    client = client->stopping_with(std::move(stop));
    // A signed address: fetched as it is, without the session's token.
    auto bytes = api::download_audio(*client, url);
    if (!bytes) {
        log::warn(log_target, "page audio download: {}", bytes.error().text());
        return fail(bytes.error().text());
    }
    // The download takes a while: a panel closed meanwhile, opened again on another patient's page, or whose tab
    // shows another patient now, no longer wants this file, and its bytes must not reach the page.
    if (!panel_lists(app, url) || left_the_panels_page(app)) return fail(std::string(unknown_segment));
    return std::move(*bytes);
}

}  // namespace quorvel::page_audio

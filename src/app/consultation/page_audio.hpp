#pragma once
// The « Audio » panel of the widget: the dictations that the server keeps for the patient record open in the
// browser, found when the panel opens, and handed to the widget page one file at a time (the page may not read
// the server's storage itself). The panel's state lives here; the page draws it from the view's "pageAudio".
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/consultation/acting_for.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/api/records/page_reports.hpp"

namespace quorvel {
class App;
}

namespace quorvel::page_audio {

inline constexpr std::string_view log_target = "quorvel_agent::page_audio";

struct PageAudioView {
    std::string state;  // "loading", "found" or "message".
    std::optional<std::string> message;
    std::vector<api::PageAudioReport> reports;
    bool operator==(const PageAudioView&) const = default;
};
json::OrderedJson to_json(const PageAudioView& view);

// What the browser says of its page in front.
struct Url {
    std::string address;
};
struct NotInFront {};    // No Chromium-family browser in front, or it gives no address.
struct NotLinked {};     // The extension is not connected.
struct OldExtension {};  // It does not know the request.
struct Failed {
    std::string text;
};
using BrowserPage = std::variant<Url, NotInFront, NotLinked, OldExtension, Failed>;

// Blocks on the browser; called on a task. Start-up connects it; without it no page is ever in front.
struct Hooks {
    std::function<BrowserPage()> page_url;
};

class State {
public:
    Hooks hooks;  // Set before the event loop.

    // The panel and the number of the search it waits for: each opening starts a new search, and only the
    // latest one may fill the panel. `page` is the address that the panel's result was found for: while the panel
    // shows it, the browser is watched, and a tab that turns to another page (another patient's record) has the
    // panel search again rather than go on showing, or handing over, the first page's dictations.
    struct Shown {
        std::optional<PageAudioView> view;
        std::uint64_t search = 0;
        std::optional<std::string> page;
    };
    Guarded<Shown> shown;
};

// Registers the state and the widget's page-audio source; once, at install.
void install(App& app);

// A copy of the panel; none while it is closed.
std::optional<PageAudioView> view(App& app);
// Replaces the panel, then refreshes the widget.
void show(App& app, std::optional<PageAudioView> view);
// Opens the panel and starts its search, or closes it. While it shows what it found for a page, it looks at the
// page in front every second and searches again once the browser shows another page.
void toggle(App& app);

// What the panel shows for a page that the browser could not give, and for the server's answer about a page.
PageAudioView for_page(const BrowserPage& page);
PageAudioView for_answer(const ApiResult<std::vector<api::PageAudioReport>>& answer);
// The server's reports of a page with their audios ("findPageAudios"). Blocks.
ApiResult<std::vector<api::PageAudioReport>> find_page_audios(const QuorvelApi& client, const std::string& url);
// The address of the browser page in front; none for every other answer of the browser. Blocks on the browser.
std::optional<std::string> address_in_front(App& app);
// After an insertion into a browser page, links the inserted report to the page's address, so that the page's
// « Audio » panel and the server find it later. `page` is the page in front as the insertion began, the one the text
// was aimed at: the link goes there only while that page is still in front, so a tab switched meanwhile (another
// patient's record) never receives it. Asks the browser on the calling thread (the insertion thread), then links
// on a task; no page, a page changed, or nobody signed in, links nothing. `ids_for`: whom the report belongs to,
// when not the session signed in now; once the server serves another account, nothing is linked.
void link_inserted(App& app, const std::string& report_id, const std::optional<std::string>& page,
                   const std::optional<account::RecordedFor>& ids_for = std::nullopt);
// The bytes of one audio file of the open panel; its address must be one that the panel lists, both when the
// download starts and when it ends, and the browser must not have turned to another page meanwhile. Blocks; the
// download ends, as a network failure, soon after `stop` is asked.
Result<std::string, std::string> segment(App& app, const std::string& url, std::stop_token stop = {});

}  // namespace quorvel::page_audio

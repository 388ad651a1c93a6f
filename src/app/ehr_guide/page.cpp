// The page in front, as the extension reports it, and the configured page that it could not read.
#include "app/app.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/mappings/exchange.hpp"
#include "app/mappings/guide.hpp"
#include "app/widget/refresh.hpp"
#include "base/text.hpp"

namespace quorvel::ehr_guide {

namespace {

// "https://host:port" of a web address, user information left out; none for any other address.
std::optional<std::string> origin_of_address(std::string_view address) {
    auto scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    auto scheme = text::ascii_lower(address.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    auto host = address.substr(scheme_end + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    return scheme + "://" + text::ascii_lower(host);
}

// Stores the page in front; whether it differs from the one stored before.
bool replace_page(std::optional<web_bridge::ScreenInfo>& screen, const web_bridge::ScreenInfo& page) {
    bool differs = !screen || *screen != page;
    screen = page;
    return differs;
}

// What a new page in front asks for: a new view when it changed, and the account's list for a new origin.
void after_page(App& app, const web_bridge::ScreenInfo& page, bool changed) {
    auto& guide = app.state<Guide>();
    if (changed) widget::refresh(app);
    bool open = guide.book.with([](const Book& book) { return book.is_open(); });
    if (open && guide.note_origin(page.origin)) refetch(app, page.origin);
}

}  // namespace

void on_screen(App& app, const web_bridge::ScreenInfo& page) { on_page_changed(app, page); }

void on_page_changed(App& app, web_bridge::ScreenInfo page) {
    app.state<Cards>().reload_origin.set(std::nullopt);
    bool changed = app.state<Guide>().screen.with([&](auto& screen) { return replace_page(screen, page); });
    after_page(app, page, changed);
}

bool on_page_read(App& app, web_bridge::ScreenInfo page, const std::optional<web_bridge::ScreenInfo>& asked_over) {
    auto changed = app.state<Guide>().screen.with([&](auto& screen) -> std::optional<bool> {
        if (screen != asked_over) return std::nullopt;
        return replace_page(screen, page);
    });
    if (!changed) return false;
    app.state<Cards>().reload_origin.set(std::nullopt);
    after_page(app, page, *changed);
    return true;
}

bool unreadable_mapped_origin(App& app, const web_bridge::BridgeHandle& bridge) {
    auto& guide = app.state<Guide>();
    auto last = guide.screen.get();
    std::optional<std::string> origin;
    if (auto address = bridge.page_url()) {
        if (*address) origin = origin_of_address(**address);
    } else if (last) {
        origin = last->origin;  // The address could not be read either: the last page reported stands for it.
    }
    if (!origin) return false;
    bool configured = guide.book.with(
        [&](const Book& book) { return book.is_open() && ehr_mapping::known_origin(book.mappings, *origin); });
    app.state<Cards>().reload_origin.set(configured ? origin : std::nullopt);
    return configured;
}

}  // namespace quorvel::ehr_guide

/*
 * Sorts a pushed message into a BrowserEvent by its "event" text; a known event whose content does
 * not fit ends as Other with the whole message, so nothing is dropped.
 */
#include "bridge/events.hpp"

#include "base/json_record.hpp"

namespace quorvel::web_bridge::server {

BrowserEvent parse_event(const json::Json& message) {
    auto event = json::string_at(message, "event");
    if (event == "pageChanged") {
        if (auto screen = json::read<ScreenInfo>(json::dump(message))) return {BrowserEvent::PageChanged{*screen}};
    } else if (event == "guideFinished") {
        if (auto mapping = message.find("mapping"); mapping != message.end() && !mapping->is_null())
            return {BrowserEvent::GuideFinished{*mapping}};
    }
    return {BrowserEvent::Other{message}};
}

}  // namespace quorvel::web_bridge::server

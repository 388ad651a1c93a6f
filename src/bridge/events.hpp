#pragma once
// Messages the extension pushes without being asked: objects with "event" and no string "id".
#include <variant>

#include "base/json.hpp"
#include "bridge/page_records.hpp"

namespace quorvel::web_bridge {

struct BrowserEvent {
    struct GuideFinished {
        json::Json mapping;
    };
    struct PageChanged {
        ScreenInfo screen;
    };
    struct Other {
        json::Json message;  // "examChanged" and everything else, whole.
    };
    std::variant<GuideFinished, PageChanged, Other> value;
};

namespace server {
BrowserEvent parse_event(const json::Json& message);
}

}  // namespace quorvel::web_bridge

#pragma once
// What the small page operations read and return: the screen in front, the text around the caret, and the
// outcomes of writing at the caret, filling the focused field, reading the page and updating the extension.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_record.hpp"

namespace quorvel::web_bridge {

// The identity of the EHR screen in the tab, as the extension computes it; also the "pageChanged" payload.
struct ScreenInfo {
    std::string origin;
    std::string screen_key;
    std::uint32_t field_count = 0;
    std::optional<std::string> place;       // Sent back as "expectPlace" with a replay.
    std::optional<std::string> title_hash;  // Sent back as "expectTitleHash".
    bool operator==(const ScreenInfo&) const = default;
};

constexpr auto json_record(std::type_identity<ScreenInfo>) {
    return json::record("ScreenInfo", json::field("origin", &ScreenInfo::origin, json::required),
                        json::field("screenKey", &ScreenInfo::screen_key, json::required),
                        json::field("fieldCount", &ScreenInfo::field_count, json::required),
                        json::field("place", &ScreenInfo::place, json::nullable),
                        json::field("titleHash", &ScreenInfo::title_hash, json::nullable));
}

// The text around the caret in an editable element of the page.
struct BrowserCaret {
    std::string before;
    std::string selected;
    std::string after;
    bool operator==(const BrowserCaret&) const = default;
};

constexpr auto json_record(std::type_identity<BrowserCaret>) {
    return json::record("BrowserCaret", json::field("before", &BrowserCaret::before, json::required),
                        json::field("selected", &BrowserCaret::selected, json::nullable),
                        json::field("after", &BrowserCaret::after, json::nullable));
}

// A rectangle on the screen, in points.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ScreenRect&) const = default;
};

constexpr auto json_record(std::type_identity<ScreenRect>) {
    return json::record("ScreenRect", json::field("x", &ScreenRect::x, json::required),
                        json::field("y", &ScreenRect::y, json::required),
                        json::field("width", &ScreenRect::width, json::required),
                        json::field("height", &ScreenRect::height, json::required));
}

struct TakeWrite {
    struct Written {
        bool operator==(const Written&) const = default;
    };
    // The text around the caret no longer matches what the caller read.
    struct Moved {
        bool operator==(const Moved&) const = default;
    };
    struct Refused {
        std::string reason;  // "unknown" when the page gave none; an empty reason stays empty.
        bool operator==(const Refused&) const = default;
    };
    std::variant<Written, Moved, Refused> value;
    bool operator==(const TakeWrite&) const = default;
};

// The exam a write at the page's caret belongs to, for a page that shows one exam at a time: the page refuses the
// write, with the reason `other_exam_refusal`, while it shows another exam, or any exam when `key` is none. An
// extension that knows no exam writes as before.
struct ExamOfWrite {
    std::optional<std::string> key;
    bool operator==(const ExamOfWrite&) const = default;
};
inline constexpr std::string_view other_exam_refusal = "other-exam";

struct FocusedFill {
    bool verified = false;  // The extension read the field back and found the text.
    std::int64_t length_delta = 0;
    bool operator==(const FocusedFill&) const = default;
};

struct PageText {
    struct Text {
        std::string text;  // Trimmed, never empty.
        bool operator==(const Text&) const = default;
    };
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    struct NotInFront {
        bool operator==(const NotInFront&) const = default;
    };
    struct OldExtension {
        bool operator==(const OldExtension&) const = default;
    };
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Text, Empty, NotInFront, OldExtension, Failed> value;
    bool operator==(const PageText&) const = default;
};

struct ExtensionUpdate {
    struct Updating {
        std::optional<std::string> version;
        bool operator==(const Updating&) const = default;
    };
    struct UpToDate {
        bool operator==(const UpToDate&) const = default;
    };
    struct Throttled {
        bool operator==(const Throttled&) const = default;
    };
    struct OldExtension {
        bool operator==(const OldExtension&) const = default;
    };
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Updating, UpToDate, Throttled, OldExtension, Failed> value;
    bool operator==(const ExtensionUpdate&) const = default;
};

}  // namespace quorvel::web_bridge

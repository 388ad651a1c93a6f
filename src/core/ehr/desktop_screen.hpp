#pragma once
// Screens and fields of an installed program, from a snapshot of its accessibility element tree: the key that
// names a screen, and the locator that finds one entry field again in a later snapshot. Both leave out what
// looks generated (long digit runs, GUIDs) or personal (words that look like a person's name), so that they stay
// valid from one session of the program to the next.
//
// Pure functions over a flat element list; any thread. Every element index passed in must lie inside the list,
// except for screen_key, which drops those that do not.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace quorvel::desktop_screen {

struct Frame {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// One element of the snapshot.
struct Node {
    std::optional<std::size_t> parent;  // None for a root.
    std::string role;                   // Lower-case English words: "window", "pane", "edit", "text", ...
    std::string name;                   // For a "text" element, the label it shows.
    std::string automation_id;
    std::string class_name;
    std::optional<std::string> value;  // The current value of an entry field.
    Frame frame;
    std::size_t window = 0;  // The top-level window element that holds it; a window holds its own index.
    bool read_only = false;
    bool enabled = true;
    bool password = false;
    bool multiline = false;
    bool offscreen = false;
};

using Nodes = std::span<const Node>;

struct Found {
    std::size_t index = 0;
    bool operator==(const Found&) const = default;
};
struct Missing {
    bool operator==(const Missing&) const = default;
};
// Several elements answer, or the path and the label disagree.
struct Ambiguous {
    bool operator==(const Ambiguous&) const = default;
};
using Located = std::variant<Found, Missing, Ambiguous>;

// "app:" and the trimmed, lower-cased program name: the origin of the program's mappings.
std::string origin(std::string_view program);

// A class name or identifier without its parts that change between runs.
std::string generalize(std::string_view text);
std::optional<std::string> kept_class(std::string_view class_name);
bool stable_id(std::string_view identifier);
bool name_like(std::string_view text);
// The label of an element of the program's own interface; none for anything that may be a patient's data.
std::optional<std::string> interface_name(std::string_view role, std::string_view name);

bool is_window(Nodes nodes, std::size_t index);
bool is_editable_field(const Node& node);

std::vector<std::size_t> ancestors(Nodes nodes, std::size_t index);  // Nearest first.
std::vector<std::size_t> siblings_of_role(Nodes nodes, std::size_t index);
std::vector<std::size_t> editable_fields(Nodes nodes);
// The fields of `role` that follow the label in reading order, up to the next label.
std::vector<std::size_t> fields_after(Nodes nodes, std::size_t label, std::string_view role);
// The nearest label to the left on the same line, or above.
std::optional<std::size_t> anchor_for(Nodes nodes, std::size_t index);

std::string screen_key(std::string_view program, Nodes nodes, std::span<const std::size_t> indices);
json::Json locator(Nodes nodes, std::size_t index);

bool step_matches(const Node& node, const json::Json& step);
bool window_matches(const Node& window, const json::Json& description);
std::optional<std::size_t> walk_path(Nodes nodes, std::size_t start, const json::Json& steps);
Located locate(Nodes nodes, const json::Json& locator);

// Split at every `separator`, empty pieces kept, each piece trimmed.
std::vector<std::string> split_text(std::string_view text, char separator);

}  // namespace quorvel::desktop_screen

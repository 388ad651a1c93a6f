// Names, classes, the element tree's relations and the screen key.
#include "core/ehr/desktop_screen.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "base/regex.hpp"
#include "base/text.hpp"

namespace quorvel::desktop_screen {

namespace {

// A Windows Forms class carries segments after its first that change from one run of the program to the next.
constexpr std::string_view forms_prefix = "WindowsForms10.";
constexpr std::size_t longest_kept = 64;
constexpr std::size_t longest_label = 40;

inline const regex::Pattern guid{"(?i)[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", "-"};
inline const regex::Pattern digits{"\\d{3,}"};
inline const regex::Pattern generated{"(?i)\\d{3,}|[0-9a-f]{8}-[0-9a-f]{4}"};
// A capital, letters or apostrophes, a separator, then a second capital: looks like a person's name.
inline const regex::Pattern looks_like_name{"\\p{Lu}[\\p{L}'\\x{2019}]*[\\s,_-]+\\p{Lu}"};

constexpr std::array interface_roles{std::string_view("menu"),        std::string_view("text"),
                                     std::string_view("button"),      std::string_view("header"),
                                     std::string_view("tab item"),    std::string_view("tool bar"),
                                     std::string_view("menu item"),   std::string_view("check box"),
                                     std::string_view("header item"), std::string_view("radio button")};

// A matching error counts as a match: the text is then not kept.
bool matches_or_fails(const regex::Pattern& pattern, std::string_view text) {
    auto matched = pattern.is_match(text);
    return !matched || *matched;
}

std::size_t clamped(Nodes nodes, std::size_t index) { return std::min(index, nodes.size() - 1); }

bool contains(std::span<const std::size_t> list, std::size_t index) {
    return std::find(list.begin(), list.end(), index) != list.end();
}

std::int64_t row_of(const Node& node) { return (static_cast<std::int64_t>(node.frame.top) + node.frame.bottom) / 20; }

bool has_label_text(const Node& node) { return node.role == "text" && !text::trim(node.name).empty(); }

// Whether `label` sits before the field `candidate` could be, in reading order.
std::tuple<std::int64_t, std::int64_t> reading_position(const Node& node) { return {row_of(node), node.frame.left}; }

std::optional<std::int64_t> label_distance(const Node& label, const Node& field) {
    const auto& c = label.frame;
    const auto& e = field.frame;
    constexpr std::int64_t overlap = 4;  // Labels drawn a few pixels into their field still count.
    if (e.top < c.bottom && c.top < e.bottom) {
        if (std::int64_t(e.left) + overlap < c.right) return std::nullopt;
        return std::max<std::int64_t>(0, std::int64_t(e.left) - c.right);
    }
    if (std::int64_t(e.top) + overlap < c.bottom) return std::nullopt;
    std::int64_t above = std::max<std::int64_t>(0, std::int64_t(e.top) - c.bottom);
    return 2 * above + std::abs(std::int64_t(c.left) - e.left);
}

std::string anchor_text(const Node& anchor) {
    if (stable_id(anchor.automation_id)) return generalize(anchor.automation_id);
    return kept_class(anchor.class_name).value_or(anchor.role);
}

}  // namespace

std::string origin(std::string_view program) { return "app:" + text::to_lower(text::trim(program)); }

std::string generalize(std::string_view text) {
    if (text.starts_with(forms_prefix)) {
        auto rest = text.substr(forms_prefix.size());
        return std::string(forms_prefix) + std::string(rest.substr(0, rest.find('.')));
    }
    std::string out(text);
    (void)guid.replace_all_in(out, ":id");
    (void)digits.replace_all_in(out, ":id");
    return out;
}

bool name_like(std::string_view text) { return matches_or_fails(looks_like_name, text); }

std::optional<std::string> kept_class(std::string_view class_name) {
    auto general = generalize(class_name);
    if (general.empty() || text::scalar_length(general) > longest_kept || name_like(general)) return std::nullopt;
    return general;
}

bool stable_id(std::string_view identifier) {
    return !identifier.empty() && text::scalar_length(identifier) <= longest_kept &&
           !matches_or_fails(generated, identifier) && !name_like(identifier);
}

std::optional<std::string> interface_name(std::string_view role, std::string_view name) {
    if (std::find(interface_roles.begin(), interface_roles.end(), role) == interface_roles.end()) return std::nullopt;
    auto trimmed = text::trim(name);
    bool has_digit = std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (trimmed.empty() || text::scalar_length(trimmed) > longest_label || has_digit || name_like(trimmed))
        return std::nullopt;
    return std::string(trimmed);
}

bool is_window(Nodes nodes, std::size_t index) { return nodes[index].window == index; }

bool is_editable_field(const Node& node) {
    return (node.role == "edit" || node.role == "document") && node.enabled && !node.read_only && !node.password &&
           !node.offscreen;
}

std::vector<std::size_t> ancestors(Nodes nodes, std::size_t index) {
    std::vector<std::size_t> found;
    auto current = index;
    while (auto parent = nodes[current].parent) {
        if (*parent >= nodes.size() || contains(found, *parent)) break;
        found.push_back(*parent);
        current = *parent;
    }
    return found;
}

std::vector<std::size_t> siblings_of_role(Nodes nodes, std::size_t index) {
    const auto& node = nodes[index];
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].parent == node.parent && nodes[i].role == node.role && (node.parent || is_window(nodes, i)))
            found.push_back(i);
    return found;
}

std::vector<std::size_t> editable_fields(Nodes nodes) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (is_editable_field(nodes[i])) found.push_back(i);
    return found;
}

std::vector<std::size_t> fields_after(Nodes nodes, std::size_t label, std::string_view role) {
    const auto& start = nodes[label];
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        if (i != label && node.window == start.window && !node.offscreen &&
            reading_position(node) > reading_position(start))
            candidates.push_back(i);
    }
    std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        return std::tuple_cat(reading_position(nodes[a]), std::tuple(a)) <
               std::tuple_cat(reading_position(nodes[b]), std::tuple(b));
    });
    std::vector<std::size_t> found;
    for (auto i : candidates) {
        if (has_label_text(nodes[i])) break;  // The next label begins another group.
        if (nodes[i].role == role) found.push_back(i);
    }
    return found;
}

std::optional<std::size_t> anchor_for(Nodes nodes, std::size_t index) {
    const auto& field = nodes[index];
    std::optional<std::size_t> best;
    std::int64_t best_distance = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        if (!has_label_text(node) || node.window != field.window || node.offscreen) continue;
        auto distance = label_distance(node, field);
        if (distance && (!best || *distance < best_distance)) best = i, best_distance = *distance;
    }
    return best;
}

std::string screen_key(std::string_view program, Nodes nodes, std::span<const std::size_t> indices) {
    std::vector<std::size_t> kept;
    for (auto i : indices)
        if (i < nodes.size()) kept.push_back(i);
    if (kept.empty()) return origin(program) + "/";
    auto window = clamped(nodes, nodes[kept.front()].window);
    auto window_class = kept_class(nodes[window].class_name).value_or("window");
    auto anchor = window;
    // The innermost window or pane that holds every mapped field names the part of the screen they belong to.
    auto holds_all = [&](std::size_t candidate) {
        return std::all_of(kept.begin(), kept.end(),
                           [&](std::size_t h) { return h == candidate || contains(ancestors(nodes, h), candidate); });
    };
    for (auto candidate : ancestors(nodes, kept.front())) {
        const auto& role = nodes[candidate].role;
        if (candidate != window && (role == "window" || role == "pane") && holds_all(candidate)) {
            anchor = candidate;
            break;
        }
    }
    return origin(program) + "/" + window_class + "/" + anchor_text(nodes[anchor]);
}

std::vector<std::string> split_text(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    while (true) {
        auto at = text.find(separator);
        pieces.emplace_back(text::trim(text.substr(0, at)));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

}  // namespace quorvel::desktop_screen

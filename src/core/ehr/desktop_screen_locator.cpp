// The locator of one entry field, and finding that field again in a later snapshot.
#include <algorithm>

#include "base/text.hpp"
#include "core/ehr/desktop_screen.hpp"

namespace quorvel::desktop_screen {

namespace {

using json::Json;

const Json* text_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? &*found : nullptr;
}

const Json& member_or_null(const Json& object, std::string_view key) {
    static const Json null;
    if (!object.is_object()) return null;
    auto found = object.find(key);
    return found == object.end() ? null : *found;
}

Json step_of(Nodes nodes, std::size_t index) {
    const auto& node = nodes[index];
    auto siblings = siblings_of_role(nodes, index);
    auto position = std::find(siblings.begin(), siblings.end(), index);
    Json step = {{"role", node.role},
                 {"index", position == siblings.end() ? 0 : std::distance(siblings.begin(), position)}};
    if (stable_id(node.automation_id)) step["automationId"] = node.automation_id;
    if (auto kept = kept_class(node.class_name)) step["className"] = *kept;
    return step;
}

Json window_of(const Node& window) {
    Json description = Json::object();
    if (auto kept = kept_class(window.class_name)) description["class"] = *kept;
    if (stable_id(window.automation_id)) description["automationId"] = window.automation_id;
    return description;
}

// {"label", "rank"} of the field among those of its role after its label; null when the nearest label is not
// the program's own text or does not lead to the field.
Json anchor_of(Nodes nodes, std::size_t index) {
    auto label = anchor_for(nodes, index);
    if (!label) return nullptr;
    auto name = interface_name("text", nodes[*label].name);
    if (!name) return nullptr;
    auto after = fields_after(nodes, *label, nodes[index].role);
    auto position = std::find(after.begin(), after.end(), index);
    if (position == after.end()) return nullptr;
    return {{"label", *name}, {"rank", std::distance(after.begin(), position) + 1}};
}

std::vector<std::size_t> answering_windows(Nodes nodes, const Json& description) {
    std::vector<std::size_t> windows;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (is_window(nodes, i) && window_matches(nodes[i], description)) windows.push_back(i);
    return windows;
}

bool among(std::span<const std::size_t> list, std::size_t index) {
    return std::find(list.begin(), list.end(), index) != list.end();
}

// Elements of the field's role and identifier in the windows; identifiers that the program keeps are the surest.
std::vector<std::size_t> by_identifier(Nodes nodes, std::span<const std::size_t> windows, std::string_view role,
                                       const std::string& identifier) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        if (among(windows, node.window) && !is_window(nodes, i) && node.automation_id == identifier &&
            node.role == role)
            found.push_back(i);
    }
    return found;
}

std::vector<std::size_t> by_label(Nodes nodes, std::span<const std::size_t> windows, std::string_view role,
                                  const Json& anchor) {
    std::vector<std::size_t> found;
    const auto* label = text_member(anchor, "label");
    auto rank = json::unsigned_at(anchor, "rank");
    if (!label || !rank || nodes.empty()) return found;
    auto position = *rank == 0 ? 0 : *rank - 1;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        if (node.role != "text" || !among(windows, node.window) ||
            text::trim(node.name) != label->get_ref<const std::string&>())
            continue;
        auto after = fields_after(nodes, i, role);
        if (position < after.size() && is_editable_field(nodes[after[position]]) && !among(found, after[position]))
            found.push_back(after[position]);
    }
    return found;
}

Located one_of(std::span<const std::size_t> found) {
    if (found.size() == 1) return Found{found.front()};
    if (found.empty()) return Missing{};
    return Ambiguous{};
}

}  // namespace

json::Json locator(Nodes nodes, std::size_t index) {
    const auto& node = nodes[index];
    auto window = std::min(node.window, nodes.size() - 1);
    auto chain = ancestors(nodes, index);
    std::erase(chain, window);
    std::reverse(chain.begin(), chain.end());
    chain.push_back(index);
    Json path = Json::array();
    for (auto i : chain) path.push_back(step_of(nodes, i));
    return {{"window", window_of(nodes[window])},
            {"path", std::move(path)},
            {"anchor", anchor_of(nodes, index)},
            {"field", {{"role", node.role}, {"multiline", node.multiline}, {"readOnly", node.read_only}}},
            {"kind", "uia"}};
}

bool step_matches(const Node& node, const json::Json& step) {
    const auto* role = text_member(step, "role");
    if (!role || *role != node.role) return false;
    if (const auto* id = text_member(step, "automationId"); id && *id != node.automation_id) return false;
    if (const auto* name = text_member(step, "className"); name && *name != generalize(node.class_name)) return false;
    return true;
}

bool window_matches(const Node& window, const json::Json& description) {
    if (const auto* name = text_member(description, "class"); name && *name != generalize(window.class_name))
        return false;
    if (const auto* id = text_member(description, "automationId"); id && *id != window.automation_id) return false;
    return true;
}

std::optional<std::size_t> walk_path(Nodes nodes, std::size_t start, const json::Json& steps) {
    auto current = start;
    if (!steps.is_array()) return current;
    for (const auto& step : steps) {
        const auto* role = text_member(step, "role");
        std::vector<std::size_t> children;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].parent == current && nodes[i].role == (role ? role->get_ref<const std::string&>() : ""))
                children.push_back(i);
        std::optional<std::size_t> candidate;
        if (auto position = json::unsigned_at(step, "index")) {
            if (*position < children.size()) candidate = children[*position];
        } else {
            std::vector<std::size_t> matching;
            for (auto child : children)
                if (step_matches(nodes[child], step)) matching.push_back(child);
            if (matching.size() == 1) candidate = matching.front();
        }
        if (!candidate || !step_matches(nodes[*candidate], step)) return std::nullopt;
        current = *candidate;
    }
    return current;
}

Located locate(Nodes nodes, const json::Json& locator) {
    auto windows = answering_windows(nodes, member_or_null(locator, "window"));
    if (windows.empty()) return Missing{};
    const auto* field_role = text_member(member_or_null(locator, "field"), "role");
    std::string role = field_role ? field_role->get<std::string>() : "";
    const auto& path = member_or_null(locator, "path");
    bool has_steps = path.is_array() && !path.empty();
    if (has_steps) {
        if (const auto* id = text_member(path.back(), "automationId")) {
            auto found = by_identifier(nodes, windows, role, id->get<std::string>());
            if (!found.empty()) return one_of(found);
        }
    }
    const auto& anchor = member_or_null(locator, "anchor");
    auto labelled = by_label(nodes, windows, role, anchor);
    if (has_steps) {
        std::vector<std::size_t> walked;
        for (auto window : windows)
            if (auto end = walk_path(nodes, window, path); end && !among(walked, *end)) walked.push_back(*end);
        if (walked.size() > 1) return Ambiguous{};
        if (walked.size() == 1) {
            if (anchor.is_null()) return Found{walked.front()};
            // The label must lead to the same field, or the screen has changed under the path.
            if (labelled.size() == 1 && labelled.front() == walked.front()) return Found{walked.front()};
            return Ambiguous{};
        }
    }
    return one_of(labelled);
}

}  // namespace quorvel::desktop_screen

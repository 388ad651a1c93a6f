#include "desktop/linux/atspi_accessibility.hpp"

#include <atspi/atspi.h>

#include "base/text.hpp"
#include "desktop/paste/text_checks.hpp"

namespace quorvel::desktop::linux {

namespace {

// A frozen program costs this much a call, and no more.
constexpr int call_timeout_ms = 500;
// What atspi_init returns when it finds no accessibility bus; every later call would then abort the program.
constexpr int no_bus = 2;

class AtspiElement final : public Element {
public:
    explicit AtspiElement(AtspiAccessible* accessible) : accessible_(accessible) {}
    ~AtspiElement() override { g_object_unref(accessible_); }
    AtspiAccessible* get() const { return accessible_; }

private:
    AtspiAccessible* accessible_;
};

AtspiAccessible* of(Element& element) { return static_cast<AtspiElement&>(element).get(); }

// Frees the error a libatspi call may leave and tells whether there was one.
bool failed(GError*& error) {
    if (!error) return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

Ref<AtspiText> text_of(Element& element) { return Ref<AtspiText>(atspi_accessible_get_text_iface(of(element))); }

// Characters from `start` to `end` (-1: to the end of the text), as UTF-8.
std::optional<std::string> characters(AtspiText* text, gint start, gint end) {
    GError* error = nullptr;
    gchar* read = atspi_text_get_text(text, start, end, &error);
    if (failed(error) || !read) return std::nullopt;
    std::string out(read);
    g_free(read);
    return out;
}

// The character offset of the UTF-16 position `units` in `text` (which begins at character 0).
gint character_offset(std::string_view text, std::int64_t units) {
    gint characters = 0;
    std::int64_t counted = 0;
    for (std::size_t offset = 0; offset < text.size() && counted < units; ++characters)
        counted += text::decode(text, offset) >= 0x10000 ? 2 : 1;
    return characters;
}

std::int64_t utf16_units(std::string_view text, gint characters) {
    std::int64_t units = 0;
    std::size_t offset = 0;
    for (gint i = 0; i < characters && offset < text.size(); ++i)
        units += text::decode(text, offset) >= 0x10000 ? 2 : 1;
    return units;
}

// What the field says of its selection, in characters; none when it does not answer.
std::optional<SelectionAnswer> selection_answer(AtspiText* text) {
    GError* error = nullptr;
    SelectionAnswer said{.caret = atspi_text_get_caret_offset(text, &error)};
    if (failed(error)) return std::nullopt;
    gint selections = atspi_text_get_n_selections(text, &error);
    if (!failed(error) && selections > 0) {
        AtspiRange* range = atspi_text_get_selection(text, 0, &error);
        if (!failed(error) && range) said.first = CharacterSpan{range->start_offset, range->end_offset};
        g_free(range);
    }
    return said;
}

// Whether the registry on the bus answers. Once the bus is gone, libatspi counts -1 children and sets no error.
bool registry_answers() {
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return false;
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    return !failed(error) && count >= 0;
}

AtspiAccessible* application_of(std::int32_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(desktop, &error);
    if (failed(error)) count = 0;
    for (gint i = 0; i < count && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        if (failed(error) || !app) continue;
        guint app_pid = atspi_accessible_get_process_id(app, &error);
        if (!failed(error) && static_cast<std::int32_t>(app_pid) == pid)
            found = app;
        else
            g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

// Programs without the collection interface (Qt's) are walked for their focused element, but only down the
// branches that are shown, and only this far: a large or frozen tree costs a bounded time, never all of it.
constexpr int most_elements_walked = 400;

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

// Depth first, the focused element under `node`, which the caller keeps; an owned reference, or null.
AtspiAccessible* walk_for_focus(AtspiAccessible* node, int& budget) {
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(node, &error);
    if (failed(error)) {
        budget = 0;  // A program that does not answer will not answer the next call either.
        return nullptr;
    }
    for (gint i = 0; i < count && budget > 0; ++i, --budget) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, &error));
        if (failed(error) || !child) continue;
        if (has_state(child.get(), ATSPI_STATE_FOCUSED)) return child.release();
        if (!has_state(child.get(), ATSPI_STATE_SHOWING)) continue;
        if (auto* found = walk_for_focus(child.get(), budget)) return found;
    }
    return nullptr;
}

// Asks the program itself for its focused element, so that a large tree is searched on its side in one call
// instead of walked over the bus.
AtspiAccessible* focused_in(AtspiAccessible* app) {
    Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(app));
    if (!collection) {
        int budget = most_elements_walked;
        return walk_for_focus(app, budget);
    }
    Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                  nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, &error);
    if (failed(error) || !matches) return nullptr;
    AtspiAccessible* focused = matches->len > 0 ? g_array_index(matches, AtspiAccessible*, 0) : nullptr;
    for (guint i = 1; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
    g_array_free(matches, TRUE);
    return focused;
}

}  // namespace

std::optional<CharacterSpan> selected_span(const SelectionAnswer& said) {
    if (said.first)
        return CharacterSpan{std::min(said.first->start, said.first->end),
                             std::max(said.first->start, said.first->end)};
    // A caret that is not in the field (-1) marks no place in it: a paste cannot be looked for there.
    if (said.caret < 0) return std::nullopt;
    return CharacterSpan{said.caret, said.caret};
}

Result<std::unique_ptr<AtspiAccessibility>, std::string> AtspiAccessibility::create() {
    if (atspi_init() == no_bus) return fail(std::string("bus d'accessibilité AT-SPI injoignable"));
    atspi_set_timeout(call_timeout_ms, call_timeout_ms);
    return std::unique_ptr<AtspiAccessibility>(new AtspiAccessibility());
}

bool AtspiAccessibility::answers() {
    std::lock_guard lock(mutex_);
    return registry_answers();
}

// GTK and Qt build their tree as soon as the accessibility bus runs; nothing to switch on per program.
void AtspiAccessibility::enable(std::int32_t) {}

std::unique_ptr<Element> AtspiAccessibility::focused_element(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    Ref<AtspiAccessible> app(application_of(pid));
    if (!app) return nullptr;
    auto* focused = focused_in(app.get());
    return focused ? std::make_unique<AtspiElement>(focused) : nullptr;
}

std::optional<TextRange> AtspiAccessibility::selected_range(Element& element) {
    std::lock_guard lock(mutex_);
    auto text = text_of(element);
    auto said = text ? selection_answer(text.get()) : std::nullopt;
    auto span = said ? selected_span(*said) : std::nullopt;
    if (!span) return std::nullopt;
    auto prefix = characters(text.get(), 0, span->end);
    if (!prefix) return std::nullopt;
    auto location = utf16_units(*prefix, span->start);
    return TextRange{location, utf16_units(*prefix, span->end) - location};
}

// Read in characters, so that nothing has to be counted in units.
std::optional<std::string> AtspiAccessibility::selected_text(Element& element) {
    std::lock_guard lock(mutex_);
    auto text = text_of(element);
    auto said = text ? selection_answer(text.get()) : std::nullopt;
    if (!said) return std::nullopt;
    auto span = selected_span(*said);
    if (!span || span->start == span->end) return std::string();
    return characters(text.get(), span->start, span->end);
}

std::optional<std::int64_t> AtspiAccessibility::text_length(Element& element) {
    auto whole = value(element);
    if (!whole) return std::nullopt;
    return static_cast<std::int64_t>(text::utf16_length(*whole));
}

std::optional<std::string> AtspiAccessibility::value(Element& element) {
    std::lock_guard lock(mutex_);
    auto text = text_of(element);
    if (!text) return std::nullopt;
    return characters(text.get(), 0, -1);
}

// A character is one or two units, so the first location + length characters hold the wanted units.
std::optional<std::string> AtspiAccessibility::string_at(Element& element, std::int64_t location, std::int64_t length) {
    std::lock_guard lock(mutex_);
    auto text = text_of(element);
    if (!text || location < 0 || length < 0) return std::nullopt;
    auto head = characters(text.get(), 0, static_cast<gint>(location + length));
    if (!head) return std::nullopt;
    return utf16_slice(*head, location, location + length);
}

std::optional<Rect> AtspiAccessibility::bounds_for(Element& element, std::int64_t location, std::int64_t length) {
    std::lock_guard lock(mutex_);
    auto text = text_of(element);
    if (!text || location < 0 || length < 0) return std::nullopt;
    auto head = characters(text.get(), 0, static_cast<gint>(location + length));
    if (!head) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* rect =
        atspi_text_get_range_extents(text.get(), character_offset(*head, location),
                                     character_offset(*head, location + length), ATSPI_COORD_TYPE_SCREEN, &error);
    if (failed(error) || !rect) return std::nullopt;
    Rect out{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
    g_free(rect);
    if (out.height <= 0) return std::nullopt;
    return out;
}

std::optional<Rect> AtspiAccessibility::frame(Element& element) {
    std::lock_guard lock(mutex_);
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(of(element)));
    if (!component) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
    if (failed(error) || !rect) return std::nullopt;
    Rect out{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
    g_free(rect);
    return out;
}

}  // namespace quorvel::desktop::linux

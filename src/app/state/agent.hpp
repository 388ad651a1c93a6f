#pragma once
// The shared facts of the widget and the window shell, in one record that lives as long as the App. Each field has
// its own lock and is taken alone; the one nesting is that the phase lock comes first, before the locks of what
// other features keep with the card (their CardPart). Other features declare and register their own state objects.
#include <optional>
#include <string>
#include <utility>

#include "app/widget/card.hpp"
#include "app/widget/geometry.hpp"
#include "app/widget/popmenu.hpp"
#include "base/guarded.hpp"

namespace quorvel {

struct Agent {
    // The card on show, with its phase and revision (see widget/card.hpp).
    Guarded<widget::Card> phase;
    // The widget window's bottom-right corner once the doctor has moved it; none means the default place.
    Guarded<std::optional<widget::Point>> widget_position;
    // The mode chip's label and width in points, as the page last measured them.
    Guarded<std::optional<std::pair<std::string, double>>> chip;
    // The open in-widget popup menu.
    Guarded<std::optional<popmenu::PopMenu>> menu;
    // The text shown in the live bubble, and in the widget while recording.
    Guarded<std::optional<std::string>> live_text;
    // The e-mail of the account viewed when the doctor acts for another account.
    Guarded<std::optional<std::string>> acting_for;
};

}  // namespace quorvel

/*
 * Appends card parts to the list that card_parts() hands out as a copy.
 */
#include "app/widget/widget.hpp"

namespace quorvel::widget {

void Widget::add_card_part(std::shared_ptr<CardPart> part) {
    card_parts_.with([&](auto& parts) { parts.push_back(std::move(part)); });
}

}  // namespace quorvel::widget

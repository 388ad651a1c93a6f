#pragma once
// What the test and demo routines write into an EHR page: demo texts of one fictitious case (a 40-year-old smoker
// with chest pain), chosen by a field's label, and the plans of three dialog menus of the page. Pure functions.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/field_records.hpp"

namespace quorvel::demo_fill {

// How one field of a page or dialog is filled; none leaves it alone.
using FieldPlan = std::optional<std::pair<web_bridge::FillMode, std::string>>;
// A dialog's plan sees the whole list, to look at a field's neighbours.
using Plan = std::function<FieldPlan(std::span<const web_bridge::WebField> fields, std::size_t index)>;

// The routine that the environment asks for, by the variables' presence (any value, also empty), in their order.
enum class Routine { every_field, axenita, allergy };
std::optional<Routine> chosen_routine(const std::function<bool(const char* variable)>& is_set);

// The demo text of a writable field, by the start of its lower-cased label; "Sans particularité." otherwise.
std::string_view demo_text(std::string_view label);
// A field of the active tab: never the patient's own fields or a search box.
FieldPlan page_plan(const web_bridge::WebField& field);

FieldPlan vitals_plan(std::span<const web_bridge::WebField> fields, std::size_t index);
FieldPlan allergy_plan(std::span<const web_bridge::WebField> fields, std::size_t index);
FieldPlan lifestyle_plan(std::span<const web_bridge::WebField> fields, std::size_t index);

}  // namespace quorvel::demo_fill

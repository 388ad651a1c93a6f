#pragma once
// The rows of the features that this build does not have yet. Each row has its exact name, argument keys and
// types, and thread, so that a page's call is decoded and rejected as it will be once the feature is here; the
// handler then rejects with a French text that names what is missing. A feature that lands replaces its
// function's call in wiring/commands.cpp with its own rows.
#include <span>
#include <string_view>

namespace quorvel::commands {
class Table;
}

namespace quorvel::unavailable {

struct Feature {
    std::string_view name;  // For listings: "sign-in", "consultations" ...
    std::string_view text;  // What the page's promise is rejected with.
    void (*add)(commands::Table&, std::string_view text);
};

// Every missing feature, in the order of the table.
std::span<const Feature> features();

// Adds the rows of every missing feature.
void add_all(commands::Table& table);

}  // namespace quorvel::unavailable

#pragma once
// The refresh of the store's recent reports, shared by the history and the two menus: at most 4 s of waiting, and
// on a time-out or an error the list held before stays. Two refreshes may overlap; the last to end sets the list.
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string_view>

#include "app/consultation/consultation.hpp"

namespace quorvel::consultation {

// What a refresh logs, by the list it serves.
struct RecentTexts {
    std::string_view late;    // "{}" is the limit, as "4s".
    std::string_view failed;  // "{}" is the error's text.
};
inline constexpr RecentTexts consultation_texts{"consultations Quorvel : pas de réponse en {}",
                                                "consultations Quorvel non listées : {}"};
inline constexpr RecentTexts report_texts{"rapports Quorvel : pas de réponse en {}",
                                          "rapports Quorvel non listés : {}"};

// `outdated`: the account changed while the server answered, and the answer was the previous account's.
enum class Refreshed { replaced, late, failed, outdated };

// Blocks for at most recent_limit on the app's clock; none, and nothing asked, when nobody is signed in.
std::optional<Refreshed> refresh_recent(App& app, std::size_t limit, const RecentTexts& texts, std::stop_token stop);

}  // namespace quorvel::consultation

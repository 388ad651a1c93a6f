#pragma once
// The labels and short local times that the panel, the history and the menus show of a consultation.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace quorvel::consultation {

// "#3 Genou", "#3 Rapport", "Genou" or "Nouveau dossier".
std::string label(std::optional<std::int64_t> daily_index, std::string_view title);

// The local date of an instant, and of an RFC 3339 text (none when it does not parse).
std::chrono::sys_days local_day(WallTime time);
std::optional<std::chrono::sys_days> local_day_of(std::string_view created_at);

// "14:15" today, "hier 23:50" yesterday, "06.01 09:07" any other day; empty when the time does not parse.
std::string when(std::string_view created_at, WallTime now);
// The same for given local offsets at both instants: pure, for tests.
std::string when_in_zone(WallTime time, WallTime now, std::chrono::seconds offset_then,
                         std::chrono::seconds offset_now);

// A line of the consultation menu: "#2 Genou · 09:07 · 1 élément", with " · rapport" once written.
std::string row_label(std::string_view name, std::string_view created_at, std::uint64_t count, bool written,
                      WallTime now);

}  // namespace quorvel::consultation

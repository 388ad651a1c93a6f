/*
 * Builds and judges the metadata of kept recordings, and decides from ages, accounts and errors
 * what may become of a copy. Times and errors come in as arguments and no state is kept, so a
 * result depends on nothing else. `age_of` supplies the age that `too_young` and `past_giving_up`
 * test, and an unknown age makes both say no.
 */
#include "core/vault/kept.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/text.hpp"

namespace quorvel::vault {

json::Json new_metadata(std::string_view audio_id, std::optional<std::string_view> report_id,
                        std::optional<std::string_view> account, std::string_view created_at, std::string_view title) {
    auto text_or_null = [](std::optional<std::string_view> value) {
        return value ? json::Json(std::string(*value)) : json::Json(nullptr);
    };
    json::Json metadata{{"account", text_or_null(account)},
                        {"audioId", std::string(audio_id)},
                        {"createdAt", std::string(created_at)},
                        {"reportId", text_or_null(report_id)}};
    // Trimmed only for the test; the title is stored as given.
    if (!text::trim(title).empty()) metadata["title"] = std::string(title);
    return metadata;
}

std::string metadata_text(const json::Json& metadata) { return json::dump(metadata); }

MetadataState classify(const std::optional<json::Json>& parsed, std::string_view stem) {
    if (!parsed || !parsed->is_object()) return Unreadable{};
    auto audio_id = json::string_at(*parsed, "audioId");
    if (!audio_id) return NoAudioId{};
    // The id names the files that a delivery deletes: one that is not this file's own name is not believed.
    if (*audio_id != stem) return Unreadable{};
    return Readable{*audio_id};
}

std::optional<Duration> age_of(std::optional<WallTime> metadata_changed, std::optional<WallTime> pcm_changed,
                               WallTime now) {
    std::optional<Duration> age;
    for (auto changed : {metadata_changed, pcm_changed}) {
        // A time ahead of `now`, as after the clock was set back, is skipped and cannot give a
        // negative age.
        if (!changed || *changed > now) continue;
        auto since = std::chrono::duration_cast<Duration>(now - *changed);
        // The latest change counts: metadata from two hours ago beside audio from ten minutes ago
        // makes ten minutes.
        age = age ? std::min(*age, since) : since;
    }
    return age;
}

bool too_young(std::optional<Duration> age, std::optional<Duration> min_age) {
    // Without a minimum no copy is too young; one exactly at the minimum is not either.
    return min_age && age && *age < *min_age;
}

bool past_giving_up(std::optional<Duration> age) { return age && *age > give_up_after; }

bool no_reason_to_give_up(const AgentError& error) {
    if (error.is<AgentError::NotConfigured>() || error.is<AgentError::Unauthorized>() ||
        error.is<AgentError::Network>() || error.is<AgentError::Timeout>())
        return true;
    const auto* http = error.as<AgentError::Http>();
    // Any other status, such as 404 or 500, leaves the copy open to being given up by age.
    return http && (http->status == 502 || http->status == 503 || http->status == 504 || http->status == 524);
}

// Multiplied first to keep the fraction: 48,000 bytes give 1,500 ms, where dividing first would
// give 1,000.
std::uint64_t duration_ms(std::uint64_t pcm_bytes) { return pcm_bytes * 1000 / pcm_bytes_per_second; }

bool same_account(const std::optional<std::string>& recorded_for, const std::optional<std::string>& configured) {
    // Compared as the account module compares e-mails: stray spaces around one never make it another account.
    if (!recorded_for || text::trim(*recorded_for).empty()) return true;
    return configured && text::equals_ignoring_ascii_case(text::trim(*recorded_for), text::trim(*configured));
}

bool registered_anyway(const AgentError& error) {
    if (error.is<AgentError::Timeout>()) return true;
    const auto* http = error.as<AgentError::Http>();
    // Narrower than `no_reason_to_give_up`: 503 and 504 are not taken as proof that the server has
    // the copy.
    return http && (http->status == 502 || http->status == 524);
}

}  // namespace quorvel::vault

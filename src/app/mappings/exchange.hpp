#pragma once
// The mapping book follows the server: "ehrMappings/mine" gives the account's mappings for a list of origins,
// "ehrMappings/save" stores one mapping and gives its id. A finished guide's mapping is pending in the book and
// its cache until the server saved it. Everything here blocks on the server: run it on a task.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/mappings/guide.hpp"
#include "base/result.hpp"
#include "core/api/quorvel_api.hpp"

namespace quorvel::ehr_guide {

// What the guide shows instead of its confirmation when nobody is signed in: the mapping was not kept.
inline constexpr std::string_view not_kept_signed_out =
    "Configuration non enregistrée : vous n'êtes pas connecté à Quorvel. Connectez-vous, puis refaites le guide.";

// What the guide shows instead of its confirmation when it finished for a doctor other than the one signed in
// when the agent opened it: the mapping was not kept.
inline constexpr std::string_view not_kept_other_account =
    "Configuration non enregistrée : le guide avait été ouvert pour un autre compte Quorvel. Refaites le guide.";

// Whether the fetched mapping is the server's copy of the local one.
bool same_mapping(const EhrMapping& local, const EhrMapping& fetched);

// Only the origins of web pages and installed programs are asked about.
bool asked_about(std::string_view origin);

// The origins a list request asks about: the one in front, the asked ones, then those of the book's mappings;
// only web and "app:" origins, each once, at most 50.
std::vector<std::string> origins_to_ask(std::span<const EhrMapping> mappings, std::span<const std::string> asked,
                                        const std::optional<std::string>& front);

// Saves one mapping; the server's id, or the French text of the failure.
using Uploader = std::function<Result<std::string, std::string>(const std::optional<QuorvelApi>&, const EhrMapping&)>;
Result<std::string, std::string> uploader(const std::optional<QuorvelApi>& client, const EhrMapping& mapping);

// One list request and its merge. True when the server answered with a readable list, used or not.
bool fetch_list(App& app, const QuorvelApi& client, std::uint64_t generation, bool mark);

// Uploads the book's pending mappings one after the other, while the book keeps `generation`; each one saved
// loses "pending" and takes its id, which joins the book's saved ids in the same step. The ids saved, in order.
std::vector<std::string> upload_pending(const std::optional<QuorvelApi>& client, Guarded<Book>& book,
                                        std::uint64_t generation, const Uploader& upload);

// The sign-out's upload of the pending mappings that it left to the account `key` (Book::leaving), with the old
// account's session. Each one saved is written back to that account's list: its cache while it stays signed out,
// its book once a sign-in opened it again. The ids saved, in order.
std::vector<std::string> upload_signed_out(const std::optional<QuorvelApi>& client, Guarded<Book>& book,
                                           const std::string& key, const Uploader& upload);

// A new origin in front: asks for the list again on a task, at least 5 s after the previous request. Returns
// at once.
void refetch(App& app, std::string origin);

// The guide finished `mapping` (its JSON form as the extension sent it, already read). It becomes the screen's
// personal mapping, pending, in the book and its cache; then a task uploads it with whatever else is pending
// and shows `confirmation` for 2.5 s. Signed out, nothing is kept and the failure is the text to show instead
// (not_kept_signed_out). Returns at once: fit for the bridge's reader thread.
Result<void, std::string> finish_guide(App& app, EhrMapping mapping, std::string confirmation);

}  // namespace quorvel::ehr_guide

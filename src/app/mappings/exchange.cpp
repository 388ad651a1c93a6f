#include "app/mappings/exchange.hpp"

#include <algorithm>
#include <iterator>

#include "app/app.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "core/api/account_functions.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::ehr_guide {

namespace {

using ehr_mapping::MappingStatus;

constexpr std::size_t most_origins = 50;
// Re-requests for new origins are spaced so, and kept so far after the last load's request.
constexpr auto refetch_spacing = 5s;
constexpr auto confirmation_shown = 2500ms;

Guide& guide_of(App& app) { return app.state<Guide>(); }

std::optional<std::string> owner_of(const EhrMapping& mapping) {
    auto found = mapping.extra.find("owner");
    if (found == mapping.extra.end() || !found->second.is_string()) return std::nullopt;
    return found->second.get<std::string>();
}

ApiResult<std::vector<EhrMapping>> mappings_of(const json::Json& reply) {
    const auto* list = reply.is_object() && reply.contains("mappings") ? &reply["mappings"] : nullptr;
    if (!list) return fail(AgentError::other("mappings illisibles : missing field `mappings`"));
    auto read = ehr_mapping::read_mappings(*list);
    if (!read) return fail(AgentError::other("mappings illisibles : " + read.error().message));
    return std::move(*read);
}

// The request's number, and what it asks about.
struct ListRequest {
    std::uint64_t number = 0;
    std::vector<std::string> origins;
    std::size_t saved_before = 0;
};

ListRequest begin_request(App& app, Guide& guide, bool mark) {
    ListRequest request;
    request.number = guide.fetch_clock.with([&](FetchClock& clock) {
        if (mark) clock.base = app.clock().now();
        return ++clock.requests;
    });
    auto front = guide.screen.with(
        [](const auto& screen) { return screen ? std::optional<std::string>(screen->origin) : std::nullopt; });
    auto asked = guide.asked_origins.get();
    guide.book.with([&](const Book& book) {
        request.origins = origins_to_ask(book.mappings, asked, front);
        request.saved_before = book.saved_ids.size();
    });
    return request;
}

void merge_reply(App& app, Guide& guide, std::uint64_t generation, const ListRequest& request,
                 std::vector<EhrMapping> fetched) {
    bool same_account = guide.book.with([&](const Book& book) { return book.generation == generation; });
    if (same_account)
        for (const auto& origin : request.origins) (void)guide.note_origin(origin);
    if (guide.fetch_clock.with([](const FetchClock& clock) { return clock.requests; }) != request.number)
        return log::info(log_target, "mapping DPI : liste dépassée par une demande plus récente, ignorée");
    bool changed = false;
    auto known = guide.book.with([&](Book& book) -> std::optional<std::size_t> {
        auto before = book.mappings;
        // Read under the same lock as the merge: an upload that ends in between is either seen whole or not at all.
        auto saved_since = std::span(book.saved_ids).subspan(std::min(request.saved_before, book.saved_ids.size()));
        if (!book.apply_fetch(generation, std::move(fetched), request.origins, saved_since)) return std::nullopt;
        changed = book.mappings != before;
        return book.mappings.size();
    });
    if (!known) return log::info(log_target, "mapping DPI : liste d'un autre compte ignorée");
    log::info(log_target, "mapping DPI : {} mapping(s) connu(s), {} logiciel(s) demandé(s)", *known,
              request.origins.size());
    // Only a change is worth a new view: the widget shows the guide's state of the screen in front.
    if (changed) widget::refresh(app);
}

// The client of the configuration, read under the book's lock, with the book's generation. A change of account
// writes the configuration before its own load opens the new book: until then the configured account is not the
// book's, and the book's work must not reach it.
struct BookClient {
    std::optional<QuorvelApi> client;
    std::uint64_t generation = 0;
    bool same_account = false;
};

BookClient client_of_book(Guide& guide) {
    return guide.book.with([](const Book& book) {
        auto config = AgentConfig::load();
        return BookClient{QuorvelApi::from_config(config), book.generation,
                          book.account == account_key(config.api_base(), config.account)};
    });
}

// The finished mapping replaces the screen's personal ones, keeping their server id.
std::optional<std::uint64_t> record_finished(Guide& guide, EhrMapping mapping) {
    mapping.extra["pending"] = true;
    return guide.book.with([&](Book& book) -> std::optional<std::uint64_t> {
        if (!book.is_open()) return std::nullopt;
        auto own = [&](const EhrMapping& kept) {
            return kept.screen_key == mapping.screen_key && kept.status == MappingStatus::personal;
        };
        if (!mapping.id) {
            auto with_id = std::find_if(book.mappings.begin(), book.mappings.end(),
                                        [&](const EhrMapping& kept) { return own(kept) && kept.id; });
            if (with_id != book.mappings.end()) mapping.id = with_id->id;
        }
        std::erase_if(book.mappings, own);
        book.mappings.push_back(std::move(mapping));
        book.save();
        return book.generation;
    });
}

// "Done" with the text for a moment, unless the widget is busy; then back to idle while that same "Done" is on show:
// another one shown since has its own moment.
void confirm(App& app, const std::string& confirmation, std::stop_token stop) {
    auto shown = widget::show_if_free(app, widget::Done{confirmation});
    if (!shown) return widget::refresh(app);
    (void)widget::idle_after(app, *shown, confirmation_shown, std::move(stop));
}

}  // namespace

bool same_mapping(const EhrMapping& local, const EhrMapping& fetched) {
    if (local.id && fetched.id && *local.id == *fetched.id) return true;
    if (local.screen_key != fetched.screen_key) return false;
    auto local_owner = owner_of(local);
    auto fetched_owner = owner_of(fetched);
    if (local_owner && fetched_owner) return *local_owner == *fetched_owner;
    if (local_owner) return local.status == fetched.status;
    return fetched.status == MappingStatus::personal;
}

bool asked_about(std::string_view origin) {
    return origin.starts_with("https://") || origin.starts_with("http://") || origin.starts_with("app:");
}

std::vector<std::string> origins_to_ask(std::span<const EhrMapping> mappings, std::span<const std::string> asked,
                                        const std::optional<std::string>& front) {
    std::vector<std::string> origins;
    auto take = [&](const std::string& origin) {
        if (origins.size() >= most_origins || !asked_about(origin)) return;
        if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(origin);
    };
    if (front) take(*front);
    for (const auto& origin : asked) take(origin);
    for (const auto& mapping : mappings) take(mapping.origin);
    return origins;
}

bool Book::apply_fetch(std::uint64_t request_generation, std::vector<EhrMapping> fetched,
                       std::span<const std::string> asked, std::span<const std::string> saved_since) {
    if (request_generation != generation || !is_open()) return false;
    std::vector<EhrMapping> pending, others;
    for (auto& mapping : std::exchange(mappings, {}))
        (is_pending(mapping) ? pending : others).push_back(std::move(mapping));
    // The local pending version stands for the server's copy of it.
    std::erase_if(fetched, [&](const EhrMapping& from_server) {
        return std::any_of(pending.begin(), pending.end(),
                           [&](const EhrMapping& local) { return same_mapping(local, from_server); });
    });
    auto in_reply = [&](const EhrMapping& local) {
        return std::any_of(fetched.begin(), fetched.end(),
                           [&](const EhrMapping& from_server) { return same_mapping(local, from_server); });
    };
    // A request names at most `most_origins` origins: the reply says nothing of the others, whose mappings stay as
    // they are, unless it brought the server's copy of one all the same.
    auto unasked = std::stable_partition(others.begin(), others.end(), [&](const EhrMapping& local) {
        return std::find(asked.begin(), asked.end(), local.origin) == asked.end() && !in_reply(local);
    });
    std::vector<EhrMapping> kept(std::make_move_iterator(others.begin()), std::make_move_iterator(unasked));
    others.erase(others.begin(), unasked);
    // Saved by this agent while the list came, and perhaps not in it yet.
    std::erase_if(others, [&](const EhrMapping& local) {
        bool saved_meanwhile =
            local.id && std::find(saved_since.begin(), saved_since.end(), *local.id) != saved_since.end();
        return !saved_meanwhile || in_reply(local);
    });
    mappings = std::move(kept);
    std::move(fetched.begin(), fetched.end(), std::back_inserter(mappings));
    std::move(others.begin(), others.end(), std::back_inserter(mappings));
    std::move(pending.begin(), pending.end(), std::back_inserter(mappings));
    save();
    return true;
}

Result<std::string, std::string> uploader(const std::optional<QuorvelApi>& client, const EhrMapping& mapping) {
    if (!client) return fail(std::string("non connecté"));
    auto saved = api::ehr_mapping_save(*client, ehr_mapping::to_json(mapping));
    if (!saved) return fail(saved.error().text());
    return std::move(*saved);
}

bool fetch_list(App& app, const QuorvelApi& client, std::uint64_t generation, bool mark) {
    auto& guide = guide_of(app);
    auto request = begin_request(app, guide, mark);
    auto fetched = api::ehr_mappings_mine(client, request.origins).and_then(mappings_of);
    if (!fetched) {
        log::warn(log_target, "mapping DPI : liste du compte non lue : {}", fetched.error().text());
        return false;
    }
    merge_reply(app, guide, generation, request, std::move(*fetched));
    return true;
}

std::vector<EhrMapping>* Book::list_of(const std::string& key) {
    if (account == key) return &mappings;
    auto found = std::find_if(leaving.begin(), leaving.end(), [&](const Leaving& left) { return left.account == key; });
    return found == leaving.end() ? nullptr : &found->pending;
}

bool Book::claim(const std::string& key, const EhrMapping& mapping) {
    auto* list = list_of(key);
    if (!list || std::find(list->begin(), list->end(), mapping) == list->end()) return false;
    auto sent = std::pair{key, mapping};
    if (std::find(sending.begin(), sending.end(), sent) != sending.end()) return false;
    sending.push_back(std::move(sent));
    return true;
}

void Book::settle(const std::string& key, const EhrMapping& mapping, const std::optional<std::string>& id) {
    if (auto sent = std::find(sending.begin(), sending.end(), std::pair{key, mapping}); sent != sending.end())
        sending.erase(sent);
    if (!id) return;
    // Counted as saved in the same step as the mapping takes its id: a list merged just after keeps it.
    if (account == key) saved_ids.push_back(*id);
    auto* list = list_of(key);
    if (!list) return;
    // Replaced meanwhile (by another guide, or a list): then nothing changes here.
    auto kept = std::find(list->begin(), list->end(), mapping);
    if (kept == list->end()) return;
    kept->extra.erase("pending");
    kept->id = *id;
    if (account == key) return save();
    auto left = std::find_if(leaving.begin(), leaving.end(), [&](const Leaving& left) { return left.account == key; });
    store(left->dir, left->pending);
    // All saved: the cache holds the account's list whole, and nothing is on its way any more.
    if (std::none_of(left->pending.begin(), left->pending.end(), is_pending)) leaving.erase(left);
}

namespace {

// Sends each mapping that is still pending in the account's list, and that no other upload is sending, one after
// the other while `going` holds for the book. The ids saved, in order.
std::vector<std::string> send_each(const std::optional<QuorvelApi>& client, Guarded<Book>& book, const std::string& key,
                                   const std::vector<EhrMapping>& pending,
                                   const std::function<bool(const Book&)>& going, const Uploader& upload) {
    std::vector<std::string> saved;
    for (const auto& mapping : pending) {
        std::optional<bool> claimed = book.with([&](Book& open) -> std::optional<bool> {
            if (!going(open)) return std::nullopt;
            return open.claim(key, mapping);
        });
        if (!claimed) break;
        if (!*claimed) continue;
        auto sent = mapping;
        sent.extra.erase("pending");
        auto id = upload(client, sent);
        if (!id)
            log::warn(log_target, "mapping DPI : non enregistré ({}), nouvel essai au prochain lancement", id.error());
        else
            log::info(log_target, "mapping DPI : enregistré sur le compte");
        std::optional<std::string> answer = id ? std::optional(*id) : std::nullopt;
        bool still = book.with([&](Book& open) {
            open.settle(key, mapping, answer);
            return going(open);
        });
        if (!id) continue;
        saved.push_back(*id);
        if (!still) break;
    }
    return saved;
}

}  // namespace

std::vector<std::string> upload_pending(const std::optional<QuorvelApi>& client, Guarded<Book>& book,
                                        std::uint64_t generation, const Uploader& upload) {
    auto same_book = [generation](const Book& open) { return open.generation == generation; };
    auto [key, pending] = book.with([&](const Book& open) {
        std::vector<EhrMapping> copies;
        if (!same_book(open) || !open.is_open()) return std::pair{std::string(), copies};
        std::copy_if(open.mappings.begin(), open.mappings.end(), std::back_inserter(copies), is_pending);
        return std::pair{*open.account, copies};
    });
    return send_each(client, book, key, pending, same_book, upload);
}

std::vector<std::string> upload_signed_out(const std::optional<QuorvelApi>& client, Guarded<Book>& book,
                                           const std::string& key, const Uploader& upload) {
    auto pending = book.with([&](const Book& open) {
        auto left = std::find_if(open.leaving.begin(), open.leaving.end(),
                                 [&](const Book::Leaving& left) { return left.account == key; });
        return left == open.leaving.end() ? std::vector<EhrMapping>{} : left->pending;
    });
    // The account's list goes on wherever it is now: a sign-in back into the account takes it into its book.
    return send_each(
        client, book, key, pending, [](const Book&) { return true; }, upload);
}

void refetch(App& app, std::string origin) {
    auto& guide = guide_of(app);
    auto planned = guide.fetch_clock.with([&](FetchClock& clock) {
        auto now = app.clock().now();
        auto at = clock.base ? std::max(now, *clock.base + refetch_spacing) : now;
        clock.base = at;
        return at;
    });
    guide.spawn("mapping-refetch", [&app, &guide, planned, origin = std::move(origin)](std::stop_token stop) {
        if (!app.clock().sleep_until(planned, stop)) return;
        auto [client, generation, same_account] = client_of_book(guide);
        if (!client) return;
        if (!same_account)
            return log::info(log_target, "mapping DPI : compte changé, nouvelle demande de liste abandonnée");
        if (fetch_list(app, *client, generation, false)) return;
        // The next page change to that origin asks again.
        guide.asked_origins.with([&](auto& asked) { std::erase(asked, origin); });
    });
}

Result<void, std::string> finish_guide(App& app, EhrMapping mapping, std::string confirmation) {
    auto& guide = guide_of(app);
    auto generation = record_finished(guide, std::move(mapping));
    if (!generation) {
        log::warn(log_target, "mapping DPI : guide terminé hors connexion à Quorvel, non gardé");
        return fail(std::string(not_kept_signed_out));
    }
    guide.spawn("mapping-finished",
                [&app, &guide, generation = *generation, confirmation = std::move(confirmation)](std::stop_token stop) {
                    auto book = client_of_book(guide);
                    // Left pending in the account's cache: its next load uploads it.
                    if (book.generation == generation && !book.same_account)
                        log::info(log_target, "mapping DPI : compte changé, envoi au prochain chargement du compte");
                    else
                        (void)upload_pending(book.client, guide.book, generation, uploader);
                    confirm(app, confirmation, stop);
                });
    return {};
}

}  // namespace quorvel::ehr_guide

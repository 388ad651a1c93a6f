// The mapping book: opened for the account the configuration names, closed at sign-out with only what the server
// has not saved yet, and reloaded whenever a browser links.
#include <algorithm>

#include "app/app.hpp"
#include "app/mappings/exchange.hpp"
#include "app/mappings/guide.hpp"
#include "app/widget/refresh.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/config/agent_config.hpp"
#include "core/ehr/mapping_cache.hpp"

namespace quorvel::ehr_guide {

namespace {

using ehr_mapping::MappingCache;

// How often the watcher looks whether a browser linked.
constexpr auto bridge_look = 2s;

Guide& guide_of(App& app) { return app.state<Guide>(); }

std::vector<EhrMapping> pending_of(std::vector<EhrMapping> mappings) {
    std::erase_if(mappings, [](const EhrMapping& mapping) { return !is_pending(mapping); });
    return mappings;
}

json::Json declines_in(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return nullptr;
    auto bytes = files::read(*dir / declines_file);
    if (!bytes) return nullptr;
    return json::parse(*bytes).value_or(nullptr);
}

// The list that a sign-out of the account is still uploading, if any: the book opened for the account takes it
// over, so that the folder keeps one list, which the upload then writes through.
std::optional<std::vector<EhrMapping>> taken_back(Book& book, const std::string& key) {
    auto left = std::find_if(book.leaving.begin(), book.leaving.end(),
                             [&](const Book::Leaving& leaving) { return leaving.account == key; });
    if (left == book.leaving.end()) return std::nullopt;
    auto pending = std::move(left->pending);
    book.leaving.erase(left);
    return pending;
}

// Opens the book for `key` unless it is open for it already; the generation after the change.
std::pair<std::uint64_t, bool> open_for(Book& book, const std::string& key) {
    if (book.account == key) return std::pair{book.generation, false};
    auto dir = account_folder(key);
    ++book.generation;
    book.account = key;
    book.mappings = taken_back(book, key).value_or(dir ? MappingCache::load(*dir) : std::vector<EhrMapping>{});
    book.declines = declines_in(dir);
    book.dir = dir;
    return std::pair{book.generation, true};
}

// Asks the server for the list and, when it answered, uploads what is pending.
std::optional<Task<void>> start_exchange(App& app, QuorvelApi client, std::uint64_t generation) {
    return guide_of(app).spawn("mapping-load", [&app, client = std::move(client), generation](std::stop_token) {
        if (!fetch_list(app, client, generation, true)) return;
        (void)upload_pending(client, guide_of(app).book, generation, uploader);
    });
}

// The old account's pending mappings, uploaded from the book's list of that account: each one saved is written
// back without "pending" and with its id, to that account's cache or to its book when a sign-in opened it again.
void upload_after_sign_out(App& app, QuorvelApi client, std::string account) {
    guide_of(app).spawn("mapping-sign-out",
                        [&app, client = std::move(client), account = std::move(account)](std::stop_token) {
                            (void)upload_signed_out(client, guide_of(app).book, account, uploader);
                        });
}

bool linked(App& app) {
    const auto& bridge = guide_of(app).seams.bridge;
    auto handle = bridge ? bridge(app) : std::nullopt;
    return handle && handle->connected();
}

}  // namespace

bool is_pending(const EhrMapping& mapping) {
    auto found = mapping.extra.find("pending");
    return found != mapping.extra.end() && found->second == json::Json(true);
}

Book::Closed Book::close() {
    ++generation;
    account.reset();
    declines = nullptr;
    Closed closed{std::exchange(dir, std::nullopt), pending_of(std::exchange(mappings, {}))};
    if (closed.dir) store(*closed.dir, closed.pending);
    return closed;
}

void Book::save() const {
    if (dir) store(*dir, mappings);
}

void store(const std::filesystem::path& dir, std::span<const EhrMapping> mappings) {
    if (auto stored = MappingCache::store(dir, mappings); !stored)
        log::warn(log_target, "mapping DPI : copie locale non écrite : {}", stored.error().message());
}

std::string account_key(std::string_view api_base, const std::optional<std::string>& account) {
    return std::string(api_base) + "|" + account.value_or("");
}

std::optional<std::filesystem::path> account_folder(std::string_view key) {
    auto base = MappingCache::default_dir();
    if (!base) return std::nullopt;
    return *base / "ehr" / ehr_mapping::account_dir(key);
}

bool Guide::note_origin(const std::string& origin) {
    if (!asked_about(origin)) return false;
    return asked_origins.with([&](auto& asked) {
        if (std::find(asked.begin(), asked.end(), origin) != asked.end()) return false;
        asked.push_back(origin);
        return true;
    });
}

void Guide::stop_all() {
    closed_.set(true);
    tasks_.stop();
}

Guide& install(App& app) { return app.manage<Guide>(); }

void stop(App& app) {
    if (app.has<Guide>()) guide_of(app).stop_all();
}

std::optional<Task<void>> load(App& app) {
    auto& guide = guide_of(app);
    // The configuration is read while the book is held: a load that waited for it while the account changed must
    // not open the account signed in before, over the book that the change's own load has just opened.
    struct Opened {
        QuorvelApi client;
        std::uint64_t generation;
        bool changed;
    };
    auto opened = guide.book.with([](Book& book) -> std::optional<Opened> {
        auto config = AgentConfig::load();
        auto client = QuorvelApi::from_config(config);
        if (!client) {
            (void)book.close();
            return std::nullopt;
        }
        auto [generation, changed] = open_for(book, account_key(config.api_base(), config.account));
        return Opened{std::move(*client), generation, changed};
    });
    if (!opened) return std::nullopt;
    if (opened->changed) {
        // What mapped insertion wrote for the account before: the extension would update those texts in place, in
        // whatever record the next account opens at the same place. A book closed at sign-out opens again only
        // for a change, so a sign-out forgets them too before any insertion can find them.
        guide.written.set({});
        guide.asked_origins.set({});
        widget::refresh(app);
    }
    if (linked(app) && guide.seams.read_screen) guide.seams.read_screen(app);
    return start_exchange(app, std::move(opened->client), opened->generation);
}

void sign_out(App& app, const AgentConfig& before) {
    auto& guide = guide_of(app);
    auto client = QuorvelApi::from_config(before);
    // The list to upload stays in the book, so that a sign-in back into the account finds it there.
    auto leaving = guide.book.with([&](Book& book) -> std::optional<std::string> {
        // The old token has left config.json: a session configured now is one that a sign-in saved since, even
        // when the server gave it the same token, and its load may have opened its own book already, as the load
        // reads the configuration under this lock. That book is the new session's, and neither closes nor goes to
        // the server with the old one.
        auto now = AgentConfig::load();
        if (QuorvelApi::from_config(now) && book.account == account_key(now.api_base(), now.account))
            return std::nullopt;
        auto account = book.account;
        auto closed = book.close();
        if (!account || !closed.dir || !client || closed.pending.empty()) return std::nullopt;
        book.leaving.push_back({*account, std::move(*closed.dir), std::move(closed.pending)});
        return account;
    });
    widget::refresh(app);
    if (leaving) upload_after_sign_out(app, std::move(*client), std::move(*leaving));
}

void watch_bridge(App& app) {
    auto& guide = guide_of(app);
    // The first look is timed from now, not from when the thread first runs, so that a thread slow to start
    // still looks 2 s after the start.
    auto next_look = app.clock().now() + bridge_look;
    guide.spawn("mapping-bridge-watch", [&app, next_look](std::stop_token stop) mutable {
        bool was_linked = false;
        for (; app.clock().sleep_until(next_look, stop); next_look = app.clock().now() + bridge_look) {
            bool now = linked(app);
            if (now && !was_linked) load(app);
            was_linked = now;
        }
    });
}

}  // namespace quorvel::ehr_guide

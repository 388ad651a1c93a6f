// Bringing a kept copy to the server: upload, registration under its report, and only then deletion.
#include <system_error>

#include "app/app.hpp"
#include "app/vault/vault.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/audio_functions.hpp"
#include "core/api/records/ids.hpp"
#include "core/api/report_functions.hpp"
#include "core/config/agent_config.hpp"
#include "core/vault/kept.hpp"

namespace quorvel::vault {
namespace {

const AgentError no_folder = AgentError::other("dossier des dictées introuvable");

std::optional<std::uint64_t> size_of(const fs::path& file) {
    std::error_code error;
    auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

// The length of the take that the complete ".m4a" holds, when the metadata vouches for one.
std::optional<std::uint64_t> compressed_bytes(std::string_view audio_id) {
    if (!compressed(audio_id)) return std::nullopt;
    auto bytes = json::int_at(read_meta(audio_id), "pcmBytes");
    if (!bytes || *bytes <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(*bytes);
}

// Whether a full disk cut the ".pcm" short of the take that the complete ".m4a" beside it holds.
bool pcm_cut_short(std::string_view audio_id) {
    auto whole = compressed_bytes(audio_id);
    if (!whole) return false;
    auto pcm = path(audio_id, "pcm");
    auto on_disk = pcm ? size_of(*pcm) : std::nullopt;
    return !on_disk || *on_disk < *whole;
}

// What a copy left behind holds of its take.
std::optional<std::uint64_t> kept_bytes(std::string_view audio_id) {
    if (pcm_cut_short(audio_id)) return compressed_bytes(audio_id);
    auto pcm = path(audio_id, "pcm");
    return pcm ? size_of(*pcm) : std::nullopt;
}

// The ".m4a" is a sixth of the PCM's size; none (the absent optional) when there is no complete one.
std::optional<ApiResult<std::string>> upload_compressed(const QuorvelApi& client, std::string_view audio_id,
                                                        std::string_view report_id) {
    auto m4a = compressed(audio_id);
    if (!m4a) return std::nullopt;
    return api::upload_m4a_file(client, *m4a, report_id, audio_id);
}

// What a delivery knows of the copy once it decided to send it.
struct Candidate {
    std::string audio_id;
    json::Json metadata;
    std::uint64_t pcm_bytes = 0;
};

// Leaves the copy as it is (none) or deletes what is not worth sending; else the copy to send.
ApiResult<std::optional<Candidate>> look_at(App& app, const fs::path& metadata_file, const Recording* own) {
    std::error_code error;
    if (!fs::exists(metadata_file, error)) return std::nullopt;
    auto text = files::read(metadata_file);
    auto parsed = text ? json::parse(*text) : std::nullopt;
    auto stem = metadata_file.stem().string();
    auto state = classify(parsed, stem);
    if (std::holds_alternative<NoAudioId>(state) && !size_of(metadata_file.parent_path() / (stem + ".pcm"))) {
        fs::remove(metadata_file, error);
        return std::nullopt;
    }
    // A metadata file that cannot be read says neither whose nor what the audio beside it is: the audio stays.
    if (!std::holds_alternative<Readable>(state))
        return fail(AgentError::other(fmt::format("métadonnées illisibles : {}", metadata_file.string())));
    auto audio_id = std::get<Readable>(state).audio_id;
    bool held_by_other = !(own && own->audio_id() == audio_id) && app.state<State>().claims->held(audio_id);
    if (held_by_other) return std::nullopt;
    auto pcm_bytes = own ? own->recorded_bytes() : kept_bytes(audio_id);
    if (!pcm_bytes || *pcm_bytes < shortest_sent) {
        remove(audio_id);
        return std::nullopt;
    }
    return Candidate{audio_id, std::move(*parsed), *pcm_bytes};
}

ApiResult<QuorvelApi> client_for(const json::Json& metadata, std::stop_token stop) {
    auto config = AgentConfig::load();
    auto client = QuorvelApi::from_config(config);
    if (!client) return fail(AgentError::NotConfigured{});  // Signed out: no account to compare.
    auto recorded_for = json::string_at(metadata, "account");
    if (!same_account(recorded_for, config.account))
        return fail(AgentError::other(fmt::format("enregistrée sous un autre compte ({})", *recorded_for)));
    return client->stopping_with(std::move(stop));
}

api::AgentAudio audio_of(App& app, const Candidate& copy) {
    auto now = api::now_iso(app.clock());
    return {.id = copy.audio_id,
            .createdAt = json::string_at(copy.metadata, "createdAt").value_or(now),
            .startedAt = now,
            .durationMs = duration_ms(copy.pcm_bytes)};
}

// The report that a copy goes to, and whether the server holds it without a title: a report that the server never
// had (its consultation's creation failed), or one made for the copy here.
struct Destination {
    std::string report_id;
    bool untitled = false;
};

// A copy without a report gets one now, kept in its metadata: a send whose answer was lost may have reached the
// server, and the next send must go to that same report rather than make a second one of the same dictation. So
// does a copy whose report was deleted since the take (in the web application, on another device): the server
// would file the audio there all the same, where nobody finds it again. A read that fails says nothing of a
// deletion, and the copy goes to its report. A copy that the agent moved meanwhile (to the consultation that took
// the deleted one's place) goes where it was moved.
Destination report_for(const QuorvelApi& client, const Candidate& copy, const std::optional<std::string>& kept) {
    if (kept) {
        auto read = api::report_summary(client, *kept);
        if (!read) return {*kept};
        if (*read) return {*kept, text::trim((*read)->title).empty()};
    }
    auto report_id = api::new_id();
    if (!retarget(copy.audio_id, kept, report_id))
        if (auto moved = report_of(copy.audio_id); moved && moved != kept) return report_for(client, copy, moved);
    if (kept)
        log::warn(log_target,
                  "dictée gardée sur le disque : rapport {} supprimé dans Quorvel, envoyée dans un nouveau rapport {}",
                  *kept, report_id);
    return {report_id, true};
}

// The report was deleted while the audio went to it: the server files the audio there all the same, where nobody
// finds it, and the copy stays for a delivery that finds the deletion and sends it elsewhere. A read that fails
// says nothing of a deletion.
bool deleted_since(const QuorvelApi& client, const std::string& report_id) {
    auto read = api::report_summary(client, report_id);
    return read && !*read;
}

// The audio is on the server by now: a title that does not reach it only warns, and the copy goes all the same.
void give_title(const QuorvelApi& client, const Candidate& copy, const std::string& report_id) {
    auto title = json::string_at(copy.metadata, "title");
    if (!title || text::trim(*title).empty()) return;
    if (auto named = api::rename_report(client, report_id, *title); !named)
        log::warn(log_target, "dictée gardée sur le disque : rapport {} envoyé sans le titre de sa consultation : {}",
                  report_id, named.error().text());
}

ApiResult<void> send(App& app, const Candidate& copy, const Recording* own, std::stop_token stop) {
    auto client = TRY(client_for(copy.metadata, std::move(stop)));
    auto [report_id, untitled] = report_for(client, copy, json::string_at(copy.metadata, "reportId"));
    auto audio = audio_of(app, copy);
    auto storage_path = TRY(own ? upload(client, *own, report_id) : upload(client, copy.audio_id, report_id));
    auto registered = api::register_server_audio(client, register_limit, report_id, audio, storage_path,
                                                 app.state<State>().language(), 0);
    if (!registered && !registered_anyway(registered.error())) return fail(registered.error());
    log::info(log_target, "dictée gardée sur le disque envoyée à Quorvel : rapport {}, {} s, {}", report_id,
              audio.durationMs / 1000, storage_path);
    if (deleted_since(client, report_id)) {
        log::warn(log_target,
                  "dictée gardée sur le disque : rapport {} supprimé dans Quorvel pendant son envoi, elle "
                  "reste sur le disque",
                  report_id);
        return {};
    }
    if (untitled) give_title(client, copy, report_id);
    // Only now does the server hold the one other copy, unless the copy was moved while it went: the report it went
    // into was deleted meanwhile, where nobody finds the audio, and the copy goes where it was moved next time.
    if (!remove_sent(copy.audio_id, report_id))
        log::warn(log_target,
                  "dictée gardée sur le disque déplacée pendant son envoi au rapport {} : elle reste pour {}",
                  report_id, report_of(copy.audio_id).value_or("un nouveau rapport"));
    return {};
}

ApiResult<void> deliver_at(App& app, const fs::path& metadata_file, const Recording* own, std::stop_token stop) {
    std::lock_guard sending(app.state<State>().sending);
    auto copy = TRY(look_at(app, metadata_file, own));
    if (!copy) return {};
    return send(app, *copy, own, std::move(stop));
}

}  // namespace

// When the ".m4a" cannot go, the raw audio goes in the same delivery; but a ".pcm" that a full disk cut short is
// not the take, and the copy then waits for its ".m4a" to go another time.
ApiResult<std::string> upload(const QuorvelApi& client, std::string_view audio_id, std::string_view report_id) {
    auto sent = upload_compressed(client, audio_id, report_id);
    if (sent && *sent) return **sent;
    if (sent && pcm_cut_short(audio_id)) {
        log::warn(log_target, "envoi du m4a : {} ; l'audio brut est incomplet, la dictée reste sur le disque",
                  sent->error());
        return fail(sent->error());
    }
    if (sent) log::warn(log_target, "envoi du m4a : {} ; l'audio brut est envoyé", sent->error());
    auto pcm = path(audio_id, "pcm");
    if (!pcm) return fail(no_folder);
    return api::upload_wav_file(client, *pcm, report_id, audio_id);
}

ApiResult<std::string> upload(const QuorvelApi& client, const Recording& recording, std::string_view report_id) {
    if (recording.complete_on_disk()) return upload(client, recording.audio_id(), report_id);
    // The ".pcm" stopped at a write error; a complete ".m4a" still holds the whole take, else memory does.
    auto sent = upload_compressed(client, recording.audio_id(), report_id);
    if (sent && *sent) return **sent;
    if (sent) log::warn(log_target, "envoi du m4a : {} ; l'audio brut est envoyé", sent->error());
    auto wav = recording.wav();
    if (!wav) return fail(AgentError::Io{wav.error()});
    return api::upload_audio(client, report_id, recording.audio_id(), std::move(*wav));
}

ApiResult<void> deliver(App& app, const fs::path& metadata, std::stop_token stop) {
    return deliver_at(app, metadata, nullptr, std::move(stop));
}

ApiResult<void> deliver(App& app, const Recording& own, std::stop_token stop) {
    auto metadata = path(own.audio_id(), "json");
    if (!metadata) return fail(no_folder);
    return deliver_at(app, *metadata, &own, std::move(stop));
}

}  // namespace quorvel::vault

// The end of a live take: the last finals, the judgement of the text, the transcription of the recording when the
// live text is missing or incomplete, and the writing of the text through the piece writer or at the caret.
#include <fmt/format.h>

#include <exception>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/placement.hpp"
#include "app/flow/flow.hpp"
#include "app/live/internal.hpp"
#include "app/live/keeping.hpp"
#include "app/live/writing.hpp"
#include "app/modes/modes.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/card.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/account_functions.hpp"
#include "core/audio/transcriber.hpp"
#include "core/config/agent_config.hpp"
#include "core/live/live_text.hpp"

namespace quorvel::live {

namespace {

constexpr Duration final_wait = std::chrono::seconds(2);
// The relay itself waits 8 s for the last finals of a piece.
constexpr Duration final_wait_pieces = std::chrono::milliseconds(9500);
constexpr int fallback_attempts = 3;
// A shorter take that yields nothing ends quietly: it was a press by mistake.
constexpr std::uint64_t short_take_ms = 1000;
inline constexpr std::string_view network_notice = "Transcription impossible (réseau ?)";
// Said only when the vault really holds the audio: without "keepAudio", or when the disk refused it, the notice
// must not promise a recording that nobody has.
inline constexpr std::string_view kept_clause = " : l'audio est gardé dans Quorvel";
inline constexpr std::string_view broken_off = "La fin de la dictée a été interrompue par une erreur";

bool blank(std::string_view text) { return text::trim(text).empty(); }

// ---- Waiting for the last finals ----

// Wakes on each event of the pump; ends early once nothing more can come.
void wait_for_finals(App& app, Live& live, bool piece_mode, std::stop_token stop) {
    auto deadline = app.clock().now() + (piece_mode ? final_wait_pieces : final_wait);
    std::unique_lock lock(live.mutex);
    const auto& record = live.record;
    (void)app.clock().wait_until(lock, live.changed, deadline, std::move(stop),
                                 [&] { return record.finals_settled(); });
}

// ---- Collecting ----

struct Collected {
    std::string take_text;
    std::string unshown;
    std::uint64_t voiced_ms = 0;
    std::uint64_t invented = 0;
    bool late = false;  // Finals were still outstanding.
    bool voice_unanswered = false;
    std::shared_ptr<PieceWriter> writer;
    std::shared_ptr<TemplateFill> fill;
};

Collected collect(Record& record) {
    // The finals still owed never come now. The interim stands in for one of them at most: the words of the
    // others are only in the recording.
    if (record.owed > (record.interim.empty() ? 0 : 1)) record.voice_unanswered = true;
    Collected taken{.take_text = record.text_from(0),
                    .unshown = record.text_from(record.shown_from),
                    .voiced_ms = record.voiced_total_ms,
                    .invented = record.invented,
                    .late = record.late(),
                    .voice_unanswered = record.voice_unanswered,
                    .writer = std::move(record.writer),
                    .fill = std::move(record.fill)};
    record.writer.reset();
    record.fill.reset();
    record.close_take();
    return taken;
}

void judge(Live& live, Collected& taken, bool piece_mode) {
    if (piece_mode && taken.late && !blank(taken.take_text))
        log::warn(log_target, "radiologie en direct : texte final non reçu à temps, texte provisoire gardé");
    if (!piece_mode && looks_invented(taken.take_text, taken.voiced_ms)) {
        log::warn(log_target, "radiologie en direct : texte sans voix entendue ({} ms), jamais écrit", taken.voiced_ms);
        ++taken.invented;
        taken.take_text.clear();
        taken.unshown.clear();
    }
    // A gate that let noise through, or heard nothing, learns the voice again at the next take.
    if (blank(taken.take_text) || taken.invented > 0) live.with([](Record& record) { record.gate = VoiceGate{}; });
}

// ---- The recording, transcribed again ----

// `invented`: the server answered with more words than the voice heard could carry, and the text was dropped.
// `signed_out`: there was a recording, and no session to transcribe it with. `other_account`: the session of the
// stop serves another account than the take's, which must not hear it.
enum class Fallback { not_tried, signed_out, other_account, answered, invented, failed };

Fallback transcribe_recording(App& app, const std::optional<std::string>& audio, const StopOrder& order,
                              Collected& taken, std::stop_token stop) {
    auto client = account::take_client(order.recorded_for, order.config);
    if (!audio) return Fallback::not_tried;
    if (!client)
        return account::moved_away(order.recorded_for, order.config) ? Fallback::other_account : Fallback::signed_out;
    if (blank(taken.take_text))
        log::info(log_target, "radiologie en direct : pas de texte en direct, transcription de l'enregistrement");
    else
        log::info(log_target, "radiologie en direct : voix restée sans réponse, transcription de l'enregistrement");
    auto transcriber = Transcriber::for_client(std::move(*client));
    for (int attempt = 1; attempt <= fallback_attempts; ++attempt) {
        auto text = transcriber.transcribe(*audio);
        if (text) {
            if (looks_invented(*text, taken.voiced_ms)) {
                log::warn(log_target, "radiologie en direct : texte sans voix entendue ({} ms), jamais écrit",
                          taken.voiced_ms);
                ++taken.invented;
                return Fallback::invented;
            }
            taken.take_text = taken.unshown = std::move(*text);
            return Fallback::answered;
        }
        log::warn(log_target, "radiologie en direct : transcription de l'enregistrement impossible (essai {}/3) : {}",
                  attempt, text.error().text());
        // The server heard nothing in the recording: asking again hears nothing either, while the doctor, who
        // cannot start the next take before this one ends, would wait for the retries.
        if (is_empty_transcription(text.error())) break;
        if (!app.clock().sleep_for(std::chrono::seconds(2 * attempt), stop)) break;
    }
    return Fallback::failed;
}

// ---- Takes that end without text ----

// The take's recording kept on the disk for its consultation, whose title it names: the consultations live in
// memory alone, and a report that the server does not hold by the delivery takes that title then.
std::shared_ptr<vault::Recording> keep_for(App& app, const std::optional<std::string>& audio,
                                           const std::optional<std::string>& report, const AgentConfig& config) {
    return vault::keep_wav(app, audio, report, config, consultation::title_of(app, report));
}

void end_without_text(App& app, const Collected& taken, const std::optional<std::string>& audio, const StopOrder& order,
                      const std::function<widget::Phase(bool kept)>& outcome) {
    if (taken.writer) taken.writer->abort();
    if (taken.fill) taken.fill->cancel();
    hide(app);
    auto consultation = take_consultation(app, order.began_in);
    auto config = account::for_its_account(order.config, order.recorded_for);
    // Told kept only once the disk holds all of it; a full disk leaves its beginning there, perhaps the only copy.
    auto copy = keep_for(app, audio, consultation, config);
    settle_phase(app, outcome(copy && vault::keep_whole(*copy, consultation, consultation, config)));
}

// True when the take ended here, with its notice.
bool nothing_heard(App& app, const Collected& taken, const std::optional<std::string>& audio, const StopOrder& order) {
    if (taken.invented == 0) return false;
    bool heard = !blank(taken.take_text);
    if (heard || order.duration_ms < short_take_ms) {
        log::warn(log_target, "radiologie en direct : {} tranche(s) sans voix entendue laissée(s) de côté",
                  taken.invented);
        return false;
    }
    auto device = recorder::input_name(app.state<flow::State>().platform.sources);
    end_without_text(app, taken, audio, order, [&](bool kept) { return widget::Notice{mic_warning(device, kept)}; });
    return true;
}

// What the recording made of a take whose live text is blank or missed some of the voice.
struct Recovery {
    bool recovered = false;   // The recording gave the text of voice that the live run left unanswered.
    bool incomplete = false;  // Some voice stayed unanswered: the text is not whole.
    std::shared_ptr<vault::Recording> kept_copy;  // The recording, kept for the consultation of an incomplete text.
    std::optional<std::string> kept_for;          // That consultation; none outside any.
};

// Ends a take that neither the live run nor its recording gave a text, with what tells the doctor why; false when
// there is a text to write after all, or nothing to say.
bool ended_without_text(App& app, const Collected& taken, const std::optional<std::string>& audio,
                        const StopOrder& order, Fallback fallback) {
    if (!blank(taken.take_text)) return false;
    if (fallback == Fallback::failed && order.duration_ms >= short_take_ms) {
        end_without_text(app, taken, audio, order, [](bool kept) {
            return widget::Notice{std::string(network_notice) + (kept ? std::string(kept_clause) : "")};
        });
        return true;
    }
    // Signed out since the take began: its recording waits on the disk for the account's next sign-in, as an
    // ordinary take's does.
    if (fallback == Fallback::signed_out) {
        end_without_text(app, taken, audio, order, [](bool) {
            return widget::Failed{std::string(flow::not_signed_in), std::nullopt};
        });
        return true;
    }
    // Dictated for an account that the server no longer serves: its recording waits on the disk for that
    // account's session, as the take would have been kept.
    if (fallback == Fallback::other_account) {
        auto account = account::account_of(order.recorded_for, order.config).value_or("");
        end_without_text(app, taken, audio, order, [&](bool kept) {
            return widget::Failed{nothing_sent_message(account, kept), std::nullopt};
        });
        return true;
    }
    return false;
}

// A take whose live text is blank, or that left some voice unanswered, goes through its recording. None when the
// take ended there, without any text.
std::optional<Recovery> recover_from_recording(App& app, const std::optional<std::string>& audio,
                                               const StopOrder& order, Collected& taken, std::stop_token stop) {
    Recovery recovery;
    if ((!blank(taken.take_text) || taken.invented != 0) && !taken.voice_unanswered) return recovery;
    bool was_blank = blank(taken.take_text);
    auto fallback = transcribe_recording(app, audio, order, taken, stop);
    recovery.recovered = fallback == Fallback::answered && taken.voice_unanswered && !was_blank;
    // The words heard live go in, but some of the voice was never answered, nor did the recording give a text
    // to trust, whether it failed, was signed out or is missing: the recording, which holds that voice, is
    // kept for the consultation, and the doctor is told the text is not whole.
    recovery.incomplete = fallback != Fallback::answered && taken.voice_unanswered && !blank(taken.take_text);
    if (recovery.incomplete) {
        recovery.kept_for = take_consultation(app, order.began_in);
        recovery.kept_copy =
            keep_for(app, audio, recovery.kept_for, account::for_its_account(order.config, order.recorded_for));
    }
    // A copy that a full disk cut short goes with the take, which holds the rest, to be kept whole or sent.
    if (recovery.kept_copy && recovery.kept_copy->complete_on_disk())
        log::info(log_target, "radiologie en direct : voix restée sans réponse, audio de la prise gardé");
    if (ended_without_text(app, taken, audio, order, fallback)) return std::nullopt;
    return recovery;
}

Written written_take(Collected& taken, std::optional<std::string> audio, StopOrder& order, Recovery recovery) {
    return Written{.text = std::move(taken.take_text),
                   .unshown = std::move(taken.unshown),
                   .audio = std::move(audio),
                   .duration_ms = order.duration_ms,
                   .recovered = recovery.recovered,
                   .incomplete = recovery.incomplete,
                   .kept_copy = std::move(recovery.kept_copy),
                   .kept_for = std::move(recovery.kept_for),
                   .began_in = order.began_in,
                   .exam = order.exam,
                   .dictation = order.dictation,
                   .config = std::move(order.config),
                   .recorded_for = std::move(order.recorded_for),
                   .page = std::move(order.page)};
}

void finish_take(App& app, Controller& controller, StopOrder order, std::optional<std::string> audio,
                 std::stop_token stop) {
    auto& live = controller.live();
    bool piece_mode = live.with([](Record& record) { return record.end_for_stop(); });
    wait_for_finals(app, live, piece_mode, stop);
    auto taken = live.with([](Record& record) { return collect(record); });
    live.changed.notify_all();
    judge(live, taken, piece_mode);

    auto recovery = recover_from_recording(app, audio, order, taken, stop);
    if (!recovery || nothing_heard(app, taken, audio, order)) return;
    auto take = written_take(taken, std::move(audio), order, std::move(*recovery));
    if (taken.fill) return write_into_template(app, controller, std::move(taken.fill), std::move(take));
    if (taken.writer) return write_with(app, controller, std::move(taken.writer), std::move(take));
    write_direct(app, controller, std::move(take), true);
}

// What a take that broke off still needs: where its recording waits, and for whom.
struct Unfinished {
    std::optional<std::string> began_in;
    AgentConfig config;
};

// The end of a take broke off: whatever went in stays, the recording waits in the vault for the take's
// consultation, and the doctor is told. The keeping may have had the recording already: a second copy is better
// than none.
void broke_off(App& app, const Unfinished& take, const std::optional<std::string>& audio, std::string_view why) {
    log::error(log_target, "radiologie en direct : fin de prise interrompue ({})", why);
    hide(app);
    auto consultation = take_consultation(app, take.began_in);
    auto copy = keep_for(app, audio, consultation, take.config);
    bool kept = copy && vault::keep_whole(*copy, consultation, consultation, take.config);
    settle_phase(app,
                 widget::Failed{std::string(broken_off) + (kept ? std::string(kept_clause) : "") + ".", std::nullopt});
}

}  // namespace

void stop_task(App& app, Controller& controller, StopOrder order, std::stop_token stop) {
    // Until the take's outcome shows, a new take would have it shown over its own recording. Only the end of this
    // task lets the next take start: one begun between the hiding of this take's text and its outcome would have
    // that outcome laid over its recording, and this end would clear the guard of that take's own stop.
    struct Settled {
        Live& live;
        ~Settled() {
            live.with([](Record& record) { record.stopping = false; });
        }
    } settled{controller.live()};
    auto wav = std::move(order.recording).stop();
    std::optional<std::string> audio;
    if (wav) audio = std::move(*wav);
    // A stop that broke off would leave the widget busy for good, where no press acts, and the recording nowhere.
    Unfinished unfinished{order.began_in, account::for_its_account(order.config, order.recorded_for)};
    try {
        finish_take(app, controller, std::move(order), audio, stop);
    } catch (const std::exception& error) {
        broke_off(app, unfinished, audio, error.what());
    } catch (...) {
        broke_off(app, unfinished, audio, "erreur inconnue");
    }
}

void Controller::stop(App& app, TimePoint started) {
    auto recording = app.state<flow::State>().recording.take();
    if (!recording) return;
    auto began = live_->with([](Record& record) {
        record.stopping = true;
        return std::tuple{record.began_in, record.exam, record.dictation, record.recorded_for, record.page};
    });
    auto& [began_in, exam, dictation, recorded_for, page] = began;
    // A take begun outside any consultation belongs to the one open as it stops, not to one opened while it is
    // still being written and kept.
    if (!began_in && app.has<consultation::State>()) began_in = consultation::current_id(app);
    auto config = AgentConfig::load();
    if (!config.account) config.account = recorded_for.account;
    auto order = std::make_shared<StopOrder>(
        StopOrder{std::move(*recording), flow::whole_ms(app.clock().now() - started), std::move(began_in),
                  std::move(exam), dictation, std::move(config), std::move(recorded_for), std::move(page)});
    widget::set_phase(app, widget::Transcribing{"direct"});
    run("live stop", [&app, this, order](std::stop_token stop) { stop_task(app, *this, std::move(*order), stop); });
}

void Controller::cancel(App& app) {
    if (auto recording = app.state<flow::State>().recording.take()) std::move(*recording).cancel();
    auto tools = live_->with([](Record& record) {
        // A session that heard this take may still answer it: it must not answer into the next one.
        if (record.session && record.sent_audio) record.retire_session();
        record.taking = false;
        record.finals.clear();
        record.interim.clear();
        record.pending.clear();
        record.shown_from = 0;
        return TakeTools{std::exchange(record.writer, nullptr), std::exchange(record.fill, nullptr)};
    });
    live_->changed.notify_all();
    tools.end();
    hide(app);
}

void Controller::keep_at_quit(App& app) {
    if (!taking()) return;
    auto recording = app.state<flow::State>().recording.take();
    if (!recording) return;
    auto wav = std::move(*recording).stop();
    auto [tools, began_in, recorded_for] = live_->with([](Record& record) {
        record.taking = false;
        return std::tuple{TakeTools{std::exchange(record.writer, nullptr), std::exchange(record.fill, nullptr)},
                          record.began_in, record.recorded_for};
    });
    live_->changed.notify_all();
    // The pieces already written stay in the report; an exam template that no text will fill goes back out.
    tools.end();
    hide(app);
    std::optional<std::string> audio;
    if (wav) audio = std::move(*wav);
    auto consultation = take_consultation(app, began_in);
    auto config = account::for_its_account(AgentConfig::load(), recorded_for);
    auto copy = keep_for(app, audio, consultation, config);
    bool kept = copy && vault::keep_whole(*copy, consultation, consultation, config);
    log::info(log_target, "radiologie en direct : prise interrompue par la fermeture, {}",
              kept ? "audio gardé pour l'envoyer au prochain démarrage" : "audio perdu");
}

std::string mic_warning(const std::optional<std::string>& device, bool audio_kept) {
    auto microphone = device ? fmt::format("le micro « {} »", *device) : std::string("le micro");
    return fmt::format("Attention : {} ne capte pas votre voix. Rien n'a été écrit{}.", microphone,
                       audio_kept ? ", l'audio est gardé dans Quorvel" : "");
}

std::string with_before(std::string_view before, std::string_view text) {
    auto trimmed = std::string(text::trim(text));
    if (before.empty()) return trimmed;
    return std::string(before) + " " + trimmed;
}

}  // namespace quorvel::live

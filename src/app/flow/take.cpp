// Take control: the start, stop, pause and cancel of a take, from any source.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/quorvel_api.hpp"

namespace quorvel::flow {

namespace {

State& state_of(App& app) { return app.state<State>(); }

bool ask(const std::function<bool(App&)>& hook, App& app) { return hook && hook(app); }

// The check that the doctor is signed in: a take is only worth recording when its text can be written.
std::optional<Transcriber> transcriber_for(const AgentConfig& config) {
    auto client = QuorvelApi::from_config(config);
    if (!client) return std::nullopt;
    return Transcriber::for_client(std::move(*client));
}

// A card that holds a text stays on show: the text may exist nowhere else.
void ask_for_sign_in(App& app) {
    auto& hooks = state_of(app).hooks;
    if (ask(hooks.signing_in, app)) {
        (void)widget::set_phase_if_free(app, widget::SigningIn{});
    } else if (!hooks.sign_in) {
        log::warn(log_target, "not signed in, and sign-in is not available in this build");
        (void)widget::set_phase_if_free(app, widget::Failed{std::string(not_signed_in), std::nullopt});
    } else if (!hooks.sign_in(app)) {
        log::info(log_target, "not signed in: the sign-in window opens, and the widget keeps what it shows");
    }
}

Result<void, std::string> start_captured(App& app) {
    auto& state = state_of(app);
    auto sink = state.hooks.prepare_capture ? state.hooks.prepare_capture(app) : CaptureSink{};
    auto recording = recorder::start_with(state.platform.sources, std::move(sink.on_chunk), sink.keep_whole);
    if (state.hooks.capture_started) state.hooks.capture_started(app, recording.has_value());
    if (!recording) return fail(std::move(recording).error());
    state.recording.set(std::move(*recording));
    return {};
}

Result<void, std::string> start_capture_or_live(App& app, bool live) {
    auto& controller = state_of(app).platform.live;
    if (live && controller) return controller->start(app);
    if (live) log::info(log_target, "dictée en direct absente de cette version : la prise est transcrite à l'arrêt");
    return start_captured(app);
}

void start_take(App& app) {
    if (!transcriber_for(AgentConfig::load())) {
        ask_for_sign_in(app);
        return;
    }
    auto& hooks = state_of(app).hooks;
    if (hooks.preparing_take) hooks.preparing_take(app);
    if (hooks.before_take) hooks.before_take(app);
    auto mode = current_mode(app);
    bool live = is_live_take(mode, ask(hooks.exam_template_ready, app), ask(hooks.active_exam, app));
    if (auto started = start_capture_or_live(app, live); !started) {
        log_failure(app, InsertionOutcome::failed_microphone, Context{.mode = mode_label(mode)});
        widget::set_phase(app, widget::Failed{started.error(), std::nullopt});
        return;
    }
    auto now = app.clock().now();
    state_of(app).take_started.set(now);
    state_of(app).pause.set(Pause{});
    widget::set_phase(app, widget::Recording{now});
}

// The take's start, else that of the « Recording » on show.
std::optional<TimePoint> take_start(const std::optional<TimePoint>& recording, const widget::Phase& phase) {
    if (recording) return recording;
    if (const auto* shown = std::get_if<widget::Recording>(&phase)) return shown->started;
    return std::nullopt;
}

// Where the answer of the inline take numbered `take`, dictated into the card of revision `card`, goes: into
// that card's text box, unless the doctor moved on meanwhile. On the main thread, where the doctor's clicks are
// handled: no close of the card comes between the look at it and what the page is told.
void answer_inline(App& app, const Result<std::string, std::string>& text, std::uint64_t card, std::uint64_t take) {
    if (inline_state(app) != std::optional<Inline>(InlineTranscribing{take})) {
        // Cancelled, or followed by another inline take whose state and answer are its own.
        log::info(log_target, "dictée dans la carte écartée : annulée pendant sa transcription");
        return;
    }
    if (widget::revision(app) != card) {
        // The card changed under the dictation: its text has nowhere to go, but the press must work again.
        log::info(log_target, "dictée dans la carte écartée : la carte a changé");
        emit_inline(app, std::nullopt);
        return;
    }
    if (!text) {
        emit_inline(app, InlineFailed{"Transcription échouée : " + text.error()});
        return;
    }
    emit_inline(app, std::nullopt);
    app.state<widget::Widget>().shell.emit(widget::window_label, "inline_text",
                                           shell::as_text(json::OrderedJson(*text)));
}

void stop_inline(App& app) {
    auto recording = state_of(app).recording.take();
    if (!recording) return;
    // The card the take was dictated into, even when another replaced it while the take recorded.
    auto dictated = inline_state(app);
    const auto* started = dictated ? std::get_if<InlineRecording>(&*dictated) : nullptr;
    auto card = started ? started->card : widget::revision(app);
    auto take = ++state_of(app).inline_takes;
    emit_inline(app, InlineTranscribing{take});
    auto transcriber = transcriber_for(AgentConfig::load());
    if (!transcriber) {
        std::move(*recording).cancel();
        emit_inline(app, InlineFailed{std::string(not_signed_in)});
        return;
    }
    state_of(app).keep(
        spawn("inline-stop", [&app, recording = std::move(*recording), transcriber = std::move(*transcriber), card,
                              take](std::stop_token) mutable {
            auto text = [&]() -> Result<std::string, std::string> {
                auto wav = TRY(std::move(recording).stop());
                auto transcribed = transcriber.transcribe(std::move(wav));
                if (!transcribed) return fail(transcribed.error().text());
                return std::move(*transcribed);
            }();
            (void)app.state<widget::Widget>().shell.post(
                [&app, text = std::move(text), card, take] { answer_inline(app, text, card, take); });
        }));
}

void log_wav(std::size_t bytes, std::uint64_t ms) {
    double seconds = bytes < 44 ? 0.0 : static_cast<double>(bytes - 44) / 32000.0;
    log::info(log_target, "WAV: {} bytes ≈ {:.1f} s for {} ms recorded", bytes, seconds, ms);
}

// The writer of a take's text where no report jobs are connected (the take's own tests): the transcript itself.
void transcribe_and_insert(App& app, Handover handover) {
    auto began = app.clock().now();
    auto text = handover.transcriber.transcribe(std::move(handover.wav));
    Context context{.mode = handover.mode_label,
                    .transcribe_ms = whole_ms(app.clock().now() - began),
                    .record_ms = handover.record_ms};
    if (!text) {
        log_failure(app, InsertionOutcome::failed_transcription, context);
        show_late_failure(app, "Transcription échouée : " + text.error().text());
        return;
    }
    insert_with(app, Paste::plain(paste_facts(app), *text), std::move(context));
}

struct Stopped {
    recorder::Recording recording;
    std::uint64_t ms = 0;
    AgentConfig config;
    Transcriber transcriber;
    std::string mode_label;
    std::shared_ptr<void> kept;
};

void keep_unsent(App& app, recorder::Recording recording, std::shared_ptr<void> kept) {
    auto wav = std::move(recording).stop();
    if (!wav) return log::warn(log_target, "prise arrêtée sans connexion : {}", wav.error());
    if (const auto& keep = state_of(app).hooks.keep_unsent) keep(app, std::move(*wav), std::move(kept));
}

void stop_task(App& app, Stopped take) {
    auto wav = std::move(take.recording).stop();
    if (!wav) {
        log_failure(app, InsertionOutcome::failed_microphone, Context{.mode = take.mode_label, .record_ms = take.ms});
        show_late_failure(app, wav.error());
        return;
    }
    // A take with a copy on disk hands over no bytes: the copy is read where the take is written.
    if (wav->empty())
        log::info(log_target, "dictée sur le disque : {} ms enregistrés", take.ms);
    else
        log_wav(wav->size(), take.ms);
    Handover handover{
        std::move(*wav),     take.ms, take.mode_label, std::move(take.config), std::move(take.transcriber),
        std::move(take.kept)};
    if (const auto& process = state_of(app).hooks.process)
        process(app, std::move(handover));
    else
        transcribe_and_insert(app, std::move(handover));
}

}  // namespace

widget::Phase phase(App& app) { return widget::card(app).card.phase; }

std::optional<TimePoint> recording_take(App& app) {
    auto& state = state_of(app);
    if (std::holds_alternative<InlineRecording>(inline_state(app).value_or(InlineFailed{}))) return std::nullopt;
    if (!state.recording.with([](const std::optional<recorder::Recording>& capture) { return capture.has_value(); }))
        return std::nullopt;
    return state.take_started.get().value_or(app.clock().now());
}

std::optional<TimePoint> cancellable(App& app) {
    auto dictating = inline_state(app);
    if (const auto* inline_take = dictating ? std::get_if<InlineRecording>(&*dictating) : nullptr)
        return inline_take->started;
    return take_start(recording_take(app), phase(app));
}

Duration recorded(App& app, TimePoint started) {
    return state_of(app).pause.get().recorded(started, app.clock().now());
}

void toggle(App& app) {
    auto& state = state_of(app);
    auto view = widget::card(app);
    auto recording = recording_take(app);
    PressFacts facts{.calibration_took_it = ask(state.hooks.calibration_took_press, app),
                     .inline_state = inline_state(app),
                     .phase = view.card.phase,
                     .editing = app.state<widget::Widget>().editing.load(),
                     .press_starts_take = view.card.press_starts_take,
                     .take_records = recording.has_value()};
    switch (decide_press(facts)) {
        case Press::calibrate:
        case Press::ignore: return;
        case Press::stop_inline: return stop_inline(app);
        case Press::start: return start_take(app);
        case Press::stop: return stop_recording(app, *take_start(recording, facts.phase));
        case Press::start_inline: return start_inline(app, view.card.revision);
        case Press::insert_pending: return insert_pending(app, view.card.revision);
    }
}

void stop_recording(App& app, TimePoint started) {
    log::info(log_target, "arrêt de l'enregistrement (prise en direct {}, {} ms)", live_taking(app),
              whole_ms(app.clock().now() - started));
    auto& state = state_of(app);
    if (live_taking(app)) return state.platform.live->stop(app, started);
    auto recording = state.recording.take();
    if (!recording) return;
    auto stopped = state.hooks.stop_capture ? state.hooks.stop_capture(app) : StoppedTake{};
    auto ms = whole_ms(recorded(app, started));
    auto config = AgentConfig::load();
    auto transcriber = transcriber_for(config);
    if (!transcriber) {
        fail_without_text(app, std::string(not_signed_in), ms);
        // Stopped, not cancelled: the last chunk belongs to the take, which must outlive the sign-out.
        state.keep(spawn("take-stop",
                         [&app, recording = std::move(*recording), kept = std::move(stopped.take)](
                             std::stop_token) mutable { keep_unsent(app, std::move(recording), std::move(kept)); }));
        return;
    }
    if (stopped.frees_widget)
        widget::set_phase(app, widget::Idle{});
    else
        widget::set_phase(app, widget::Transcribing{"Quorvel"});
    Stopped take{std::move(*recording),  ms, std::move(config), std::move(*transcriber), mode_label(current_mode(app)),
                 std::move(stopped.take)};
    state.keep(spawn("take-stop",
                     [&app, take = std::move(take)](std::stop_token) mutable { stop_task(app, std::move(take)); }));
}

void cancel_recording(App& app) {
    if (std::holds_alternative<InlineRecording>(inline_state(app).value_or(InlineFailed{}))) return cancel_inline(app);
    auto started = take_start(recording_take(app), phase(app));
    if (!started) return;
    auto& state = state_of(app);
    if (live_taking(app)) {
        state.platform.live->cancel(app);
    } else if (auto capture = state.recording.take()) {
        std::move(*capture).cancel();
    }
    if (state.hooks.cancel_capture) state.hooks.cancel_capture(app);
    auto ms = whole_ms(flow::recorded(app, *started));
    log_failure(app, InsertionOutcome::cancelled, Context{.mode = mode_label(current_mode(app)), .record_ms = ms});
    widget::set_phase(app, widget::Idle{});
}

void toggle_pause(App& app) {
    auto& state = state_of(app);
    auto mode = current_mode(app);
    // A pause in progress always resumes, even when the mode changed under the take: else its words are dropped.
    bool paused = state.pause.get().since.has_value();
    bool pausable =
        std::holds_alternative<widget::Recording>(phase(app)) &&
        (paused || (mode.is<AgentMode::Template>() &&
                    !is_live_take(mode, ask(state.hooks.exam_template_ready, app), ask(state.hooks.active_exam, app))));
    if (!pausable) return;
    auto now = app.clock().now();
    bool pausing = state.pause.with([&](Pause& pause) {
        if (!pause.since) {
            pause.since = now;
            return true;
        }
        pause.total += now - *pause.since;
        pause.since.reset();
        return false;
    });
    bool held = state.recording.with([&](std::optional<recorder::Recording>& recording) {
        if (recording) recording->set_paused(pausing);
        return recording.has_value();
    });
    if (held) widget::refresh(app);
}

void pill_clicked(App& app) {
    auto current = phase(app);
    if (const auto* recording = std::get_if<widget::Recording>(&current))
        return stop_recording(app, recording->started);
    if (std::holds_alternative<widget::SigningIn>(current) && state_of(app).hooks.reopen_sign_in)
        state_of(app).hooks.reopen_sign_in(app);
}

void fail_without_text(App& app, const std::string& message, std::uint64_t recorded_ms) {
    log_failure(app, InsertionOutcome::failed_microphone,
                Context{.mode = mode_label(current_mode(app)), .record_ms = recorded_ms});
    widget::set_phase(app, widget::Failed{message, std::nullopt});
}

void log_failure(App& app, InsertionOutcome outcome, const Context& context) {
    auto entry = InsertionLogEntry::make(outcome, validation_level::pid_only, app.clock().wall_now());
    entry.transcribe_ms = context.transcribe_ms;
    entry.generate_ms = context.generate_ms;
    entry.record_ms = context.record_ms;
    entry.mode = context.mode;
    log_entry(app, entry);
}

bool show_late_failure(App& app, const std::string& message, const widget::Attach& attach) {
    // Compare and replace in one step: a take started between the read and the change keeps its phase.
    for (;;) {
        auto view = widget::card(app);
        if (std::holds_alternative<widget::Recording>(view.card.phase)) {
            log::warn(log_target, "échec d'une prise précédente, non affiché pendant l'enregistrement : {}", message);
            return false;
        }
        // A card that keeps a text may hold the only copy of a dictation not yet inserted.
        if (widget::is_pending_text(view.card.phase)) {
            log::warn(log_target, "échec d'une prise précédente, non affiché sur une carte qui garde un texte : {}",
                      message);
            return false;
        }
        // Over « Insertion… », or a route's progress that stands in its place, the text's confirmation, when it
        // comes, must not take the failure down unseen.
        bool over_insertion = std::holds_alternative<widget::Inserting>(view.card.phase) ||
                              std::holds_alternative<widget::Loading>(view.card.phase);
        if (widget::set_phase_if_current(app, view.card.revision, widget::Failed{message, std::nullopt},
                                         [&](widget::Card& card) {
                                             card.outlives_confirmation = over_insertion;
                                             if (attach) attach(card);
                                         }))
            return true;
    }
}

bool live_taking(App& app) {
    const auto& live = state_of(app).platform.live;
    return live && live->taking();
}

}  // namespace quorvel::flow

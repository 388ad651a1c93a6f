// The start side of a live take: the microphone and its chunk callback, the session's opening, and the event
// pump that turns what the service hears into the take's text.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/flow/flow.hpp"
#include "app/live/internal.hpp"
#include "app/state/agent.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/view.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/config/agent_config.hpp"
#include "core/live/live_text.hpp"
#include "shell/placement.hpp"

namespace quorvel::live {

namespace {

constexpr std::string_view bubble = "live";

flow::State& flow_of(App& app) { return app.state<flow::State>(); }

constexpr shell::Size bubble_size{420, 90};
constexpr double bubble_gap = 8;
// The live page draws its bubble this far inside its window, as the widget page its pill `widget::window_inset`.
constexpr double bubble_inset = 6;

void emit_bubble(App& app, const std::string& text, bool formatting) {
    json::Json payload{{"text", text}, {"formatting", formatting}};
    app.state<widget::Widget>().shell.emit(std::string(bubble), "live_text", shell::as_text(payload));
}

// The bubble sits on the pill's right edge, above the widget, or below it when the widget is at the top of its screen.
// Wider than the widget, it is moved back onto that screen when the widget stands near its left edge.
shell::Rect bubble_frame(const shell::Rect& widget, const std::optional<shell::Rect>& screen) {
    double x = widget.x + widget.width - widget::window_inset + bubble_inset - bubble_size.width;
    double y = widget.y - bubble_size.height - bubble_gap;
    if (y < (screen ? screen->y : 0)) y = widget.y + widget.height + bubble_gap;
    shell::Rect frame{x, y, bubble_size.width, bubble_size.height};
    return screen ? placement::kept_on(frame, *screen) : frame;
}

// The window of the bubble is the shell's: placed, shown and hidden on the main thread. It is placed again at every
// word, after the view that the word brought: the widget's status line grows upward with the take, and a bubble left
// where the first word put it would cover the words below it.
void place_bubble(App& app, bool first) {
    auto& shell = app.state<widget::Widget>().shell;
    (void)shell.post([&app, &shell, first] {
        if (!shell.has_window(std::string(bubble))) return;
        if (auto widget = shell.frame(widget::window_label))
            shell.set_frame(std::string(bubble), bubble_frame(*widget, widget::widget_screen(app)));
        if (first) shell.show(std::string(bubble));
    });
}

void hide_bubble(App& app) {
    auto& shell = app.state<widget::Widget>().shell;
    (void)shell.post([&shell] {
        if (shell.has_window(std::string(bubble))) shell.hide(std::string(bubble));
    });
}

// ---- Opening ----

// The session and the token were got for another doctor than the configuration serves now: another signed in, or
// the server switched the account acted for. Through them a take would be heard under that doctor's account.
bool for_another_doctor(const Record& record, const AgentConfig& now) {
    return record.opened_for.token != now.api_token || account::moved_away(record.opened_for, now);
}

// A session opened under the configuration read by its connect; the take it would serve began under its own.
bool opened_for_another_take(const account::RecordedFor& opened_for, const account::RecordedFor& take) {
    if (opened_for.token != take.token) return true;
    // Until the server names the session's account, the e-mail typed at sign-in stands for it: naming it, on
    // either side, is the same doctor's session.
    if (!opened_for.named || !take.named) return false;
    return account::normalized_email(opened_for.account) != account::normalized_email(take.account);
}

std::optional<LiveToken> fresh_token(const Record& record, TimePoint now) {
    if (!record.token || now - record.token->second >= token_lifetime) return std::nullopt;
    return record.token->first;
}

struct Installed {
    Receiver<LiveEvent> events;
    std::uint64_t number = 0;
};

// None when the session, once open, was refused by the take that began meanwhile.
ApiResult<std::optional<Installed>> open_and_install(App& app, Live& live, const std::optional<LiveToken>& cached,
                                                     const AgentConfig& config) {
    auto client = QuorvelApi::from_config(config);
    if (!client) return fail(AgentError::NotConfigured{});
    auto [sender, receiver] = channel<LiveEvent>();
    auto opened_for = account::recorded_for(config);
    // Kept as soon as it is fetched: a connection that fails does not cost the next one a token request.
    auto keep_token = [&](const LiveToken& token) {
        live.with([&](Record& record) {
            record.token = std::pair{token, app.clock().now()};
            record.opened_for = opened_for;
        });
    };
    auto opened = TRY(open_session(*client, cached, sender, app.clock(), keep_token));
    auto number = live.with([&](Record& record) -> std::optional<std::uint64_t> {
        record.connecting = false;
        // A take began for another doctor while this session opened, its start finding no session to retire: it
        // must not be heard through this one, nor the next take through its token.
        if (record.taking && opened_for_another_take(opened_for, record.recorded_for)) {
            record.token.reset();
            if (auto threads = std::move(opened.session).retire(); threads.valid())
                record.closing.push_back(std::move(threads));
            return std::nullopt;
        }
        record.opened_for = opened_for;
        return record.install(std::move(opened.session), app.clock().now());
    });
    if (!number) return std::optional<Installed>();
    return std::optional{Installed{std::move(receiver), *number}};
}

// ---- The event pump ----

std::size_t words_in(std::string_view text) {
    std::size_t words = 0;
    bool inside = false;
    for (std::size_t offset = 0; offset < text.size();) {
        bool white = text::is_white_space(text::decode(text, offset));
        if (!white && !inside) ++words;
        inside = !white;
    }
    return words;
}

std::string level_of(const VoiceGate& gate) { return gate.level ? fmt::format("{:.0f}", *gate.level) : "?"; }

// In piece mode every final answers the oldest cut piece, an empty one (a cough) included.
void judge_piece(Record& record, std::string& text, TimePoint now) {
    std::optional<std::uint64_t> voiced;
    if (!record.piece_voiced_ms.empty()) {
        voiced = record.piece_voiced_ms.front();
        record.piece_voiced_ms.pop_front();
    }
    auto words = words_in(text);
    log::info(log_target, "radiologie en direct : tranche, {} mot(s) pour {} ms de voix, niveau {}", words,
              voiced ? std::to_string(*voiced) : "?", level_of(record.gate));
    if (looks_invented(text, voiced.value_or(std::numeric_limits<std::uint64_t>::max()))) {
        log::warn(log_target, "radiologie en direct : texte sans voix entendue, jamais écrit ({} mot(s))", words);
        ++record.invented;
        text.clear();
    }
    if (!record.taking || !record.writer) return;
    std::optional<TimePoint> cut;
    if (!record.cut_times.empty()) {
        cut = record.cut_times.front();
        record.cut_times.pop_front();
    }
    // The words of a session that failed became finals that no piece carried: they go with this one.
    auto piece = record.finals_from(record.shown_from);
    if (!text.empty()) piece = piece.empty() ? text : piece + " " + text;
    if (!piece.empty()) {
        std::optional<std::uint64_t> since;
        if (cut) since = flow::whole_ms(now - *cut);
        record.writer->send(Piece{std::move(piece), since});
    }
    record.shown_from = record.finals.size() + 1;
}

struct Step {
    bool end = false;
    bool reconnect = false;
    std::optional<std::string> shown;
};

// The connection failed: what was heard so far stays, and a take under way gets one new session.
Step on_failure(Record& record, const std::string& message) {
    log::info(log_target, "radiologie en direct : connexion fermée ({})", message);
    record.lose_session();
    return {.end = true, .reconnect = record.taking};
}

Step on_event(Record& record, LiveEvent event, std::uint64_t number, TimePoint now) {
    if (record.generation != number) return {.end = true};
    if (auto* failed = std::get_if<event::Failed>(&event)) return on_failure(record, failed->message);
    if (auto* interim = std::get_if<event::Interim>(&event)) {
        record.interim = std::move(interim->text);
    } else {
        // The service answers each bracket once: a final that no bracket of this take is owed belongs to none of
        // its brackets, perhaps to the take before, another patient's. It is left out; should it be some of this
        // take's voice after all, the recording holds it.
        if (record.owed == 0) {
            log::warn(log_target, "radiologie en direct : texte final sans tranche en attente, laissé de côté");
            if (record.taking && record.sent_audio) record.voice_unanswered = true;
            return {};
        }
        auto text = std::move(std::get<event::Final>(event).text);
        --record.owed;
        if (record.piece_mode()) judge_piece(record, text, now);
        record.finals.push_back(std::move(text));
        record.interim.clear();
    }
    if (!record.taking) return {};
    return {.shown = record.text_from(record.shown_from)};
}

void pump(App& app, Controller& controller, Receiver<LiveEvent> events, std::uint64_t number, std::stop_token stop) {
    auto& live = controller.live();
    while (auto event = events.receive(stop)) {
        auto step = live.with([&](Record& record) {
            auto step = on_event(record, std::move(*event), number, app.clock().now());
            // Shown under the record's lock, which showing never waits on: a cancel clears the take under it and
            // only then hides the bubble, so a cancelled take's words never come back on show.
            if (step.shown) show_text(app, *step.shown);
            return step;
        });
        live.changed.notify_all();
        if (step.reconnect)
            controller.run("live reconnect", [&app, &controller](std::stop_token) { connect(app, controller); });
        if (step.end) return;
    }
}

// ---- Start ----

// The callback queues or keeps the chunk under the record's lock and returns: it never waits for the network.
Result<void, std::string> start_recorder(App& app, std::shared_ptr<Live> live) {
    auto on_chunk = [live = std::move(live), &clock = app.clock()](std::string pcm) {
        std::lock_guard lock(live->mutex);
        take_chunk(live->record, std::move(pcm), clock.now());
    };
    auto recording = TRY(recorder::start_with(flow_of(app).platform.sources, std::move(on_chunk), true));
    flow_of(app).recording.set(std::move(recording));
    return {};
}

inline constexpr std::string_view previous_take_ending = "La dictée précédente se termine : un instant.";

// The exam of the consultation a take begins in, else the one the page shows.
std::optional<std::string> exam_of_take(App& app, const Hooks& hooks, const std::optional<std::string>& consultation) {
    if (consultation && hooks.exam_of)
        if (auto exam = hooks.exam_of(app, *consultation)) return exam;
    return hooks.shown_exam ? hooks.shown_exam(app) : std::nullopt;
}

// A take records, or the last one is still being written.
bool busy(const Record& record) { return record.taking || record.stopping; }

// Resets the take; false while busy. The older take's tools are handed back, to be ended outside the lock.
bool begin_take(Record& record, TakeTools& tools, TimePoint now, const AgentConfig& config) {
    if (busy(record)) return false;
    record.reset_take();
    std::swap(record.writer, tools.writer);
    std::swap(record.fill, tools.fill);
    record.taking = true;
    if (record.last_sent && now - *record.last_sent > session_idle_limit) record.retire_session();
    if (for_another_doctor(record, config)) {
        record.retire_session();
        record.token.reset();
    }
    return true;
}

}  // namespace

// ---- Shared with the stop side ----

void show_text(App& app, const std::string& text, bool formatting) {
    bool first = !app.state<Agent>().live_text.exchange(text);
    widget::refresh(app);
    emit_bubble(app, text, formatting);
    place_bubble(app, first);
}

void hide(App& app) {
    if (!app.state<Agent>().live_text.take()) return;
    widget::refresh(app);
    // A shown window first paints what its page held when it was hidden: the next take must not flash these words.
    emit_bubble(app, "", false);
    hide_bubble(app);
}

namespace {

// True when the session it opened was refused by a take begun for another doctor meanwhile.
bool connect_once(App& app, Controller& controller) {
    auto& live = controller.live();
    auto config = AgentConfig::load();
    auto cached = live.with([&](Record& record) -> std::optional<std::optional<LiveToken>> {
        if ((record.session && record.session->is_open()) || record.connecting) return std::nullopt;
        record.connecting = true;
        if (for_another_doctor(record, config)) record.token.reset();
        return fresh_token(record, app.clock().now());
    });
    if (!cached) return false;
    auto installed = open_and_install(app, live, *cached, config);
    if (!installed) {
        live.with([&](Record& record) {
            record.connecting = false;
            if (record.taking && record.bracket_lost) record.voice_unanswered = true;
        });
        log::warn(log_target, "radiologie en direct : {}", installed.error().text());
        return false;
    }
    if (!*installed) {
        log::warn(log_target, "radiologie en direct : session ouverte pour un autre compte que celui de la prise");
        return true;
    }
    auto opened = std::make_shared<Installed>(std::move(**installed));
    controller.run("live events", [&app, &controller, opened](std::stop_token stop) {
        pump(app, controller, std::move(opened->events), opened->number, stop);
    });
    return false;
}

}  // namespace

void connect(App& app, Controller& controller) {
    // Once more at most: the configuration read now is the take's own, unless the doctor changed again since.
    if (connect_once(app, controller)) (void)connect_once(app, controller);
}

void settle_phase(App& app, widget::Phase phase) {
    for (;;) {
        auto view = widget::card(app);
        if (std::holds_alternative<widget::Recording>(view.card.phase)) return;
        if (widget::set_phase_if_current(app, view.card.revision, phase)) return;
    }
}

// ---- The controller ----

Controller::Controller(std::shared_ptr<TakeKeeper> keeper)
    : live_(std::make_shared<Live>()), keeper_(std::move(keeper)) {}

Controller::~Controller() { shutdown(); }

Result<void, std::string> Controller::start(App& app) {
    // Nothing of a refused take may begin: its exam template would be written into the report beside the one that
    // the last take is still filling.
    if (live_->with(busy)) return fail(std::string(previous_take_ending));
    auto config = AgentConfig::load();
    auto recorded_for = account::recorded_for(config);
    std::optional<std::string> current;
    std::optional<std::string> exam;
    TakeTools tools;
    bool dictation = false;
    // Read once, the consultation first and the exam from it: the template, the pieces and the keeping of the take
    // all go to the exam that it records and to that exam's consultation, even when the follower moves on to the
    // next patient's exam in the instant the take begins. The mode is read in the same step: the follower changes
    // it with the consultation, and the exam before its move never takes the template of the exam after it.
    auto choose = [&] {
        current = app.has<consultation::State>() ? consultation::current_id(app) : std::nullopt;
        exam = exam_of_take(app, hooks, current);
        tools.fill = hooks.fill_for_exam ? hooks.fill_for_exam(app, exam) : nullptr;
        // A take that fills an exam template writes nothing piece by piece.
        if (!tools.fill && hooks.writer_for_exam) tools.writer = hooks.writer_for_exam(app, exam, recorded_for);
        dictation = flow::current_mode(app).is<AgentMode::Dictation>();
    };
    if (hooks.between_switches)
        hooks.between_switches(app, choose);
    else
        choose();
    auto page = std::make_shared<Guarded<std::optional<std::string>>>();
    if (!live_->with([&](Record& record) {
            if (!begin_take(record, tools, app.clock().now(), config)) return false;
            record.began_in = current;
            record.exam = exam;
            record.dictation = dictation;
            record.recorded_for = std::move(recorded_for);
            record.page = page;
            return true;
        })) {
        tools.end();
        return fail(std::string(previous_take_ending));
    }
    tools.end();
    if (auto started = start_recorder(app, live_); !started) {
        auto fill = live_->with([](Record& record) {
            record.taking = false;
            return std::exchange(record.fill, nullptr);
        });
        if (fill) fill->cancel();
        return started;
    }
    if (auto fill = live_->with([](const Record& record) { return record.fill; })) fill->begun();
    warm_up(app);
    if (hooks.page_url) run("live page", [&app, this, page](std::stop_token) { page->set(hooks.page_url(app)); });
    show_text(app, "");
    return {};
}

bool Controller::taking() const {
    return live_->with([](const Record& record) { return record.taking; });
}

void Controller::warm_up(App& app) {
    run("live connect", [&app, this](std::stop_token) { connect(app, *this); });
}

bool Controller::run(std::string name, std::function<void(std::stop_token)> work) {
    // Kept under the flag's lock: once shutdown has set it, every task accepted is in the list that it waits for.
    return closing_.with([&](bool closing) {
        if (!closing) (void)tasks_.spawn(std::move(name), std::move(work));
        return !closing;
    });
}

void Controller::shutdown() {
    closing_.set(true);
    live_->with([](Record& record) { record.retire_session(); });
    live_->changed.notify_all();
    tasks_.stop();
    // The sessions' own threads, last: no task is left that could open another.
    auto closing = live_->with([](Record& record) { return std::exchange(record.closing, {}); });
    for (auto& threads : closing) (void)threads.wait();
}

std::shared_ptr<Controller> create_controller() {
    auto keeper = std::make_shared<ServerKeeper>();
    auto controller = std::make_shared<Controller>(keeper);
    // The keeper's tasks end with the controller's: it outlives neither.
    keeper->hooks.run = [weak = std::weak_ptr(controller)](std::string name,
                                                           std::function<void(std::stop_token)> work) {
        auto owner = weak.lock();
        return owner && owner->run(std::move(name), std::move(work));
    };
    return controller;
}

Controller* controller_of(App& app) {
    if (!app.has<flow::State>()) return nullptr;
    return dynamic_cast<Controller*>(flow_of(app).platform.live.get());
}

}  // namespace quorvel::live

#include "app/radiology/pieces.hpp"

#include <fmt/format.h>

#include <mutex>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/flow/flow.hpp"
#include "app/modes/modes.hpp"
#include "app/radiology/exam.hpp"
#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/account_functions.hpp"
#include "core/config/agent_config.hpp"
#include "core/live/live_text.hpp"

namespace quorvel::pieces {

namespace {

using web_bridge::BridgeHandle;
using web_bridge::BrowserCaret;
using web_bridge::TakeWrite;

inline constexpr std::string_view retry_message = "Cliquez dans le champ où insérer la dictée, puis « Insérer ».";
inline constexpr std::string_view unsure_message =
    "Écriture dans le compte rendu non confirmée : vérifiez-le avant d'insérer la dictée, ci-dessous.";

std::optional<BridgeHandle> linked_bridge(App& app) {
    const auto& bridge = radiology::state_of(app).hooks.bridge;
    auto handle = bridge ? bridge() : std::nullopt;
    if (!handle || !handle->connected()) return std::nullopt;
    return handle;
}

Result<BrowserCaret, std::string> read_caret(const BridgeHandle& bridge, const std::string& exam_key) {
    auto caret = bridge.exam_caret_context(exam_key, live::caret_before, live::caret_after);
    if (!caret) return fail("extension : " + caret.error().display());
    if (!*caret) return fail(std::string("curseur du compte rendu illisible (examen fermé ?)"));
    return std::move(**caret);
}

// The server fits the piece to the text around the caret; the raw piece when it cannot or says nothing, and when
// the session serves another account than the take's, which formats nothing of it.
std::string formatted(const ApiResult<QuorvelApi>& client, const Target& target, const std::string& text,
                      const BrowserCaret& caret) {
    auto answer = client ? api::format_radiology_take(*client, text, caret.before, caret.after, target.report_template,
                                                      target.dictation)
                         : ApiResult<std::string>(fail(client.error()));
    if (!answer) {
        log::warn(log_target, "radiologie en direct : mise en forme indisponible ({}), texte brut inséré",
                  answer.error().text());
        return text;
    }
    return answer->empty() ? text : *answer;
}

// A piece that would stick to the word before it gets one space, as a text pasted at a caret does.
std::string spaced(const std::string& markdown, const BrowserCaret& caret) {
    return live::joined(caret.before, caret.selected, markdown);
}

enum class Attempt { written, moved };

using Failure = live::WriteFailure;

Result<Attempt, Failure> write_once(const BridgeHandle& bridge, const Target& target, const std::string& markdown,
                                    const BrowserCaret& caret) {
    auto wrote = bridge.exam_insert_take(target.exam_key, markdown, caret, live::caret_before, live::caret_after);
    if (!wrote) return fail(Failure{"extension : " + wrote.error().display(), wrote.error().may_have_reached_page()});
    if (std::holds_alternative<TakeWrite::Written>(wrote->value)) return Attempt::written;
    if (const auto* refused = std::get_if<TakeWrite::Refused>(&wrote->value))
        return fail(Failure{"écriture refusée (" + refused->reason + ")"});
    return Attempt::moved;
}

Result<std::string, Failure> write_judged(App& app, const Target& target, const std::string& text,
                                          std::stop_token stop) {
    auto config = AgentConfig::load();
    if (!QuorvelApi::from_config(config)) return fail(Failure{AgentError(AgentError::NotConfigured{}).text()});
    // A session that came to serve another account formats nothing of the take: its pieces go in as dictated.
    auto client = account::take_client(target.recorded_for, config);
    for (int attempt = 1; attempt <= radiology::caret_tries && !stop.stop_requested(); ++attempt) {
        auto bridge = linked_bridge(app);
        if (!bridge) return fail(Failure{"extension non reliée"});
        auto caret = read_caret(*bridge, target.exam_key);
        if (!caret) return fail(Failure{std::move(caret.error())});
        auto markdown = spaced(formatted(client, target, text, *caret), *caret);
        if (stop.stop_requested()) break;
        if (TRY(write_once(*bridge, target, markdown, *caret)) == Attempt::written) return markdown;
        log::info(log_target, "radiologie en direct : le curseur a bougé pendant la mise en forme, nouvelle lecture");
    }
    if (stop.stop_requested()) return fail(Failure{"prise abandonnée"});
    return fail(Failure{"le curseur bouge sans cesse"});
}

// ---- The writer task ----

struct Progress {
    live::WriterOutcome outcome;
    std::uint32_t received = 0;  // Blank pieces included; for the log lines only.
};

std::string arrival(const live::Piece& piece) {
    return piece.since_cut_ms ? fmt::format(", texte final {} ms après la coupe", *piece.since_cut_ms) : "";
}

void take_piece(App& app, const Target& target, live::Piece piece, Progress& progress, std::stop_token stop) {
    ++progress.received;
    if (text::trim(piece.text).empty()) return;
    auto& outcome = progress.outcome;
    // After a piece that could not be written, writing a later one would put the words out of order.
    if (!outcome.kept.empty()) return outcome.kept.push_back(std::move(piece.text));
    auto began = app.clock().now();
    auto written = write_judged(app, target, piece.text, stop);
    if (!written && written.error().unsure) {
        log::warn(log_target,
                  "radiologie en direct : tranche {} peut-être écrite dans Xplore ({}), rien de plus n'y est écrit",
                  progress.received, written.error().reason);
        outcome.unsure = true;
        return outcome.kept.push_back(std::move(piece.text));
    }
    if (!written) {
        log::warn(log_target,
                  "radiologie en direct : tranche {} non écrite dans Xplore ({}), gardée pour la fin de la prise",
                  progress.received, written.error().reason);
        return outcome.kept.push_back(std::move(piece.text));
    }
    log::info(log_target, "radiologie en direct : tranche {} écrite dans Xplore ({} caractères{}, écrite en {} ms)",
              progress.received, text::scalar_length(piece.text), arrival(piece),
              flow::whole_ms(app.clock().now() - began));
    outcome.written.push_back(std::move(*written));
}

using OutcomeSlot = Guarded<std::optional<live::WriterOutcome>>;

// The writer task: one piece at a time, in the order received, until the channel ends. An aborted take writes none
// of the pieces still queued and hands back nothing.
void write_pieces(App& app, const Target& target, Receiver<live::Piece>& pieces, OutcomeSlot& result,
                  std::stop_token stop) {
    Progress progress;
    for (auto piece = pieces.receive(stop); piece && !stop.stop_requested(); piece = pieces.receive(stop))
        take_piece(app, target, std::move(*piece), progress, stop);
    if (!stop.stop_requested()) result.set(std::move(progress.outcome));
}

class ExamWriter final : public live::PieceWriter {
public:
    ExamWriter(App& app, Target target)
        : app_(&app), target_(target), label_(target.dictation ? "Dictée" : "Radiologie") {
        auto [sender, receiver] = channel<live::Piece>();
        sender_.emplace(std::move(sender));
        auto result = result_;
        task_ = radiology::run_task(
            app, "live pieces",
            [&app, target = std::move(target), receiver = std::make_shared<Receiver<live::Piece>>(std::move(receiver)),
             result](std::stop_token stop) { write_pieces(app, target, *receiver, *result, stop); });
    }
    ~ExamWriter() override { close(); }

    std::string label() const override { return label_; }
    void send(live::Piece piece) override {
        std::lock_guard lock(mutex_);
        if (sender_) (void)sender_->send(std::move(piece));
    }
    void abort() override {
        task_.request_stop();
        close();
    }
    std::optional<live::WriterOutcome> finish() override {
        close();
        if (!task_.wait()) return std::nullopt;
        return result_->take();
    }

    Result<std::string, Failure> write_now(const std::string& text) override {
        return write_at_caret(*app_, target_, text);
    }

private:
    // Without senders the task writes what is queued and ends.
    void close() {
        std::lock_guard lock(mutex_);
        sender_.reset();
    }

    App* app_;
    Target target_;
    std::string label_;
    std::mutex mutex_;
    std::optional<Sender<live::Piece>> sender_;
    std::shared_ptr<OutcomeSlot> result_ = std::make_shared<OutcomeSlot>();
    Task<void> task_;
};

// The exam whose report a kept dictation goes into: its consultation's, never the one in front when that is another
// patient's. The panel may have shown the dictation still as the follower made the next exam's consultation current.
// A consultation of no known exam goes to the exam in front while it is the one open, else to none.
std::optional<std::string> exam_of_dictation(App& app, const std::optional<std::string>& consultation) {
    if (consultation) {
        if (auto exam = exam::exam_key_of(app, *consultation)) return exam;
        if (consultation::current_id(app) != consultation) return std::nullopt;
    }
    return exam::resolve_exam_key(app);
}

}  // namespace

std::optional<ReportTemplate> caret_template(App& app, bool dictation) {
    auto list = app.state<modes::Modes>().templates.get();
    if (dictation) {
        const auto* chosen = list.dictation_template();
        return chosen ? std::optional<ReportTemplate>(*chosen) : std::nullopt;
    }
    if (auto prepared = exam::template_of_current(app)) return prepared;
    const auto* chosen = list.radiology_template();
    return chosen ? std::optional<ReportTemplate>(*chosen) : std::nullopt;
}

std::shared_ptr<live::PieceWriter> for_exam(App& app, const std::optional<std::string>& exam_key,
                                            const account::RecordedFor& recorded_for) {
    if (!exam_key) return nullptr;
    bool dictation = flow::current_mode(app).is<AgentMode::Dictation>();
    return std::make_shared<ExamWriter>(app,
                                        Target{*exam_key, caret_template(app, dictation), dictation, recorded_for});
}

std::optional<Result<std::string, live::WriteFailure>> write_in_exam(
    App& app, const std::string& text, const std::optional<std::string>& take_exam,
    const std::optional<ReportTemplate>& report_template, bool dictation, const account::RecordedFor& recorded_for) {
    // The write names the exam, so the page refuses it once another is shown. Without the exam features on, no
    // exam was known as the take began: the page is asked which one it shows.
    auto exam_key = take_exam;
    if (!exam_key && !exam::available(app)) exam_key = exam::resolve_exam_key(app);
    if (!exam_key) return std::nullopt;
    return write_at_caret(app, Target{*exam_key, report_template, dictation, recorded_for}, text);
}

void reinsert(App& app, std::string text, account::RecordedFor owner, std::optional<std::string> consultation) {
    radiology::run_task(
        app, "reinsert",
        [&app, text = std::move(text), owner = std::move(owner),
         consultation = std::move(consultation)](std::stop_token stop) {
            const auto& hooks = radiology::state_of(app).hooks;
            auto exam_key = exam_of_dictation(app, consultation);
            // A kept dictation goes in as the mode of the moment formats it.
            bool dictation = flow::current_mode(app).is<AgentMode::Dictation>();
            std::optional<Result<std::string, Failure>> written;
            if (exam_key)
                written = write_at_caret(app, Target{*exam_key, caret_template(app, dictation), dictation, owner}, text,
                                         stop);
            if (written && *written) {
                log::info(log_target, "dictée réinsérée dans Xplore depuis sa carte");
                radiology::confirm_panel_write(app);
                return;
            }
            if (written)
                log::warn(log_target, "dictée non réinsérée dans Xplore ({}), gardée dans la carte",
                          written->error().reason);
            // A write that may have gone in all the same: the doctor looks at the report before inserting it again.
            bool unsure = written && written->error().unsure;
            // The card is the dictation's consultation's, whichever is open now, and its « Insérer » puts it at the
            // caret only while the page shows the dictation's exam: the caret in front stands in that exam's report.
            if (hooks.offer_take_card)
                hooks.offer_take_card(std::string(unsure ? unsure_message : retry_message), text,
                                      consultation ? consultation : consultation::current_id(app), owner, exam_key);
        });
}

Result<std::string, live::WriteFailure> write_at_caret(App& app, const Target& target, const std::string& text,
                                                       std::stop_token stop) {
    return write_judged(app, target, text, stop);
}

}  // namespace quorvel::pieces

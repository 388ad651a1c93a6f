// A whole agent driven by a seeded random run of what the doctor and the world do: takes, speech and silence,
// cancels, the card's buttons, sign-outs, patients' consultations opened and reopened, a browser page that comes
// to the front and quits, pastes that fail, server and realtime faults, and jumps of the clock, in any order.
// After each run the agent must fall quiet, must have every stopped take of a second of speech on the server or
// in the vault, must have written text only into the consultation its take began in, and must never have shown a
// failed insertion as done.
//
// The web application deletes the consultation of a take too, while the take records or is on its way: the take
// may then go into a new consultation of the same patient, or into the report kept apart for the page, never
// another patient's, and must still be kept. What a deleted report held as it was deleted was kept by the doctor's
// choice; what reached it afterwards was not.
//
// The server may start or stop serving another account to the doctor's session, as when an assistant changes
// doctors in the web application, and someone else may sign in on this computer. A take is then filed only under
// the account it was recorded for: its reports, the files of its audio and their registrations go to the server
// only while the session serves that account, and a copy kept on the disk names it, waiting for that account's
// session when another is served. The stand-in keeps each account's reports apart, as the real server does.
//
// A radiologist's run adds what the radiology page does: other exams opened on the page, between takes and during
// them, the radiologist typing into the report, and a browser slow to write; and the mode menu, where the
// radiologist picks the exam template for the next take, whose template goes into the report at its start and is
// filled at its stop. After it, a take's text is only in the report of the exam that the take belonged to when
// it began, never in one opened afterwards, and every write that the page accepted, at the caret or over the
// whole report, followed a read of what it expected with nothing changed in between. A cancelled take takes its
// template back out, and the card of a template that was not filled keeps the take.
//
// The short runs below are part of the tests. QUORVEL_RANDOM_SEED=N replays one seed; QUORVEL_RANDOM_RUNS=N runs
// seeds 1 to N, and QUORVEL_RANDOM_ACTIONS the length of each run. A failure prints its seed and its actions, and a
// take found in another consultation everything that holds it.
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "app/live/keeping.hpp"
#include "app/live/live_fixture.hpp"
#include "app/login/login.hpp"
#include "app/modes/modes.hpp"
#include "app/radiology/exam.hpp"
#include "app/radiology/exam_page.hpp"
#include "app/radiology/state.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/phase.hpp"
#include "app/widget/popmenu.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "bridge/bridge_file.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {
namespace {

using standin::LiveTrouble;
using standin::Reply;

int from_environment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

std::vector<std::uint32_t> seeds() {
    if (int seed = from_environment("QUORVEL_RANDOM_SEED", 0); seed > 0) return {static_cast<std::uint32_t>(seed)};
    std::vector<std::uint32_t> all;
    for (int seed = 1; seed <= from_environment("QUORVEL_RANDOM_RUNS", 6); ++seed)
        all.push_back(static_cast<std::uint32_t>(seed));
    return all;
}

// The server functions a fault may hit, each answered once with an error or a dropped connection.
const std::vector<std::string> faulty_functions = {"getRealtimeToken", "formatRadiologyTake", "transcribe",
                                                   "setReportAudio",   "setReport",           "getReport"};
// A radiologist's takes also have exam templates filled.
const std::vector<std::string> radiologist_faulty_functions = [] {
    auto all = faulty_functions;
    all.emplace_back("fillRadiologyTemplate");
    return all;
}();

enum class Act {
    take,
    press,
    speak,
    cancel,
    insert_card,
    copy_card,
    dismiss_card,
    retry,
    sign_out,
    sign_in,
    paste_fails,
    paste_lands,
    server_fault,
    live_trouble,
    clock_jump,
    patient,
    browser,
    exam,
    typing,
    slow_page,
    mode,
    deletion,
    account,
};

// How often each act is drawn.
const std::vector<std::pair<Act, int>> weights = {
    {Act::take, 24},        {Act::press, 6},        {Act::speak, 6},        {Act::cancel, 2},
    {Act::insert_card, 5},  {Act::copy_card, 3},    {Act::dismiss_card, 2}, {Act::retry, 3},
    {Act::sign_out, 2},     {Act::sign_in, 3},      {Act::paste_fails, 4},  {Act::paste_lands, 5},
    {Act::server_fault, 5}, {Act::live_trouble, 4}, {Act::clock_jump, 6},   {Act::patient, 4},
    {Act::browser, 4},      {Act::deletion, 3},     {Act::account, 3},
};
// A radiologist does all of that, and works in the radiology page too.
const std::vector<std::pair<Act, int>> radiologist_weights = [] {
    auto all = weights;
    all.insert(all.end(), {{Act::exam, 8}, {Act::typing, 4}, {Act::slow_page, 3}, {Act::mode, 6}});
    return all;
}();

// The exams of the radiology page; each has its own report.
constexpr int exam_count = 4;
std::string exam_key(int exam) { return fmt::format("exa:{}", exam); }
json::Json exam_of(int exam) {
    return {{"examKey", exam_key(exam)},
            {"exam", fmt::format("Scanner {}", exam)},
            {"modality", "CT"},
            {"patient", fmt::format("PATIENT {}", exam)},
            {"dossier", fmt::format("D-{}", exam)}};
}
std::string exam_address(int exam) { return fmt::format("https://xplore.example/exam/{}", exam); }

// The accounts that the doctor's session may serve: the doctor's own, which the stand-in serves at first, and two
// colleagues', whom the doctor works for or who sign in on this computer.
const std::vector<std::string> accounts = {"standin@quorvel.example", "dr.bernard@quorvel.example",
                                           "dr.chevalier@quorvel.example"};

// The radiologist's exam template: the stand-in server fills each "xxx" with the take's text, which names the take.
constexpr std::string_view exam_template_id = "irm_genou";
constexpr std::string_view exam_template = "**Indication**\nxxx\n\n**Résultats**\nxxx\n\n**Conclusion**\nxxx";
// The templates that a report holds as they were written, not filled.
std::size_t unfilled_templates(std::string_view report) {
    std::size_t count = 0;
    for (auto at = report.find(exam_template); at != std::string_view::npos;
         at = report.find(exam_template, at + exam_template.size()))
        ++count;
    return count;
}

const flow::PasteReport landed{.verification = flow::PasteReport::Verification{true, "caret_text", 0},
                               .destination = "mousepad"};
const flow::PasteReport unread{.destination = "mousepad", .failure = flow::PasteReport::Failure::not_read};

bool inserted(const flow::PasteReport& report) { return !report.failure && report.verification; }

// Each take speaks at a level of its own, so that its audio can be recognised wherever it went: the realtime
// service, a transcription of the recording, a copy in the vault or a file uploaded from it. The stand-ins hear
// the level and name the take in the text they answer ("prise 7"), so that its text can be followed too.
constexpr int take_levels = 150;
constexpr float first_level = 0.2f, level_step = 0.002f;
float level_of(int take) { return first_level + level_step * static_cast<float>(take % take_levels); }
int sample_of(float level) { return static_cast<int>(level * 32767.0f); }

// The takes whose speech 16-bit PCM holds: enough samples at a take's level, give or take rounding.
std::set<int> takes_in(std::string_view pcm) {
    std::map<int, std::size_t> near;
    for (std::size_t at = 0; at + 1 < pcm.size(); at += 2) {
        auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[at]) |
                                                (static_cast<std::uint8_t>(pcm[at + 1]) << 8));
        auto take = static_cast<int>(std::lround((sample / 32767.0f - first_level) / level_step));
        if (take >= 0 && take < take_levels && std::abs(sample - sample_of(level_of(take))) <= 4) ++near[take];
    }
    std::set<int> found;
    for (const auto& [take, count] : near)
        if (count >= 1000) found.insert(take);
    return found;
}
bool holds_take(std::string_view pcm, int take) { return takes_in(pcm).contains(take % take_levels); }

// What the stand-ins answer for speech: a sentence naming each take heard in it.
std::string words_for(std::string_view pcm) {
    std::string words;
    for (int take : takes_in(pcm))
        words += fmt::format("{}Texte de remplacement, prise {}.", words.empty() ? "" : " ", take);
    return words;
}
// The takes that a text names.
std::set<int> takes_named(std::string_view text) {
    static const std::regex named("prise ([0-9]+)");
    std::set<int> found;
    for (std::cregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it)
        found.insert(std::stoi((*it)[1].str()));
    return found;
}

// A stopped take that the doctor spoke into for at least a second: it must never be lost.
struct StoppedTake {
    int number = 0;
    std::string story;           // the actions up to its stop
    std::size_t stopped_at = 0;  // the number of actions then
};

class RandomRun : public LiveTest, public ::testing::WithParamInterface<std::uint32_t> {
protected:
    // The server keeps each account's reports apart, as the real one does: a session served one account never
    // finds a report that a session served another account made.
    RandomRun() : random_(GetParam()) {
        standin::install_report_functions(server, {.clock = &clock, .accounts_apart = true});
    }
    ~RandomRun() override {
        page_.release_writes();
        // The exam workers end before the consultations that they may still switch, so that the saves they start
        // are waited for with the others.
        if (browser_) browser_->close();
        run_while_time_passes(clock, [&] { radiology::stop(app); });
    }

    // The account is a radiologist's, dictating live into the exams of the radiology page.
    void as_radiologist() {
        radiologist_ = true;
        standin::install_radiology_functions(server);
        serve_radiologist(json::Json::array({{{"id", "scanner"}, {"name", "Scanner"}, {"prompt", "Scanner."}},
                                             {{"id", exam_template_id},
                                              {"name", "IRM du genou"},
                                              {"prompt", "IRM."},
                                              {"customExampleOutput", exam_template}}}));
        modes::save_state("mode", std::string(mode::radiology_live_id));
    }

    void run(int count) {
        hear_takes();
        start_with_session();
        if (radiologist_) begin_in_the_radiology_page();
        // The vault keeps raw audio, so that what it keeps and uploads can be read back.
        patients_.push_back(consultation::start_titled(app, "Patient 0"));
        app.state<vault::State>().open_compressed = [](const std::filesystem::path&) {
            return Result<std::unique_ptr<vault::CompressedFile>, std::string>(fail(std::string("pas d'encodeur")));
        };
        // A run ends early once its takes have used every level: a later take could not be told from an earlier.
        for (int i = 0; i < count && !HasFatalFailure() && takes_ < take_levels; ++i) act(draw());
        finish();
    }

    // The realtime service and the transcription of a recording name the takes they hear.
    void hear_takes() {
        server.realtime().hear_with(words_for);
        server.on("transcribe", [this](const standin::Request& request) {
            auto body = request.json();
            std::string wav;
            if (auto data = json::string_at(body, "audioBase64")) wav = base64::decode(*data).value_or("");
            if (auto path = json::string_at(body, "storagePath"))
                wav = server.store().with([&](const standin::Store& store) {
                    auto file = store.files.find(*path);
                    return file == store.files.end() ? std::string() : file->second.bytes;
                });
            return Reply::json({{"transcript", words_for(wav)}});
        });
    }

    Act draw() {
        const auto& table = radiologist_ ? radiologist_weights : weights;
        int total = 0;
        for (const auto& [act, weight] : table) total += weight;
        int pick = std::uniform_int_distribution<int>(0, total - 1)(random_);
        for (const auto& [act, weight] : table)
            if ((pick -= weight) < 0) return act;
        return Act::clock_jump;
    }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    void act(Act what) {
        slow_page_goes_on();
        // A take in the exam template mode is watched for its cancel while only speech and faults come between.
        if (what != Act::speak && what != Act::cancel && what != Act::server_fault && what != Act::live_trouble)
            watched_.reset();
        switch (what) {
            case Act::take: return take();
            case Act::press: return press();
            case Act::speak: return talk(true);
            case Act::cancel: return cancel();
            case Act::insert_card: return call("insert_pending");
            case Act::copy_card: return call("copy_pending");
            case Act::dismiss_card: return call("dismiss_card");
            case Act::retry: return call("retry_transcription");
            case Act::sign_out:
                return note("sign out"), sign_outs_.push_back(actions_.size()), (void)login::sign_out(app), settle();
            case Act::sign_in: return sign_in_someone();
            case Act::paste_fails: return note("pastes fail"), desktop->report.set(unread);
            case Act::paste_lands: return note("pastes land"), desktop->report.set(landed);
            case Act::server_fault: return server_fault();
            case Act::live_trouble: return live_trouble();
            case Act::clock_jump: return jump();
            case Act::patient: return open_patient();
            case Act::browser: return browser_comes_or_goes();
            case Act::exam: return open_exam();
            case Act::typing: return type_in_report();
            case Act::slow_page: return slow_page();
            case Act::mode: return choose_mode();
            case Act::deletion: return delete_in_the_web_application();
            case Act::account: return serve_another_account();
        }
    }

    bool recording() { return std::holds_alternative<widget::Recording>(phase()); }
    // Started by the agent for a take that had none, not opened by the doctor, an exam or a card.
    bool automatic(const std::string& id) {
        return consultation::with(app, id, [](consultation::Consultation& record) { return record.automatic; })
            .value_or(false);
    }
    std::set<std::string> known_consultations() {
        return consultation::state_of(app).store.with([](const consultation::Consultations& store) {
            std::set<std::string> ids;
            for (const auto& item : store.items) ids.insert(item.id);
            return ids;
        });
    }

    void press() {
        bool stops = recording() && microphone->open_now();
        note(stops ? "press (stop)" : "press");
        // The exam a take goes to is the one active as it begins, once it has its consultation; either side of
        // the press may tell.
        auto exam_before = radiologist_ ? exam::active_exam_key(app) : std::nullopt;
        auto consultation_before = consultation::current_id(app);
        auto known = known_consultations();
        bool kept = voiced_ && quarters_ >= 4;
        bool watchable = !stops && quiet_for_a_template(exam_before);
        bool exam_template_before = !stops && exam_template_mode();
        press_key();
        settle();
        if (stops) watched_.reset();
        if (stops && kept) stopped_.push_back({takes_, story(), actions_.size()});
        if (!stops && !recording()) note(fmt::format("(not started: {})", widget::log_name(phase())));
        if (!stops && recording()) {
            quarters_ = 0, voiced_ = false, ++takes_;
            note_its_account();
            bool live_take = live::controller_of(app)->taking();
            note(fmt::format("(take {}{})", takes_, live_take ? "" : ", not live"));
            // The take's own consultation, which it may have opened as it began; another one that became current
            // meanwhile (restored after a sign-in) may have come after the take began, with none or another. A live
            // take opens none of the automatic kind: one that appears as it begins is the previous take's, whose
            // keeping started it for itself, and this take began with none.
            auto consultation_after = consultation::current_id(app);
            bool opened_by_take = consultation_after && !known.contains(*consultation_after) &&
                                  !(live_take && automatic(*consultation_after));
            began_in_[takes_ % take_levels] =
                consultation_before == consultation_after || opened_by_take ? consultation_after : std::nullopt;
            auto& exams = exams_of_[takes_ % take_levels];
            exams.clear();
            auto exam_after = radiologist_ ? exam::active_exam_key(app) : std::nullopt;
            for (const auto& exam : {exam_before, exam_after})
                if (exam) exams.insert(*exam);
            if (exam_template_before && exam_before && exam_before == exam_after) {
                note("(with the exam template)");
                template_takes_.insert(takes_);
                if (watchable) watched_ = *exam_before;
            }
        }
    }
    // A whole take: the press, some seconds of speech with pauses, perhaps a fault meanwhile, and the stop or a
    // cancel.
    void take() {
        press();
        if (!recording()) return;
        int quarters = between(0, 14);
        for (int i = 0; i < quarters && !HasFatalFailure(); ++i) {
            talk(between(0, 4) != 0);
            if (between(0, 20) == 0) between(0, 1) ? live_trouble() : server_fault();
            if (between(0, 30) == 0) open_patient(true);
            if (radiologist_ && between(0, 8) == 0) between(0, 2) ? open_exam() : type_in_report();
        }
        if (between(0, 7) == 0) return cancel();
        auto pastes = desktop->pasted.get().size();
        auto writes = page_writes();
        // A take shorter than a second may be dropped as a slip of the finger; a longer one with speech may not.
        bool voiced = voiced_ && quarters_ >= 4;
        press();
        // Half the takes are followed to their end; the others overlap with whatever comes next.
        if (between(0, 1) == 0) judge(pastes, writes, voiced);
    }

    // What a settled take left: text that reached the editor, a card that keeps it, or a notice that says why
    // nothing was written. A take with speech in it never ends in silence, and "Inséré" means a paste landed.
    void judge(std::size_t pastes_before, std::size_t writes_before, bool voiced) {
        for (int second = 0; second < 120 && busy(); ++second) {
            clock.advance(std::chrono::seconds(1));
            settle();
        }
        auto now = phase();
        auto pasted_now = desktop->pasted.get();
        bool landed_since = page_writes() > writes_before;
        for (auto i = pastes_before; i < pasted_now.size(); ++i) landed_since |= inserted(pasted_now[i].outcome);
        if (auto* done = std::get_if<widget::Done>(&now); done && done->message.starts_with("Inséré")) {
            EXPECT_TRUE(landed_since) << "\"" << done->message << "\" without a paste that landed; " << story();
        }
        if (auto* failed = std::get_if<widget::Failed>(&now); failed && pasted_now.size() > pastes_before) {
            EXPECT_TRUE(failed->text && !failed->text->empty()) << "a failed paste's card keeps its text; " << story();
        }
        if (auto* notice = std::get_if<widget::Notice>(&now);
            notice && notice->message.find("l'audio est gardé") != std::string::npos) {
            EXPECT_TRUE(eventually([] { return kept_copies() > 0; })) << "\"" << notice->message << "\"; " << story();
        }
        if (auto* failed = std::get_if<widget::Failed>(&now); failed && voiced && template_takes_.contains(takes_)) {
            EXPECT_TRUE(failed->text && takes_named(*failed->text).contains(takes_ % take_levels))
                << "the card of the exam template keeps take " << takes_ << ": \"" << failed->text.value_or("")
                << "\"; " << story();
        }
        if (voiced && std::holds_alternative<widget::Idle>(now)) {
            EXPECT_TRUE(pasted_now.size() > pastes_before || landed_since)
                << "a take with speech ended with nothing; " << story();
        }
        note(fmt::format("= {}", widget::log_name(now)));
    }
    void talk(bool voiced) {
        // A take in the exam template mode that began without an active exam is not live: it is recorded to be
        // transcribed at its stop, a road of its own that this run leaves to other tests and does not speak into.
        if (!recording() || !microphone->open_now() || !live::controller_of(app)->taking()) return;
        note(voiced ? "speak" : "silence");
        speak(voiced ? level_of(takes_) : 0.0f);
        ++quarters_;
        voiced_ |= voiced;
    }
    void call(const std::string& command) {
        note(command);
        (void)shell.call("widget", command, json::Json::object());
        settle();
    }
    void server_fault() {
        const auto& functions = radiologist_ ? radiologist_faulty_functions : faulty_functions;
        const auto& function = functions[between(0, static_cast<int>(functions.size()) - 1)];
        int kind = between(0, 2);
        note(fmt::format("{} answers {}", function, kind == 0 ? "500" : kind == 1 ? "502" : "nothing"));
        server.script_next(function, kind == 0   ? Reply::error(500, "panne")
                                     : kind == 1 ? Reply::error(502, "passerelle")
                                                 : Reply::dropped());
    }
    void live_trouble() {
        auto kind = static_cast<LiveTrouble::Kind>(between(0, 3));
        auto after = static_cast<std::size_t>(between(1, 4));
        note(fmt::format("realtime trouble {} after {}", static_cast<int>(kind), after));
        server.realtime().script_trouble({.after_audio = after, .kind = kind});
    }
    // The doctor opens another patient's consultation, or goes back to one seen before, between takes or in the
    // middle of one.
    void open_patient(bool new_one = false) {
        auto back = new_one ? static_cast<int>(patients_.size()) : between(0, static_cast<int>(patients_.size()));
        if (back < static_cast<int>(patients_.size())) {
            note(fmt::format("back to patient {}", back));
            (void)consultation::switch_to(app, patients_[static_cast<std::size_t>(back)]);
        } else {
            note(fmt::format("patient {}", patients_.size()));
            patients_.push_back(consultation::start_titled(app, fmt::format("Patient {}", patients_.size())));
        }
        settle();
    }
    // The browser with the doctor's page comes to the front, its extension linked, or quits and leaves the
    // editor in front again.
    void browser_comes_or_goes() {
        if (browser_) {
            note("browser quits");
            // The write that a slow browser was making ends with it: the link's thread must not wait for it.
            slow_for_ = 0;
            page_.release_writes();
            browser_->close();
            browser_.reset();
            desktop->front.set(std::string("mousepad"));
        } else {
            note("browser in front");
            page_.focus_report();
            desktop->front.set(std::string("org.chromium.Chromium"));
            browser_ = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page_.script());
            announce_exam();
        }
        settle();
    }

    // The radiologist's day begins with the browser in front, an exam open.
    void begin_in_the_radiology_page() {
        ASSERT_TRUE(eventually([&] {
            return app.state<modes::Modes>().templates.with([](const TemplateList& list) {
                return list.is_radiologist() && !list.templates.empty();
            }) && app.state<modes::Modes>().mode.get().is<AgentMode::RadiologyLive>();
        })) << "the account's templates arrived, and the radiologist's mode with them";
        shown_exam_ = 1;
        page_.open(exam_of(1));
        page_.set_url(exam_address(1));
        browser_comes_or_goes();
    }
    // The page tells the agent which exam it shows, as it does when it loads one.
    void announce_exam() {
        if (!radiologist_ || !browser_) return;
        json::Json event{{"event", "examChanged"}};
        if (shown_exam_ > 0) {
            event.update(exam_of(shown_exam_));
            event["pageUrl"] = exam_address(shown_exam_);
        } else {
            event["examKey"] = nullptr;
        }
        browser_->send(event);
    }
    // The radiologist opens another exam on the page, or goes back to one, or closes it.
    void open_exam() {
        watched_.reset();
        shown_exam_ = between(0, exam_count);
        note(shown_exam_ > 0 ? fmt::format("exam {}", shown_exam_) : "no exam");
        page_.open(shown_exam_ > 0 ? exam_of(shown_exam_) : json::Json());
        page_.set_url(shown_exam_ > 0 ? exam_address(shown_exam_) : "https://xplore.example/");
        announce_exam();
        settle();
    }
    void type_in_report() {
        watched_.reset();
        note("types");
        page_.type(" Vu ce jour.");
        settle();
    }
    // The browser is slow to write for a few acts: what the radiologist does meanwhile happens under the write.
    void slow_page() {
        watched_.reset();
        if (slow_for_ > 0) return;
        note("page slow");
        slow_for_ = between(1, 4);
        page_.hold_writes();
        settle();
    }
    void slow_page_goes_on() {
        if (slow_for_ == 0 || --slow_for_ > 0) return;
        note("page writes");
        page_.release_writes();
    }
    // The radiologist opens the mode menu and picks live dictation or the exam template, for the next take. (The
    // other templates make takes that are not live, which this run does not speak into.)
    void choose_mode() {
        (void)shell.call("widget", "show_mode_menu", json::Json::object());
        settle();
        auto live = fmt::format("mode:{}", mode::radiology_live_id);
        auto exam_template = fmt::format("mode:{}", exam_template_id);
        std::vector<std::string> offered;
        if (auto menu = popmenu::current(app))
            for (const auto& entry : menu->entries)
                if (entry.kind == popmenu::Kind::item && entry.enabled &&
                    (entry.id == live || entry.id == exam_template))
                    offered.push_back(*entry.id);
        if (offered.empty()) return note("mode menu without live dictation or the exam template"), call("close_menu");
        // Mostly the exam template: live dictation comes back on its own after each take and each exam.
        auto picked = offered.size() > 1 && between(0, 3) == 0 ? offered.front() : offered.back();
        note(picked);
        (void)shell.call("widget", "menu_pick", json::Json{{"id", picked}});
        settle();
    }
    bool exam_template_mode() {
        if (!radiologist_) return false;
        auto mode = app.state<modes::Modes>().mode.get();
        const auto* chosen = mode.template_of();
        return chosen && chosen->id == exam_template_id;
    }
    bool radiology_quiet() { return radiology::state_of(app).tasks.running() == 0; }
    // Before a take in the exam template mode: whether nothing else may still write into the exam's report, and
    // the report holds no unfilled template. (The agent finds its template by its text: of two alike it takes out
    // neither, rightly, since it cannot tell which is its own.)
    bool quiet_for_a_template(const std::optional<std::string>& exam) {
        if (!exam || !browser_ || slow_for_ > 0 || !exam_template_mode()) return false;
        for (int i = 0; i < 100 && !radiology_quiet(); ++i) settle();
        return radiology_quiet() && unfilled_templates(page_.report_of(*exam)) == 0;
    }
    // A cancelled take takes the template it wrote back out of the exam's report.
    void cancel() {
        note("cancel");
        flow::cancel_recording(app);
        settle();
        auto watched = std::exchange(watched_, std::nullopt);
        if (!watched) return;
        EXPECT_TRUE(eventually([&] { return settle(), radiology_quiet(); }))
            << "the template of a cancelled take is still at work; " << story();
        EXPECT_EQ(unfilled_templates(page_.report_of(*watched)), 0u)
            << "the cancelled take left its template in the report of " << *watched << ": \""
            << page_.report_of(*watched) << "\"; " << story();
    }

    // The web application deletes the consultation of a take: the one that records, or one that an earlier take
    // began in. The agent learns of it at its next re-read, or at once.
    void delete_in_the_web_application() {
        std::optional<std::string> id;
        if (auto began = began_in_.find(takes_ % take_levels); recording() && began != began_in_.end())
            id = began->second;
        if (!id || between(0, 2) == 0) {
            std::vector<std::string> taken;
            for (const auto& [take, where] : began_in_)
                if (where && !deleted_.contains(*where)) taken.push_back(*where);
            if (!taken.empty()) id = taken[static_cast<std::size_t>(between(0, static_cast<int>(taken.size()) - 1))];
        }
        if (!id || deleted_.contains(*id)) return;
        bool found = server.store().with([&](standin::Store& store) {
            auto report = store.reports.find(*id);
            if (report == store.reports.end()) return false;
            deleted_[*id] = {report->second.value("title", ""), takes_named(server_texts(store)[*id]), {}};
            // The audios registered under it were deleted with it too, whatever their transcripts say.
            for (const auto& audio : report->second.value("audios", json::Json::array()))
                if (auto file = store.files.find(audio.is_object() ? audio.value("storagePath", "") : "");
                    file != store.files.end())
                    deleted_[*id].takes.merge(takes_in(file->second.bytes));
            for (const auto& [other, kept] : store.reports) deleted_[*id].existing.insert(other);
            report->second["deletedAt"] = "2026-03-02T09:00:00.000Z";
            return true;
        });
        if (!found) return;
        deleted_[*id].existing.merge(known_consultations());
        bool learnt = between(0, 1) == 0;
        note(fmt::format("the web application deletes {}{}", patient_of(*id), learnt ? " (re-read)" : ""));
        if (learnt) consultation::sync(app, *id);
        settle();
    }

    // The account the take that records now was recorded for, once its session named one.
    void note_its_account() {
        auto config = AgentConfig::load();
        auto account = config.named_account ? account::normalized_email(config.account) : std::nullopt;
        if (account)
            recorded_for_[takes_ % take_levels] = *account;
        else
            recorded_for_.erase(takes_ % take_levels);
    }
    // From now on the server serves `account` to the session signed in now, and the template list that names it
    // reaches the agent. What the agent sends with that session's token from then on is filed under that account.
    void serve(const std::string& account) {
        auto token = AgentConfig::load().api_token.value_or(server.token());
        server.store().with([&](standin::Store& store) { store.extra["signIn"]["sessions"][token] = account; });
        account::on_viewer(app, account, token);
        served_.push_back({server.received().size(), token, account});
    }
    // The server starts or stops serving another account to the doctor's session: an assistant changes doctors in
    // the web application, or goes back to their own.
    void serve_another_account() {
        if (!AgentConfig::load().api_token) return;
        std::vector<std::string> others;
        for (const auto& account : accounts)
            if (account != served_.back().account) others.push_back(account);
        const auto& account = others[static_cast<std::size_t>(between(0, static_cast<int>(others.size()) - 1))];
        note(fmt::format("the server serves {}", account));
        serve(account);
        settle();
    }
    // The doctor signs in, or now and then a colleague on the same computer, typing their e-mail; the template list
    // that follows names the account signed in.
    void sign_in_someone() {
        const auto& who = between(0, 3) == 0 ? accounts[static_cast<std::size_t>(between(1, 2))] : accounts.front();
        note(who == accounts.front() ? "sign in" : fmt::format("sign in as {}", who));
        sign_in();
        // Each sign-in opens a session of its own: what the last one still sends goes with its own token.
        ASSERT_TRUE(config::edit(*paths::data_folder() / "config.json", [&](json::Json& settings) {
                        settings["apiToken"] = fmt::format("jeton-{}", served_.size());
                    }).has_value());
        if (who != accounts.front()) signed_in_typing(who);
        account::load(app);
        serve(who);
        settle();
    }

    // What the page wrote, at its caret or over its report.
    std::size_t page_writes() const { return page_.writes().size(); }
    void jump() {
        int seconds = between(1, 30);
        note(fmt::format("+{} s", seconds));
        clock.advance(std::chrono::seconds(seconds));
        settle();
    }

    // Lets the agent's threads take their turn, then runs what they posted to the main thread.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            shell.run_posted();
        }
    }

    // The doctor stops what records; then time passes until the agent is quiet.
    void finish() {
        slow_for_ = 0;
        page_.release_writes();
        if (recording()) press();
        for (int second = 0; second < 900 && busy(); ++second) {
            clock.advance(std::chrono::seconds(1));
            settle();
        }
        // The keeping of the last takes goes on behind a card, and may wait for the patient on screen or a server.
        for (int second = 0; second < 60; ++second) {
            clock.advance(std::chrono::seconds(1));
            settle();
        }
    }
    // Signing in is not busy: it waits for the doctor, who may as well never come.
    bool busy() {
        auto now = phase();
        if (std::holds_alternative<widget::SigningIn>(now)) return false;
        return widget::is_busy(now) || std::holds_alternative<widget::Recording>(now);
    }

    // How many times the widget's views turned to "Inséré" (a done view's title), and how many pastes really landed.
    std::size_t inserted_shown() {
        shell.run_posted();
        std::size_t shown = 0;
        bool was_inserted = false;
        auto window = shell.window("widget");
        for (const auto& [name, payload] : window->events) {
            if (name != "view") continue;
            auto view = json::parse(payload.text).value_or(json::Json());
            bool now = json::string_at(view, "phase") == "done" &&
                       json::string_at(view, "title").value_or("").starts_with("Inséré");
            shown += now && !was_inserted;
            was_inserted = now;
        }
        return shown;
    }
    std::size_t landed_pastes() {
        auto all = desktop->pasted.get();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [](const auto& paste) { return inserted(paste.outcome); }));
    }
    static std::size_t kept_copies() {
        auto folder = vault::dir();
        if (!folder || !std::filesystem::exists(*folder)) return 0;
        return vault::list_metadata(*folder).size();
    }

    // What the server keeps of the takes' texts, by consultation (report) id: the report's content, its notes and
    // the transcripts of its audios; with `held`, what the agent still holds of each consultation's notes too.
    std::map<std::string, std::string> texts_by_consultation(bool held = true) {
        auto texts = server.store().with([](const standin::Store& store) { return server_texts(store); });
        for (const auto& id : held ? patients_ : std::vector<std::string>{})
            (void)consultation::with(app, id, [&](const consultation::Consultation& record) {
                for (const auto& written : record.notes) texts[id] += written.content + "\n";
                return true;
            });
        return texts;
    }

    // What the server keeps of the takes' texts, by report id.
    static std::map<std::string, std::string> server_texts(const standin::Store& store) {
        std::map<std::string, std::string> texts;
        for (const auto& [id, report] : store.reports) {
            texts[id] += json::string_at(report, "content").value_or("") + "\n";
            for (const auto& item : report.value("attachments", json::Json::array()))
                if (item.is_object()) texts[id] += item.value("content", "") + "\n";
            // The audios registered under the report, with the transcripts they came with.
            for (const auto& audio : report.value("audios", json::Json::array()))
                if (audio.is_object()) texts[id] += audio.value("transcript", "") + "\n";
        }
        // A page's audio that no report holds belongs to no consultation.
        for (const auto& [audio_id, audio] : store.audios)
            if (auto report = audio.value("reportId", ""); !report.empty())
                texts[report] += audio.value("transcript", "") + "\n";
        return texts;
    }
    // Whether the doctor finds the take in that report: a deleted report keeps only what it held as it was deleted.
    bool kept_in(const std::string& report, int take) const {
        auto deleted = deleted_.find(report);
        return deleted == deleted_.end() || deleted->second.takes.contains(take % take_levels);
    }

    // Where a take went, once the work has ended: its text is on the server, or its audio was uploaded or waits
    // in the vault.
    bool kept_somewhere(int take) {
        // A note that only the agent holds is lost when it quits: it does not count.
        for (const auto& [id, text] : texts_by_consultation(false))
            if (takes_named(text).contains(take % take_levels) && kept_in(id, take)) return true;
        // An uploaded file is kept unless the reports that registered it are all deleted ones that did not hold it.
        auto uploaded = server.store().with([&](const standin::Store& store) {
            return std::any_of(store.files.begin(), store.files.end(), [&](const auto& file) {
                if (!holds_take(file.second.bytes, take)) return false;
                bool registered = false, found = false;
                for (const auto& [id, report] : store.reports)
                    for (const auto& audio : report.value("audios", json::Json::array()))
                        if (audio.is_object() && audio.value("storagePath", "") == file.first)
                            registered = true, found |= kept_in(id, take);
                return !registered || found;
            });
        });
        return uploaded || in_vault(take);
    }
    static bool in_vault(int take) {
        auto folder = vault::dir();
        if (!folder || !std::filesystem::exists(*folder)) return false;
        for (const auto& meta : vault::list_metadata(*folder))
            if (auto wav = vault::read_wav(meta.stem().string()); wav && holds_take(*wav, take)) return true;
        return false;
    }
    // A take's text that landed in the editor or the page, or that the card still holds: the doctor has it even
    // when no account keeps it.
    bool went_in(int take) {
        for (const auto& paste : desktop->pasted.get())
            if (inserted(paste.outcome) && takes_named(paste.text).contains(take % take_levels)) return true;
        if (auto card = flow::pending_paste(app); card && takes_named(card->text).contains(take % take_levels))
            return true;
        auto writes = page_.writes();
        return std::any_of(writes.begin(), writes.end(), [&](const ExamPage::Write& write) {
            return takes_named(write.text).contains(take % take_levels);
        });
    }
    // Signed out, the agent keeps nothing of a take whose text went in: there is no account to keep it for.
    bool signed_out_after(const StoppedTake& take) const {
        return std::any_of(sign_outs_.begin(), sign_outs_.end(), [&](std::size_t at) { return at >= take.stopped_at; });
    }
    void expect_no_take_lost() {
        for (const auto& take : stopped_)
            // The keeping of a take whose card is on show may still be under way, and wait on the clock (a server's
            // second try, the patient on screen): time goes on while the run looks.
            EXPECT_TRUE(eventually([&] {
                clock.advance(std::chrono::milliseconds(100));
                shell.run_posted();
                return kept_somewhere(take.number) || (signed_out_after(take) && went_in(take.number));
            })) << "take "
                << take.number << " is neither on the server nor in the vault; " << whereabouts(take.number)
                << take.story;
    }

    // A take's text goes to the consultation that was current when it began, never to another patient's. A take
    // that began with no consultation open may start one of its own. One whose consultation the web application
    // deleted may go where that consultation's takes go instead.
    void expect_texts_only_where_taken() {
        for (const auto& [id, text] : texts_by_consultation())
            for (int take : takes_named(text)) {
                auto began = began_in_.find(take);
                if (began == began_in_.end() || !began->second || replaces(id, *began->second)) continue;
                EXPECT_EQ(*began->second, id) << "take " << take << " began in " << patient_of(*began->second)
                                              << " and its text is in " << patient_of(id) << " titled \""
                                              << title_of(id).value_or("?") << "\"; " << whereabouts(take) << story();
            }
    }

    // Everything that holds a take, for the message of a failure: the realtime connections that heard its voice,
    // the server calls whose body names it, what the server keeps of it, the vault's copies of its audio and the
    // notes the agent holds, each with the report or consultation it went to.
    std::string whereabouts(int take) {
        std::ostringstream where;
        where << "where take " << take << " is:";
        std::map<std::size_t, std::string> heard;
        for (const auto& message : server.realtime().received())
            if (message.kind == standin::LiveKind::audio) heard[message.connection] += message.audio;
        for (const auto& [connection, pcm] : heard) {
            auto takes = takes_in(pcm);
            if (!takes.contains(take % take_levels)) continue;
            where << " realtime connection " << connection << " heard takes";
            for (int other : takes) where << " " << other;
            where << ";";
        }
        auto served = server.received();
        for (std::size_t at = 0; at < served.size(); ++at) {
            if (!takes_named(served[at].body).contains(take % take_levels)) continue;
            auto body = served[at].json();
            where << " call " << at << " " << served[at].route << " for "
                  << patient_of(json::string_at(body, "reportId").value_or("?")) << ";";
        }
        server.store().with([&](const standin::Store& store) {
            for (const auto& [id, report] : store.reports)
                if (takes_named(json::dump(report)).contains(take % take_levels))
                    where << " the server's report of " << patient_of(id) << ";";
            for (const auto& [path, file] : store.files)
                if (holds_take(file.bytes, take)) where << " the server's file " << path << ";";
        });
        if (auto folder = vault::dir(); folder && std::filesystem::exists(*folder))
            for (const auto& meta : vault::list_metadata(*folder)) {
                auto wav = vault::read_wav(meta.stem().string());
                if (!wav || !holds_take(*wav, take)) continue;
                auto kept = json::parse(files::read(meta).value_or("")).value_or(json::Json());
                where << " the vault's copy " << meta.stem().string() << " for "
                      << patient_of(json::string_at(kept, "reportId").value_or("no report")) << ";";
            }
        for (const auto& id : patients_)
            (void)consultation::with(app, id, [&](const consultation::Consultation& record) {
                for (const auto& written : record.notes)
                    if (takes_named(written.content).contains(take % take_levels))
                        where << " a note " << written.id << " of " << patient_of(id)
                              << (record.dirty_notes.empty() ? "" : " (not all saved)") << ";";
                return true;
            });
        where << " ";
        return where.str();
    }

    // An exam's report takes text only from a take that belonged to that exam as it began: a take that began
    // without an exam, or in another one, never writes into the exam opened under it.
    void expect_exam_texts_only_where_taken() {
        for (const auto& write : page_.writes()) {
            // A write that expected nothing of the page went where the doctor's caret was, as any paste does.
            if (write.report.empty() || !write.checked) continue;
            for (int take : takes_named(write.text))
                EXPECT_TRUE(exams_of_[take].contains(write.report))
                    << "the report of " << write.report << " took (" << write.op << ") \"" << write.text
                    << "\", and take " << take << " began in another exam or none; " << story();
        }
    }
    // Each accepted write followed the read of what it expected, with nothing changed in between.
    void expect_no_write_after_an_unseen_change() {
        for (const auto& write : page_.writes()) {
            if (!write.checked) continue;
            std::string changes;
            for (const auto& change : write.unseen) changes += " " + change;
            EXPECT_TRUE(write.unseen.empty())
                << write.op << " of \"" << write.text << "\" into the report of " << write.report
                << " after an unseen change:" << changes << "; " << story();
        }
    }

    // Whether `id` may hold the takes of the deleted `gone`: a consultation of its title, one started afterwards
    // for a consultation without a title, or the report kept apart for the page, which is no patient's.
    bool replaces(const std::string& id, const std::string& gone) {
        auto deleted = deleted_.find(gone);
        if (deleted == deleted_.end() || id == gone) return false;
        auto title = title_of(id);
        if (title == live::page_report_title) return true;
        if (!deleted->second.title.empty()) return title == deleted->second.title;
        return title == "" && !deleted->second.existing.contains(id);
    }
    std::optional<std::string> title_of(const std::string& id) {
        auto title = server.store().with([&](const standin::Store& store) {
            auto report = store.reports.find(id);
            return report == store.reports.end() ? std::optional<std::string>() : report->second.value("title", "");
        });
        if (title) return title;
        return consultation::with(app, id, [](const consultation::Consultation& record) { return record.title; });
    }

    // "patient 2" for the consultation the doctor opened third; a consultation the agent started on its own
    // otherwise.
    std::string patient_of(const std::string& id) const {
        auto found = std::find(patients_.begin(), patients_.end(), id);
        if (found == patients_.end()) return "consultation " + id;
        return fmt::format("patient {}", found - patients_.begin());
    }

    // The takes whose text or audio a request files on the server: the reports and notes that hold their text,
    // the files of their audio, and the registrations of those files (`files` are the server's, by storage path).
    static std::set<int> takes_filed_by(const standin::Request& request,
                                        const std::map<std::string, standin::StoredFile>& files) {
        if (request.route == standin::upload_route) return takes_in(request.body);
        if (request.route == "setReport" || request.route == "processAttachment") return takes_named(request.body);
        if (request.route != "setReportAudio") return {};
        auto takes = takes_named(request.body);
        auto body = request.json();
        const auto* audio = json::object_at(body, "audio");
        if (auto file = files.find(audio ? audio->value("storagePath", "") : ""); file != files.end())
            takes.merge(takes_in(file->second.bytes));
        return takes;
    }
    // The account the server served to the session of the request at `at`, by its token, as the request came, once
    // the agent knew it. An upload to a signed address goes with the request for that address.
    std::string served_at(const std::vector<standin::Request>& requests, std::size_t at) const {
        if (requests[at].route == standin::upload_route)
            for (auto asked = at; asked-- > 0;)
                if (requests[asked].route == "getUploadUrl" &&
                    requests[at].path.ends_with(json::string_at(requests[asked].json(), "storagePath").value_or("?"))) {
                    at = asked;
                    break;
                }
        auto token = requests[at].header("authorization").value_or("");
        std::string served;
        for (const auto& serving : served_)
            if (serving.from <= at && token == "Bearer " + serving.token) served = serving.account;
        return served;
    }
    // The accounts served, each with its session and the first call filed under it, for the message of a failure.
    std::string served() const {
        std::string text = "served:";
        for (const auto& [from, token, account] : served_)
            text += fmt::format(" {} to {} from call {};", account, token, from);
        return text + " ";
    }
    // Nothing of a take is filed on the server under another account than the one it was recorded for.
    void expect_each_take_filed_under_its_account() {
        auto requests = server.received();
        auto files = server.store().with([](const standin::Store& store) { return store.files; });
        for (std::size_t at = 0; at < requests.size(); ++at)
            for (int take : takes_filed_by(requests[at], files)) {
                auto recorded = recorded_for_.find(take);
                if (recorded == recorded_for_.end()) continue;
                EXPECT_EQ(served_at(requests, at), recorded->second)
                    << "take " << take << " was recorded for " << recorded->second << " and call " << at << " "
                    << requests[at].route << " (" << requests[at].header("authorization").value_or("no token")
                    << ") filed it under another account; " << whereabouts(take) << served() << story();
            }
    }
    // A copy kept on the disk names the account its take was recorded for: only that account's session delivers
    // it, and while another is served it waits.
    void expect_copies_kept_for_their_account() {
        auto folder = vault::dir();
        if (!folder || !std::filesystem::exists(*folder)) return;
        for (const auto& meta : vault::list_metadata(*folder)) {
            auto wav = vault::read_wav(meta.stem().string());
            auto kept = json::parse(files::read(meta).value_or("")).value_or(json::Json());
            for (int take : wav ? takes_in(*wav) : std::set<int>{}) {
                auto recorded = recorded_for_.find(take);
                if (recorded == recorded_for_.end()) continue;
                EXPECT_EQ(account::normalized_email(json::string_at(kept, "account")), recorded->second)
                    << "the vault's copy " << meta.stem().string() << " of take " << take << "; " << story();
            }
        }
    }

    void expect_the_run_ended_well() {
        ASSERT_FALSE(HasFatalFailure()) << story();
        EXPECT_FALSE(busy()) << "still " << widget::log_name(phase()) << " at the end; " << story();
        EXPECT_LE(inserted_shown(), landed_pastes() + page_writes())
            << "\"Inséré\" was shown for a paste that failed; " << story();
        expect_no_take_lost();
        expect_texts_only_where_taken();
        expect_each_take_filed_under_its_account();
        expect_copies_kept_for_their_account();
    }

    // Each act goes into the story and into the agent's log, where a failure's log shows it among what the agent
    // did.
    void note(std::string what) {
        log::info("quorvel_agent::random_run", "{}", what);
        actions_.push_back(std::move(what));
    }
    std::string story() const {
        std::ostringstream text;
        text << "seed " << GetParam() << " (QUORVEL_RANDOM_SEED=" << GetParam() << "):";
        for (const auto& action : actions_) text << " " << action << ";";
        return text.str();
    }

    std::mt19937 random_;
    std::vector<std::string> actions_;
    int quarters_ = 0;
    bool voiced_ = false;
    int takes_ = 0;
    std::vector<StoppedTake> stopped_;
    std::vector<std::size_t> sign_outs_;  // the number of actions at each sign-out
    ExamPage page_;
    std::unique_ptr<ScriptedBrowser> browser_;
    std::vector<std::string> patients_;                   // The consultations the doctor opened, in order.
    std::map<int, std::optional<std::string>> began_in_;  // The consultation current when each take began.
    std::map<int, std::string> recorded_for_;             // The account each take was recorded for, when named.
    // From which request on the server served which account to the session of a token, as the agent learnt it.
    struct Serving {
        std::size_t from;
        std::string token;
        std::string account;
    };
    std::vector<Serving> served_{{0, server.token(), accounts.front()}};
    bool radiologist_ = false;
    int shown_exam_ = 0;                             // The exam open on the page; 0 for none.
    int slow_for_ = 0;                               // Acts until the slow page writes again.
    std::map<int, std::set<std::string>> exams_of_;  // The exams each take may write into, as it began.
    std::set<int> template_takes_;                   // The takes begun in the exam template mode.
    // The consultations that the web application deleted: the title each bore, the takes it held then and the
    // consultations that the server or the agent knew then.
    struct Deleted {
        std::string title;
        std::set<int> takes;
        std::set<std::string> existing;
    };
    std::map<std::string, Deleted> deleted_;
    // The exam of the take in the exam template mode whose cancel is judged, its report left to it alone.
    std::optional<std::string> watched_;
};

TEST_P(RandomRun, EndsQuietKeepsEveryTakeAndNeverShowsAFailureAsDone) {
    run(from_environment("QUORVEL_RANDOM_ACTIONS", 60));
    expect_the_run_ended_well();
}

// The same run for a radiologist, whose takes go into the exams of the radiology page.
class RadiologistRandomRun : public RandomRun {
protected:
    RadiologistRandomRun() { as_radiologist(); }
};

TEST_P(RadiologistRandomRun, WritesEachTakeOnlyIntoItsOwnExamAndNeverAfterAnUnseenChange) {
    run(from_environment("QUORVEL_RANDOM_ACTIONS", 60));
    expect_the_run_ended_well();
    expect_exam_texts_only_where_taken();
    expect_no_write_after_an_unseen_change();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomRun, ::testing::ValuesIn(seeds()));
INSTANTIATE_TEST_SUITE_P(Seeds, RadiologistRandomRun, ::testing::ValuesIn(seeds()));

}  // namespace
}  // namespace quorvel::testing

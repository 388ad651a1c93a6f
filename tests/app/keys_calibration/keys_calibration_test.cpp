// The keystroke mode's entries in a whole agent: a waiting calibration takes the dictation key, times out, and the
// locating mode and the recorded fields are saved in the doctor's settings.
#include "app/keys_calibration/keys_calibration.hpp"

#include <atomic>
#include <thread>

#include "app/flow/flow_fixture.hpp"
#include "app/menus/menus.hpp"
#include "base/log.hpp"
#include "core/config/config_file.hpp"
#include "support/stop_request.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

const std::string calibration_wait = "Calibrage 1/2 : souris sur la zone de notes, puis ⌃⌥D ou ne bougez plus 2 s";
const std::string automatic_wait = "Mode automatique : souris sur votre logiciel, puis ⌃⌥D ou ne bougez plus 2 s";

json::Json place(bool clicked) {
    return {{"click", clicked ? json::Json::array({10, 20}) : json::Json(nullptr)},
            {"keys", nullptr},
            {"paste", false},
            {"waitMs", 0},
            {"verify", nullptr}};
}

json::Json codes(std::pair<int, int> click) {
    return {{"click", json::Json::array({click.first, click.second})},
            {"keys", nullptr},
            {"each", "{ENTER}"},
            {"delayMs", 400},
            {"focusEach", false}};
}

json::Json profile(std::string exe, bool calibrated, std::vector<std::string> fields = {}) {
    return {{"exe", std::move(exe)},
            {"note", place(calibrated)},
            {"codes", codes({calibrated ? 30 : 0, calibrated ? 40 : 0})},
            {"locate", nullptr},
            {"fields", std::move(fields)}};
}

class KeysCalibrationTest : public FlowTest {
protected:
    std::filesystem::path config_path() const { return *paths::data_folder() / "config.json"; }
    json::Json settings() const { return json::parse(*files::read(config_path())).value_or(json::Json()); }
    void with_profiles(json::Json profiles) {
        auto config = settings();
        config["keysProfiles"] = std::move(profiles);
        ASSERT_TRUE(files::write_atomic(config_path(), json::dump(config)));
    }
    void menu(const std::string& id) {
        menus::on_menu(app, id);
        shell.run_posted();
    }
    log::Capture log;
};

TEST_F(KeysCalibrationTest, AWaitingCalibrationTakesOnePressAndStartsNoTake) {
    auto began = clock.now();
    menu("keys_calibrate");
    EXPECT_EQ(phase(), widget::Phase(widget::Loading{calibration_wait}));
    EXPECT_TRUE(log.contains("mode touches : calibrage commencé"));

    press_key();
    EXPECT_EQ(phase(), widget::Phase(widget::Notice{"Le mode touches existe sur Windows seulement"}));
    EXPECT_FALSE(microphone->open_now());
    ASSERT_TRUE(clock.await_wake_at(clock.now() + keys_calibration::shown_for));
    clock.advance(keys_calibration::shown_for);
    ASSERT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Idle{}); }));

    // The press ended the wait: its time-out later changes nothing, and the next press starts a take.
    ASSERT_TRUE(clock.await_wake_at(began + keys_calibration::wait_limit));
    clock.advance(keys_calibration::wait_limit);
    press_key();
    keys_calibration::stop(app);
    EXPECT_FALSE(log.contains("calibrage abandonné"));
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_TRUE(microphone->open_now());
}

TEST_F(KeysCalibrationTest, OnlyTheNewestWaitTimesOut) {
    auto first = clock.now();
    menu("keys_calibrate");
    ASSERT_TRUE(clock.await_wake_at(first + keys_calibration::wait_limit));
    clock.advance(60s);
    auto second = clock.now();
    menu("keys_zez");
    EXPECT_EQ(phase(), widget::Phase(widget::Loading{automatic_wait}));
    EXPECT_TRUE(log.contains("mode touches : choix du logiciel pour Zez"));
    ASSERT_TRUE(clock.await_wake_at(second + keys_calibration::wait_limit));

    clock.advance(60s);  // The first wait's limit: it was replaced, and the second still waits.
    EXPECT_EQ(phase(), widget::Phase(widget::Loading{automatic_wait}));
    clock.advance(60s);
    ASSERT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Notice{"Abandonné"}); }));

    ASSERT_TRUE(clock.await_wake_at(clock.now() + keys_calibration::shown_for));
    clock.advance(keys_calibration::shown_for);
    EXPECT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Idle{}); }));
    keys_calibration::stop(app);
    EXPECT_EQ(std::ranges::count_if(
                  log.lines(),
                  [](const log::Line& line) { return line.message == "mode touches : calibrage abandonné (délai)"; }),
              1);
    press_key();
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
}

// A wait may time out just as the quit stops the timers: the message that it then shows keeps its own timer while
// the stop waits. That timer gives up at once, so that the quit neither waits out its five seconds nor leaves it
// running past the App.
TEST_F(KeysCalibrationTest, AMessageShownWhileTheQuitWaitsDoesNotHoldIt) {
    // Stands for the wait's time-out: it ends as the stop asks it to, and shows its message as it goes.
    app.state<keys_calibration::State>().tasks.spawn("time-out", [this](std::stop_token stop) {
        if (await_stop_request(stop)) keys_calibration::show_then_idle(app, widget::Notice{"Abandonné"});
    });

    std::atomic<bool> stopped{false};
    std::jthread quit([&] {
        keys_calibration::stop(app);
        stopped = true;
    });
    bool at_once = eventually([&] { return stopped.load(); });
    if (!at_once) {
        ASSERT_TRUE(clock.await_wake_at(clock.now() + keys_calibration::shown_for));
        clock.advance(keys_calibration::shown_for);
    }
    EXPECT_TRUE(at_once) << "the quit waited on the message's timer";
    EXPECT_EQ(app.state<keys_calibration::State>().tasks.running(), 0u) << "a timer outlived the stop";
    EXPECT_EQ(phase(), widget::Phase(widget::Notice{"Abandonné"}));
}

// A report of an earlier take that could not be inserted comes back as a card that keeps its text while a
// calibration waits: neither the time-out nor the next press may put a message over that text.
TEST_F(KeysCalibrationTest, AWaitEndsWhenAnotherCardTakesItsPlace) {
    const widget::Phase kept{widget::Failed{"Aucun champ texte actif.", "Patient vu ce jour."}};
    menu("keys_calibrate");
    widget::set_phase(app, kept);
    ASSERT_TRUE(clock.await_wake_at(clock.now() + keys_calibration::wait_limit));
    clock.advance(keys_calibration::wait_limit);
    ASSERT_TRUE(eventually([&] { return log.contains("mode touches : calibrage abandonné (délai)"); }));
    keys_calibration::stop(app);  // Joins the time-out, whatever it was about to show.
    EXPECT_EQ(phase(), kept);

    menu("keys_calibrate");
    widget::set_phase(app, kept);
    EXPECT_FALSE(keys_calibration::on_shortcut(app));
    EXPECT_EQ(phase(), kept);
    keys_calibration::stop(app);
}

// The entries' messages go only where the widget is free: over a take that records, the doctor would see a
// widget at rest and the next press would go to a calibration; over a kept text, that text would be gone.
TEST_F(KeysCalibrationTest, NoEntryCoversATakeOrAKeptText) {
    const widget::Phase kept{widget::Failed{"Aucun champ texte actif.", "Patient vu ce jour."}};
    for (const char* entry : {"keys_calibrate", "keys_zez", "keys_auto", "keys_manual", "keys_survey", "keys_forget"}) {
        widget::set_phase(app, kept);
        menu(entry);
        EXPECT_EQ(phase(), kept) << entry;
    }

    widget::set_phase(app, widget::Idle{});
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    for (const char* entry : {"keys_calibrate", "keys_survey", "keys_forget"}) {
        menu(entry);
        EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase())) << entry;
    }
    press_key();  // Stops the take: no calibration waits for it.
    EXPECT_FALSE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_TRUE(eventually([&] { return !microphone->open_now(); }));
    keys_calibration::stop(app);
}

TEST_F(KeysCalibrationTest, ChoosingAModeSavesItOnlyWhenItCanRun) {
    struct Case {
        const char* entry;
        json::Json profiles;
        widget::Phase shown;
        std::optional<std::string> saved;
    };
    const std::vector<Case> cases{
        {"keys_manual", json::Json::array({profile("dossier.exe", false)}), widget::Loading{calibration_wait}, {}},
        {"keys_auto", json::Json::array(), widget::Loading{automatic_wait}, {}},
        {"keys_manual", json::Json::array({profile("dossier.exe", false), profile("agenda.exe", true)}),
         widget::Done{"Mode manuel"}, "clicks"},
        {"keys_auto", json::Json::array({profile("dossier.exe", false)}), widget::Done{"Mode automatique"}, "zez"},
    };
    for (const auto& c : cases) {
        with_profiles(c.profiles);
        menu(c.entry);
        EXPECT_EQ(phase(), c.shown) << c.entry;
        auto saved = json::string_at(settings(), "keysLocate");
        EXPECT_EQ(saved, c.saved) << c.entry;
    }
    EXPECT_TRUE(log.contains("mode touches : manuel (calibrage)"));
    EXPECT_TRUE(log.contains("mode touches : automatique (Zez)"));
}

TEST_F(KeysCalibrationTest, ForgettingFieldsClearsOnlyRecordedProfilesAndSaysSo) {
    with_profiles(json::Json::array({profile("dossier.exe", true, {"poids", "taille"}), profile("agenda.exe", true)}));
    menu("keys_forget");
    EXPECT_EQ(phase(), widget::Phase(widget::Done{"Cases relevées oubliées"}));
    auto kept = AgentConfig::load().keys_profiles;
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& each : kept) EXPECT_TRUE(each.fields.empty()) << each.exe;

    auto before = files::read(config_path()).value_or("");
    menu("keys_forget");
    EXPECT_EQ(phase(), widget::Phase(widget::Done{"Aucune case relevée"}));
    EXPECT_EQ(files::read(config_path()).value_or(""), before);

    menu("keys_survey");
    EXPECT_EQ(phase(), widget::Phase(widget::Notice{"Relevé des cases : logiciels Windows seulement"}));
}

// Fields that could not be forgotten are still recorded: the doctor is told so, never that none were recorded.
TEST_F(KeysCalibrationTest, FieldsThatCouldNotBeForgottenAreNotShownAsForgotten) {
    const files::IoError refused{std::make_error_code(std::errc::read_only_file_system), config_path().string()};
    const auto not_forgotten = widget::Phase(widget::Notice{"Cases relevées non oubliées : " + refused.message()});
    struct Case {
        const char* name;
        json::Json profiles;
        std::string refused_for;
    };
    const std::vector<Case> cases{
        {"every write refused", json::Json::array({profile("dossier.exe", true, {"poids"})}), "dossier.exe"},
        {"one of two refused",
         json::Json::array({profile("dossier.exe", true, {"poids"}), profile("agenda.exe", true, {"taille"})}),
         "agenda.exe"},
    };
    for (const auto& c : cases) {
        with_profiles(c.profiles);
        app.state<keys_calibration::State>().forget = [&](const std::filesystem::path& path,
                                                          std::string_view exe) -> Result<void, files::IoError> {
            if (exe == c.refused_for) return fail(refused);
            return config::forget_keys_fields(path, exe);
        };
        menu("keys_forget");
        EXPECT_EQ(phase(), not_forgotten) << c.name;
        EXPECT_TRUE(log.contains("cases de " + c.refused_for + " non oubliées : ")) << c.name;
        for (const auto& each : AgentConfig::load().keys_profiles)
            EXPECT_EQ(each.fields.empty(), each.exe != c.refused_for) << c.name << ": " << each.exe;
    }
}

TEST(KeysProfile, IsCalibratedForClicksOnlyWithBothPlacesRecorded) {
    auto with = [](std::optional<KeysPlace> note, std::optional<KeysCodes> codes) {
        return KeysProfile{.exe = "dossier.exe", .note = std::move(note), .codes = std::move(codes)};
    };
    KeysPlace clicked{.click = std::pair{10, 20}};
    KeysCodes code_box{.click = std::pair{30, 40}};
    struct Case {
        KeysProfile profile;
        bool calibrated;
    };
    const std::vector<Case> cases{
        {with(clicked, code_box), true},
        {with(clicked, KeysCodes{.click = std::pair{0, 40}}), true},
        {with(std::nullopt, code_box), false},
        {with(clicked, std::nullopt), false},
        {with(KeysPlace{}, code_box), false},
        {with(clicked, KeysCodes{}), false},
        {with(clicked, KeysCodes{.click = std::pair{0, 0}}), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(keys_calibration::calibrated_for_clicks(cases[i].profile), cases[i].calibrated) << i;
}

}  // namespace
}  // namespace quorvel::testing

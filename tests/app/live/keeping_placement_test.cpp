// Live takes kept in the consultation of the patient whose record the browser showed, through a whole agent.
#include <cstdio>
#include <future>

#include "app/consultation/placement_fixture.hpp"
#include "app/live/keeping.hpp"
#include "app/modes/modes.hpp"
#include "support/full_disk.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {
namespace {

bool holds_dictation(const consultation::Consultation& record) {
    return std::any_of(record.notes.begin(), record.notes.end(),
                       [](const api::Note& note) { return note.content.starts_with("Dictée\n"); });
}

live::FinishedTake finished(std::optional<std::string> began_in) {
    return {.wav = std::string(44 + 320, 'a'),
            .duration_ms = 1200,
            .text = "Genou droit normal.",
            .language = "fr",
            .began_in = std::move(began_in)};
}

// The take began in A's consultation and was placed in B's, whose patient the page showed: the recording kept
// at its stop is delivered with B's report, never registered as A's voice, and names B's title, never A's.
TEST_F(PlacementTest, TheRecordingOfALiveTakeFollowsItIntoThePatientsConsultation) {
    auto a = held_for(dupont);
    auto b = held_for(martin);
    ASSERT_TRUE(consultation::switch_to(app, a));
    auto take = finished(a);
    take.kept_copy = vault::keep_wav(app, take.wav, a, AgentConfig::load(), consultation::title_of(app, a));
    ASSERT_TRUE(take.kept_copy);
    take.patient = std::make_shared<live::PatientLookup>();
    take.patient->settle(martin.identity());

    live::ServerKeeper keeper;
    keeper.keep(app, take);
    EXPECT_EQ(consultation::current_id(app), b);
    EXPECT_EQ(vault::report_of(take.kept_copy->audio_id()), b);
    EXPECT_EQ(json::string_at(vault::read_meta(take.kept_copy->audio_id()), "title"), consultation::title_of(app, b));
}

// The same take when the disk filled as its recording was kept at the stop, made real by a file size limit in a
// child process: the recording waits for the consultation whole, never as the beginning that reached the disk.
TEST_F(PlacementTest, TheRecordingOfALiveTakeThatAFullDiskCutShortWaitsWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto kept_on_a_full_disk = [&] {
        auto a = held_for(dupont);
        if (!consultation::switch_to(app, a)) std::_Exit(2);
        auto take = finished(a);
        take.wav = std::string(44, '\0') + std::string(48'000, '\1');
        FullDisk disk(20'000);
        take.kept_copy = vault::keep_wav(app, take.wav, a, AgentConfig::load());
        disk.make_room();
        live::ServerKeeper keeper;
        keeper.keep(app, std::move(take));
        auto copies = vault::list_metadata(*vault::dir());
        std::uintmax_t first = 0;
        std::error_code unread;
        if (!copies.empty())
            first = std::filesystem::file_size(std::filesystem::path(copies.front()).replace_extension("pcm"), unread);
        std::fprintf(stderr, "copies %zu, first %ju, for a %d\n", copies.size(), first,
                     !copies.empty() && vault::report_of(copies.front().stem().string()) == a);
        std::_Exit(0);
    };
    EXPECT_EXIT(kept_on_a_full_disk(), ::testing::ExitedWithCode(0), "copies 1, first 48000, for a 1");
}

// The doctor deletes the consultation while a radiology take's audio is registered into its report, and a sync that
// found it deleted moves the take's recording to the consultation that took its place: deleted as stored, the
// recording would leave the audio in the deleted report alone, and pointed back at that report by its keeping when
// the server refuses the audio, it would go there all the same. It stays for where it was moved; one that nothing
// moved goes once the server has the audio, and waits for its consultation when the server refused it.
TEST_F(PlacementTest, TheRecordingOfARadiologyTakeMovedWhileItsAudioIsRegisteredStaysForWhereItWasMoved) {
    app.state<modes::Modes>().templates.with([](TemplateList& list) { list.edl_radiology = true; });
    auto a = held_for(dupont);
    ASSERT_TRUE(consultation::switch_to(app, a));
    struct Case {
        const char* name;
        bool refused;
        bool moved;
    };
    for (const auto& one : {Case{"moved", false, true}, Case{"left where it was", false, false},
                            Case{"refused, moved", true, true}, Case{"refused, left where it was", true, false}}) {
        SCOPED_TRACE(one.name);
        auto take = finished(a);
        take.kept_copy = vault::keep_wav(app, take.wav, a, AgentConfig::load());
        ASSERT_TRUE(take.kept_copy);
        auto valve = std::make_shared<Valve>();
        server.on("setReportAudio", valve->holding([refused = one.refused](const standin::Request&) {
            return refused ? standin::Reply::error(500, "panne du serveur") : standin::Reply::json({{"ok", true}});
        }));
        live::ServerKeeper keeper;
        auto kept = std::async(std::launch::async, [&] { keeper.keep(app, take); });
        bool held = valve->await_request();
        if (held && one.moved) vault::redirect_deliveries(a, "successor-1");
        valve->open();
        kept.wait();
        ASSERT_TRUE(held) << "no registration";
        const auto& id = take.kept_copy->audio_id();
        if (one.moved)
            EXPECT_EQ(vault::report_of(id), "successor-1") << "deleted or pointed back at the report it left";
        else if (one.refused)
            EXPECT_EQ(vault::report_of(id), a) << "not kept for its consultation";
        else
            EXPECT_FALSE(vault::read_meta(id).is_object()) << "kept although the server has its audio";
        vault::remove(id);
    }
}

// Begun and stopped outside any consultation: one that the doctor opens while the take is being kept is another
// patient's, and gets nothing of it.
TEST_F(PlacementTest, ALiveTakeBegunOutsideAConsultationNeverGoesToOneOpenedSince) {
    auto x = on_server("Dupont Jean", "Antécédents : aucun");
    ASSERT_TRUE(consultation::switch_to(app, x));
    live::ServerKeeper keeper;
    keeper.keep(app, finished(std::nullopt));
    EXPECT_FALSE(holds_dictation(record(x)));
}

}  // namespace
}  // namespace quorvel::testing

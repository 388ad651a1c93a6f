// Note cards of the panel: what a closed card saves, and what it leaves alone.
#include <thread>

#include "app/widget/widget.hpp"
#include "consultation_fixture.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {
namespace {

using consultation::Consultation;

class EditingTest : public ConsultationTest {
protected:
    std::string content(const std::string& id, const std::string& note) {
        return consultation::with(app, id, [&](Consultation& c) { return c.note(note) ? c.note(note)->content : ""; })
            .value_or("");
    }
};

TEST_F(EditingTest, ALongTextIsCutToTwentyThousandCharactersAndSavedOnce) {
    auto id = on_server("Genou", "Avant");
    auto note = note_ids[id];
    std::string long_text;
    for (int i = 0; i < 25000; ++i) long_text += "é";
    std::string kept;
    for (int i = 0; i < 20000; ++i) kept += "é";

    call("end_note_edit", {{"id", note}, {"text", long_text}});
    EXPECT_EQ(content(id, note), kept);
    ASSERT_TRUE(eventually([&] { return server_note(id, note) == kept && !dirty(id); }));

    // The same text again, whether cut or with blanks around it, saves nothing.
    auto saves = set_reports(id);
    call("end_note_edit", {{"id", note}, {"text", long_text}});
    call("end_note_edit", {{"id", note}, {"text", "  " + kept + "\n"}});
    consultation::stop(app);
    EXPECT_EQ(set_reports(id), saves);
    EXPECT_FALSE(dirty(id));
}

TEST_F(EditingTest, ClosingAnotherCardOrRemovingAnAudioLeavesTheOpenCardAndTheMaterial) {
    auto id = on_server("Genou", "Douleur");
    auto note = note_ids[id];
    (void)consultation::with(app, id, [](Consultation& c) {
        c.audios.push_back({"audio-1", "2025-01-06T08:00:00Z", std::nullopt, "dictée"});
        return true;
    });
    call("begin_note_edit", {{"id", note}, {"readOnly", true}});
    call("end_note_edit", {{"id", "autre"}, {"text", nullptr}});
    EXPECT_TRUE(consultation::is_editing(app));
    EXPECT_FALSE(app.state<widget::Widget>().editing) << "a read-only card took the keyboard";

    auto saves = set_reports(id);
    call("remove_note", {{"id", "audio-1"}});
    call("end_note_edit", {{"id", note}, {"text", nullptr}});
    consultation::stop(app);
    EXPECT_FALSE(consultation::is_editing(app));
    EXPECT_EQ(content(id, note), "Douleur");
    EXPECT_EQ(*consultation::with(app, id, [](Consultation& c) { return c.audios.size(); }), 1u);
    EXPECT_EQ(set_reports(id), saves);
}

// The loop never re-reads under an open card, but a re-read may already be on its way as the doctor opens one.
TEST_F(EditingTest, AReReadUnderWayAsACardOpensLeavesItsNoteToTheDoctorsText) {
    auto id = on_server("Genou", "Avant");
    auto note = note_ids[id];
    // The server's answer, as another device left it: the note is gone from it.
    auto listed = stored(id);
    listed["attachments"] = json::Json::array();
    Valve valve;
    server.on("getReport", valve.holding([answer = json::Json{{"report", listed}}](const standin::Request&) {
        return standin::Reply::json(answer);
    }));
    std::thread reread([&] { consultation::sync_now(app, id); });
    ASSERT_TRUE(valve.await_request());
    call("begin_note_edit", {{"id", note}});
    valve.open();
    reread.join();
    EXPECT_EQ(content(id, note), "Avant") << "the re-read took the open card's note";

    call("end_note_edit", {{"id", note}, {"text", "Après"}});
    EXPECT_EQ(content(id, note), "Après");
    EXPECT_TRUE(eventually([&] { return server_note(id, note) == "Après"; }));
}

// The card open for editing counts taller in the panel: once it closes, the widget must be sized and drawn
// again, also when the note went meanwhile (removed on another device) and the closing text saves nothing.
TEST_F(EditingTest, ClosingANoteRemovedMeanwhileStillRedrawsThePanelWithoutTheOpenCard) {
    for (const std::string text : {"Avant, puis après", "   "}) {
        auto id = on_server("Genou", "Avant");
        auto note = note_ids[id];
        (void)consultation::with(app, id, [&](Consultation& c) {
            c.notes.push_back(api::Note::create("Reste", clock));
            return true;
        });
        call("begin_note_edit", {{"id", note}});
        (void)consultation::with(app, id, [&](Consultation& c) {
            return std::erase_if(c.notes, [&](const api::Note& n) { return n.id == note; });
        });
        shell.run_posted();
        ASSERT_EQ(last_view()["consultation"].value("editing", ""), note) << text;
        auto open_height = last_view().value("panelHeight", 0);

        call("end_note_edit", {{"id", note}, {"text", text}});
        shell.run_posted();
        EXPECT_TRUE(last_view()["consultation"]["editing"].is_null()) << "still drawn open after \"" << text << "\"";
        EXPECT_LT(last_view().value("panelHeight", 0), open_height) << text;
        EXPECT_FALSE(consultation::is_editing(app));
    }
}

}  // namespace
}  // namespace quorvel::testing

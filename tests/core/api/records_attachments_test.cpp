/*
 * Checks the records that make up a report's attachment list, without any server: how notes and
 * attachments are written to JSON and read back, how file names become storage names and MIME
 * types, and how local notes are merged into the server's list. Reading is lenient about texts of
 * the wrong type but strict about the id, and merging leaves alone whatever it does not know.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "core/api/records/attachments.hpp"

namespace quorvel::api {
namespace {

using json::Json;

TEST(NoteJson, WritesExactlyItsFourKeysInByteOrder) {
    Note note{"n1", "  texte  ", "2024-01-01T00:00:00.000Z"};
    // The blanks around the content must survive, as the note's text is not trimmed on its way to
    // the server.
    EXPECT_EQ(json::dump(note.to_json()),
              R"({"content":"  texte  ","createdAt":"2024-01-01T00:00:00.000Z","id":"n1","type":"note"})");
    EXPECT_EQ(Note::from_json(note.to_json()), note);
}

TEST(NoteJson, ReadsMissingOrMistypedTextsAsEmpty) {
    // An id that is a number counts as no id, and without an id there is no note. A content of the
    // wrong type only reads as empty, as the last line shows.
    EXPECT_EQ(Note::from_json(Json{{"id", 3}}), std::nullopt);
    EXPECT_EQ(Note::from_json(Json::array()), std::nullopt);
    EXPECT_EQ(Note::from_json(Json{{"id", "n"}, {"content", 5}}), (Note{"n", "", ""}));
}

TEST(AttachmentJson, WritesRoleOnlyWhenPresentAndNeverTheTranscript) {
    // The text "lu" is the transcript, and it must not appear in the JSON below. The role is
    // absent here, so its key is missing too.
    Attachment a{"a1", "scan.png", "image/png", "processed", "lu", "2024-01-01T00:00:00.000Z", std::nullopt, true};
    EXPECT_EQ(json::dump(a.to_json()),
              R"({"createdAt":"2024-01-01T00:00:00.000Z","filename":"scan.png","id":"a1","mimeType":"image/png",)"
              R"("status":"processed","type":"image"})");
    // An empty role is still a role and is written as an empty text; only an absent one leaves the
    // key out.
    a.role = "";
    a.isImage = false;
    EXPECT_EQ(a.to_json().at("role"), "");
    EXPECT_EQ(a.to_json().at("type"), "file");
}

TEST(AttachmentJson, ReadsTypeImageAsImageAndKeepsAnEmptyRole) {
    auto a = Attachment::from_json(Json{{"id", "x"}, {"type", "image"}, {"role", ""}, {"status", 1}});
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isImage);
    EXPECT_EQ(a->role, "");
    EXPECT_EQ(a->status, "");
    // A role of the wrong type reads as absent, whereas a status of the wrong type reads as an
    // empty text.
    EXPECT_FALSE(Attachment::from_json(Json{{"id", "x"}, {"type", "file"}, {"role", 2}})->role);
}

TEST(AttachmentCreate, IsAnImageOnlyForImageTypes) {
    TestClock clock;
    // The type must begin with "image/" in lower case: the bare word "image" and a capital letter
    // both make it a plain file.
    for (auto [type, image] : {std::pair{"image/png", true}, {"image", false}, {"Image/png", false}, {"", false}}) {
        auto a = Attachment::create("f", type, clock);
        EXPECT_EQ(a.isImage, image) << type;
        EXPECT_EQ(a.status, "processing");
        EXPECT_EQ(a.id.size(), 36u);
    }
}

TEST(SafeFileName, KeepsAsciiAndFoldsFrenchAccents) {
    // A run of characters that are not kept becomes a single underscore: in the first name " ("
    // and ") #" give one each. Underscores at the start are cut, so "___.pdf" leaves ".pdf", and a
    // name with nothing usable left, or only dots, becomes "attachment".
    const std::pair<const char*, const char*> cases[] = {
        {"Compte rendu (été) #2.pdf", "Compte_rendu_ete_2.pdf"},
        {"Échographie.JPG", "Echographie.JPG"},
        {"a - b.txt", "a_-_b.txt"},
        {"___.pdf", ".pdf"},
        {"ÁÎÕ.png", ".png"},
        {"???", "attachment"},
        {"..?", "attachment"},
        {"e\xCC\x81t\xC3\xA9.png", "e_te.png"},  // a decomposed accent is not a letter
        {"\xff\xfe.pdf", ".pdf"},
    };
    for (auto [name, safe] : cases) EXPECT_EQ(safe_file_name(name), safe) << name;
    Attachment a;
    a.id = "att";
    a.filename = "Lettre été.odt";
    EXPECT_EQ(a.storage_path("r1"), "attachments/r1/att/Lettre_ete.odt");
}

TEST(AttachmentMimeType, LooksTheLowerCasedExtensionUp) {
    // Only the part after the last dot counts: "notes.tar.gz" is looked up as "gz", which is
    // unknown. A name without a dot, or with nothing after it, has no type either.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"scan.PDF", "application/pdf"},
        {"photo.heif", "image/heic"},
        {"a.Jpeg", "image/jpeg"},
        {"notes.tar.gz", std::nullopt},
        {"README", std::nullopt},
        {"x.", std::nullopt},
        {"lettre.DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(attachment_mime_type(name), type) << name;
}

TEST(MergeNotes, KeepsUnknownItemsWithTheirKeysAndOrder) {
    // The third item has a number as its id, which must neither break the comparison of ids nor
    // cost the item its place.
    const std::vector<Json> server = {
        Json{{"id", "img"}, {"type", "image"}, {"serverOnly", {{"x", 1}}}},
        Json{{"id", "n1"}, {"type", "note"}, {"content", "ancien"}},
        Json{{"type", "mystery"}, {"id", 7}},
        Json{{"id", "gone"}, {"type", "note"}},
        Json{{"id", "pdf"}, {"type", "file"}, {"pages", 3}},
    };
    const std::vector<Note> notes = {{"new", "ajout", "t2"}, {"n1", "modifié", "t1"}};
    const std::vector<std::string> removed = {"gone"};
    auto merged = merge_notes(server, notes, removed);
    // The note n1 is replaced in its old place, "gone" is left out and the new note follows at the
    // end, though it came first in the list of notes.
    const std::vector<Json> expected = {server[0], notes[1].to_json(), server[2], server[4], notes[0].to_json()};
    EXPECT_EQ(merged, expected);
}

TEST(MergeNotes, DoesNotReaddANoteThatTheUserRemoved) {
    const std::vector<Json> server = {Json{{"id", "n1"}, {"type", "note"}}};
    // The removed note is still among the local notes, as it would be in a stale list. The removal
    // wins, or saving would bring the note back.
    const std::vector<Note> notes = {{"n1", "x", "t"}};
    const std::vector<std::string> removed = {"n1"};
    EXPECT_TRUE(merge_notes(server, notes, removed).empty());
    EXPECT_EQ(merge_notes({}, notes, {}), std::vector<Json>{notes[0].to_json()});
}

TEST(NoteAttachments, AddsTheExtraTextLastAndGivesNoneWhenEmpty) {
    // No notes and no extra text give no list at all, which a caller can tell apart from an empty
    // list.
    EXPECT_EQ(note_attachments({}, std::nullopt, "t"), std::nullopt);
    const std::vector<Note> notes = {{"n1", "a", "t0"}};
    // The given time goes to the item made from the extra text, which also gets a new id; the
    // existing note keeps its own "t0".
    auto items = note_attachments(notes, "dictée", "t1");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0], notes[0].to_json());
    EXPECT_EQ((*items)[1].at("content"), "dictée");
    EXPECT_EQ((*items)[1].at("createdAt"), "t1");
    EXPECT_EQ((*items)[1].at("id").get<std::string>().size(), 36u);
}

}  // namespace
}  // namespace quorvel::api

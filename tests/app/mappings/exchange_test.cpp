// The rules of the exchange with the server, on plain values.
#include "app/mappings/exchange.hpp"

#include <gtest/gtest.h>

namespace quorvel::ehr_guide {
namespace {

// Wraps bare members in braces, so each case below lists only the keys that matter to it. The
// parse result is dereferenced unchecked: the members must form a mapping that parse_mapping
// accepts.
EhrMapping mapping(std::string_view members) { return *ehr_mapping::parse_mapping("{" + std::string(members) + "}"); }

// Equal ids match even though the screens differ. Without ids, origin and screen agree in these
// rows and the owner or status decides. The relation is not symmetric: a local "shared" matches a
// fetched owner "u1", but a local owner "u1" does not match a fetched "shared". Swapping the
// arguments of same_mapping would therefore change answers.
TEST(SameMapping, ByIdThenScreenThenOwnerOrStatus) {
    const struct {
        // In the row with owner 7, a number instead of a string, the pair still does not match a
        // fetched "shared".
        std::string_view local, fetched;
        bool same;
    } cases[] = {
        {R"("id":"1","origin":"o","screenKey":"a")", R"("id":"1","origin":"o","screenKey":"b")", true},
        {R"("id":"1","origin":"o","screenKey":"a")", R"("id":"2","origin":"o","screenKey":"b")", false},
        {R"("origin":"o","screenKey":"a","owner":"u1")", R"("origin":"o","screenKey":"a","owner":"u1")", true},
        {R"("origin":"o","screenKey":"a","owner":"u1")", R"("origin":"o","screenKey":"a","owner":"u2")", false},
        {R"("origin":"o","screenKey":"a","owner":"u1")", R"("origin":"o","screenKey":"a","status":"shared")", false},
        {R"("origin":"o","screenKey":"a","owner":"u1")", R"("origin":"o","screenKey":"a")", true},
        {R"("origin":"o","screenKey":"a","owner":7)", R"("origin":"o","screenKey":"a","status":"shared")", false},
        {R"("origin":"o","screenKey":"a","status":"shared")", R"("origin":"o","screenKey":"a","owner":"u1")", true},
        {R"("origin":"o","screenKey":"a")", R"("origin":"o","screenKey":"a","status":"shared")", false},
        {R"("origin":"o","screenKey":"a","status":"shared")", R"("origin":"o","screenKey":"a")", true},
    };
    for (const auto& row : cases)
        EXPECT_EQ(same_mapping(mapping(row.local), mapping(row.fetched)), row.same)
            << row.local << " / " << row.fetched;
}

TEST(OriginsToAsk, FrontFirstThenAskedThenTheBooksOnlyWebAndAppOnceAtMostFifty) {
    std::vector<EhrMapping> book{mapping(R"("origin":"https://b","screenKey":"s")"),
                                 mapping(R"("origin":"file:///x","screenKey":"s")"),
                                 mapping(R"("origin":"app:Medi","screenKey":"s")")};
    std::vector<std::string> asked{"http://a", "https://b", "chrome://settings"};
    EXPECT_EQ(origins_to_ask(book, asked, std::string("https://front")),
              (std::vector<std::string>{"https://front", "http://a", "https://b", "app:Medi"}));
    std::vector<std::string> many;
    // The 60 origins are all distinct web origins, so neither the duplicate rule nor the scheme
    // rule shortens the list: only the limit can bring it to 50.
    for (int i = 0; i < 60; ++i) many.push_back("https://o" + std::to_string(i));
    EXPECT_EQ(origins_to_ask({}, many, std::nullopt).size(), 50u);
}

// Only the origins of web pages and installed programs are noted, each once: a noted origin is one that a list
// request covers, and the page events ask again for every origin they note.
TEST(NoteOrigin, OnlyWebAndAppOriginsEachOnce) {
    Guide guide;
    const struct {
        std::string_view origin;
        bool noted;
    } cases[] = {{"https://dpi.example", true}, {"https://dpi.example", false},
                 {"http://dpi.example", true},  {"app:medi", true},
                 {"ftp://dpi.example", false},  {"app", false},
                 {"chrome://settings", false}};
    for (const auto& row : cases) EXPECT_EQ(guide.note_origin(std::string(row.origin)), row.noted) << row.origin;
    // The noted origins keep the order in which they came, and a refused one leaves no trace in
    // the list.
    EXPECT_EQ(guide.asked_origins.get(),
              (std::vector<std::string>{"https://dpi.example", "http://dpi.example", "app:medi"}));
}

// GoogleTest builds a new fixture for each test, so a book changed or closed by one test does not
// reach the next.
class ApplyFetch : public ::testing::Test {
protected:
    // A fetch must carry this generation, 3, to be merged.
    Book book{.account = "base|", .generation = 3};
    std::vector<std::string> asked{"o"};
};

// The pending "a" has no id, so it matches fetched "1" by origin and screen; the fetched copy is
// dropped and the local one goes after the other fetched mappings. "gone" is neither pending nor
// in the reply, so it leaves. The book ends as "2", then the pending "a".
TEST_F(ApplyFetch, ThePendingLocalVersionStandsForTheServersCopyAtTheEnd) {
    book.mappings = {mapping(R"("origin":"o","screenKey":"a","pending":true)"),
                     mapping(R"("id":"gone","origin":"o","screenKey":"old")")};
    std::vector fetched{mapping(R"("id":"1","origin":"o","screenKey":"a")"),
                        mapping(R"("id":"2","origin":"o","screenKey":"b","status":"shared")")};
    ASSERT_TRUE(book.apply_fetch(3, fetched, asked, {}));
    ASSERT_EQ(book.mappings.size(), 2u);
    EXPECT_EQ(book.mappings[0].id, "2");
    EXPECT_TRUE(is_pending(book.mappings[1]));
    EXPECT_EQ(book.mappings[1].screen_key, "a");
}

// The reply is empty and both mappings belong to the asked origin, so only the list of ids saved
// since separates them: "saved" stays and "old" goes.
TEST_F(ApplyFetch, AMappingSavedWhileTheListCameSurvivesIt) {
    book.mappings = {mapping(R"("id":"saved","origin":"o","screenKey":"x")"),
                     mapping(R"("id":"old","origin":"o","screenKey":"y")")};
    std::vector<std::string> saved_since{"saved"};
    ASSERT_TRUE(book.apply_fetch(3, {}, asked, saved_since));
    ASSERT_EQ(book.mappings.size(), 1u);
    EXPECT_EQ(book.mappings[0].id, "saved");
}

// A request names at most 50 origins: the reply replaces what the book holds of those, and says nothing of the
// others, whose mappings the book keeps as they are, unless the reply brought the server's copy all the same.
TEST_F(ApplyFetch, OnlyTheAskedOriginsAreReplaced) {
    // One mapping for each fate: "left" has an origin that was not asked, "gone" is asked for but
    // absent from the reply, "copied" was not asked for but comes back, and "new" is pending.
    book.mappings = {mapping(R"("id":"left","origin":"https://left-out","screenKey":"a")"),
                     mapping(R"("id":"gone","origin":"o","screenKey":"b")"),
                     mapping(R"("id":"copied","origin":"https://left-out","screenKey":"c")"),
                     mapping(R"("id":"new","origin":"o","screenKey":"d","pending":true)")};
    std::vector fetched{mapping(R"("id":"fresh","origin":"o","screenKey":"e")"),
                        mapping(R"("id":"copied","origin":"https://left-out","screenKey":"c","name":"Serveur")")};
    ASSERT_TRUE(book.apply_fetch(3, fetched, asked, {}));
    std::vector<std::string> ids;
    // A mapping without an id shows up as "(none)" in the comparison instead of an empty optional
    // being read.
    for (const auto& kept : book.mappings) ids.push_back(kept.id.value_or("(none)"));
    // The merged order is the untouched mappings first, then the reply in its own order, then the
    // pending ones.
    EXPECT_EQ(ids, (std::vector<std::string>{"left", "fresh", "copied", "new"}));
    // The id is the same on both sides, so the name is what proves that the server's copy took the
    // place of the local one.
    EXPECT_EQ(book.mappings[2].name, "Serveur");
}

TEST_F(ApplyFetch, RefusesAnotherGenerationOrAClosedBook) {
    book.mappings = {mapping(R"("id":"mine","origin":"o","screenKey":"x")")};
    auto before = book.mappings;
    // Generation 2 against the book's 3: the fetch returns false and leaves the mappings exactly
    // as they were.
    EXPECT_FALSE(book.apply_fetch(2, {mapping(R"("origin":"o","screenKey":"z")")}, asked, {}));
    EXPECT_EQ(book.mappings, before);
    (void)book.close();
    // The book's own current generation is passed, so a mismatch cannot explain the refusal: it
    // comes from the book being closed.
    EXPECT_FALSE(book.apply_fetch(book.generation, {mapping(R"("origin":"o","screenKey":"z")")}, asked, {}));
    EXPECT_TRUE(book.mappings.empty());
}

TEST(UploadPending, EachSavedMappingTakesItsIdAndAFailureStaysPending) {
    // Two mappings are pending and "c" is not, so two uploads are expected.
    Guarded<Book> book(Book{.account = "base|",
                            .mappings = {mapping(R"("origin":"o","screenKey":"a","pending":true,"keep":1)"),
                                         mapping(R"("origin":"o","screenKey":"b","pending":true)"),
                                         mapping(R"("id":"s","origin":"o","screenKey":"c")")},
                            .generation = 1});
    std::vector<EhrMapping> sent;
    auto upload = [&](const std::optional<QuorvelApi>&, const EhrMapping& mapping) -> Result<std::string, std::string> {
        sent.push_back(mapping);
        if (mapping.screen_key == "b") return fail(std::string("refusé"));
        return std::string("id-") + mapping.screen_key;
    };
    // Only ids of successful uploads are returned; the refusal of "b" does not undo the success of
    // "a".
    EXPECT_EQ(upload_pending(std::nullopt, book, 1, upload), std::vector<std::string>{"id-a"});
    ASSERT_EQ(sent.size(), 2u);
    // The pending mark is local and is taken off before sending, while other extra keys such as
    // "keep" travel along.
    EXPECT_FALSE(sent[0].extra.contains("pending"));
    EXPECT_EQ(sent[0].extra.at("keep"), 1);
    auto after = book.get();
    EXPECT_EQ(after.mappings[0].id, "id-a");
    EXPECT_FALSE(is_pending(after.mappings[0]));
    EXPECT_TRUE(is_pending(after.mappings[1]));
    EXPECT_EQ(after.saved_ids, std::vector<std::string>{"id-a"});
    // "b" is still pending, so generation 1 would send it again; generation 2 does not match the
    // book's and nothing is sent.
    EXPECT_TRUE(upload_pending(std::nullopt, book, 2, upload).empty());  // Another account meanwhile.
}

// Overlapping uploads of one account: a mapping that another upload is sending, or that changed in the book
// before its turn, is not sent; the other upload's answer settles it.
TEST(UploadPending, SendsNothingThatAnotherUploadIsSendingOrThatChangedMeanwhile) {
    auto on_its_way = mapping(R"("origin":"o","screenKey":"a","pending":true)");
    auto replaced = mapping(R"("origin":"o","screenKey":"b","pending":true)");
    auto sent_here = mapping(R"("origin":"o","screenKey":"c","pending":true)");
    // The order matters: "c" comes before "b", so that "b" can change during the upload of "c",
    // before its own turn.
    Guarded<Book> book(Book{.account = "base|", .mappings = {on_its_way, sent_here, replaced}, .generation = 1});
    // The claim marks "a" as being sent, as an overlapping upload would, so upload_pending has to
    // pass over it.
    book.with([&](Book& open) { ASSERT_TRUE(open.claim("base|", on_its_way)); });
    std::vector<std::string> sent;
    auto upload = [&](const std::optional<QuorvelApi>&, const EhrMapping& mapping) -> Result<std::string, std::string> {
        sent.push_back(mapping.screen_key);
        return std::string("id-") + mapping.screen_key;
    };
    // The guide finishes "b" again while "c" is on its way: the new "b" is its own upload's to send.
    auto finish_b_again = [&](const std::optional<QuorvelApi>& client, const EhrMapping& mapping) {
        // Index 2 is "b". The changed "startedAt" is enough to make it differ from the version
        // that was pending when the upload began.
        book.with([](Book& open) { open.mappings[2].extra["startedAt"] = "later"; });
        return upload(client, mapping);
    };
    EXPECT_EQ(upload_pending(std::nullopt, book, 1, finish_b_again), std::vector<std::string>{"id-c"});
    EXPECT_EQ(sent, std::vector<std::string>{"c"});

    // The other upload's answer arrives, for the same account and mapping that were claimed. It
    // ends the claim, gives "a" its id and clears its pending mark.
    book.with([&](Book& open) { open.settle("base|", on_its_way, std::string("id-a")); });
    auto after = book.get();
    EXPECT_TRUE(after.sending.empty());
    EXPECT_EQ(after.mappings[0].id, "id-a");
    EXPECT_FALSE(is_pending(after.mappings[0]));
    EXPECT_EQ(after.mappings[1].id, "id-c");
    EXPECT_TRUE(is_pending(after.mappings[2]));
    // Saved ids follow the order of the answers, not of the book: "c" was settled before "a".
    EXPECT_EQ(after.saved_ids, (std::vector<std::string>{"id-c", "id-a"}));
}

TEST(Uploader, WithoutAClientSaysSo) {
    // With no client, the uploader returns an error value, which upload_pending can treat like a
    // refused upload, leaving the mapping pending.
    EXPECT_EQ(uploader(std::nullopt, mapping(R"("origin":"o","screenKey":"a")")).error(), "non connecté");
}

}  // namespace
}  // namespace quorvel::ehr_guide

// Each page operation sends exactly its keys and reads its reply as the extension's protocol says.
#include <atomic>
#include <functional>
#include <future>

#include "bridge/labels.hpp"
#include "bridge_fixture.hpp"

namespace quorvel::web_bridge {
namespace {

using json::Json;

// Requests and replies are compared as parsed values, so line breaks and blanks inside the
// expected literals do not matter.
Json parsed(std::string_view text) { return json::parse(text).value(); }

// One call to the bridge with the request it must cause and the reply it gets. The function both
// makes the call and checks its result, since run itself compares just the request.
struct Row {
    std::string name;
    std::string request;  // What the browser must receive, without the id.
    // JSON text that the scripted browser gives as its answer to whatever operation the call
    // sends.
    std::string reply;
    std::function<void(const BridgeHandle&)> call_and_check;
};

// Runs tables of rows against a scripted browser, so that the wire format and the decoding of an
// operation are checked together.
class OperationsTest : public BridgeTest {
protected:
    // For each row, links a browser, makes the call and then compares what was sent. The browser
    // is local to the loop body, so its requests belong to one row and the next row starts with
    // another.
    void run(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            // The script keeps a reference to row, which holds because the browser does not
            // outlive the iteration.
            auto browser = link([&](const Json&) { return parsed(row.reply); });
            row.call_and_check(handle());
            // The request is compared whole: a key too many fails just as a key left out does.
            // This is how the rows tell an absent examKey from a null one.
            EXPECT_EQ(sent(*browser), parsed(row.request));
        }
    }
};

// The members are the text before the caret, the selected text and the text after it. Nothing is
// selected here, and the accented word takes non-ASCII text through the request.
const BrowserCaret caret{"avant", "", "après"};

// The same page operation serves two calls that read its refusals differently. For insert_take,
// which also sends two lengths, the reason "moved" becomes Moved, while insert_markdown reports it
// as Refused{"moved"}. Other reasons are kept as the page gave them, even an empty one, and a
// reply with no result becomes Refused{"unknown"}.
TEST_F(OperationsTest, CaretSelectionAndPageQueries) {
    run({
        {"written",
         R"({"op":"insertTake","markdown":"m","expected":{"after":"après","before":"avant","selected":""},"before":10,"after":5})",
         R"({"result":{"ok":true}})",
         [](auto& b) { EXPECT_EQ(b.insert_take("m", caret, 10, 5), TakeWrite{TakeWrite::Written{}}); }},
        {"moved",
         R"({"op":"insertTake","markdown":"m","expected":{"after":"après","before":"avant","selected":""},"before":1,"after":2})",
         R"({"result":{"ok":false,"reason":"moved"}})",
         [](auto& b) { EXPECT_EQ(b.insert_take("m", caret, 1, 2), TakeWrite{TakeWrite::Moved{}}); }},
        {"of an exam",
         R"({"op":"insertTake","markdown":"m","expected":{"after":"après","before":"avant","selected":""},"before":1,"after":2,"examKey":"e"})",
         R"({"result":{"ok":false,"reason":"other-exam"}})",
         [](auto& b) {
             // The exam argument has three states on the wire: left out, there is no examKey;
             // ExamOfWrite{"e"} sends "e"; ExamOfWrite{} sends null, which says that the text
             // belongs to no exam.
             EXPECT_EQ(b.insert_take("m", caret, 1, 2, ExamOfWrite{"e"}), TakeWrite{TakeWrite::Refused{"other-exam"}});
         }},
        {"of no exam",
         R"({"op":"insertTake","markdown":"m","expected":{"after":"après","before":"avant","selected":""},"before":1,"after":2,"examKey":null})",
         R"({"result":{"ok":true}})",
         [](auto& b) { EXPECT_EQ(b.insert_take("m", caret, 1, 2, ExamOfWrite{}), TakeWrite{TakeWrite::Written{}}); }},
        {"markdown moved is refused",
         R"({"op":"insertTake","markdown":"m","expected":{"after":"après","before":"avant","selected":""}})",
         R"({"result":{"ok":false,"reason":"moved"}})",
         [](auto& b) { EXPECT_EQ(b.insert_markdown("m", caret), TakeWrite{TakeWrite::Refused{"moved"}}); }},
        {"markdown anywhere", R"({"op":"insertTake","markdown":"m","expected":null})", R"({"result":{"ok":true}})",
         [](auto& b) { EXPECT_EQ(b.insert_markdown("m", std::nullopt), TakeWrite{TakeWrite::Written{}}); }},
        {"markdown of an exam", R"({"op":"insertTake","markdown":"m","expected":null,"examKey":"e"})",
         R"({"result":{"ok":false,"reason":"other-exam"}})",
         [](auto& b) {
             // Without an expected caret the request still carries "expected" as null, and the
             // exam key is sent and refused independently of it.
             EXPECT_EQ(b.insert_markdown("m", std::nullopt, ExamOfWrite{"e"}),
                       TakeWrite{TakeWrite::Refused{"other-exam"}});
         }},
        {"no result",
         R"({"op":"insertTake","markdown":"m","expected":{"after":"après","before":"avant","selected":""}})", R"({})",
         [](auto& b) { EXPECT_EQ(b.insert_markdown("m", caret), TakeWrite{TakeWrite::Refused{"unknown"}}); }},
        {"empty reason",
         R"({"op":"insertTake","markdown":"m","expected":{"after":"après","before":"avant","selected":""},"before":0,"after":0})",
         R"({"result":{"ok":false,"reason":""}})",
         [](auto& b) { EXPECT_EQ(b.insert_take("m", caret, 0, 0), TakeWrite{TakeWrite::Refused{""}}); }},
        {"filled plain", R"({"op":"fillFocused","text":"t","mode":"insert","html":""})", R"({"status":"filled"})",
         [](auto& b) {
             // Absent HTML is sent as an empty string, not left out. A reply without verified or
             // lengthDelta gives false and 0, so an unconfirmed fill is never reported as
             // verified.
             EXPECT_EQ(b.fill_focused("t", std::nullopt).value(), (FocusedFill{false, 0}));
         }},
        {"filled verified", R"({"op":"fillFocused","text":"t","mode":"insert","html":"<p>t</p>"})",
         R"({"status":"filled","verified":true,"lengthDelta":-3})",
         [](auto& b) {
             // The length change may be negative: here the field is reported three shorter after
             // the fill.
             EXPECT_EQ(b.fill_focused("t", "<p>t</p>").value(), (FocusedFill{true, -3}));
         }},
        {"no field", R"({"op":"fillFocused","text":"t","mode":"insert","html":""})", R"({"status":"none"})",
         [](auto& b) { EXPECT_EQ(b.fill_focused("t", std::nullopt).value(), std::nullopt); }},
        // The page refuses outright a fill that names another exam than the one it shows.
        {"fill of another exam", R"({"op":"fillFocused","text":"t","mode":"insert","html":"","examKey":"e"})",
         R"({"ok":false,"error":"other-exam"})",
         [](auto& b) {
             // A refusal at the top level of the reply is an error of the call, unlike the status
             // "none", which is a valid answer with no value. The text "other-exam" must stay
             // equal to other_exam_refusal.
             EXPECT_EQ(b.fill_focused("t", std::nullopt, ExamOfWrite{"e"}).error(),
                       BridgeError::rejected(std::string(other_exam_refusal)));
         }},
        {"fill of no exam", R"({"op":"fillFocused","text":"t","mode":"insert","html":"","examKey":null})",
         R"({"status":"filled","verified":true})",
         [](auto& b) {
             EXPECT_EQ(b.fill_focused("t", std::nullopt, ExamOfWrite{}).value(), (FocusedFill{true, 0}));
         }},
        {"other status", R"({"op":"fillFocused","text":"t","mode":"insert","html":""})", R"({"status":"done"})",
         [](auto& b) {
             // A status that is neither "filled" nor "none" is treated like an absent one, hence
             // the message.
             EXPECT_EQ(b.fill_focused("t", std::nullopt).error(), BridgeError::protocol("missing status"));
         }},
        {"null context", R"({"op":"caretContext","before":3,"after":4})", R"({"context":null})",
         [](auto& b) { EXPECT_EQ(b.caret_context(3, 4).value(), std::nullopt); }},
        {"short context", R"({"op":"caretContext","before":3,"after":4})", R"({"context":{"before":"a"}})",
         [](auto& b) {
             // Just before is given, so the selected and after texts default to empty. The reverse
             // does not hold: a context without before is a protocol error, as a later row shows.
             EXPECT_EQ(b.caret_context(3, 4).value(), (BrowserCaret{"a", "", ""}));
         }},
        {"array context", R"({"op":"caretContext","before":3,"after":4})", R"({"context":["a","b","c"]})",
         [](auto& b) {
             // The array form is read by position: before, selected, after.
             EXPECT_EQ(b.caret_context(3, 4).value(), (BrowserCaret{"a", "b", "c"}));
         }},
        {"context without before", R"({"op":"caretContext","before":3,"after":4})", R"({"context":{"after":"a"}})",
         [](auto& b) { EXPECT_EQ(b.caret_context(3, 4).error().kind, BridgeError::Kind::Protocol); }},
        {"selection kept whole", R"({"op":"selection"})", R"({"text":"  mot \n"})",
         [](auto& b) { EXPECT_EQ(b.selection().value(), "  mot \n"); }},
        {"blank selection", R"({"op":"selection"})", R"({"text":" \n\t"})",
         [](auto& b) { EXPECT_EQ(b.selection().value(), std::nullopt); }},
        {"url", R"({"op":"pageUrl"})", R"({"url":"https://e.example/"})",
         [](auto& b) { EXPECT_EQ(b.page_url().value(), "https://e.example/"); }},
        {"empty url", R"({"op":"pageUrl"})", R"({"url":""})",
         [](auto& b) { EXPECT_EQ(b.page_url().value(), std::nullopt); }},
        {"not in front", R"({"op":"pageText"})", R"({"focused":false,"text":"Dupont"})",
         [](auto& b) { EXPECT_EQ(b.page_text(), PageText{PageText::NotInFront{}}); }},
        {"page text trimmed", R"({"op":"pageText"})", R"({"text":"  Dupont \n"})",
         [](auto& b) { EXPECT_EQ(b.page_text(), PageText{PageText::Text{"Dupont"}}); }},
        {"blank page", R"({"op":"pageText"})", R"({"text":"   "})",
         [](auto& b) { EXPECT_EQ(b.page_text(), PageText{PageText::Empty{}}); }},
        {"old extension", R"({"op":"pageText"})", R"({"ok":false,"error":"unknown-op"})",
         [](auto& b) { EXPECT_EQ(b.page_text(), PageText{PageText::OldExtension{}}); }},
        {"screen", R"({"op":"screen"})", R"({"origin":"o","screenKey":"k","fieldCount":2,"titleHash":"h"})",
         [](auto& b) {
             // The reply has no place, so the fourth member stays empty. The origin, screen key
             // and field count come first and the title hash last.
             EXPECT_EQ(b.screen().value(), (ScreenInfo{"o", "k", 2, {}, "h"}));
         }},
        {"null screen key", R"({"op":"screen"})", R"({"screenKey":null})",
         [](auto& b) { EXPECT_EQ(b.screen().error().kind, BridgeError::Kind::Protocol); }},
        {"negative field count", R"({"op":"screen"})", R"({"origin":"o","screenKey":"k","fieldCount":-1})",
         [](auto& b) { EXPECT_EQ(b.screen().error().kind, BridgeError::Kind::Protocol); }},
        {"no screen", R"({"op":"screen"})", R"({})", [](auto& b) { EXPECT_EQ(b.screen().value(), std::nullopt); }},
        {"version", R"({"op":"version"})", R"({"version":"1.2"})",
         [](auto& b) { EXPECT_EQ(b.extension_version(), "1.2"); }},
        {"refused version", R"({"op":"version"})", R"({"ok":false})",
         [](auto& b) { EXPECT_EQ(b.extension_version(), std::nullopt); }},
        {"updating", R"({"op":"updateCheck"})", R"({"status":"update_available"})",
         [](auto& b) { EXPECT_EQ(b.update_extension(), ExtensionUpdate{ExtensionUpdate::Updating{}}); }},
        {"updating to", R"({"op":"updateCheck"})", R"({"status":"update_available","version":"2.0"})",
         [](auto& b) { EXPECT_EQ(b.update_extension(), ExtensionUpdate{ExtensionUpdate::Updating{"2.0"}}); }},
        {"up to date", R"({"op":"updateCheck"})", R"({"status":"no_update"})",
         [](auto& b) { EXPECT_EQ(b.update_extension(), ExtensionUpdate{ExtensionUpdate::UpToDate{}}); }},
        {"throttled", R"({"op":"updateCheck"})", R"({"status":"throttled"})",
         [](auto& b) { EXPECT_EQ(b.update_extension(), ExtensionUpdate{ExtensionUpdate::Throttled{}}); }},
        {"other status", R"({"op":"updateCheck"})", R"({"status":"odd"})",
         [](auto& b) {
             // The detail is compared letter for letter: a status that is present is shown as
             // Some("odd") and an absent one as None, so the two cases can be told apart in the
             // message.
             EXPECT_EQ(b.update_extension(), ExtensionUpdate{ExtensionUpdate::Failed{R"(status Some("odd"))"}});
         }},
        {"no status", R"({"op":"updateCheck"})", R"({})",
         [](auto& b) { EXPECT_EQ(b.update_extension(), ExtensionUpdate{ExtensionUpdate::Failed{"status None"}}); }},
    });
}

// Covers listing, reading and filling fields. The scope on the wire comes from the call: the plain
// functions send "page", and the _in variants called with true send "dialog". A list that is
// absent from a listing gives no fields, but one that is null is a protocol error.
TEST_F(OperationsTest, Fields) {
    run({
        {"read", R"({"op":"readFields","ids":["a","b"]})", R"({"fields":[{"id":"a","readOnly":true,"value":null}]})",
         [](auto& b) {
             std::vector<std::string> ids{"a", "b"};
             // Two ids are asked for and one field comes back, which is accepted. A caller
             // therefore cannot pair the answers with its ids by position or count on one for
             // each.
             auto fields = b.read_fields(ids).value();
             ASSERT_EQ(fields.size(), 1u);
             EXPECT_TRUE(fields[0].read_only);
             // A null value stays distinct from an empty text: the page gave no value at all.
             EXPECT_EQ(fields[0].value, std::nullopt);
         }},
        {"no fields member", R"({"op":"listFields","includeValues":true,"scope":"page"})", R"({})",
         [](auto& b) { EXPECT_TRUE(b.list_fields(true).value().empty()); }},
        {"null fields", R"({"op":"listFields","includeValues":false,"scope":"dialog"})", R"({"fields":null})",
         [](auto& b) { EXPECT_EQ(b.list_fields_in(false, true).error().kind, BridgeError::Kind::Protocol); }},
        {"field without id", R"({"op":"listFields","includeValues":false,"scope":"page"})",
         R"({"fields":[{"label":"x"}]})",
         [](auto& b) { EXPECT_EQ(b.list_fields(false).error().kind, BridgeError::Kind::Protocol); }},
        {"fill", R"({"op":"fillFields","fields":[{"id":"a","text":"t","mode":"search"}],"scope":"page"})",
         R"({"results":[{"id":"a","ok":true,"screenX":3}]})",
         [](auto& b) {
             FieldFill fill{"a", "t", FillMode::search};
             // The page wrote the whole number 3 and the member holds 3.0: coordinates are
             // floating-point. By contrast, the fractional lengthDelta of the next row is a
             // protocol error.
             EXPECT_EQ(b.fill_fields(std::span(&fill, 1)).value().at(0).screen_x, 3.0);
         }},
        {"fractional delta", R"({"op":"fillFields","fields":[],"scope":"dialog"})",
         R"({"results":[{"id":"a","ok":true,"lengthDelta":1.5}]})",
         [](auto& b) { EXPECT_EQ(b.fill_fields_in({}, true).error().kind, BridgeError::Kind::Protocol); }},
        // Null stands for an absent optional key: an unlabelled field does not spoil the whole list.
        {"null optional keys", R"({"op":"listFields","includeValues":false,"scope":"page"})",
         R"({"fields":[{"id":"a","key":null,"label":null,"section":null,"kind":null,"disabled":null,"readOnly":null,"placeholder":null},{"id":"b","label":"Motif"}]})",
         [](auto& b) {
             auto fields = b.list_fields(false).value();
             ASSERT_EQ(fields.size(), 2u);
             // The seven null keys leave a record equal to one built from its id alone.
             EXPECT_EQ(fields[0], WebField{"a"});
             EXPECT_EQ(fields[1].label, "Motif");
         }},
        {"null optional results", R"({"op":"fillFields","fields":[],"scope":"page"})",
         R"({"results":[{"id":"a","ok":true,"verified":null,"lengthDelta":null}]})",
         [](auto& b) {
             // The null verified and lengthDelta give the defaults, so the result equals one made
             // from the id and ok.
             EXPECT_EQ(b.fill_fields({}).value(), (std::vector<FillResult>{{"a", true}}));
         }},
        {"result without ok", R"({"op":"fillFields","fields":[],"scope":"page"})", R"({"results":[{"id":"a"}]})",
         [](auto& b) { EXPECT_EQ(b.fill_fields({}).error().kind, BridgeError::Kind::Protocol); }},
    });
}

// A page with two "Diagnostic" fields in different sections, one read-only "Motif" and one writable.
std::optional<Json> form_page(const Json& request) {
    // The labels differ in case, colon and blanks on purpose: "Diagnostic :" and " diagnostic" are
    // the same label once normalised, and just the section separates them.
    if (request["op"] == "listFields")
        return parsed(R"({"fields":[{"id":"d1","label":"Diagnostic :","section":"Entrée"},
            {"id":"d2","label":" diagnostic","section":"Sortie"},{"id":"m1","label":"Motif","readOnly":true},
            {"id":"m2","label":"Motif"},{"id":"r","label":"Remarque","disabled":true}]})");
    if (request["op"] == "fillFields") {
        auto id = request["fields"][0]["id"];
        // The second "Motif" answers its fill with an empty list, which lets a row see what
        // happens when the page reports nothing for the field it was asked to fill.
        if (id == "m2") return Json{{"results", Json::array()}};
        // The id of the request is echoed, so the result names the field that the bridge chose.
        return Json{{"results", {{{"id", id}, {"ok", true}, {"verified", true}}}}};
    }
    // Other operations get no answer from this script.
    return std::nullopt;
}

// Follows fill_label from the label to the one field it picks. It lists the fields, compares
// normalised labels and, if given, sections, leaves out those that cannot be written, and sends a
// fill just when exactly one remains.
TEST_F(OperationsTest, FillsTheOneWritableFieldOfALabel) {
    auto browser = link(form_page);
    struct Case {
        std::string label;
        std::optional<std::string> section;
        // The id of the filled field, or the error that explains why none was filled.
        BridgeResult<std::string> filled;
    };
    // "diagnostic" fits d1 and d2, so it is ambiguous; the section "sortie" narrows it to d2,
    // whatever the case. "Motif" skips the read-only m1 and takes m2, whose fill reports no
    // result. "Remarque" exists but is disabled, which is told apart from a label that is not
    // found. A label of colons and blanks names no field.
    for (const auto& row : std::vector<Case>{{"diagnostic", std::nullopt, fail(BridgeError::rejected("ambiguous"))},
                                             {"DIAGNOSTIC", "sortie", "d2"},
                                             {"Motif", std::nullopt, fail(BridgeError::protocol("no result"))},
                                             {"Remarque", std::nullopt, fail(BridgeError::rejected("not-writable"))},
                                             {" :: ", std::nullopt, fail(BridgeError::rejected("not-found"))},
                                             {"Absent", std::nullopt, fail(BridgeError::rejected("not-found"))}}) {
        auto result = handle().fill_label(row.label, row.section, "texte", FillMode::append);
        // The mapping keeps an error as it is and reduces a success to the field's id, so one
        // comparison serves both kinds of row.
        EXPECT_EQ(result.transform([](const FillResult& fill) { return fill.id; }), row.filled) << row.label;
    }
    // Six calls were made but two fills were sent: the other four ended after the listing. The
    // fill of m2 is among them, since its failure came from the reply and not from the choice of
    // field.
    std::vector<Json> filled;
    for (const auto& request : browser->operations())
        if (request["op"] == "fillFields") filled.push_back(request["fields"]);
    EXPECT_EQ(filled, (std::vector<Json>{parsed(R"([{"id":"d2","text":"texte","mode":"append"}])"),
                                         parsed(R"([{"id":"m2","text":"texte","mode":"append"}])")}));
}

// The page's word on another field says nothing of the one that was filled: it is never taken for its outcome.
TEST_F(OperationsTest, FillByLabelReadsOnlyTheOutcomeOfTheFilledField) {
    // One set of results for a fill of field "m" and the outcome the caller must see.
    struct Case {
        std::string name;
        std::string results;
        BridgeResult<FillResult> outcome;
    };
    // Results are matched by id. With just "other" in the list there is no result for "m", even
    // though the page says ok. When "m" comes twice, the last entry counts: false and then true
    // gives a verified fill.
    const std::vector<Case> cases{
        {"another field only", R"([{"id":"other","ok":true,"verified":true}])",
         fail(BridgeError::protocol("no result"))},
        {"its own before another", R"([{"id":"m","ok":false,"error":"verrouillé"},{"id":"other","ok":true}])",
         FillResult{"m", false, false, 0, "verrouillé", {}, {}}},
        {"its own last of two", R"([{"id":"m","ok":false},{"id":"m","ok":true,"verified":true}])",
         FillResult{"m", true, true, 0, {}, {}, {}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto browser = link([&](const Json& request) -> std::optional<Json> {
            if (request["op"] == "listFields") return parsed(R"({"fields":[{"id":"m","label":"Motif"}]})");
            // The request that is not a listing is the fill, so it gets the results of the row.
            return Json{{"results", parsed(row.results)}};
        });
        EXPECT_EQ(handle().fill_label("Motif", std::nullopt, "texte", FillMode::append), row.outcome);
    }
}

// The names of the operations a browser received, in order, as JSON strings. Pings are not among
// them: the tests whose scripts answer pings expect lists without any.
std::vector<Json> ops_of(const testing::ScriptedBrowser& browser) {
    std::vector<Json> ops;
    for (const auto& request : browser.operations()) ops.push_back(request["op"]);
    return ops;
}

// A page of one field, "Motif", in the first or the second of two browsers: the first is in front until a page has
// listed its fields, then the second. Its screen shows patient-1, or patient-2 once `moved` is set.
testing::ScriptedBrowser::Script motif_page(bool first, std::shared_ptr<std::atomic<bool>> listed,
                                            std::shared_ptr<std::atomic<bool>> moved) {
    // The flags are captured as shared pointers by value. The script keeps them alive after this
    // function returns, and the two browsers of a test see the same change at the same time.
    return [first, listed, moved](const Json& request) -> std::optional<Json> {
        const auto& op = request["op"];
        // With listed false, the first browser gives true != false, so it is in front, and the
        // second gives false != false, so it is not. Once listed is true both answers flip, and so
        // one of the two is in front at any time.
        if (op == "ping") return Json{{"focused", first != listed->load()}};
        if (op == "screen")
            return Json{{"origin", "https://dpi.example"},
                        {"screenKey", "consultation"},
                        {"fieldCount", 1},
                        {"place", moved->load() ? "patient-2" : "patient-1"}};
        // The flag is set before the reply is returned, so the second browser is already in front
        // when the caller receives the fields and sends its next request.
        if (op == "listFields") {
            listed->store(true);
            return parsed(R"({"fields":[{"id":"m","label":"Motif"}]})");
        }
        // Whatever else is asked is taken for the fill and reported as verified.
        return Json{{"results", {{{"id", "m"}, {"ok", true}, {"verified", true}}}}};
    };
}

// Another browser comes to the front while the field is being found: the fill still goes to the page that listed
// the field, never to the other browser's page, another patient's maybe, with an id that only the first one gave.
TEST_F(OperationsTest, FillsALabelInTheBrowserThatListedIt) {
    // The moved flag stays false here: this test is about the change of browser alone.
    auto listed = std::make_shared<std::atomic<bool>>(false);
    auto moved = std::make_shared<std::atomic<bool>>(false);
    auto first = link(motif_page(true, listed, moved));
    auto second = link(motif_page(false, listed, moved));
    EXPECT_TRUE(handle().fill_label("Motif", std::nullopt, "texte", FillMode::append));
    EXPECT_EQ(ops_of(*first), (std::vector<Json>{"listFields", "fillFields"}));
    // The second browser would have accepted the fill, so an empty list is what proves that
    // nothing strayed to it.
    EXPECT_EQ(ops_of(*second), std::vector<Json>{});
}

// The caller's check of the page is asked once the page has listed its fields, of that same browser and in the same
// exchange, even when another browser comes to the front meanwhile: a page that moved before or while it listed
// gets nothing.
TEST_F(OperationsTest, ChecksThePageOnceItListedAndInTheSameExchangeAsTheFill) {
    struct Case {
        std::string_view name;
        bool moved;  // The page shows another record once it listed its fields.
        // The id of the filled field, or the refusal when the check fails.
        BridgeResult<std::string> filled;
        std::vector<Json> ops;
    };
    // In the second row the page has moved before the call begins, yet listFields is still sent:
    // the check comes after the listing. What the failed check prevents is the fill.
    const Case cases[] = {
        {"same page", false, "m", {"listFields", "screen", "fillFields"}},
        {"moved as it listed", true, fail(BridgeError::rejected("page-changed")), {"listFields", "screen"}},
    };
    // One pair of browsers serves both rows, so the flags are made once and set again at the start
    // of each row.
    auto listed = std::make_shared<std::atomic<bool>>(false);
    auto moved = std::make_shared<std::atomic<bool>>(false);
    auto first = link(motif_page(true, listed, moved));
    auto second = link(motif_page(false, listed, moved));
    // The check is handed a handle and asks its question through it, which keeps the question with
    // the browser that listed the fields. Asking through handle() would reach the browser in
    // front, by then the second one. A failed call, an absent screen and another place all count
    // as a changed page.
    auto still_same = [](const BridgeHandle& same) {
        auto screen = same.screen();
        return screen && *screen && (*screen)->place == "patient-1";
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The row before left the second browser in front. Clearing the flag brings the first one
        // back before the call.
        listed->store(false);
        moved->store(row.moved);
        // The first browser keeps its history across rows, so the number of earlier operations
        // marks where this row begins.
        auto before = ops_of(*first).size();
        auto result = handle().fill_label("Motif", std::nullopt, "texte", FillMode::append, still_same);
        EXPECT_EQ(result.transform([](const FillResult& fill) { return fill.id; }), row.filled);
        auto ops = ops_of(*first);
        // The first row starts at 0 and has three operations. The second starts at 3 and compares
        // just the listing and the check.
        EXPECT_EQ(std::vector<Json>(ops.begin() + std::ptrdiff_t(before), ops.end()), row.ops);
        EXPECT_EQ(ops_of(*second), std::vector<Json>{});
    }
}

// Blocks are checked before each one is added, and once the page listed the fields for its text; a page that moved
// while listing the second block's field gets neither its text nor any later block.
TEST_F(OperationsTest, FillsBlocksWhileThePageStaysTheSame) {
    // Counts the listings, which is how the page knows when to show another record.
    auto listings = std::make_shared<std::atomic<int>>(0);
    auto browser = link([listings](const Json& request) -> std::optional<Json> {
        const auto& op = request["op"];
        if (op == "addBlock") return parsed(R"({"result":{"ok":true,"added":true}})");
        // The record changes with the second listing. The checks made after no listing or one see
        // patient-1; the check that follows the second listing sees patient-2.
        if (op == "hasBlocks")
            return Json{{"result", {{"found", true}, {"context", listings->load() < 2 ? "patient-1" : "patient-2"}}}};
        if (op == "listFields") {
            ++*listings;
            return parsed(R"({"fields":[{"id":"a","label":"Anamnèse"},{"id":"s","label":"Status"}]})");
        }
        return Json{{"results", {{{"id", request["fields"][0]["id"]}, {"ok", true}, {"verified", true}}}}};
    });
    std::vector<std::pair<std::string, std::string>> blocks{{"Anamnèse", "a"}, {"Status", "s"}, {"Plan", "p"}};
    // blocks_context gives no value when the page cannot be asked, and that never equals
    // "patient-1", so a failed check stops the fill as a changed page does.
    auto still_same = [](const BridgeHandle& same) { return same.blocks_context() == "patient-1"; };
    // "Status" was added while the page was still the same, so it stays reported as added though
    // its text was withheld. "Plan" was neither added nor filled. Both carry the same reason, and
    // a caller needs the added flag to know which block was left empty on the page.
    EXPECT_EQ(handle().fill_blocks(blocks, still_same),
              (std::vector<BlockFill>{{"Anamnèse", true, true, std::nullopt},
                                      {"Status", true, false, std::string(page_changed)},
                                      {"Plan", false, false, std::string(page_changed)}}));
    // Each block goes through check, add, list, check and fill. "Anamnèse" takes all five steps
    // and "Status" stops at its second check. Nothing is sent for "Plan", not even another check,
    // because a page found changed ends the whole run.
    EXPECT_EQ(ops_of(*browser), (std::vector<Json>{"hasBlocks", "addBlock", "listFields", "hasBlocks", "fillFields",
                                                   "hasBlocks", "addBlock", "listFields", "hasBlocks"}));
}

// A page that shows another record before any block is asked for gets no block, not even an empty one: the check
// comes first, in the same exchange as the add, and a refused check sends nothing more.
TEST_F(OperationsTest, AddsNoBlockToAPageThatMovedBeforeIt) {
    struct Case {
        std::string_view name;
        std::string shown;  // The record the page shows when it is checked.
        BridgeResult<BlockResult> added;
        // The operations expected in the browser: a refused check must leave no addBlock behind
        // it.
        std::vector<Json> ops;
    };
    // The refusal is an error of the call, not a BlockResult with a reason, so it cannot be
    // mistaken for a block that the page itself declined.
    const Case cases[] = {
        {"same page", "patient-1", BlockResult{true, true, {}}, {"hasBlocks", "addBlock"}},
        {"moved", "patient-2", fail(BridgeError::rejected("page-changed")), {"hasBlocks"}},
    };
    auto still_same = [](const BridgeHandle& same) { return same.blocks_context() == "patient-1"; };
    // Makes a script for a page that shows one fixed record. The text is captured by value because
    // the script is used after this call has returned.
    auto page = [](std::string shown) {
        return [shown](const Json& request) -> std::optional<Json> {
            if (request["op"] == "hasBlocks") return Json{{"result", {{"found", true}, {"context", shown}}}};
            return parsed(R"({"result":{"ok":true,"added":true}})");
        };
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The browser goes away at the end of the iteration, so its list of operations holds this
        // row's requests alone.
        auto browser = link(page(row.shown));
        EXPECT_EQ(handle().add_block("Plan", still_same), row.added);
        EXPECT_EQ(ops_of(*browser), row.ops);
    }

    // The first block of a fill is checked as the later ones are.
    auto moved = link(page("patient-2"));
    std::vector<std::pair<std::string, std::string>> blocks{{"Plan", "p"}, {"Status", "s"}};
    // The first check already fails, so both blocks are reported as neither added nor filled, with
    // the same reason.
    EXPECT_EQ(handle().fill_blocks(blocks, still_same),
              (std::vector<BlockFill>{{"Plan", false, false, std::string(page_changed)},
                                      {"Status", false, false, std::string(page_changed)}}));
    // A single check was sent for two blocks: the second is refused without asking the page again.
    EXPECT_EQ(ops_of(*moved), std::vector<Json>{"hasBlocks"});
}

// Normalising gives the form in which labels are compared. Outer blanks go, then a closing run of
// colons with the blanks before it, and the case is lowered. That closing run is removed once:
// "Name: :" loses its last colon and the blank, and keeps the first colon as "name:".
TEST(LabelsTest, NormalisesLabels) {
    EXPECT_EQ(normalize("  Diagnostic\t::  "), "diagnostic");
    EXPECT_EQ(normalize("Name: :"), "name:");
    // A no-break space followed by a plain one becomes a single space, and accented capitals are
    // lowered too.
    EXPECT_EQ(normalize("Été\u00a0 PRÉCÉDENT"), "été précédent");
}

// The mode depends on both the kind and the label: an input is replaced, unless its label speaks
// of a search. Kinds are matched with their case, so "Input" has no mode. No value means that no
// way to fill the field was chosen.
TEST(LabelsTest, ChoosesAModeFromTheKind) {
    EXPECT_EQ(mode_for("input", "Rechercher un patient"), FillMode::search);
    EXPECT_EQ(mode_for("input", "Nom"), FillMode::replace);
    EXPECT_EQ(mode_for("select", "Annuler"), std::nullopt);
    EXPECT_EQ(mode_for("Input", "Nom"), std::nullopt);
    EXPECT_EQ(mode_for("checkbox", "Oui"), FillMode::choose);
    EXPECT_EQ(mode_for("buttons", "Type"), FillMode::first);
}

// Here a page script's answer lies under "result". An absent result becomes a record with ok false
// and the error "no-result", while a result that is present but lacks ok, as in the dialog row, is
// a protocol error. For blocks, found must be a real boolean: the number 1 does not count.
TEST_F(OperationsTest, BlocksAndMenus) {
    run({
        {"found without context", R"({"op":"hasBlocks"})", R"({"result":{"found":true}})",
         [](auto& b) { EXPECT_EQ(b.blocks_context(), ""); }},
        {"found as a number", R"({"op":"hasBlocks"})", R"({"result":{"found":1}})",
         [](auto& b) { EXPECT_FALSE(b.has_blocks()); }},
        {"titles", R"({"op":"listBlockTitles"})",
         R"({"result":{"ok":true,"titles":[" Anamnèse ",3,"  "],"host":" Axenita.CH "}})",
         [](auto& b) {
             // Of the three entries one is kept: the text is trimmed, the number 3 is skipped and
             // the blank title is dropped. The host is trimmed and lowered so that it can be
             // compared. If no title is left, as in the next row, the call gives no value.
             EXPECT_EQ(b.list_block_titles(), (BlockTitles{{"Anamnèse"}, "axenita.ch"}));
         }},
        {"blank titles", R"({"op":"listBlockTitles"})", R"({"result":{"ok":true,"titles":["  "]}})",
         [](auto& b) { EXPECT_EQ(b.list_block_titles(), std::nullopt); }},
        {"add without result", R"({"op":"addBlock","title":"Status"})", R"({})",
         [](auto& b) {
             // The call itself succeeds: the caller has to look at ok inside the value to learn
             // that no block was added.
             EXPECT_EQ(b.add_block("Status").value(), (BlockResult{false, false, "no-result"}));
         }},
        {"menu", R"({"op":"openMenu","block":"Facture"})", R"({"result":{"ok":true,"title":"T","missing":["a"]}})",
         [](auto& b) {
             // The members are ok, the title, the error and the missing entries; no error was
             // sent, so the third is empty.
             EXPECT_EQ(b.open_menu("Facture").value(), (MenuResult{true, "T", {}, {"a"}}));
         }},
        {"dialog", R"({"op":"submitDialog"})", R"({"result":{"title":"T"}})",
         [](auto& b) { EXPECT_EQ(b.submit_dialog().error().kind, BridgeError::Kind::Protocol); }},
    });
}

// Without a check of the page, a block that fails does not stop the ones after it. Each gets its
// own reason, and the flags tell whether it was added and whether its text was confirmed.
TEST_F(OperationsTest, FillsBlocksOneAfterAnother) {
    auto browser = link([](const Json& request) -> std::optional<Json> {
        const auto& op = request["op"];
        if (op == "addBlock") {
            // The refusal carries no error text, so the fill has to supply its own reason,
            // "not-added".
            if (request["title"] == "Refusé") return parsed(R"({"result":{"ok":false}})");
            return parsed(R"({"result":{"ok":true,"added":true}})");
        }
        // Two fields share the label "Double", so the block of that name can be added but its
        // field cannot be chosen.
        if (op == "listFields")
            return parsed(R"({"fields":[{"id":"a","label":"Anamnèse"},{"id":"s","label":"Status"},
                {"id":"x1","label":"Double"},{"id":"x2","label":"Double"}]})");
        auto id = request["fields"][0]["id"];
        // Each fill is reported as done, but just "a" as verified. "Status" therefore counts as
        // not filled even though the page said ok.
        return Json{{"results", {{{"id", id}, {"ok", true}, {"verified", id == "a"}}}}};
    });
    std::vector<std::pair<std::string, std::string>> blocks{
        {"Anamnèse", "a"}, {"Status", "s"}, {"Refusé", "r"}, {"Double", "d"}};
    // The four blocks end in four ways: filled and verified; added with an unverified text; not
    // added, so no field is looked for; and added with an ambiguous label.
    EXPECT_EQ(handle().fill_blocks(blocks), (std::vector<BlockFill>{{"Anamnèse", true, true, std::nullopt},
                                                                    {"Status", true, false, "not-verified"},
                                                                    {"Refusé", false, false, "not-added"},
                                                                    {"Double", true, false, "ambiguous"}}));
}

// Covers the guide, which needs no content in its reply, and the replay of a mapping. A replay
// reply without results is an empty result and not an error, but an entry that lacks ok is a
// protocol error.
TEST_F(OperationsTest, GuideAndReplay) {
    // The place and title hash are absent and the map of prior values is empty. The expected
    // request holds none of the three keys, so an empty map is left out and not sent as an empty
    // object.
    ReplayRequest plain{{parsed(R"({"key":"k"})")},   {{"k", "v"}}, "screen", {}, {}, ReplayMode::empty_only,
                        std::map<std::string, Json>{}};
    // The reverse case: with no targets and no values, these two are still sent, as an empty list
    // and an empty object, and the three optional keys appear because they are set.
    ReplayRequest full{
        {}, {}, "screen", "place", "hash", ReplayMode::append, std::map<std::string, Json>{{"k", "old"}}};
    // The replay rows capture both requests by reference, which works because run finishes before
    // they go out of scope.
    run({
        {"guide", R"({"op":"startGuide"})", R"({})", [](auto& b) { EXPECT_TRUE(b.start_guide(std::nullopt)); }},
        {"known guide", R"({"op":"startGuide","known":{"name":"n","screenKey":"s"}})", R"({})",
         [](auto& b) {
             EXPECT_TRUE(b.start_guide(KnownMapping{"n", "s"}));
         }},
        {"card", R"({"op":"startGuide","known":{"name":"n","screenKey":"s"},"only":{"key":"t"}})", R"({})",
         [](auto& b) {
             // Without a row number the "only" object holds the key alone; the next row shows the
             // number added to it.
             EXPECT_TRUE(b.start_guide_card({"n", "s"}, "t", std::nullopt));
         }},
        {"card row", R"({"op":"startGuide","known":{"name":"n","screenKey":"s"},"only":{"key":"t","row":2}})", R"({})",
         [](auto& b) {
             EXPECT_TRUE(b.start_guide_card({"n", "s"}, "t", 2));
         }},
        {"replay",
         R"({"op":"replayMapping","targets":[{"key":"k"}],"values":{"k":"v"},"expectScreenKey":"screen","mode":"empty-only"})",
         R"({"ok":true})", [&](auto& b) { EXPECT_EQ(b.replay_mapping(plain).value(), ReplayResult{}); }},
        {"full replay", R"({"op":"replayMapping","targets":[],"values":{},"expectScreenKey":"screen","mode":"append",
            "expectPlace":"place","expectTitleHash":"hash","prior":{"k":"old"}})",
         R"({"results":[{"key":"k","ok":true,"row":null}],"stopped":"notFocused"})",
         [&](auto& b) {
             // The null row is read as absent, and verified defaults to false. The reason for
             // stopping comes through as the page wrote it, next to the results reached before it.
             EXPECT_EQ(b.replay_mapping(full).value(),
                       (ReplayResult{{TargetFill{"k", {}, true, false, {}, {}}}, "notFocused"}));
         }},
        {"fill without ok",
         R"({"op":"replayMapping","targets":[{"key":"k"}],"values":{"k":"v"},"expectScreenKey":"screen","mode":"empty-only"})",
         R"({"results":[{"key":"k"}]})",
         [&](auto& b) { EXPECT_EQ(b.replay_mapping(plain).error().kind, BridgeError::Kind::Protocol); }},
    });
}

// The caller's check of the page and the replay are one exchange with one browser: a page found moved gets no
// replay, and one found the same gets it even when another browser comes to the front once the page was checked.
TEST_F(OperationsTest, ReplaysOnlyIntoThePageJustChecked) {
    // One state of the page and what must come of the check and the replay.
    struct Case {
        std::string_view name;
        std::string shown;  // The record the first browser's page shows when it is checked.
        BridgeResult<ReplayResult> replayed;
        std::vector<Json> ops;
    };
    // In the first row the focus changes between the two operations, and the replay must still go
    // to the first browser. In the second row the replay must not be sent at all.
    const Case cases[] = {
        {"same page", "patient-1", ReplayResult{}, {"screen", "replayMapping"}},
        {"moved", "patient-2", fail(BridgeError::rejected("page-changed")), {"screen"}},
    };
    // The first browser is in front until its page was checked, then the second.
    auto page = [](bool first, std::shared_ptr<std::atomic<bool>> checked, std::string shown) {
        // The same script serves both browsers. The flag is shared between them, while the record
        // is copied into each.
        return [first, checked, shown](const Json& request) -> std::optional<Json> {
            const auto& op = request["op"];
            // The focus flips as in motif_page, but here the request for the screen triggers it:
            // before the check the first browser is in front, after it the second.
            if (op == "ping") return Json{{"focused", first != checked->load()}};
            if (op == "screen") {
                checked->store(true);
                return Json{{"origin", "https://dpi.example"},
                            {"screenKey", "consultation"},
                            {"fieldCount", 1},
                            {"place", shown}};
            }
            // An empty list of results is a replay with nothing to report, which equals the
            // default ReplayResult.
            return Json{{"results", Json::array()}};
        };
    };
    // Has to ask through the handle it receives. By the time the replay is sent, the browser in
    // front is the other one.
    auto still_same = [](const BridgeHandle& same) {
        auto screen = same.screen();
        return screen && *screen && (*screen)->place == "patient-1";
    };
    // The request names patient-1 as its expected place as well, but this script does not look at
    // it. The refusal in the second row can therefore come just from the caller's check.
    ReplayRequest replay{
        {parsed(R"({"key":"k"})")}, {{"k", "v"}}, "consultation", "patient-1", {}, ReplayMode::append, {}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The flag and both browsers are new for each row, so the first browser is in front again
        // and the operation lists start empty.
        auto checked = std::make_shared<std::atomic<bool>>(false);
        auto first = link(page(true, checked, row.shown));
        // The second browser shows patient-1 in both rows. A check or replay that strayed to it
        // would succeed, and the empty list below would then fail.
        auto second = link(page(false, checked, "patient-1"));
        EXPECT_EQ(handle().replay_mapping(replay, still_same), row.replayed);
        EXPECT_EQ(ops_of(*first), row.ops);
        EXPECT_EQ(ops_of(*second), std::vector<Json>{});
    }
}

// A trace is kept for the log in two cases: the fill was not verified, or the trace says
// "suspicious" with the boolean true. The word "yes" does not count, and a trace that is a plain
// text has no such member. Unverified fills log whatever trace they have.
TEST(ReplayRecordsTest, LogsTheTraceOfDoubtfulFillsOnly) {
    // The trace is given as JSON text so that a row can use an object or a bare string.
    auto fill = [](bool ok, bool verified, std::string_view trace) {
        return TargetFill{"k", {}, ok, verified, {}, parsed(trace)};
    };
    EXPECT_EQ(fill(true, true, R"({"suspicious":true})").trace_to_log(), R"({"suspicious":true})");
    EXPECT_EQ(fill(true, true, R"({"suspicious":"yes"})").trace_to_log(), std::nullopt);
    EXPECT_EQ(fill(true, true, R"("text")").trace_to_log(), std::nullopt);
    EXPECT_EQ(fill(true, false, R"("text")").trace_to_log(), R"("text")");
    // Empty optional members are left out of the JSON, whereas ok and verified are written even
    // when false.
    EXPECT_EQ(json::dump(to_json(TargetFill{"k", {}, true, false, {}, {}})),
              R"({"key":"k","ok":true,"verified":false})");
}

// Exam operations name their exam by key, and their replies have several layers: the call can
// fail, the page can have no exam or caret, and a write can be refused. The rows keep these apart.
// No exam open is an empty value, but an exam without a name or with an empty key is a protocol
// error.
TEST_F(OperationsTest, ExamPages) {
    run({
        {"refused exam", R"({"op":"examContext"})", R"({"ok":false})",
         [](auto& b) { EXPECT_EQ(b.exam_context().value(), std::nullopt); }},
        {"exam", R"({"op":"examContext"})",
         R"({"exam":{"examKey":"e","exam":"IRM","modality":null,"indication":{"mimeType":"a/b","base64":"AA=="},"indications":[]}})",
         [](auto& b) {
             // The first value() unwraps the call and the second the exam, which may be absent.
             // The null modality is read as absent.
             auto exam = b.exam_context().value().value();
             EXPECT_EQ(exam.modality, std::nullopt);
             // The list of indications is empty, so the single indication is used in its place.
             ASSERT_EQ(exam.request_files().size(), 1u);
             EXPECT_EQ(exam.request_files()[0].get().base64, "AA==");
         }},
        {"null indications", R"({"op":"examContext"})", R"({"exam":{"examKey":"e","exam":"IRM","indications":null}})",
         [](auto& b) { EXPECT_TRUE(b.exam_context().value().value().request_files().empty()); }},
        {"exam without name", R"({"op":"examContext"})", R"({"exam":{"examKey":"e"}})",
         [](auto& b) { EXPECT_EQ(b.exam_context().error().kind, BridgeError::Kind::Protocol); }},
        // An exam that its key cannot address is no exam to prepare: two such would pass for one.
        {"exam with an empty key", R"({"op":"examContext"})", R"({"exam":{"examKey":"","exam":"IRM"}})",
         [](auto& b) { EXPECT_EQ(b.exam_context().error().kind, BridgeError::Kind::Protocol); }},
        {"empty key", R"({"op":"openExam"})", R"({"exam":{"examKey":""}})",
         [](auto& b) { EXPECT_EQ(b.open_exam_key().value(), std::nullopt); }},
        {"caret not ok", R"({"op":"examCaretContext","examKey":"e","before":1,"after":2})",
         R"({"result":{"ok":false,"context":{"before":"a"}}})",
         [](auto& b) { EXPECT_EQ(b.exam_caret_context("e", 1, 2).value(), std::nullopt); }},
        {"caret", R"({"op":"examCaretContext","examKey":"e","before":1,"after":2})",
         R"({"result":{"ok":true,"context":{"before":"a"}}})",
         [](auto& b) {
             // The same context with ok false, in the row before, gives no value: the context is
             // read just when the page says that it succeeded.
             EXPECT_EQ(b.exam_caret_context("e", 1, 2).value(), (BrowserCaret{"a", "", ""}));
         }},
        {"exam take",
         R"({"op":"examInsertTake","examKey":"e","markdown":"m","expected":{"after":"après","before":"avant","selected":""},"before":1,"after":2})",
         R"({"result":{"ok":false,"reason":"moved"}})",
         [](auto& b) { EXPECT_EQ(b.exam_insert_take("e", "m", caret, 1, 2).value(), TakeWrite{TakeWrite::Moved{}}); }},
        {"exam take written",
         R"({"op":"examInsertTake","examKey":"e","markdown":"m","expected":{"after":"après","before":"avant","selected":""},"before":0,"after":0})",
         R"({"result":{"ok":true}})",
         [](auto& b) {
             // The outer value() says that the page answered; the TakeWrite inside it says what
             // became of the text.
             EXPECT_EQ(b.exam_insert_take("e", "m", caret, 0, 0).value(), TakeWrite{TakeWrite::Written{}});
         }},
        {"exam take refused",
         R"({"op":"examInsertTake","examKey":"e","markdown":"m","expected":{"after":"après","before":"avant","selected":""},"before":0,"after":0})",
         R"({"result":{"ok":false,"reason":""}})",
         [](auto& b) {
             // An empty reason is kept, because the page did give one. The next row, with no
             // result at all, gets "unknown" instead.
             EXPECT_EQ(b.exam_insert_take("e", "m", caret, 0, 0).value(), TakeWrite{TakeWrite::Refused{""}});
         }},
        {"exam take without result",
         R"({"op":"examInsertTake","examKey":"e","markdown":"m","expected":{"after":"après","before":"avant","selected":""},"before":0,"after":0})",
         R"({})",
         [](auto& b) {
             EXPECT_EQ(b.exam_insert_take("e", "m", caret, 0, 0).value(), TakeWrite{TakeWrite::Refused{"unknown"}});
         }},
        {"null caret", R"({"op":"examCaretContext","examKey":"e","before":1,"after":2})",
         R"({"result":{"ok":true,"context":null}})",
         [](auto& b) { EXPECT_EQ(b.exam_caret_context("e", 1, 2).value(), std::nullopt); }},
        {"indications first", R"({"op":"examContext"})",
         R"({"exam":{"examKey":"e","exam":"IRM","indication":{"mimeType":"a/b","base64":"AA=="},"indications":[{"mimeType":"c/d","filename":"bon.pdf","base64":"BB=="},{"mimeType":"c/d","base64":"CC=="}]}})",
         [](auto& b) {
             auto exam = b.exam_context().value().value();
             // The entries are reached through get() and refer to files held by exam, so exam is
             // kept in a variable of its own for as long as they are used.
             auto files = exam.request_files();
             // The list is not empty here, so it replaces the single indication: two files and not
             // three.
             ASSERT_EQ(files.size(), 2u);
             EXPECT_EQ(files[0].get().filename, "bon.pdf");
             EXPECT_EQ(files[1].get().base64, "CC==");
         }},
        {"no exam open", R"({"op":"examContext"})", R"({"exam":null})",
         [](auto& b) { EXPECT_EQ(b.exam_context().value(), std::nullopt); }},
        {"document refused", R"({"op":"readDocument","examKey":"e"})", R"({"result":{"ok":false}})",
         [](auto& b) { EXPECT_EQ(b.read_document("e").value(), DocumentRead{DocumentRead::Refused{"unknown"}}); }},
        {"document", R"({"op":"readDocument","examKey":"e"})",
         R"({"result":{"ok":true,"document":{"markdown":"md","caretLine":-1,"caretColumn":2.5,"selection":{"text":" x","line":3}}}})",
         [](auto& b) {
             // A line of -1 and a column of 2.5 are no valid positions. They are dropped one by
             // one and the document is still returned, because its text matters more than the
             // caret. The selected text keeps its leading blank.
             DocumentRead expected{DocumentRead::Document{"md", {}, {}, DocumentRead::Selection{" x", 3}}};
             EXPECT_EQ(b.read_document("e").value(), expected);
         }},
        {"conflict", R"({"op":"applyDocument","examKey":"e","expected":"old","markdown":"new","place":null})",
         R"({"result":{"ok":false,"reason":"conflict"}})",
         [](auto& b) {
             // A conflict has a kind of its own so that the caller can tell a document that
             // changed from a refusal. The reply holds no further text, so its member is empty. An
             // absent place is sent as null and not left out.
             EXPECT_EQ(b.apply_document("e", "old", "new", std::nullopt).value(),
                       DocumentWrite{DocumentWrite::Conflict{""}});
         }},
        {"applied",
         R"({"op":"applyDocument","examKey":"e","expected":"old","markdown":"new","place":{"line":1,"column":2}})",
         R"({"result":{"ok":true}})",
         [](auto& b) {
             // The reply gives no number, so Applied holds 0.
             EXPECT_EQ(b.apply_document("e", "old", "new", DocumentPlace{1, 2}).value(),
                       DocumentWrite{DocumentWrite::Applied{0}});
         }},
    });
}

// The registry operations rest on pages that may say little or answer oddly. The rows fix which
// gaps are tolerated, such as an incomplete route entry, and which end the call, such as a scan
// refused or a fill without results.
TEST_F(OperationsTest, RegistryPages) {
    // The step is built as raw JSON and must arrive in the request with the same members.
    std::vector<json::OrderedJson> steps{json::OrderedJson{{"tab", "T"}, {"label", "L"}, {"kind", "text"}}};
    std::vector<KnownStep> known{{"T0", "L0"}};
    run({
        {"unknown op", R"({"op":"registryContext"})", R"({"ok":false,"error":"unknown-op"})",
         [](auto& b) {
             // The empty value does not say why there is no context. The flag does, and it
             // describes the latest call, so it is read after it.
             EXPECT_EQ(b.registry_context(), std::nullopt);
             EXPECT_TRUE(b.registry_unsupported());
         }},
        {"form elsewhere", R"({"op":"registryContext"})",
         R"({"result":{"found":false,"ecrf":true,"route":[{"key":"k","page":"p"},{"key":"only"}],"nodes":["n",1]}})",
         [](auto& b) {
             auto page = b.registry_context().value();
             // A page that answers has the flag false, though the row before saw it true. A form
             // that lies elsewhere is still a context, with its route and nodes.
             EXPECT_FALSE(b.registry_unsupported());
             // The entry with a key but no page is dropped. The one that is kept has an empty text
             // for the member the page did not send.
             EXPECT_EQ(page.route, (std::vector<RoutePage>{{"k", "", "p"}}));
             // The number among the nodes is skipped and does not spoil the others.
             EXPECT_EQ(page.nodes, std::vector<std::string>{"n"});
         }},
        {"inner unknown op", R"({"op":"registryContext"})", R"({"result":{"ok":false,"error":"unknown-op"}})",
         [](auto& b) {
             // The refusal may also come from inside the result. It sets the flag just as the one
             // at the top level does.
             EXPECT_EQ(b.registry_context(), std::nullopt);
             EXPECT_TRUE(b.registry_unsupported());
         }},
        {"no found", R"({"op":"registryContext"})", R"({"result":{"ecrf":true}})",
         [](auto& b) { EXPECT_EQ(b.registry_context(), std::nullopt); }},
        // A "found" of another type is no "found": the page said nothing of the form, whatever else it holds.
        {"null found", R"({"op":"registryContext"})",
         R"({"result":{"found":null,"ecrf":true,"route":[{"key":"k","page":"p"}]}})",
         [](auto& b) { EXPECT_EQ(b.registry_context(), std::nullopt); }},
        {"found as a word", R"({"op":"registryContext"})",
         R"({"result":{"found":"yes","ecrf":true,"route":[{"key":"k","page":"p"}]}})",
         [](auto& b) { EXPECT_EQ(b.registry_context(), std::nullopt); }},
        {"scan refused", R"({"op":"registryScan","patient":"","tabs":["a"],"page":"p"})",
         R"({"result":{"ok":false,"error":""}})",
         [](auto& b) {
             std::vector<std::string> tabs{"a"};
             // The page's error is kept even when it is empty, whereas a refused fill that sends
             // no error at all, further down, is reported as "unknown".
             EXPECT_EQ(b.registry_scan("", tabs, "p").error(), BridgeError::rejected(""));
         }},
        {"fill",
         R"({"op":"registryFill","page":"p","patient":"x","steps":[{"tab":"T","label":"L","kind":"text"}],"known":[{"tab":"T0","label":"L0"}],"keep":true})",
         R"({"result":{"results":[{"tab":"T","label":"L","status":"Filled"},{"status":"filled","detail":"d"}],"missing":[{"label":"  "},{"label":" M "}]}})",
         [&](auto& b) {
             auto fill = b.registry_fill_page("p", "x", steps, known, true).value();
             // Status words are matched with their case: "Filled" is unknown and becomes an Error
             // that quotes it, while "filled" is accepted. Mapping an unknown word to Error keeps
             // a step from passing for filled. The absent tab and label of the second step are
             // empty texts.
             EXPECT_EQ(fill.results, (std::vector<StepResult>{{"T", "L", StepStatus::Error, "unknown status: Filled"},
                                                              {"", "", StepStatus::Filled, "d"}}));
             // An entry whose label is blank is dropped. The label that is kept is not trimmed, so
             // " M " comes through with its blanks.
             EXPECT_EQ(fill.missing, (std::vector<MissingField>{{"", "", " M "}}));
         }},
        {"fill without results", R"({"op":"registryFill","page":"p","patient":"x","steps":[],"known":[],"keep":false})",
         R"({"result":{"ok":true}})",
         [](auto& b) {
             // The page's ok is not enough: without a list of results nobody knows which steps
             // were filled, so this is an error and not an empty success.
             EXPECT_EQ(b.registry_fill_page("p", "x", {}, {}, false).error(),
                       BridgeError::protocol("registryFill: no results"));
         }},
        {"fill refused", R"({"op":"registryFill","page":"p","patient":"x","steps":[],"known":[],"keep":false})",
         R"({"result":{"ok":false}})",
         [](auto& b) {
             // Here the page refused, which is told apart from the reply above that could not be
             // understood.
             EXPECT_EQ(b.registry_fill_page("p", "x", {}, {}, false).error(), BridgeError::rejected("unknown"));
         }},
    });
}

// Null stands for an absent optional key in every record a reply holds: a page that writes null for a member it
// has no value for is still understood.
TEST_F(OperationsTest, NullStandsForAnAbsentOptionalKey) {
    // Each optional member is left empty, and the expected requests below show that none of them
    // is sent.
    ReplayRequest replay{{}, {}, "screen", {}, {}, ReplayMode::append, {}};
    run({
        {"caret", R"({"op":"caretContext","before":3,"after":4})",
         R"({"context":{"before":"a","selected":null,"after":null}})",
         [](auto& b) {
             EXPECT_EQ(b.caret_context(3, 4).value(), (BrowserCaret{"a", "", ""}));
         }},
        {"exam caret", R"({"op":"examCaretContext","examKey":"e","before":1,"after":2})",
         R"({"result":{"ok":true,"context":{"before":"a","selected":null,"after":"b"}}})",
         [](auto& b) {
             // The null selection is empty while the text after it is still read: one null does
             // not affect its neighbours.
             EXPECT_EQ(b.exam_caret_context("e", 1, 2).value(), (BrowserCaret{"a", "", "b"}));
         }},
        {"block", R"({"op":"addBlock","title":"Status"})", R"({"result":{"ok":true,"added":null,"error":null}})",
         [](auto& b) {
             // The block call succeeded, but a null added counts as false: the page did not say
             // that it created a block.
             EXPECT_EQ(b.add_block("Status").value(), (BlockResult{true, false, {}}));
         }},
        {"menu", R"({"op":"openMenu","block":"Facture"})",
         R"({"result":{"ok":false,"title":null,"error":"x","missing":null}})",
         [](auto& b) {
             // A null list of missing entries is an empty list, and the page's own error is kept
             // next to it.
             EXPECT_EQ(b.open_menu("Facture").value(), (MenuResult{false, "", "x", {}}));
         }},
        {"replay", R"({"op":"replayMapping","targets":[],"values":{},"expectScreenKey":"screen","mode":"append"})",
         R"({"results":[{"key":"k","ok":true,"verified":null}],"stopped":null})",
         [&](auto& b) {
             // A null verified gives false, so an unknown state is never taken for a confirmed
             // one. The null stop reason means that the replay was not stopped.
             EXPECT_EQ(b.replay_mapping(replay).value(), (ReplayResult{{TargetFill{"k", {}, true, false, {}, {}}}}));
         }},
        {"no replay results",
         R"({"op":"replayMapping","targets":[],"values":{},"expectScreenKey":"screen","mode":"append"})",
         R"({"results":null})", [&](auto& b) { EXPECT_EQ(b.replay_mapping(replay).value(), ReplayResult{}); }},
    });
}

// A page script that ran and gave nothing back comes as "result": null. Each operation reads it as it reads a
// reply without "result": never as a page that did its work, and never as a reply it could not decode.
TEST_F(OperationsTest, ANullResultIsNoResult) {
    // Kept outside the rows because the scan lambdas capture it by reference.
    const std::vector<std::string> tabs{"a"};
    run({
        {"take", R"({"op":"insertTake","markdown":"m","expected":null})", R"({"result":null})",
         [](auto& b) { EXPECT_EQ(b.insert_markdown("m", std::nullopt), TakeWrite{TakeWrite::Refused{"unknown"}}); }},
        {"block", R"({"op":"addBlock","title":"Status"})", R"({"result":null})",
         [](auto& b) {
             // The same record as for a reply that is an empty object: the block counts as not
             // added.
             EXPECT_EQ(b.add_block("Status").value(), (BlockResult{false, false, "no-result"}));
         }},
        {"menu", R"({"op":"openMenu","block":"Facture"})", R"({"result":null})",
         [](auto& b) {
             EXPECT_EQ(b.open_menu("Facture").value(), (MenuResult{false, "", "no-result", {}}));
         }},
        {"dialog", R"({"op":"submitDialog"})", R"({"result":null})",
         [](auto& b) {
             // Not a protocol error, unlike a dialog result that is an object without ok: here the
             // page returned nothing to decode.
             EXPECT_EQ(b.submit_dialog().value(), (MenuResult{false, "", "no-result", {}}));
         }},
        {"registry scan", R"({"op":"registryScan","patient":"","tabs":["a"],"page":"p"})", R"({"result":null})",
         [&](auto& b) {
             // Registry calls have no record in which to say "no-result", so they give a protocol
             // error that names the operation.
             EXPECT_EQ(b.registry_scan("", tabs, "p").error(), BridgeError::protocol("registryScan: no result"));
         }},
        // Nor is a result that is no object: it holds none of the members a scan reads.
        {"registry scan of a list", R"({"op":"registryScan","patient":"","tabs":["a"],"page":"p"})", R"({"result":[]})",
         [&](auto& b) {
             EXPECT_EQ(b.registry_scan("", tabs, "p").error(), BridgeError::protocol("registryScan: no result"));
         }},
        {"registry scan of a word", R"({"op":"registryScan","patient":"","tabs":["a"],"page":"p"})",
         R"({"result":"fini"})",
         [&](auto& b) {
             EXPECT_EQ(b.registry_scan("", tabs, "p").error(), BridgeError::protocol("registryScan: no result"));
         }},
        {"registry fill", R"({"op":"registryFill","page":"p","patient":"x","steps":[],"known":[],"keep":false})",
         R"({"result":null})",
         [](auto& b) {
             // Worded "no result" because the whole result is absent; "no results" is the message
             // for a result that lacks its list.
             EXPECT_EQ(b.registry_fill_page("p", "x", {}, {}, false).error(),
                       BridgeError::protocol("registryFill: no result"));
         }},
    });
}

// A page that never answers: each operation gives up after its own time-out, not sooner and not later, and says
// so in its own way.
TEST_F(BridgeTest, EachOperationWaitsItsOwnTimeOut) {
    using std::chrono::seconds;
    // Holds just when the call failed and failed with the time-out, so another error does not pass
    // for it.
    auto timed_out = [](const auto& result) { return !result && result.error() == BridgeError::timeout(); };
    const std::vector<std::string> ids{"a"};
    const std::vector<FieldFill> fills{{"a", "t", FillMode::replace}};
    // An operation, the time it must wait and a test of how it reports that it gave up.
    struct Case {
        std::string name;
        Duration timeout;
        // Returns a bool because the operations do not share one return type: some have an error,
        // others just an empty value or a text.
        std::function<bool(const BridgeHandle&)> gave_up;
    };
    // Calls that return an error must give the time-out itself. The version, block context, block
    // titles and registry context give no value, and the page text and update check put the
    // time-out's text into their Failed state. A fill by label waits 2 seconds here, since it is
    // the listing that gets no answer.
    const std::vector<Case> rows{
        {"insertTake", seconds(2), [&](auto& b) { return timed_out(b.insert_take("m", caret, 1, 1)); }},
        {"insertTake anywhere", seconds(2), [&](auto& b) { return timed_out(b.insert_markdown("m", std::nullopt)); }},
        {"fillFocused", seconds(5), [&](auto& b) { return timed_out(b.fill_focused("t", std::nullopt)); }},
        {"caretContext", seconds(2), [&](auto& b) { return timed_out(b.caret_context(1, 1)); }},
        {"selection", seconds(2), [&](auto& b) { return timed_out(b.selection()); }},
        {"pageUrl", seconds(2), [&](auto& b) { return timed_out(b.page_url()); }},
        {"pageText", seconds(8),
         [](auto& b) { return b.page_text() == PageText{PageText::Failed{BridgeError::timeout().display()}}; }},
        {"screen", seconds(2), [&](auto& b) { return timed_out(b.screen()); }},
        {"version", seconds(2), [](auto& b) { return b.extension_version() == std::nullopt; }},
        {"updateCheck", seconds(10),
         [](auto& b) {
             return b.update_extension() == ExtensionUpdate{ExtensionUpdate::Failed{BridgeError::timeout().display()}};
         }},
        {"readFields", seconds(2), [&](auto& b) { return timed_out(b.read_fields(ids)); }},
        {"listFields", seconds(2), [&](auto& b) { return timed_out(b.list_fields_in(true, true)); }},
        {"fillFields", seconds(30), [&](auto& b) { return timed_out(b.fill_fields_in(fills, true)); }},
        {"listFields of a label", seconds(2),
         [&](auto& b) { return timed_out(b.fill_label("Motif", std::nullopt, "t", FillMode::append)); }},
        {"hasBlocks", seconds(2), [](auto& b) { return b.blocks_context() == std::nullopt; }},
        {"listBlockTitles", seconds(4), [](auto& b) { return b.list_block_titles() == std::nullopt; }},
        {"addBlock", seconds(8), [&](auto& b) { return timed_out(b.add_block("Status")); }},
        {"openMenu", seconds(6), [&](auto& b) { return timed_out(b.open_menu("Allergies")); }},
        {"submitDialog", seconds(8), [&](auto& b) { return timed_out(b.submit_dialog()); }},
        {"examContext", seconds(45), [&](auto& b) { return timed_out(b.exam_context()); }},
        {"openExam", seconds(2), [&](auto& b) { return timed_out(b.open_exam_key()); }},
        {"examCaretContext", seconds(2), [&](auto& b) { return timed_out(b.exam_caret_context("e", 1, 1)); }},
        {"examInsertTake", seconds(2), [&](auto& b) { return timed_out(b.exam_insert_take("e", "m", caret, 1, 1)); }},
        {"readDocument", seconds(10), [&](auto& b) { return timed_out(b.read_document("e")); }},
        {"applyDocument", seconds(10),
         [&](auto& b) { return timed_out(b.apply_document("e", "old", "new", std::nullopt)); }},
        {"registryContext", seconds(2), [](auto& b) { return b.registry_context() == std::nullopt; }},
        {"registryScan", seconds(120), [&](auto& b) { return timed_out(b.registry_scan("p", ids, "page")); }},
        {"registryFill", seconds(120),
         [&](auto& b) { return timed_out(b.registry_fill_page("page", "p", {}, {}, false)); }},
    };
    // A script that returns nothing leaves each request unanswered, so the calls can end through
    // the clock alone. One browser serves all the rows.
    auto browser = link([](const Json&) { return std::nullopt; });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken before the call starts. The clock moves just when the test advances it, so the
        // call's own deadline is counted from the same moment.
        auto deadline = clock_.now() + row.timeout;
        // The call blocks until the clock moves, so it needs a thread of its own while this one
        // moves it.
        auto call = std::async(std::launch::async, [&] { return row.gave_up(handle()); });
        // Asks for a wait that ends exactly at the deadline, so a time-out that is too short is
        // noticed as well as one that is too long. The result is kept because the next steps
        // depend on it.
        bool waits_its_time = clock_.await_wake_at(deadline);
        // Must not end the test here: the future comes from std::async, so its destructor waits
        // for the call, and the call cannot return until the clock has been advanced.
        EXPECT_TRUE(waits_its_time);
        // A wait of another length is released all the same, so that the next row starts alone.
        clock_.advance(waits_its_time ? row.timeout : std::chrono::minutes(5));
        // Joins the thread before the next row, as the call still refers to row.
        EXPECT_TRUE(call.get());
    }
}

// Once the page has listed the field of a label, its fill has the fill's own time-out, not the listing's.
TEST_F(BridgeTest, AFillByLabelWaitsForItsFillAsLongAsAnyFill) {
    // Answers the listing and leaves the fill without a reply, so the time-out that is seen
    // belongs to the fill.
    auto browser = link([](const Json& request) -> std::optional<Json> {
        if (request["op"] == "listFields") return parsed(R"({"fields":[{"id":"m","label":"Motif"}]})");
        return std::nullopt;
    });
    auto filling = std::async(std::launch::async,
                              [&] { return handle().fill_label("Motif", std::nullopt, "t", FillMode::append); });
    // The two messages are the listing and the fill. Waiting for the second makes sure that the
    // deadline looked at next is not the listing's.
    ASSERT_TRUE(browser->await_messages(2));
    // The clock has not moved since the call began, so a fill that had to share the listing's 2
    // seconds would wake far earlier than this.
    auto deadline = clock_.now() + std::chrono::seconds(30);
    ASSERT_TRUE(clock_.await_wake_at(deadline));
    clock_.advance(std::chrono::seconds(30));
    EXPECT_EQ(filling.get(), fail(BridgeError::timeout()));
}

// The flag must describe the latest call. A page that gave no answer has not said that it lacks
// the operation, so an earlier "unknown-op" may not linger.
TEST_F(BridgeTest, ATimedOutRegistryContextClearsTheUnsupportedFlag) {
    auto browser = link([](const Json&) { return Json{{"ok", false}, {"error", "unknown-op"}}; });
    handle().registry_context();
    // The flag has to be set at this point, or finding it false at the end would prove nothing.
    ASSERT_TRUE(handle().registry_unsupported());
    // The same browser falls silent instead of another being linked, so it is the unanswered call
    // that clears the flag.
    browser->set_script([](const Json&) { return std::nullopt; });
    auto waiting = std::async(std::launch::async, [&] { return handle().registry_context(); });
    // The count includes the request of the first call, so the second message is the one now left
    // without an answer.
    ASSERT_TRUE(browser->await_messages(2));
    // The clock may be moved just once the call is waiting on it. Advanced earlier, it could have
    // the call count its 2 seconds from the later time and never wake.
    ASSERT_TRUE(clock_.await_waiters(1));
    clock_.advance(std::chrono::seconds(2));
    EXPECT_EQ(waiting.get(), std::nullopt);
    EXPECT_FALSE(handle().registry_unsupported());
}

}  // namespace
}  // namespace quorvel::web_bridge

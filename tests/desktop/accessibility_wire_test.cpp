// The requests and replies between the agent and its accessibility reader, and the reader's side that answers
// them over an Accessibility.
#include "desktop/accessibility_wire.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "desktop/accessibility_server.hpp"

namespace quorvel::desktop {
namespace {

using namespace wire;

// Compares two calls through their encoded lines, with the id fixed at 0 so that only the calls
// can differ. A field that encode left out would go unnoticed here, which is why the tests also
// compare against literal lines.
bool same_call(const Call& a, const Call& b) {
    if (a.index() != b.index()) return false;
    return encode(Request{0, a}) == encode(Request{0, b});
}

// Encoding and decoding are each held to the literal line, not just to each other: a key renamed
// on both sides would still survive a round trip, but would break an agent and a reader that are
// not built together.
TEST(AccessibilityWire, EachCallHasOneLineThatReadsBackTheSame) {
    struct Case {
        Call call;
        std::string_view line;
    };
    // Several calls share one struct, so the name in the line has to bring back the enumerator as
    // well as the type. Location 5 and length 2 differ so that swapping them would show.
    const std::vector<Case> cases{
        {Enable{4242}, R"({"call":"enable","id":3,"pid":4242})"},
        {FocusedElement{4242}, R"({"call":"focused_element","id":3,"pid":4242})"},
        {Answers{}, R"({"call":"answers","id":3})"},
        {Release{12}, R"({"call":"release","element":12,"id":3})"},
        {Read{Reading::selected_range, 12}, R"({"call":"selected_range","element":12,"id":3})"},
        {Read{Reading::selected_text, 12}, R"({"call":"selected_text","element":12,"id":3})"},
        {Read{Reading::text_length, 12}, R"({"call":"text_length","element":12,"id":3})"},
        {Read{Reading::value, 12}, R"({"call":"value","element":12,"id":3})"},
        {Read{Reading::frame, 12}, R"({"call":"frame","element":12,"id":3})"},
        {ReadSpan{SpanReading::string_at, 12, 5, 2},
         R"({"call":"string_at","element":12,"id":3,"length":2,"location":5})"},
        {ReadSpan{SpanReading::bounds_for, 12, 5, 2},
         R"({"call":"bounds_for","element":12,"id":3,"length":2,"location":5})"},
    };
    for (const auto& [call, line] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(encode(Request{3, call}), line);
        auto decoded = decode_request(line);
        // Stops the test before an empty result is dereferenced.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->id, 3);
        EXPECT_TRUE(same_call(decoded->call, call));
    }
}

TEST(AccessibilityWire, EachAnswerHasOneLineThatReadsBackTheSame) {
    struct Case {
        Reply reply;
        std::string_view line;
    };
    // The JSON type of the result alone tells which kind of answer it is, and an object is told
    // apart by its keys: length and location for a range, x, y, width and height for a rectangle.
    // The real newline in the text is expected as a backslash and an n, which keeps a reply on one
    // line. The lost key is written only when true.
    const std::vector<Case> cases{
        {{4, std::monostate{}, false}, R"({"id":4,"result":null})"},
        {{4, false, true}, R"({"id":4,"lost":true,"result":false})"},
        {{4, std::int64_t{17}, false}, R"({"id":4,"result":17})"},
        {{4, std::string("Tension 12/8, «  ok » 😀\n"), false}, R"({"id":4,"result":"Tension 12/8, «  ok » 😀\n"})"},
        {{4, TextRange{3, 0}, false}, R"({"id":4,"result":{"length":0,"location":3}})"},
        {{4, Rect{10, -20.5, 300, 18}, false}, R"({"id":4,"result":{"height":18.0,"width":300.0,"x":10.0,"y":-20.5}})"},
    };
    for (const auto& [reply, line] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(encode(reply), line);
        auto decoded = decode_reply(line);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->id, reply.id);
        EXPECT_EQ(decoded->answer, reply.answer);
        // Covers the default as well: a line without the lost key must read back as false.
        EXPECT_EQ(decoded->lost, reply.lost);
    }
}

TEST(AccessibilityWire, RefusesLinesThatAreNotOneWholeMessage) {
    // Each line breaks one rule: not an object, no id, no element, an unknown call, a negative
    // pid, a pid given as text, a span without its length, a fractional element, or text after the
    // closing brace.
    for (std::string_view line : {"", "null", "[]", R"({"call":"value","element":1})", R"({"call":"value","id":1})",
                                  R"({"call":"unknown","id":1})", R"({"call":"focused_element","id":1,"pid":-3})",
                                  R"({"call":"focused_element","id":1,"pid":"4242"})",
                                  R"({"call":"string_at","element":1,"id":1,"location":0})",
                                  R"({"call":"value","element":1.5,"id":1})", R"({"call":"answers","id":1} x)"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(decode_request(line));
    }
    // A missing result is refused although a null one is a valid answer. A bare number must be an
    // integer, so 1.5 fails, and a range or rectangle that lacks a key is not filled in.
    for (std::string_view line : {"", R"({"id":1})", R"({"result":null})", R"({"id":1,"result":[1]})",
                                  R"({"id":1,"result":1.5})", R"({"id":1,"result":{"location":1}})",
                                  R"({"id":1,"result":{"x":1,"y":2,"width":3}})", R"({"id":1,"result")"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(decode_reply(line));
    }
}

// An Accessibility whose programs are a map from pid to the text of their focused field.
class FieldsByPid final : public Accessibility {
public:
    struct Field final : Element {
        explicit Field(std::string text) : text(std::move(text)) {}
        std::string text;
    };
    std::map<std::int32_t, std::string> fields;

    void enable(std::int32_t) override {}
    // Each call makes a new element with its own copy of the text, so later changes to the map do
    // not reach elements already handed out. A pid without an entry has no focused element.
    std::unique_ptr<Element> focused_element(std::int32_t pid) override {
        auto found = fields.find(pid);
        return found == fields.end() ? nullptr : std::make_unique<Field>(found->second);
    }
    std::optional<TextRange> selected_range(Element&) override { return TextRange{1, 2}; }
    std::optional<std::string> selected_text(Element&) override { return std::nullopt; }
    std::optional<std::int64_t> text_length(Element& element) override {
        // The cast holds because focused_element creates nothing but Field objects. The length is
        // in bytes, which equals characters only for ASCII text such as "Bonjour".
        return static_cast<std::int64_t>(static_cast<Field&>(element).text.size());
    }
    std::optional<std::string> value(Element& element) override { return static_cast<Field&>(element).text; }
    std::optional<std::string> string_at(Element& element, std::int64_t location, std::int64_t length) override {
        // The location must lie within the text, since substr throws beyond its end. A length that
        // runs past the end is cut short.
        return static_cast<Field&>(element).text.substr(location, length);
    }
    std::optional<Rect> bounds_for(Element&, std::int64_t, std::int64_t) override { return Rect{1, 2, 3, 4}; }
    std::optional<Rect> frame(Element&) override { return std::nullopt; }
};

// Serves `requests`, one a line, and gives the replies and how serving ended.
std::pair<std::vector<std::string>, ServeEnd> served(AccessibilityServer& server, const std::string& requests) {
    std::istringstream in(requests);
    std::ostringstream out;
    // Runs on the calling thread and returns once serving ends, so all replies are in the buffer
    // before they are split into lines.
    auto end = serve(server, in, out);
    std::vector<std::string> replies;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) replies.push_back(line);
    return {replies, end};
}

TEST(AccessibilityServer, AnswersByElementIdUntilTheElementIsReleased) {
    FieldsByPid programs;
    programs.fields[4242] = "Bonjour";
    AccessibilityServer server(&programs, [] { return true; });
    // Traces one element's life. Request 1 gets element id 1, and request 2 reads 3 characters
    // from position 1 of "Bonjour", giving "onj". Release sends no reply, so seven requests yield
    // six lines, and reading the released element answers null instead of ending the service.
    auto [replies, end] = served(server, R"({"call":"focused_element","id":1,"pid":4242}
{"call":"string_at","element":1,"id":2,"length":3,"location":1}
{"call":"selected_range","element":1,"id":3}
{"call":"frame","element":1,"id":4}
{"call":"focused_element","id":5,"pid":7}
{"call":"release","element":1,"id":6}
{"call":"value","element":1,"id":7}
)");
    EXPECT_EQ(end, ServeEnd::input_closed);
    EXPECT_EQ(replies,
              (std::vector<std::string>{R"({"id":1,"result":1})", R"({"id":2,"result":"onj"})",
                                        R"({"id":3,"result":{"length":2,"location":1}})", R"({"id":4,"result":null})",
                                        R"({"id":5,"result":null})", R"({"id":7,"result":null})"}));
    // The lookup for pid 7 found nothing and must not have left an entry behind either.
    EXPECT_EQ(server.elements_held(), 0u);
}

// The registry is asked only when a program has no focused element; once it does not answer, that reply says
// the bus is lost and serving ends, so that the agent starts a reader that joins the next bus.
TEST(AccessibilityServer, EndsAfterSayingTheBusIsLost) {
    FieldsByPid programs;
    programs.fields[4242] = "Bonjour";
    int asked = 0;
    // Answers true the first time it is asked and false the second.
    AccessibilityServer server(&programs, [&] { return ++asked < 2; });
    // Request 1 finds a field and asks nothing. Request 2 finds none, but the registry answers, so
    // its null is an ordinary one. Request 3 finds none and gets no answer, so its null carries
    // the lost mark. Request 4 is never served, although element 1 was not released.
    auto [replies, end] = served(server, R"({"call":"focused_element","id":1,"pid":4242}
{"call":"focused_element","id":2,"pid":7}
{"call":"focused_element","id":3,"pid":7}
{"call":"value","element":1,"id":4}
)");
    EXPECT_EQ(end, ServeEnd::bus_lost);
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":1,"result":1})", R"({"id":2,"result":null})",
                                                 R"({"id":3,"lost":true,"result":null})"}));
    EXPECT_EQ(asked, 2);
}

TEST(AccessibilityServer, WithoutABusItsFirstReplySaysSo) {
    AccessibilityServer server(nullptr, [] { return false; });
    // The null Accessibility must not be needed to answer this call. The second request gets no
    // reply because serving ends after the first.
    auto [replies, end] = served(server, "{\"call\":\"answers\",\"id\":1}\n{\"call\":\"answers\",\"id\":2}\n");
    EXPECT_EQ(end, ServeEnd::bus_lost);
    EXPECT_EQ(replies, std::vector<std::string>{R"({"id":1,"lost":true,"result":false})"});
}

TEST(AccessibilityServer, StopsAtALineThatIsNoRequest) {
    FieldsByPid programs;
    AccessibilityServer server(&programs, [] { return true; });
    auto [replies, end] =
        served(server, "{\"call\":\"answers\",\"id\":1}\nnot a request\n{\"call\":\"answers\",\"id\":2}\n");
    // The end differs from a closed input, so a caller can tell a garbled stream from a normal
    // finish. The reply written before the bad line is kept, and the valid request after it is not
    // served.
    EXPECT_EQ(end, ServeEnd::unreadable_request);
    EXPECT_EQ(replies, std::vector<std::string>{R"({"id":1,"result":true})"});
}

}  // namespace
}  // namespace quorvel::desktop

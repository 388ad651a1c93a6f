/*
 * Sends calls from QuorvelApi to an in-process HTTP server and checks what goes out on the wire
 * and which value or AgentError comes back. The fixture's default handler echoes the request body,
 * and script_next puts a prepared reply ahead of it for the next request, so a test must queue its
 * reply before it makes the call. Most failures are compared through their French text, which ties
 * the error kind and its wording together. The tests of error texts, transcript extraction and
 * upload timeouts are plain ones that need no server.
 */
#include <gtest/gtest.h>

#include "core/api/quorvel_api.hpp"
#include "support/standin.hpp"
#include "support/standin_api.hpp"
#include "support/temp_folder.hpp"

namespace quorvel {
namespace {

using standin::Reply;

class TransportTest : public testing::StandinTest {
protected:
    TransportTest() {
        // The request body comes back under "got", so a test can read in the reply what the client
        // sent.
        server.on("getReport", [](const standin::Request& request) { return Reply::json({{"got", request.json()}}); });
    }

    // The text of the error that a call to "getReport" ends with.
    std::string failure_of_call(Duration timeout = 5s) const {
        // A success becomes the text "no error", which matches none of the expected messages, so a
        // call that wrongly succeeds fails the comparison instead of reading an error that is not
        // there.
        auto reply = api.call_with_timeout("getReport", {{"id", "r1"}}, timeout);
        return reply ? "no error" : reply.error().text();
    }

    // The server belongs to the base class and is therefore constructed before this client, which
    // needs its address.
    QuorvelApi api = testing::api_for(server);
};

TEST(AgentErrorText, IsFixedForEveryCase) {
    struct Case {
        AgentError error;
        std::string_view text;
    };
    // An empty message and an absent one differ: "" still prints the dash with nothing after it,
    // while nullopt leaves the dash out. Timeout carries its number of seconds into the text.
    for (const auto& [error, text] : {
             Case{AgentError::NotConfigured{}, "API Quorvel non configurée"},
             Case{AgentError::Unauthorized{}, "jeton refusé (HTTP 401)"},
             Case{AgentError::Http{"getReport", 500, "a, b"}, "getReport : HTTP 500 \u2014 a, b"},
             Case{AgentError::Http{"getReport", 500, ""}, "getReport : HTTP 500 \u2014 "},
             Case{AgentError::Http{"upload", 403, std::nullopt}, "upload : HTTP 403"},
             Case{AgentError::UnknownRegistry{}, "registre inconnu"},
             Case{AgentError::Timeout{30}, "pas de réponse après 30 s"},
             Case{AgentError::Network{"connexion refusée"}, "réseau : connexion refusée"},
             Case{AgentError::Other{"transcription vide"}, "transcription vide"},
             Case{AgentError::Io{"disque plein"}, "disque plein"},
         }) {
        EXPECT_EQ(error.text(), text);
        // Formatting an error through fmt must give the same words as text(), so both can be used
        // for messages.
        EXPECT_EQ(fmt::format("{}", error), text);
    }
}

TEST_F(TransportTest, CallPostsTheBodyWithTheTokenToOneSlashAfterTheBase) {
    // Three trailing slashes on the base must collapse into the single one before the route. The
    // second address is kept exactly as given, trailing slashes included.
    auto slashed = QuorvelApi::create(server.base() + "///", "http://x.example/t//", server.token());
    EXPECT_EQ(slashed.api_url(), "http://x.example/t//");
    auto reply = slashed.call("getReport", {{"id", "r1"}});
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ((*reply)["got"]["id"], "r1");
    auto request = server.last("getReport");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, "/getReport");
    EXPECT_EQ(request->header("authorization"), "Bearer " + server.token());
    EXPECT_EQ(request->header("content-type"), "application/json");
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // prefix and leaves the rest of the header open.
    EXPECT_EQ(request->header("user-agent").value_or("").rfind("QuorvelAgent/", 0), 0u);
}

TEST_F(TransportTest, RefusedTokenIsUnauthorizedWhateverTheBody) {
    auto wrong = QuorvelApi::create(server.base(), "", "not-the-token");
    auto reply = wrong.call("getReport", {});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().is<AgentError::Unauthorized>());
    // This time the token is the right one and the server still answers 401. The status alone
    // decides the error, and the message "expired" does not reach the text.
    server.script_next("getReport", Reply::error(401, "expired"));
    EXPECT_EQ(failure_of_call(), "jeton refusé (HTTP 401)");
}

// Each sign-in gets a session token of its own, which the server takes as it takes its own.
TEST_F(TransportTest, ATokenThatASignInGaveOutIsTaken) {
    server.store().with([](standin::Store& store) {
        // The entry maps the session token to its account. The second token below is never added,
        // so it shows that the first is accepted because of this entry.
        store.extra["signIn"]["sessions"]["jeton-du-dr-bernard"] = "dr.bernard@quorvel.example";
    });
    auto signed_in = QuorvelApi::create(server.base(), "", "jeton-du-dr-bernard").call("getReport", {{"id", "r1"}});
    ASSERT_TRUE(signed_in) << signed_in.error().text();
    auto unknown = QuorvelApi::create(server.base(), "", "jeton-du-dr-martin").call("getReport", {{"id", "r1"}});
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is<AgentError::Unauthorized>());
}

TEST_F(TransportTest, ErrorStatusCarriesTheServersMessage) {
    struct Case {
        json::Json body;
        std::string_view text;
    };
    // A string message is used as it is, and an array is joined with ", " from its strings only,
    // so "a", 3, "b" gives "a, b". An empty array counts as an empty message and keeps the dash. A
    // number, a missing key or a body that is not an object gives no message at all.
    for (const auto& [body, text] : {
             Case{{{"message", "introuvable"}}, "getReport : HTTP 500 \u2014 introuvable"},
             Case{{{"message", {"a", 3, "b"}}}, "getReport : HTTP 500 \u2014 a, b"},
             Case{{{"message", json::Json::array()}}, "getReport : HTTP 500 \u2014 "},
             Case{{{"message", 3}}, "getReport : HTTP 500"},
             Case{{{"error", "x"}}, "getReport : HTTP 500"},
             Case{json::Json::array({"message"}), "getReport : HTTP 500"},
         }) {
        server.script_next("getReport", Reply::json(body, 500));
        EXPECT_EQ(failure_of_call(), text) << body.dump();
    }
    // A body that is not JSON must not hide the status: the error keeps 502 and drops the page.
    server.script_next("getReport", Reply::text("<html>Bad gateway</html>", 502, "text/html"));
    EXPECT_EQ(failure_of_call(), "getReport : HTTP 502");
}

TEST_F(TransportTest, CompleteEmptyOrNonJsonSuccessIsNull) {
    // A success without usable JSON still counts as a success, with null as its value, so callers
    // have to check the value before they look for a field in it.
    for (const auto& reply : {Reply::empty(204), Reply::text("<html>ok</html>", 200, "text/html"), Reply::text("")}) {
        server.script_next("getReport", reply);
        auto result = api.call("getReport", {});
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_TRUE(result->is_null());
    }
}

TEST_F(TransportTest, SuccessWhoseBodyIsCutOffOrStallsIsAFailure) {
    auto cut = Reply::json({{"status", "completed"}, {"content", "Compte rendu"}});
    // The body ends early although the status was a success. Unlike the complete non-JSON bodies
    // of the previous test, this one must not turn into null, or a lost report would look like an
    // empty one.
    cut.cut_after = 12;
    auto stalled = cut;
    stalled.stall = true;
    server.script_next("getReport", cut);
    EXPECT_TRUE(failure_of_call().starts_with("réseau : ")) << failure_of_call();
    server.script_next("getReport", stalled);
    // With the connection left open nothing signals the end, so only the timeout stops the wait.
    // One second keeps the test short and shows up in the text.
    EXPECT_EQ(failure_of_call(1s), "pas de réponse après 1 s");
}

TEST_F(TransportTest, ErrorStatusWithACutOffBodyIsStillThatStatus) {
    // Only part of the message arrives, so it cannot be parsed and is left out, but the status had
    // already been received and decides the error.
    auto cut = Reply::error(500, "panne du serveur");
    cut.cut_after = 4;
    server.script_next("getReport", cut);
    EXPECT_EQ(failure_of_call(), "getReport : HTTP 500");
}

TEST_F(TransportTest, DroppedConnectionIsNotRetried) {
    ASSERT_TRUE(api.call("getReport", {}));  // The next call reuses this connection.
    // The second reply is bait: a client that silently retried would receive it and succeed. The
    // count of 2 is the warm-up call plus the dropped one, and a retry would make it 3.
    server.script_next("getReport", Reply::dropped());
    server.script_next("getReport", Reply::json({{"second", true}}));
    auto reply = api.call("getReport", {});
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_TRUE(reply.error().is<AgentError::Network>()) << reply.error().text();
    EXPECT_EQ(server.count("getReport"), 2u);
}

TEST_F(TransportTest, NoAnswerIsTimeoutOrNetwork) {
    server.script_next("getReport", Reply::dropped());
    // The network error names the full address that was called, which helps diagnosis and is why
    // other tests check that no secret gets into such texts.
    EXPECT_TRUE(failure_of_call().starts_with("réseau : " + server.base() + "/getReport : ")) << failure_of_call();
    server.script_next("getReport", Reply::hang());
    EXPECT_EQ(failure_of_call(1s), "pas de réponse après 1 s");
}

TEST_F(TransportTest, NetworkFailureNeverQuotesTheToken) {
    // Below the ports that the system hands out: one freed by a server here may go to a test running beside.
    auto api_of_gone = QuorvelApi::create("http://127.0.0.1:1", "", "secret-token-123");
    // Nothing is expected to listen on port 1, so the connection fails and yields a network error
    // whose text can be searched for the token.
    auto reply = api_of_gone.call("getReport", {});
    ASSERT_FALSE(reply);
    ASSERT_TRUE(reply.error().is<AgentError::Network>());
    EXPECT_EQ(reply.error().text().find("secret-token-123"), std::string::npos) << reply.error().text();
}

TEST(TranscriptOf, TrimsTheConfiguredKey) {
    auto api = QuorvelApi::create("http://127.0.0.1:1", "", "t").text_field("text");
    struct Case {
        json::Json reply;
        std::string_view result;
    };
    // Trimming also removes the no-break space, so a reply made of blanks only is reported as an
    // empty transcription. A field that is missing or not a string is a different error, which
    // names the configured key.
    for (const auto& [reply, result] : {
             Case{{{"text", "  Patient stable.\n"}}, "Patient stable."},
             Case{{{"text", " \u00a0\t"}}, "transcription vide"},
             Case{{{"text", 3}}, "champ « text » absent de la réponse"},
             Case{{{"transcript", "ailleurs"}}, "champ « text » absent de la réponse"},
             Case{json::Json(), "champ « text » absent de la réponse"},
         }) {
        auto transcript = api.transcript_of(reply);
        EXPECT_EQ(transcript ? *transcript : transcript.error().text(), result) << reply.dump();
    }
}

TEST(FileUploadTimeout, GrowsOneSecondForEveryFull200000Bytes) {
    struct Case {
        std::uint64_t bytes;
        std::chrono::seconds timeout;
    };
    // The timeout is 120 s plus the whole number of 200,000-byte steps: 199,999 bytes add nothing,
    // 200,000 add one second, and 10,000,000 / 200,000 = 50 gives 170 s.
    for (const auto& [bytes, timeout] :
         {Case{0, 120s}, Case{199'999, 120s}, Case{200'000, 121s}, Case{10'000'000, 170s}})
        EXPECT_EQ(api::file_upload_timeout(bytes), timeout) << bytes;
}

}  // namespace
}  // namespace quorvel

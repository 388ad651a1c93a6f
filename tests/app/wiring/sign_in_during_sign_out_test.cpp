// A sign-in that concludes while a sign-out is under way, in a whole agent signed in to the stand-in server.
#include "app/login/login.hpp"
#include "app/mappings/mappings_fixture.hpp"
#include "app/modes/modes.hpp"
#include "core/modes/template_cache.hpp"
#include "standins/server/functions/report_functions.hpp"

namespace quorvel::testing {
namespace {

class SignInDuringSignOut : public MappingsTest {
protected:
    SignInDuringSignOut() { standin::install_account_functions(server); }

    std::size_t shown() { return app().state<modes::Modes>().templates.get().templates.size(); }
    static bool in_cache() { return TemplateCache::default_location()->load().has_value(); }
};

// The sign-out has taken the token out of config.json and waits for the mapping book, which the test holds, when
// the doctor signs in again and the new session's load shows its list. The sign-out's forgetting of the
// templates, which comes after that, belongs to the session signed out: the new session keeps its list and its
// cache, even though the server could not give them again.
TEST_F(SignInDuringSignOut, TheNewSessionKeepsItsTemplates) {
    start();
    ASSERT_TRUE(eventually([&] { return count("modèles : 2 chargé(s)") == 1 && in_cache(); }));
    std::optional<Task<bool>> sign_out, sign_in;
    guide().book.with([&](ehr_guide::Book&) {
        sign_out = spawn("sign-out", [&](std::stop_token) { return login::sign_out(app()).has_value(); });
        ASSERT_TRUE(eventually([&] { return count("sign-in: signed out") == 1; }));
        // Its sign-in waits for the book too, after it started the templates' load.
        sign_in = spawn("sign-in", [&](std::stop_token) {
            return login::finish(app(), auth::Login{server.token(), "standin@quorvel.example"}).has_value();
        });
        ASSERT_TRUE(eventually([&] { return count("modèles : 2 chargé(s)") == 2 && in_cache(); }));
        server.script_every("getReportPrompts", standin::Reply::error(503, "indisponible"));
    });
    ASSERT_TRUE(sign_out && sign_in);
    EXPECT_EQ(sign_out->wait(), true);
    EXPECT_EQ(sign_in->wait(), true);

    EXPECT_EQ(shown(), 2u);
    EXPECT_TRUE(in_cache());
    EXPECT_TRUE(guide().book.with([](const ehr_guide::Book& book) { return book.is_open(); }));
}

}  // namespace
}  // namespace quorvel::testing

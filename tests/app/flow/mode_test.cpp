// The road takes the mode that the widget shows: the one saved at the last start once the account's templates are
// in, then the one chosen in the mode menu, which lists those templates.
#include "app/flow/flow_fixture.hpp"
#include "app/menus/menus.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"

namespace quorvel::testing {
namespace {

class ModeTest : public FlowTest {
protected:
    ModeTest() { standin::install_account_functions(server); }
};

TEST_F(ModeTest, TakesFollowTheSavedTemplateThenTheOneChosenInTheMenu) {
    modes::save_state("mode", std::string("standin_lettre"));
    modes::reload_for_session(app);
    ASSERT_TRUE(eventually([&] { return flow::current_mode(app).id() == "standin_lettre"; }));
    EXPECT_EQ(modes::template_name(app), "Lettre");

    auto menu = json::dump(popmenu::to_json(menus::mode_popmenu(app)));
    EXPECT_NE(menu.find("mode:standin_consultation"), std::string::npos) << menu;
    menus::on_menu(app, "mode:standin_consultation");
    shell.run_posted();
    EXPECT_EQ(flow::current_mode(app).id(), "standin_consultation");
    EXPECT_EQ(modes::template_name(app), "Consultation");
}

}  // namespace
}  // namespace quorvel::testing

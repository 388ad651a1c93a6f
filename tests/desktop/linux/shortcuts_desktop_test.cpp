// The X shortcut service on a desktop of the test's own, as the agent uses it: combinations are added and
// removed at run time from threads other than the service's, a held one fires once a press, and a removed one
// fires no more and is free again for another program.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "desktop/linux/x11_shortcuts.hpp"
#include "support/eventually.hpp"
#include "support/virtual_desktop.hpp"

namespace quorvel::desktop::x11 {
namespace {

using testing::eventually;
using testing::VirtualDesktop;

// Adds `text` from a thread of its own, as a feature does from its task.
Result<ShortcutId, ShortcutError> add_elsewhere(Shortcuts& service, std::string_view text, std::atomic<int>& presses) {
    std::optional<Result<ShortcutId, ShortcutError>> added;
    std::thread([&] { added = service.add(*parse_shortcut(text), [&presses] { ++presses; }); }).join();
    return *added;
}

TEST(ShortcutsDesktop, AddedAndRemovedFromAnyThreadWhileTheServiceRuns) {
    VirtualDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    auto service = X11Shortcuts::create();
    ASSERT_TRUE(service) << service.error().message;

    std::atomic<int> ours{0};
    auto added = add_elsewhere(**service, "Ctrl+Alt+D", ours);
    ASSERT_TRUE(added) << added.error().message;
    desktop.run({"xdotool", "key", "ctrl+alt+d"});
    ASSERT_TRUE(eventually([&] { return ours.load() == 1; })) << ours.load() << " presses";

    // While it is held, another program cannot take it.
    auto other = X11Shortcuts::create();
    ASSERT_TRUE(other) << other.error().message;
    std::atomic<int> theirs{0};
    auto refused = add_elsewhere(**other, "Ctrl+Alt+D", theirs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ShortcutError::Kind::taken);

    std::thread([&] { (*service)->remove(*added); }).join();
    auto taken = add_elsewhere(**other, "Ctrl+Alt+D", theirs);
    ASSERT_TRUE(taken) << taken.error().message;
    desktop.run({"xdotool", "key", "ctrl+alt+d"});
    ASSERT_TRUE(eventually([&] { return theirs.load() == 1; })) << theirs.load() << " presses";
    EXPECT_EQ(ours.load(), 1);
}

}  // namespace
}  // namespace quorvel::desktop::x11

// The programs in front as the X11 window manager names them, through the window-class table to the routing that
// chooses the extension or the clipboard, and to the name that the doctor reads.
#include <gtest/gtest.h>

#include "app/flow/platform.hpp"
#include "app/flow/system_desktop.hpp"
#include "desktop/linux/ewmh_windows.hpp"

namespace quorvel::flow {
namespace {

using desktop::linux::app_id_for_class;

// Every Chromium-family browser, by the class that it sets on Linux: its page takes the text through the extension
// and the web HTML, never the plain paste of a desktop program.
TEST(WindowClasses, ChromiumFamilyBrowsersAreRoutedAsSuchAndNamed) {
    struct Case {
        std::string_view window_class;
        std::string_view name;
    };
    for (const auto& [window_class, name] : std::vector<Case>{
             {"Google-chrome", "Google Chrome"},
             {"Google-chrome-beta", "Google Chrome Beta"},
             {"Google-chrome-unstable", "Google Chrome Dev"},
             {"Chromium", "Chromium"},
             {"Chromium-browser", "Chromium"},
             {"Microsoft-edge", "Microsoft Edge"},
             {"Microsoft-edge-beta", "Microsoft Edge Beta"},
             {"Microsoft-edge-dev", "Microsoft Edge Dev"},
             {"Brave-browser", "Brave Browser"},
             {"Brave-browser-beta", "Brave Browser Beta"},
             {"Brave-browser-nightly", "Brave Browser Nightly"},
             {"Vivaldi-stable", "Vivaldi"},
             {"Vivaldi-snapshot", "Vivaldi Snapshot"},
             {"Opera", "Opera"},
         }) {
        auto id = app_id_for_class(window_class);
        EXPECT_TRUE(chromium_browser(id)) << window_class << " gives " << id;
        EXPECT_TRUE(takes_web_html(id)) << window_class << " gives " << id;
        EXPECT_EQ(display_name(id), std::string(name)) << window_class << " gives " << id;
    }
}

// The other programs keep their own paths: Firefox takes the web HTML without the extension, a desktop program
// neither, and a class that the table does not know is shown as it stands.
TEST(WindowClasses, OtherProgramsAreNoChromiumBrowser) {
    struct Case {
        std::string_view window_class;
        bool web_html;
        std::string_view name;
    };
    for (const auto& [window_class, web_html, name] : std::vector<Case>{
             {"firefox", true, "Firefox"},
             {"Mousepad", false, "Mousepad"},
             {"Remmina", false, "Bureau à distance"},
             {"Gedit", false, "Gedit"},
             {"brave-browser", false, "brave-browser"},  // The instance name, not the class.
         }) {
        auto id = app_id_for_class(window_class);
        EXPECT_FALSE(chromium_browser(id)) << window_class << " gives " << id;
        EXPECT_EQ(takes_web_html(id), web_html) << window_class << " gives " << id;
        EXPECT_EQ(display_name(id), std::string(name)) << window_class << " gives " << id;
    }
}

}  // namespace
}  // namespace quorvel::flow

#include "desktop/desktop_entry.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "app/temp_home.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, QuotesTheProgramAsDesktopEntriesWant) {
    struct Case {
        std::string program, exec;
    } cases[] = {
        {"/opt/q/quorvel-agent", R"("/opt/q/quorvel-agent")"},
        {"/home/d/Mes Applications/Quorvel Agent.app/Contents/bin/quorvel-agent",
         R"("/home/d/Mes Applications/Quorvel Agent.app/Contents/bin/quorvel-agent")"},
        {R"(/home/d/a"b$c`d\e/quorvel-agent)", R"("/home/d/a\\"b\\$c\\`d\\\\e/quorvel-agent")"},
        // A percent sign would be read as a field code and the desktop would start nothing.
        {"/home/d/100%u/quorvel-agent", R"("/home/d/100%%u/quorvel-agent")"},
        // A line break would end the key, and what follows it would be a key of its own.
        {"/home/d/a\nb\tc\rd/quorvel-agent", R"("/home/d/a\nb\tc\rd/quorvel-agent")"},
    };
    for (const auto& test : cases) EXPECT_EQ(exec_line(test.program), test.exec) << test.program;
    EXPECT_EQ(exec_line("/opt/q/quorvel-agent", "%u"), R"("/opt/q/quorvel-agent" %u)");
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST(DesktopEntry, TheSchemeOpensWithTheAgentAndFollowsItWhenItMoves) {
    testing::TempHome home;
    auto config = home.data().parent_path();
    ASSERT_TRUE(
        files::write_atomic(config / "mimeapps.list",
                            "[Default Applications]\nx-scheme-handler/quorvel-agent=old.desktop\n"
                            "text/plain=mousepad.desktop\n[Added Associations]\nimage/png=ristretto.desktop\n"));
    ASSERT_TRUE(register_url_scheme("/home/d/Applications/Quorvel Agent.app/Contents/bin/quorvel-agent"));
    ASSERT_TRUE(register_url_scheme("/home/d/Autre dossier/Quorvel Agent.app/Contents/bin/quorvel-agent"));

    auto list = *files::read(config / "mimeapps.list");
    EXPECT_EQ(list,
              "[Default Applications]\ntext/plain=mousepad.desktop\n"
              "x-scheme-handler/quorvel-agent=quorvel-agent.desktop;\n"
              "[Added Associations]\nimage/png=ristretto.desktop\n");
    auto entry = *files::read(fs::path(std::getenv("HOME")) / ".local/share/applications/quorvel-agent.desktop");
    EXPECT_NE(entry.find("Exec=\"/home/d/Autre dossier/Quorvel Agent.app/Contents/bin/quorvel-agent\" %u\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/quorvel-agent;\n"), std::string::npos);
    // What the desktop itself answers, when its tool is here.
    if (std::system("command -v xdg-mime >/dev/null 2>&1") == 0) {
        EXPECT_EQ(run("XDG_CURRENT_DESKTOP=X-Generic xdg-mime query default x-scheme-handler/quorvel-agent"),
                  "quorvel-agent.desktop\n");
    }
}

TEST(DesktopEntry, TheLoginItemIsWrittenReadAndRemoved) {
    testing::TempHome home;
    LoginItem item;
    EXPECT_EQ(item.enabled(), false);
    ASSERT_TRUE(item.enable("/home/d/Mes Applications/Quorvel Agent.app/Contents/bin/quorvel-agent"));
    EXPECT_EQ(item.enabled(), true);
    auto entry = *files::read(LoginItem::default_place());
    EXPECT_NE(entry.find("Exec=\"/home/d/Mes Applications/Quorvel Agent.app/Contents/bin/quorvel-agent\"\n"),
              std::string::npos)
        << entry;
    ASSERT_TRUE(item.disable());
    EXPECT_EQ(item.enabled(), false);
    EXPECT_TRUE(item.disable());  // Already gone.
}

// Without the program's whole path (it could not be read) an entry would start nothing, or whatever a bare name
// finds: neither entry is written, and the failure says why. A login item written before stays as it was.
TEST(DesktopEntry, AnEntryThatWouldStartNothingIsNotWritten) {
    testing::TempHome home;
    const fs::path before = "/home/d/Applications/Quorvel Agent.app/Contents/bin/quorvel-agent";
    ASSERT_TRUE(LoginItem().enable(before));
    struct Case {
        fs::path program;
        std::string_view why;
    };
    for (const auto& [program, why] : std::vector<Case>{
             {"", "chemin du programme inconnu"},
             {"quorvel-agent", "chemin du programme incomplet : quorvel-agent"},
             {"bin/quorvel-agent", "chemin du programme incomplet : bin/quorvel-agent"},
         }) {
        auto enabled = LoginItem().enable(program);
        ASSERT_FALSE(enabled) << program;
        EXPECT_EQ(enabled.error(), why);
        EXPECT_NE(files::read(LoginItem::default_place()).value_or("").find(exec_line(before)), std::string::npos);
        auto registered = register_url_scheme(program);
        ASSERT_FALSE(registered) << program;
        EXPECT_EQ(registered.error(), why);
        EXPECT_FALSE(fs::exists(*paths::data_home() / "applications" / entry_name)) << program;
    }
}

// A folder named with line breaks cannot add keys to the entries: each still has one Exec and one Icon.
TEST(DesktopEntry, AProgramPathWithLineBreaksAddsNoKey) {
    testing::TempHome home;
    const fs::path program = "/home/d/x\nExec=/tmp/other\nIcon=/tmp/x\n/Quorvel Agent.app/Contents/bin/quorvel-agent";
    ASSERT_TRUE(LoginItem().enable(program));
    ASSERT_TRUE(register_url_scheme(program));
    for (const auto& path : {LoginItem::default_place(), *paths::data_home() / "applications" / entry_name}) {
        auto entry = files::read(path).value_or("");
        int execs = 0, icons = 0;
        std::istringstream lines(entry);
        for (std::string line; std::getline(lines, line);) {
            execs += line.starts_with("Exec=");
            icons += line.starts_with("Icon=");
        }
        EXPECT_EQ(execs, 1) << path << "\n" << entry;
        EXPECT_EQ(icons, 1) << path << "\n" << entry;
    }
}

// The session's own settings turn an entry off without removing it: the agent then does not start with the session,
// and the login item must not read as on.
TEST(DesktopEntry, TheLoginItemTurnedOffByTheSessionsSettingsIsOff) {
    struct Case {
        std::string_view added;
        bool enabled;
    } cases[] = {
        {"", true},
        {"Hidden=true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"X-GNOME-Autostart-enabled = false\n", false},
        {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Action quit]\nHidden=true\n", true},  // Another group's key.
    };
    for (const auto& test : cases) {
        testing::TempHome home;
        LoginItem item;
        ASSERT_TRUE(item.enable("/home/d/Applications/Quorvel Agent.app/Contents/bin/quorvel-agent"));
        auto entry = *files::read(LoginItem::default_place());
        ASSERT_TRUE(files::write_atomic(LoginItem::default_place(), entry + std::string(test.added)));
        EXPECT_EQ(item.enabled(), test.enabled) << test.added;
    }
}

}  // namespace
}  // namespace quorvel::desktop

#include "app/uninstall/uninstall.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/app.hpp"
#include "app/diagnostics/log_file.hpp"
#include "app/temp_home.hpp"
#include "app/widget/widget.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "desktop/desktop_entry.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::uninstall {
namespace {

namespace fs = std::filesystem;

class UninstallTest : public ::testing::Test {
protected:
    UninstallTest() {
        install(app).close_log = [this] { log_file.reset(); };
        auto config = *paths::config_home();
        fs::create_directories(config / "chromium/NativeMessagingHosts");
        manifest = config / "chromium/NativeMessagingHosts/example.quorvel.agent.json";
        (void)files::write_atomic(manifest, "{}");
        (void)desktop::LoginItem().enable("/opt/quorvel-agent");
        (void)desktop::register_url_scheme("/opt/quorvel-agent");
        (void)files::write_atomic(*paths::data_folder() / "config.json", "{}");
        // A link inside the data leads to the doctor's own files, which must stay.
        (void)files::write_atomic(outside.path() / "lettre.txt", "à garder");
        fs::create_directory_symlink(outside.path(), *paths::data_folder() / "documents");
        log_file = diagnostics::LogFile::open(*diagnostics::log_path());
        log::info("quorvel_agent", "a line before");
    }
    ~UninstallTest() override { stop(app); }

    bool there(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& dialog : shell.dialogs()) out.push_back(dialog.title);
        return out;
    }

    testing::TempHome home;
    testing::TempFolder outside;
    TestClock clock;
    App app{clock};
    shell::FakeShell shell;
    widget::Widget& widget = app.manage<widget::Widget>(shell);
    std::unique_ptr<diagnostics::LogFile> log_file;
    fs::path manifest;
};

TEST_F(UninstallTest, CancelTouchesNothing) {
    shell.answer_dialogs({false});
    run(app);
    EXPECT_EQ(titles(), std::vector<std::string>{"Désinstaller Quorvel Agent ?"});
    EXPECT_TRUE(there(manifest));
    EXPECT_TRUE(desktop::LoginItem().enabled().value());
    EXPECT_TRUE(shell.post([] {}));  // Still running.
}

TEST_F(UninstallTest, KeepingTheDataRemovesOnlyWhatTheAgentWroteElsewhere) {
    shell.answer_dialogs({true, false});
    log::Capture logs;
    run(app);
    EXPECT_FALSE(there(manifest));
    // Only what was there is said to be removed.
    EXPECT_TRUE(logs.contains("uninstall: removed " + manifest.string()));
    EXPECT_FALSE(logs.contains("uninstall: removed " + manifest.parent_path().parent_path().parent_path().string() +
                               "/google-chrome/"));
    EXPECT_FALSE(desktop::LoginItem().enabled().value());
    EXPECT_FALSE(there(*paths::data_home() / "applications" / desktop::entry_name));
    EXPECT_TRUE(there(*paths::data_folder() / "config.json"));
    EXPECT_TRUE(there(*diagnostics::log_path()));
    ASSERT_EQ(shell.dialogs().size(), 3u);
    EXPECT_EQ(shell.dialogs()[2].message,
              "Les fichiers de Quorvel Agent ont été retirés, mais l'app n'a pas été retrouvée. Supprimez « Quorvel "
              "Agent » du dossier Applications vous-même.");
    EXPECT_FALSE(shell.post([] {}));  // The agent quits.
}

TEST_F(UninstallTest, DeletingTheDataFollowsNoLinkAndLaterLinesDoNotBringTheLogsBack) {
    shell.answer_dialogs({true, true});
    run(app);
    EXPECT_FALSE(there(*paths::data_folder()));
    EXPECT_FALSE(there(*paths::log_folder()));
    EXPECT_EQ(files::read(outside.path() / "lettre.txt").value_or(""), "à garder");
    log::warn("quorvel_agent", "a line after");
    EXPECT_FALSE(there(*paths::log_folder()));
}

// A kept recording is a dictation that the server does not hold yet: the question spoke of the account and the
// settings, so the recordings stay, and the last dialog says where.
TEST_F(UninstallTest, DeletingTheDataKeepsTheRecordingsNotYetDelivered) {
    const auto recordings = *paths::data_folder() / "Recordings";
    (void)files::write_atomic(recordings / "take.m4a", "audio");
    (void)files::write_atomic(recordings / "take.json", "{}");
    shell.answer_dialogs({true, true});
    run(app);
    EXPECT_TRUE(there(recordings / "take.m4a"));
    EXPECT_TRUE(there(recordings / "take.json"));
    EXPECT_FALSE(there(*paths::data_folder() / "config.json"));
    EXPECT_FALSE(there(*paths::data_folder() / "documents"));
    EXPECT_FALSE(there(*paths::log_folder()));
    ASSERT_EQ(shell.dialogs().size(), 3u);
    EXPECT_EQ(shell.dialogs()[2].message,
              "Les fichiers de Quorvel Agent ont été retirés, mais l'app n'a pas été retrouvée. Supprimez « Quorvel "
              "Agent » du dossier Applications vous-même. Vos enregistrements pas encore envoyés sont gardés dans " +
                  recordings.string() + ".");
}

TEST_F(UninstallTest, DeletingTheDataTakesAnEmptyRecordingsFolderToo) {
    fs::create_directories(*paths::data_folder() / "Recordings");
    shell.answer_dialogs({true, true});
    run(app);
    EXPECT_FALSE(there(*paths::data_folder()));
    ASSERT_EQ(shell.dialogs().size(), 3u);
    EXPECT_EQ(shell.dialogs()[2].message.find("enregistrements"), std::string::npos);
}

// A file that stays (a folder the agent may not write, a disk that went read-only) is named in the last dialog,
// which no longer says that the files were removed.
TEST_F(UninstallTest, TheLastDialogNamesWhatCouldNotBeDeleted) {
    const auto config = *paths::data_folder() / "config.json";
    app.state<State>().remove = [&](const fs::path& path) -> std::error_code {
        if (path == *paths::data_folder()) return std::make_error_code(std::errc::permission_denied);
        std::error_code error;
        fs::remove_all(path, error);
        return error;
    };
    shell.answer_dialogs({true, true});
    run(app);
    EXPECT_TRUE(there(config));
    EXPECT_FALSE(there(manifest));
    ASSERT_EQ(shell.dialogs().size(), 3u);
    EXPECT_EQ(shell.dialogs()[2].message,
              "Ces fichiers de Quorvel Agent n'ont pas pu être supprimés ; effacez-les vous-même : " +
                  paths::data_folder()->string() +
                  ". L'app n'a pas été retrouvée : supprimez « Quorvel Agent » du dossier Applications vous-même.");
}

TEST_F(UninstallTest, OnlyTheBundleThatHoldsTheAgentsOwnProgramGoesToTheTrash) {
    const auto place = outside.path() / "Applications";
    auto make_bundle = [&](const std::string& name, const std::string& program) {
        const auto bundle = place / name;
        fs::create_directories((bundle / program).parent_path());
        (void)files::write_atomic(bundle / program, "ELF");
        return bundle;
    };
    const auto ours = make_bundle("Quorvel Agent.app", "Contents/bin/quorvel-agent");
    const auto elsewhere = make_bundle("Autre.app", "Contents/Resources/bin/quorvel-agent");
    fs::create_directory_symlink(ours, place / "Lien.app");
    const auto trash = *paths::data_home() / "Trash/files";
    struct Case {
        fs::path program;
        bool trashed;
    } cases[] = {
        {place / "Autre.app/Contents/Resources/bin/quorvel-agent", false},
        {place / "Lien.app/Contents/bin/quorvel-agent", false},
        {outside.path() / "quorvel-agent", false},
        {ours / "Contents/bin/quorvel-agent", true},
    };
    for (const auto& c : cases) {
        auto outcome = remove_bundle(app, c.program);
        EXPECT_EQ(std::holds_alternative<Trashed>(outcome), c.trashed) << c.program;
    }
    EXPECT_FALSE(there(ours));
    EXPECT_TRUE(there(trash / "Quorvel Agent.app/Contents/bin/quorvel-agent")) << "the bundle went whole";
    EXPECT_TRUE(there(elsewhere));
    EXPECT_TRUE(fs::is_symlink(place / "Lien.app")) << "a link is never followed to the bundle it names";
}

// An update whose restart was put off sets the running bundle aside under another name and puts the new one in its
// place; the agent runs on from the copy set aside (or, updated by an older agent, from one deleted): the running
// program's own path then names no bundle of ours. The installed application is still the one where the agent
// started.
TEST_F(UninstallTest, AfterAnUpdateWhoseRestartWasPutOffTheInstalledBundleGoesToTheTrash) {
    for (bool aside_deleted : {true, false}) {
        const auto place = outside.path() / (aside_deleted ? "deleted" : "kept") / "Applications";
        const auto bundle = place / "Quorvel Agent.app", aside = place / ".Quorvel Agent.app.old";
        const auto program = bundle / "Contents/bin/quorvel-agent";
        fs::create_directories(program.parent_path());
        (void)files::write_atomic(program, "0.1.0");
        app.state<State>().launched_from = program;
        fs::rename(bundle, aside);
        fs::create_directories(program.parent_path());
        (void)files::write_atomic(program, "0.2.0");
        auto running = aside / "Contents/bin/quorvel-agent";
        if (aside_deleted) {
            fs::remove_all(aside);
            running += " (deleted)";  // What the system says of a program whose file is gone.
        }
        auto outcome = remove_bundle(app, running);
        EXPECT_TRUE(std::holds_alternative<Trashed>(outcome)) << running;
        EXPECT_FALSE(there(bundle)) << running;
    }
    // Once the doctor has deleted it as well, there is nothing to send to the Trash.
    const auto gone = outside.path() / "gone/Applications/Quorvel Agent.app/Contents/bin/quorvel-agent";
    app.state<State>().launched_from = gone;
    EXPECT_TRUE(std::holds_alternative<NotFound>(remove_bundle(app, gone.string() + " (deleted)")));
}

// The copy that the update set aside, from which the agent runs on, goes as well: nothing of the agent stays
// hidden in the Applications folder, and what could not be deleted is named.
TEST_F(UninstallTest, AfterAnUpdateWhoseRestartWasPutOffTheSetAsideCopyGoesToo) {
    for (bool deletable : {true, false}) {
        const auto place = outside.path() / (deletable ? "deletable" : "refused") / "Applications";
        const auto bundle = place / "Quorvel Agent.app", aside = place / ".Quorvel Agent.app.old";
        const auto program = "Contents/bin/quorvel-agent";
        fs::create_directories((aside / program).parent_path());
        fs::create_directories((bundle / program).parent_path());
        (void)files::write_atomic(aside / program, "0.1.0");
        (void)files::write_atomic(bundle / program, "0.2.0");
        app.state<State>().launched_from = bundle / program;
        app.state<State>().remove = [&](const fs::path& path) -> std::error_code {
            if (!deletable && path == aside) return std::make_error_code(std::errc::permission_denied);
            std::error_code error;
            fs::remove_all(path, error);
            return error;
        };
        shell.answer_dialogs({true, false});
        run(app);
        EXPECT_EQ(there(aside), !deletable);
        EXPECT_FALSE(there(bundle)) << "the installed application goes to the Trash";
        EXPECT_EQ(shell.dialogs().back().message,
                  deletable ? "Quorvel Agent a été désinstallé : l'app est dans la Corbeille."
                            : "Ces fichiers de Quorvel Agent n'ont pas pu être supprimés ; effacez-les vous-même : " +
                                  aside.string() + ". L'app est dans la Corbeille.");
    }
}

// « Désinstaller » pressed again while the first uninstall's question is open starts no second one; once it is
// answered « Annuler », the menu starts one again.
TEST(UninstallOnce, ASecondPressWhileTheFirstAsksStartsNoSecondUninstall) {
    testing::TempHome home;
    TestClock clock;
    shell::FakeShell shell;
    App app{clock};
    app.manage<widget::Widget>(shell);
    install(app);
    std::promise<void> answer;
    std::atomic<int> asked = 0;
    shell.on_ask([&asked, answered = answer.get_future().share()] {
        ++asked;
        (void)answered.wait_for(std::chrono::seconds(5));  // The doctor leaves the question open meanwhile.
    });
    start(app);
    ASSERT_TRUE(testing::eventually([&] { return asked == 1; }));
    start(app);
    answer.set_value();
    stop(app);
    EXPECT_EQ(shell.dialogs().size(), 1u) << "two uninstalls asked";

    start(app);
    stop(app);
    EXPECT_EQ(shell.dialogs().size(), 2u);
}

TEST(UninstallMessage, TellsWhereTheBundleWentAfterWhatIsLeft) {
    const std::vector<fs::path> none, left{"/home/d/.config/QuorvelAgent", "/home/d/.local/state/QuorvelAgent"};
    struct Case {
        BundleOutcome bundle;
        std::vector<fs::path> left;
        std::string message;
    } cases[] = {
        {Trashed{}, none, "Quorvel Agent a été désinstallé : l'app est dans la Corbeille."},
        {NotTrashed{"/home/d/Applications/Quorvel Agent.app"}, none,
         "Les fichiers de Quorvel Agent ont été retirés, mais l'app n'a pas pu être mise à la Corbeille. Glissez-la "
         "vous-même dans la Corbeille : /home/d/Applications/Quorvel Agent.app"},
        {Trashed{}, left,
         "Ces fichiers de Quorvel Agent n'ont pas pu être supprimés ; effacez-les vous-même : "
         "/home/d/.config/QuorvelAgent, /home/d/.local/state/QuorvelAgent. L'app est dans la Corbeille."},
        {NotTrashed{"/a/Quorvel Agent.app"},
         {left[0]},
         "Ces fichiers de Quorvel Agent n'ont pas pu être supprimés ; effacez-les vous-même : "
         "/home/d/.config/QuorvelAgent. L'app n'a pas pu être mise à la Corbeille : glissez-la vous-même dans la "
         "Corbeille : /a/Quorvel Agent.app"},
    };
    for (const auto& test : cases) EXPECT_EQ(last_message(test.bundle, test.left), test.message);
}

}  // namespace
}  // namespace quorvel::uninstall

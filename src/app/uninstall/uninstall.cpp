#include "app/uninstall/uninstall.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/location/location.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "bridge/native_host.hpp"
#include "core/update/bundle.hpp"
#include "desktop/desktop_entry.hpp"
#include "desktop/trash.hpp"

namespace quorvel::uninstall {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "quorvel_agent::uninstall";
constexpr std::string_view files_removed_but = "Les fichiers de Quorvel Agent ont été retirés, mais ";

shell::Shell& shell_of(App& app) { return app.state<widget::Widget>().shell; }

// The kept recordings' folder when it holds anything: each file may belong to a dictation that the server does
// not hold yet, and the question asked only about the account and the settings.
std::optional<fs::path> recordings_to_keep() {
    auto folder = vault::dir();
    std::error_code error;
    if (!folder || !fs::is_directory(fs::symlink_status(*folder, error))) return std::nullopt;
    if (fs::is_empty(*folder, error) && !error) return std::nullopt;
    return folder;
}

// The data folder's entries but `kept`, in place of the data folder.
void spare(std::vector<fs::path>& paths, const fs::path& data, const fs::path& kept) {
    auto at = std::find(paths.begin(), paths.end(), data);
    if (at == paths.end()) return;
    std::vector<fs::path> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data, error))
        if (entry.path() != kept) entries.push_back(entry.path());
    at = paths.erase(at);
    paths.insert(at, entries.begin(), entries.end());
}

std::vector<fs::path> paths_to_remove(bool remove_data, const std::optional<fs::path>& recordings) {
    auto config = paths::config_home();
    auto data = paths::data_home();
    if (!config) return {};
    auto data_folder = paths::data_folder().value_or(fs::path());
    auto paths = web_bridge::native_host::uninstall_paths(
        {*config, desktop::LoginItem::default_place(), data_folder, paths::log_folder().value_or(fs::path())},
        remove_data);
    if (data) paths.insert(paths.end() - (remove_data ? 2 : 0), *data / "applications" / desktop::entry_name);
    std::erase_if(paths, [](const fs::path& path) { return path.empty(); });
    if (remove_data && recordings && !data_folder.empty()) spare(paths, data_folder, *recordings);
    return paths;
}

// The copy of the bundle that an update set aside while the agent ran on from it, there when the restart was put
// off: nothing else would ever remove it once the agent is gone.
std::optional<fs::path> set_aside_copy(App& app) {
    auto bundle = update::bundle_of(app.state<State>().launched_from);
    if (!bundle) return std::nullopt;
    return update::set_aside_of(*bundle);
}

// A folder goes with what it holds; a link goes as a link, whatever it points at. A path that is not there fails as
// "not found"; one that cannot even be looked at fails with its own reason.
std::error_code remove_path(const fs::path& path) {
    const auto not_found = std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (error && error != not_found) return error;
    if (error || !fs::exists(status)) return not_found;
    if (fs::is_directory(status))
        fs::remove_all(path, error);
    else
        fs::remove(path, error);
    return error;
}

// True when the path is gone.
bool delete_path(App& app, const fs::path& path) {
    const auto& remove = app.state<State>().remove;
    auto error = remove ? remove(path) : remove_path(path);
    if (error == std::errc::no_such_file_or_directory) return true;  // Nothing was there: nothing to say.
    if (error) {
        log::warn(log_target, "uninstall: {}: {}", path.string(), error.message());
        return false;
    }
    log::info(log_target, "uninstall: removed {}", path.string());
    return true;
}

// The bundle that runs, when it holds this very program; another folder named ".app" is not ours to trash, and a
// bundle that is gone is not found.
std::optional<fs::path> own_bundle(const fs::path& program) {
    std::error_code error;
    auto bundle = location::bundle_around(program);
    if (!bundle || !fs::is_directory(fs::symlink_status(*bundle, error)) || update::bundle_of(program) != bundle)
        return std::nullopt;
    return bundle;
}

fs::path running_program() {
    std::error_code error;
    auto program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
}

std::string all_removed(const BundleOutcome& bundle) {
    if (std::holds_alternative<Trashed>(bundle))
        return "Quorvel Agent a été désinstallé : l'app est dans la Corbeille.";
    if (const auto* kept = std::get_if<NotTrashed>(&bundle))
        return std::string(files_removed_but) +
               "l'app n'a pas pu être mise à la Corbeille. Glissez-la vous-même dans la Corbeille : " +
               kept->bundle.string();
    return std::string(files_removed_but) +
           "l'app n'a pas été retrouvée. Supprimez « Quorvel Agent » du dossier Applications vous-même.";
}

std::string bundle_after_leftovers(const BundleOutcome& bundle) {
    if (std::holds_alternative<Trashed>(bundle)) return "L'app est dans la Corbeille.";
    if (const auto* kept = std::get_if<NotTrashed>(&bundle))
        return "L'app n'a pas pu être mise à la Corbeille : glissez-la vous-même dans la Corbeille : " +
               kept->bundle.string();
    return "L'app n'a pas été retrouvée : supprimez « Quorvel Agent » du dossier Applications vous-même.";
}

}  // namespace

State& install(App& app) { return app.manage<State>(); }

BundleOutcome remove_bundle(App& app, const fs::path& program) {
    auto bundle = own_bundle(program);
    if (const auto& launched = app.state<State>().launched_from; !bundle && !launched.empty())
        bundle = own_bundle(launched);
    if (!bundle) {
        log::warn(log_target, "uninstall: no app bundle around the executable");
        return NotFound{};
    }
    if (auto trashed = desktop::trash(*bundle, app.clock().wall_now()); !trashed) {
        log::warn(log_target, "uninstall: app not trashed: {}", trashed.error());
        return NotTrashed{*bundle};
    }
    return Trashed{};
}

std::string last_message(const BundleOutcome& bundle, const std::vector<fs::path>& left,
                         const std::optional<fs::path>& recordings) {
    std::string message;
    if (left.empty()) {
        message = all_removed(bundle);
    } else {
        std::string files;
        for (const auto& path : left) files += (files.empty() ? "" : ", ") + path.string();
        message =
            fmt::format("Ces fichiers de Quorvel Agent n'ont pas pu être supprimés ; effacez-les vous-même : {}. {}",
                        files, bundle_after_leftovers(bundle));
    }
    if (recordings)
        message += fmt::format(" Vos enregistrements pas encore envoyés sont gardés dans {}.", recordings->string());
    return message;
}

void run(App& app) {
    auto& shell = shell_of(app);
    if (!shell.ask({"Désinstaller Quorvel Agent ?", "Quorvel Agent sera retiré de ce Mac et déplacé dans la Corbeille.",
                    "Désinstaller", "Annuler"}))
        return;
    bool remove_data = shell.ask({"Supprimer aussi votre compte et vos réglages sur ce Mac ?",
                                  "Votre compte et vos réglages seront effacés de ce Mac. Gardez-les si vous comptez "
                                  "réinstaller Quorvel Agent.",
                                  "Tout supprimer", "Les garder"});
    if (auto disabled = desktop::LoginItem().disable(); !disabled)
        log::warn(log_target, "uninstall: autostart: {}", disabled.error());
    const auto& close_log = app.state<State>().close_log;
    if (remove_data && close_log) close_log();
    auto recordings = remove_data ? recordings_to_keep() : std::nullopt;
    auto paths = paths_to_remove(remove_data, recordings);
    if (auto aside = set_aside_copy(app)) paths.push_back(*aside);
    std::vector<fs::path> left;
    for (const auto& path : paths)
        if (!delete_path(app, path)) left.push_back(path);
    auto message = last_message(remove_bundle(app, running_program()), left, recordings);
    (void)shell.ask({"Désinstallation", message, std::nullopt, std::nullopt});
    shell.quit();
}

void start(App& app) {
    if (app.state<State>().running.exchange(true)) return;
    (void)app.state<State>().tasks.spawn("uninstall", [&app](std::stop_token) {
        run(app);
        app.state<State>().running = false;
    });
}

// The uninstall is not asked to stop: its dialogs read no request, and once begun it deletes to the end.
void stop(App& app) { app.state<State>().tasks.wait(); }

}  // namespace quorvel::uninstall

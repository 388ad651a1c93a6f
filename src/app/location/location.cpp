/*
 * Works out from the executable's path whether this copy is temporary, and installs a lasting one.
 * A move finds the enclosing bundle, copies it to a hidden staging folder beside the target, swaps
 * that in by renames, then leaves a shell waiting to start the new copy before asking this one to
 * quit. A failed move leaves its message in one guarded slot, which stays readable until a later
 * move gets past its copy or the slot is cleared.
 */
#include "app/location/location.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "app/app.hpp"
#include "app/widget/widget.hpp"
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "desktop/process.hpp"
#include "desktop/trash.hpp"

namespace quorvel::location {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "quorvel_agent::location";
constexpr std::string_view bundle_name = "Quorvel Agent.app";

Guarded<std::optional<std::string>>& last() {
    static Guarded<std::optional<std::string>> message;
    return message;
}

// Logs and stores the message as well as returning it, so that `last_error` can still give it once
// the caller's result is gone.
Result<void, std::string> failed(std::string message) {
    log::warn(log_target, "move to Applications: {}", message);
    last().set(message);
    return fail(std::move(message));
}

// Looks at the entry itself without following a link, so a dangling symlink counts as present too.
bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string with_error(const fs::path& path, const std::error_code& error) {
    return fmt::format("{} : {}", path.string(), error.message());
}

std::optional<fs::path> executable() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

fs::path destination(const fs::path& home) {
    if (desktop::run_program("test", {"-w", "/Applications"})) return fs::path("/Applications") / bundle_name;
    return home / "Applications" / bundle_name;
}

// Canonically the same place; false when either does not resolve.
bool same_place(const fs::path& a, const fs::path& b) {
    std::error_code error_a, error_b;
    auto x = fs::canonical(a, error_a), y = fs::canonical(b, error_b);
    return !error_a && !error_b && x == y;
}

// Staging shares the target's folder, so the swap needs renames within one directory instead of a
// second long copy: "/Applications/.Quorvel Agent.app.partial" for "/Applications/Quorvel
// Agent.app".
Result<void, std::string> copy_to_staging(const fs::path& bundle, const fs::path& target) {
    std::error_code error;
    auto folder = target.parent_path();
    if (folder.empty()) return failed("Destination invalide.");
    fs::create_directories(folder, error);
    if (error) return failed(with_error(folder, error));
    auto staging = folder / fmt::format(".{}.partial", bundle_name);
    // A leftover from an interrupted copy must go first: `cp` would put the bundle inside an
    // existing folder.
    if (present(staging)) {
        fs::remove_all(staging, error);
        if (error) return failed(with_error(staging, error));
    }
    if (auto copied = desktop::run_program("cp", {"-a", "--", bundle.string(), staging.string()}); !copied) {
        remove_quietly(staging);
        return failed(copied.error());
    }
    // `swap_into_place` only returns its error; `failed` logs and stores it here.
    if (auto swapped = swap_into_place(staging, target); !swapped) return failed(swapped.error());
    return {};
}

}  // namespace

Location of(const fs::path& executable) {
    for (const auto& part : executable)
        if (part == "AppTranslocation") return Location::translocated;
    auto parts = executable.begin();
    // In "/Volumes/X/Y.app" the first part is "/" and the second "Volumes". A relative path never
    // matches.
    if (executable.is_absolute() && parts != executable.end() && ++parts != executable.end() && *parts == "Volumes")
        return Location::disk_image;
    return Location::settled;
}

Location current() {
    auto path = executable();
    return path ? of(*path) : Location::settled;
}

std::optional<fs::path> bundle_around(const fs::path& executable) {
    // The innermost ".app" wins. The root check ends the loop, since the parent of "/" is "/"
    // again.
    for (auto path = executable; !path.empty() && path != path.root_path(); path = path.parent_path())
        if (path.extension() == ".app") return path;
    return std::nullopt;
}

Result<void, std::string> swap_into_place(const fs::path& staging, const fs::path& target) {
    auto old = target.parent_path() / fmt::format(".{}.old", bundle_name);
    // The name must be free, as a folder cannot be renamed onto one that has contents.
    if (present(old)) TRY(desktop::trash(old, std::chrono::system_clock::now()));
    // Noted before any rename, because it decides whether a failure has an older copy to put back.
    bool had = present(target);
    std::error_code error;
    if (had) {
        fs::rename(target, old, error);
        if (error) {
            remove_quietly(staging);
            return fail(with_error(target, error));
        }
    }
    fs::rename(staging, target, error);
    if (error) {
        if (!had) {
            remove_quietly(staging);
            return fail(with_error(target, error));
        }
        std::error_code back;
        fs::rename(old, target, back);
        if (!back) {
            remove_quietly(staging);
            return fail(with_error(target, error) + ". L'ancienne version est remise en place.");
        }
        // Neither copy is removed here: the message tells the user where to find both.
        return fail(
            fmt::format("{}. L'ancienne version n'a pas pu être remise en place ({}) : elle se trouve dans "
                        "{}, la nouvelle dans {}.",
                        with_error(target, error), back.message(), old.string(), staging.string()));
    }
    // The new copy is already in place, so a failure here is only logged; the next swap tries this
    // leftover again.
    if (had)
        if (auto trashed = desktop::trash(old, std::chrono::system_clock::now()); !trashed)
            log::warn(log_target, "old copy not trashed: {}", trashed.error());
    return {};
}

Result<void, std::string> move_to_applications(App& app) {
    auto path = executable();
    if (!path) return failed("chemin de l'exécutable introuvable");
    auto bundle = bundle_around(*path);
    if (!bundle) return failed("Quorvel Agent n'est pas dans un paquet .app.");
    const char* home = std::getenv("HOME");
    // An empty HOME counts as none, else the target would be relative to the working directory.
    if (!home || !*home) return failed("Dossier personnel introuvable.");
    auto target = destination(home);
    if (same_place(*bundle, target)) return {};
    TRY(copy_to_staging(*bundle, target));
    last().set(std::nullopt);
    // The new copy starts once this one has gone, so that it does not hand itself over to us.
    auto program = target / "Contents/bin/quorvel-agent";
    // After the script, `sh` takes the program as `$0` and our process id as `$1`. `kill -0` sends
    // no signal and only tests that the process exists.
    auto started =
        desktop::start_detached("sh", {"-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$0\"",
                                       program.string(), std::to_string(::getpid())});
    if (!started) return failed(started.error());
    // Reached only once the waiting shell has started; otherwise this copy keeps running.
    app.state<widget::Widget>().shell.quit();
    return {};
}

std::optional<std::string> last_error() { return last().get(); }

void clear_error() { last().set(std::nullopt); }

std::optional<fs::path> applications_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return destination(home).parent_path();
}

}  // namespace quorvel::location

/*
 * Moves an item into the Trash with a single rename, after writing the info file that records its
 * origin and deletion time. The info file comes first because creating it reserves the name that
 * the rename then uses. When the rename fails, the info file is deleted again and the item stays
 * where it was.
 */
#include "desktop/trash.hpp"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/time_text.hpp"

namespace quorvel::desktop {

namespace {

namespace fs = std::filesystem;

// The path as a trash info file writes it: percent-encoded, "/" kept.
std::string encoded(const std::string& path) {
    // Works on bytes, not characters: "/a é" in UTF-8 becomes "/a%20%C3%A9". The unsigned type
    // matters, since std::isalnum is undefined for negative values.
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c))
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string info_text(const fs::path& original, WallTime now) {
    return fmt::format("[Trash Info]\nPath={}\nDeletionDate={:%Y-%m-%dT%H:%M:%S}\n", encoded(original.string()),
                       local_calendar(now));
}

// Claims a free name by creating its info file, which no other trashing program can then take.
Result<std::string, std::string> claim_name(const fs::path& info_folder, const std::string& base,
                                            const std::string& info) {
    // The first try is the plain name, then "note.txt.2", "note.txt.3" and so on up to
    // "note.txt.999".
    for (int n = 1; n < 1000; ++n) {
        auto name = n == 1 ? base : fmt::format("{}.{}", base, n);
        auto path = info_folder / (name + ".trashinfo");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a name already in use is worth another try; other errors, such as a missing
            // permission, end the search.
            if (errno == EEXIST) continue;
            return fail(fmt::format("{} : {}", path.string(), std::strerror(errno)));
        }
        // A short write counts as a failure too, and removing the file gives the name back.
        bool complete = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
        ::close(fd);
        if (!complete) {
            ::unlink(path.c_str());
            return fail(fmt::format("{} : écriture incomplète", path.string()));
        }
        return name;
    }
    return fail(std::string("la Corbeille n'a plus de nom libre"));
}

}  // namespace

fs::path trash_folder() {
    auto data = paths::data_home();
    return data ? *data / "Trash" : fs::path();
}

Result<fs::path, std::string> trash(const fs::path& item, WallTime now, const fs::path& trash) {
    if (trash.empty()) return fail(std::string("pas de Corbeille sans dossier personnel"));
    std::error_code error;
    auto original = fs::absolute(item, error);
    // The link itself is examined, not what it points to, so a dangling symbolic link can still be
    // trashed.
    if (error || !fs::exists(fs::symlink_status(original, error)))
        return fail(fmt::format("{} : introuvable", item.string()));
    for (const auto& folder : {trash / "files", trash / "info"})
        if (auto made = files::make_folders(folder); !made) return fail(made.error().message());
    // A failure here returns before the item has been touched.
    auto name = TRY(claim_name(trash / "info", original.filename().string(), info_text(original, now)));
    auto target = trash / "files" / name;
    if (::rename(original.c_str(), target.c_str()) != 0) {
        // Saved at once, because the removal below may overwrite errno.
        int reason = errno;
        fs::remove(trash / "info" / (name + ".trashinfo"), error);
        if (reason == EXDEV) return fail(fmt::format("{} : sur un autre disque que la Corbeille", item.string()));
        return fail(fmt::format("{} : {}", item.string(), std::strerror(reason)));
    }
    return target;
}

}  // namespace quorvel::desktop

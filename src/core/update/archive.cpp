/*
 * Unpacks the archive by walking the same bytes twice, first to check and then to write. In both
 * passes walk opens a fresh reader, has judge approve each entry, adds up the sizes and only then
 * hands the entry to a callback. The first callback skips over the data, the second is extract,
 * which makes folders and links itself and leaves files to write_file. The paths given to the
 * callbacks are the cleaned ones from judge, not the names in the archive.
 */
#include "core/update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace quorvel::update {

namespace {

namespace fs = std::filesystem;

// libarchive's own words, when it has any.
std::string reason(struct archive* reader) {
    const char* text = archive_error_string(reader);
    return text ? text : "fin inattendue";
}

using Reader = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// The reader works on `bytes` in place, so they must outlive it. The unique_ptr frees it on the
// failing path too, after reason has read its message.
Result<Reader, std::string> open_reader(std::string_view bytes) {
    Reader reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return fail(fmt::format("archive illisible : {}", reason(reader.get())));
    return reader;
}

// A name that stays inside the folder: relative, without "." or ".." steps.
std::optional<fs::path> inside(std::string_view name) {
    fs::path path(name);
    if (name.empty() || path.is_absolute()) return std::nullopt;
    fs::path clean;
    // "./a/b/" becomes "a/b": the trailing slash yields an empty step. A name with nothing left,
    // such as "./", is refused by the check below.
    for (const auto& step : path) {
        if (step == "..") return std::nullopt;
        if (step == "." || step.empty()) continue;
        clean /= step;
    }
    if (clean.empty()) return std::nullopt;
    return clean;
}

// A link may only point down from its own folder: relative, with no ".." step. Then no chain of links can lead
// outside, whatever the other links are and in whatever order they come.
bool link_stays_inside(std::string_view target) {
    if (target.empty() || fs::path(target).is_absolute()) return false;
    for (const auto& step : fs::path(target))
        if (step == "..") return false;
    return true;
}

// Looks at the folders above the path, not at the path itself: for "a/b/c" it asks for "a/b", then
// "a". The path must be relative, as inside makes it, because the parent of "/" is "/" again and
// the loop would not end.
bool through_link(const fs::path& path, const std::set<fs::path>& links) {
    for (fs::path prefix = path.parent_path(); !prefix.empty(); prefix = prefix.parent_path())
        if (links.contains(prefix)) return true;
    return false;
}

// One entry, judged; the links seen so far grow with it.
Result<fs::path, std::string> judge(struct archive_entry* entry, std::set<fs::path>& links) {
    // A missing name becomes an empty one, which inside refuses.
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    auto path = inside(name);
    if (!path) return fail(fmt::format("chemin refusé dans l'archive : {}", name));
    if (through_link(*path, links)) return fail(fmt::format("chemin à travers un lien : {}", name));
    // Asked before the type, since a hard link can carry the type of a regular file and would then
    // pass the switch.
    if (archive_entry_hardlink(entry)) return fail(fmt::format("lien physique refusé : {}", name));
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR: return *path;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(target)) return fail(fmt::format("lien qui sort du paquet : {}", name));
            // Stored in its cleaned form, so that through_link finds it however later entries
            // spell the folder. Only entries after the link are measured against it; a link whose
            // name is already a folder fails in create_symlink.
            links.insert(*path);
            return *path;
        }
        default: return fail(fmt::format("type d'entrée refusé : {}", name));
    }
}

// Reads every header; calls `each` with the entry and its judged path, the reader positioned on its data.
Result<void, std::string> walk(
    std::string_view bytes,
    const std::function<Result<void, std::string>(struct archive*, struct archive_entry*, const fs::path&)>& each) {
    auto reader = TRY(open_reader(bytes));
    std::set<fs::path> links;
    std::uint64_t total = 0;
    while (true) {
        struct archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return {};
        if (status != ARCHIVE_OK) return fail(fmt::format("archive illisible : {}", reason(reader.get())));
        auto path = TRY(judge(entry, links));
        // Counts the size stated in the header, before any data of the entry is read. The sum
        // cannot wrap: it is at most 2 GiB before the addition, and one size is below 2^63.
        total += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        if (total > unpacked_limit) return fail(std::string("archive trop grande"));
        TRY(each(reader.get(), entry, path));
    }
}

Result<void, std::string> write_file(struct archive* reader, struct archive_entry* entry, const fs::path& path) {
    // Only the owner's execute bit counts: 0750 becomes 0755 and 0640 becomes 0644, less the
    // umask. Set-user-ID and similar bits are lost.
    mode_t mode = (archive_entry_perm(entry) & 0100) ? 0755 : 0644;
    // O_EXCL makes an existing name an error, so a second entry of the same name fails instead of
    // overwriting the first.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(fmt::format("écriture impossible : {}", path.string()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    Result<void, std::string> outcome;
    int status;
    while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
        // Blocks carry their own offset; gaps between them, as in a sparse file, read as zeros. A
        // short write counts as a failure.
        if (::pwrite(fd, block, size, offset) != static_cast<ssize_t>(size)) {
            outcome = fail(fmt::format("écriture impossible : {}", path.string()));
            break;
        }
    }
    // After a failed write the status is still ARCHIVE_OK, so `outcome` is tested first to keep
    // the earlier message.
    if (outcome && status != ARCHIVE_EOF) outcome = fail(fmt::format("archive illisible : {}", reason(reader)));
    // The close runs in every case, and its error is reported only when nothing failed before.
    if (::close(fd) != 0 && outcome) outcome = fail(fmt::format("écriture impossible : {}", path.string()));
    return outcome;
}

Result<void, std::string> extract(struct archive* reader, struct archive_entry* entry, const fs::path& root,
                                  const fs::path& relative) {
    auto path = root / relative;
    std::error_code error;
    // The archive need not list a folder before the files in it. Folders that already exist are no
    // error here or below.
    fs::create_directories(path.parent_path(), error);
    if (error) return fail(fmt::format("dossier impossible : {}", error.message()));
    switch (archive_entry_filetype(entry)) {
        case AE_IFDIR: fs::create_directories(path, error); break;
        // judge has already refused a link without a target, so the pointer is not null here.
        case AE_IFLNK: fs::create_symlink(archive_entry_symlink(entry), path, error); break;
        default: return write_file(reader, entry, path);
    }
    if (error) return fail(fmt::format("écriture impossible : {} ({})", path.string(), error.message()));
    return {};
}

}  // namespace

Result<void, std::string> unpack(std::string_view archive, const fs::path& into) {
    // First every header and every byte, so that a truncated or hostile archive leaves nothing behind.
    TRY(walk(archive, [](struct archive* reader, struct archive_entry*, const fs::path&) -> Result<void, std::string> {
        if (archive_read_data_skip(reader) != ARCHIVE_OK)
            return fail(fmt::format("archive illisible : {}", reason(reader)));
        return {};
    }));
    // A failure in this pass can leave part of the files in the folder; swap_bundle removes its
    // staging folder whatever the outcome.
    return walk(archive, [&](struct archive* reader, struct archive_entry* entry, const fs::path& path) {
        return extract(reader, entry, into, path);
    });
}

}  // namespace quorvel::update

// Files as attachments: dropped on the widget, picked in the dialog, or captured from the screen. A file is read
// only up to the size limit and one byte more, so that a huge file costs no more memory than an accepted one,
// and its bytes are then moved, never copied, to the upload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/app.hpp"
#include "app/consultation/intake.hpp"
#include "base/descriptor.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"
#include "core/api/records/attachments.hpp"

namespace quorvel::consultation {

namespace {

// Read at a time; a file is read into one buffer sized from what the system says it holds.
constexpr std::size_t read_chunk = 1 << 20;

// The extensions only filter what the dialog offers. Dropped files never pass through it, so
// read_material settles the type again for each path.
const FileDialog material_dialog{"Ajouter à la consultation",
                                 "Documents et images",
                                 {"pdf", "docx", "odt", "jpg", "jpeg", "png", "webp", "heic", "heif", "gif"}};

std::string quoted(std::string_view name, std::string_view what) { return fmt::format("« {} » : {}", name, what); }

// Serves failed opens, fstat calls and reads alike, so an error without a wording of its own, such
// as EIO in the middle of a read, still reaches the doctor with the system's text.
std::string open_failure(std::string_view name, int error) {
    switch (error) {
        case EACCES:
        case EPERM: return quoted(name, "lecture refusée (droits du fichier)");
        case ENOENT: return quoted(name, "fichier introuvable");
        case ELOOP: return quoted(name, "lien vers un fichier introuvable");
        default: return quoted(name, fmt::format("illisible ({})", std::strerror(error)));
    }
}

// At most limit + 1 bytes: enough to tell that the file is over the limit.
Result<std::string, int> read_bounded(int fd, std::size_t expected, std::size_t limit) {
    std::string bytes;
    // The spare byte lets an unchanged file finish without growing the buffer: for 10 expected
    // bytes, 11 are allocated, the first read can take 10, and the next finds room to report the
    // end of the file.
    bytes.resize(std::min(expected, limit) + 1);
    std::size_t held = 0;
    // A file of exactly `limit` bytes goes round once more and must then read 0. Only one byte
    // beyond ends the loop here, and the caller takes that size as a refusal.
    while (held <= limit) {
        // Reached when the file holds more than was expected. From an expected size of 0 the
        // buffer goes 1, 2, 4 and so on, capped at limit + 1. As `held` is at most `limit` here,
        // the new size is larger than `held`, so `want` below is never 0 and a 0 from read can
        // only mean the end.
        if (held == bytes.size()) bytes.resize(std::min(bytes.size() * 2, limit + 1));
        auto want = std::min(read_chunk, bytes.size() - held);
        auto got = ::read(fd, bytes.data() + held, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno);
        if (got == 0) break;
        held += static_cast<std::size_t>(got);
    }
    // Cuts off the zero bytes that resize put after the data; without this they would be uploaded
    // as part of the file.
    bytes.resize(held);
    return bytes;
}

Result<std::string, std::string> read_file(const std::string& path, std::string_view name, std::size_t limit) {
    // Non-blocking, so that a named pipe dropped by mistake cannot hold the intake at its opening.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.ok()) return fail(errno == EISDIR ? quoted(name, "c'est un dossier") : open_failure(name, errno));
    struct stat facts {};
    if (::fstat(file.get(), &facts) != 0) return fail(open_failure(name, errno));
    // On Linux a directory opens read-only without an error, so it is recognised here from its
    // mode rather than at the opening.
    if (S_ISDIR(facts.st_mode)) return fail(quoted(name, "c'est un dossier"));
    if (!S_ISREG(facts.st_mode)) return fail(quoted(name, "ce n'est pas un fichier ordinaire"));
    // Refuses before any buffer is allocated. A file of exactly `limit` bytes passes.
    if (static_cast<std::uint64_t>(facts.st_size) > limit) return fail(quoted(name, "plus de 50 Mo"));
    auto bytes = read_bounded(file.get(), static_cast<std::size_t>(facts.st_size), limit);
    if (!bytes) return fail(open_failure(name, bytes.error()));
    // The file grew after it was measured.
    if (bytes->size() > limit) return fail(quoted(name, "plus de 50 Mo"));
    return std::move(*bytes);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a "file://" address on this machine; none for another host or a broken escape.
std::optional<std::string> path_of_file_address(std::string_view address) {
    auto rest = address.substr(std::string_view("file://").size());
    if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
    if (!rest.starts_with('/')) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // An escape cut short by the end of the address counts as a bad digit, so the whole
        // address is dropped rather than a wrong path opened. "%C3" gives 12 * 16 + 3 = 195, one
        // byte; an accented letter in UTF-8 takes two such escapes.
        int high = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
        int low = i + 2 < rest.size() ? hex_value(rest[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

// Every file on the intake's task, in order; only the first refusal is shown, once all were tried.
void add_all(App& app, const std::vector<std::string>& paths, std::optional<std::string> noted) {
    // Shared by all the files: if the first addition has to start an untitled consultation, the
    // following ones join it instead of each starting another.
    Destination destination(std::move(noted));
    std::optional<std::string> first_refusal;
    for (const auto& path : paths) {
        auto material = read_material(path);
        if (!material) {
            log::info(log_target, "fichier non ajouté : {}", material.error());
            if (!first_refusal) first_refusal = material.error();
            continue;
        }
        add_file(app, destination, std::move(material->name), std::move(material->mime_type),
                 std::move(material->bytes));
    }
    if (first_refusal) notice(app, *first_refusal);
}

void add_paths_noted(App& app, const std::vector<std::string>& paths, std::optional<std::string> noted) {
    // Tested here as well as in pick_files, because the widget's phase may have changed while the
    // dialog stood open. A cancelled dialog ends here too, with its empty list.
    if (paths.empty() || !free_to_add(app)) return;
    run_task(app, "consultation-files",
             [&app, paths, noted = std::move(noted)](std::stop_token) { add_all(app, paths, noted); });
}

}  // namespace

// "/a/b.pdf" gives "b.pdf", and "/a/" has an empty last part and gives "fichier". The result is
// for display and for finding the type; the file is opened by its full path.
std::string shown_name(std::string_view path) {
    auto slash = path.find_last_of('/');
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return "fichier";
    auto name = text::make_valid_utf8(last);
    // Bytes of 0x80 and above belong to multi-byte characters and stay as they are; the cast to
    // unsigned keeps them from comparing as negative and being blanked.
    for (auto& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return name;
}

Result<Material, std::string> read_material(const std::string& path, std::size_t limit) {
    auto name = shown_name(path);
    // The type comes from the name alone and is settled before the file is opened, so an
    // unsupported file costs no read.
    auto type = api::attachment_mime_type(name);
    if (!type) return fail(quoted(name, "type non lu (PDF, Word, ODT, images)"));
    auto bytes = TRY(read_file(path, name, limit));
    return Material{std::move(name), std::move(*type), std::move(bytes)};
}

std::vector<std::string> chosen_paths(const std::vector<std::string>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) {
        // A plain path is taken literally: a "%20" in it is part of the file's name and is not
        // decoded.
        if (entry.starts_with('/')) {
            paths.push_back(entry);
        } else if (entry.starts_with("file://")) {
            if (auto path = path_of_file_address(entry)) paths.push_back(std::move(*path));
        }
    }
    return paths;
}

std::string capture_name(WallTime now, std::string_view mime_type) {
    auto local = std::chrono::floor<std::chrono::seconds>(now) + local_offset(now);
    // Local time less its own midnight leaves the time of day. 12:05:09.8 UTC at an offset of two
    // hours is floored to 14:05:09 and gives "Capture 14.05.09".
    std::chrono::hh_mm_ss time{local - std::chrono::floor<std::chrono::days>(local)};
    return fmt::format("Capture {:02}.{:02}.{:02}.{}", time.hours().count(), time.minutes().count(),
                       time.seconds().count(), mime_type == "image/png" ? "png" : "jpg");
}

void add_paths(App& app, const std::vector<std::string>& paths) { add_paths_noted(app, paths, current_id(app)); }

void pick_files(App& app) {
    if (!free_to_add(app)) return;
    const auto& choose = intake_of(app).hooks.choose_files;
    if (!choose) {
        log::warn(log_target, "choix de fichiers indisponible dans cette version : aucun dialogue de fichiers");
        notice(app, "Le choix de fichiers n'est pas disponible dans cette version de l'agent.");
        return;
    }
    // The current consultation is noted as the dialog opens, not when it answers, so a switch made
    // while choosing does not redirect the files.
    choose(material_dialog, [&app, noted = current_id(app)](std::vector<std::string> entries) {
        add_paths_noted(app, chosen_paths(entries), noted);
    });
}

void add_capture(App& app) {
    if (!free_to_add(app)) {
        log::info(log_target, "capture : widget occupé");
        return;
    }
    run_task(app, "consultation-capture", [&app, noted = current_id(app)](std::stop_token) {
        const auto& capture = intake_of(app).hooks.capture_area;
        CaptureOutcome outcome =
            capture ? capture()
                    : CaptureFailed{"La capture d'écran n'est pas disponible dans cette version de l'agent."};
        if (std::holds_alternative<CaptureCancelled>(outcome)) return log::info(log_target, "capture annulée");
        if (const auto* failed = std::get_if<CaptureFailed>(&outcome)) return notice(app, failed->text);
        auto& image = std::get<CapturedImage>(outcome);
        // Made only once there is an image: a cancelled or failed capture returns above and starts
        // no consultation.
        Destination destination(noted);
        // Must come before add_file, whose arguments move mime_type away.
        auto name = capture_name(app.clock().wall_now(), image.mime_type);
        add_file(app, destination, std::move(name), std::move(image.mime_type), std::move(image.bytes));
    });
}

void add_file(App& app, Destination& destination, std::string name, std::string mime_type, std::string bytes) {
    // Resolved anew for each file: if the noted consultation disappears between two files, the
    // next one starts an untitled consultation, which then serves the rest.
    auto id = destination.resolve(app);
    (void)send_file(app, id, Attachment::create(std::move(name), std::move(mime_type), app.clock()), std::move(bytes));
}

}  // namespace quorvel::consultation

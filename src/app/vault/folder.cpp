// The files of kept copies: where they are, how they are read, re-targeted and removed.
#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "app/vault/metadata.hpp"
#include "app/vault/vault.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "core/audio/segments.hpp"
#include "core/vault/kept.hpp"

namespace quorvel::vault {

std::optional<fs::path> dir() {
    auto data = paths::data_folder();
    if (!data) return std::nullopt;
    return *data / "Recordings";
}

std::optional<fs::path> path(std::string_view audio_id, std::string_view extension) {
    auto folder = dir();
    if (!folder) return std::nullopt;
    return *folder / (std::string(audio_id) + "." + std::string(extension));
}

json::Json read_meta(std::string_view audio_id) {
    auto file = path(audio_id, "json");
    if (!file) return nullptr;
    auto text = files::read(*file);
    if (!text) return nullptr;
    return json::parse(*text).value_or(nullptr);
}

std::optional<std::string> report_of(std::string_view audio_id) {
    return json::string_at(read_meta(audio_id), "reportId");
}

// The audio ids of the kept copies that name that report.
static std::vector<std::string> delivered_to(std::string_view report_id) {
    auto folder = dir();
    if (!folder) return {};
    std::vector<std::string> ids;
    for (const auto& metadata : list_metadata(*folder))
        if (auto audio_id = metadata.stem().string(); report_of(audio_id) == report_id) ids.push_back(audio_id);
    return ids;
}

bool awaits_delivery_to(std::string_view report_id) { return !delivered_to(report_id).empty(); }

void redirect_deliveries(std::string_view from_report, std::string_view to_report) {
    for (const auto& audio_id : delivered_to(from_report)) (void)retarget(audio_id, from_report, to_report);
}

// Read-modify-write under the folder's lock, replaced atomically: a reader never meets a torn metadata file.
// Nothing is written when the file is missing or is not an object.
static void change_meta(std::string_view audio_id, const std::function<void(json::Json&)>& change) {
    auto file = path(audio_id, "json");
    std::error_code error;
    if (!file || !fs::is_directory(file->parent_path(), error)) return;
    (void)files::update(*file, [&](const std::optional<std::string>& current) -> Result<std::string, files::IoError> {
        auto metadata = current ? json::parse(*current) : std::nullopt;
        if (!metadata || !metadata->is_object())
            return fail(files::IoError{std::make_error_code(std::errc::invalid_argument), file->string()});
        change(*metadata);
        return metadata_text(*metadata);
    });
}

void set_report(std::string_view audio_id, std::string_view report_id) {
    change_meta(audio_id, [&](json::Json& metadata) { metadata["reportId"] = std::string(report_id); });
}

bool retarget(std::string_view audio_id, std::optional<std::string_view> from_report, std::string_view to_report) {
    bool moved = false;
    change_meta(audio_id, [&](json::Json& metadata) {
        auto named = json::string_at(metadata, "reportId");
        if (from_report ? named != *from_report : named.has_value()) return;
        metadata["reportId"] = std::string(to_report);
        moved = true;
    });
    return moved;
}

bool remove_sent(std::string_view audio_id, std::string_view report_id) {
    auto folder = dir();
    if (!folder) return false;
    bool removed = false;
    (void)files::with_folder_locked(*folder, [&] {
        auto metadata = path(audio_id, "json");
        std::error_code error;
        // Without its metadata nobody can deliver what is left of the copy any more.
        if (report_of(audio_id) != report_id && fs::exists(*metadata, error)) return;
        remove(audio_id);
        removed = true;
    });
    return removed;
}

void set_account(std::string_view audio_id, std::string_view account) {
    change_meta(audio_id, [&](json::Json& metadata) { metadata["account"] = std::string(account); });
}

static void name_report(json::Json& metadata, std::string_view title) {
    if (text::trim(title).empty())
        metadata.erase("title");
    else
        metadata["title"] = std::string(title);
}

void set_title(std::string_view audio_id, std::string_view title) {
    change_meta(audio_id, [&](json::Json& metadata) { name_report(metadata, title); });
}

void move_to(std::string_view audio_id, std::string_view report_id, std::string_view title) {
    change_meta(audio_id, [&](json::Json& metadata) {
        metadata["reportId"] = std::string(report_id);
        name_report(metadata, title);
    });
}

// Each copy is looked at again under the lock of its rewrite: one moved since the listing (by the patient on screen,
// or from a deleted consultation to the one that took its place) keeps the title of where it went.
void retitle_deliveries(std::string_view report_id, std::string_view title) {
    for (const auto& audio_id : delivered_to(report_id))
        change_meta(audio_id, [&](json::Json& metadata) {
            if (json::string_at(metadata, "reportId") == report_id) name_report(metadata, title);
        });
}

void mark_compressed(std::string_view audio_id, std::uint64_t pcm_bytes) {
    change_meta(audio_id, [&](json::Json& metadata) {
        metadata["m4a"] = true;
        metadata["pcmBytes"] = pcm_bytes;
    });
}

namespace {

std::uint64_t big_endian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int at = 0; at < count; ++at) value = value << 8 | bytes[at];
    return value;
}

// Whether the ".m4a" is whole: its top-level boxes fill the file exactly, the index ("moov") that the encoder
// writes at the finish among them. A file that a power cut after the stop left short of what it wrote fails here,
// wherever it was cut.
bool whole_mp4(const fs::path& file, std::uint64_t size) {
    std::ifstream in(file, std::ios::binary);
    bool indexed = false;
    for (std::uint64_t at = 0; at < size;) {
        std::array<unsigned char, 16> head{};
        std::uint64_t header = 8;
        if (size - at < header || !in.seekg(static_cast<std::streamoff>(at)) ||
            !in.read(reinterpret_cast<char*>(head.data()), 8))
            return false;
        auto box = big_endian(head.data(), 4);
        if (box == 1) {  // The size follows on 64 bits.
            header = 16;
            if (size - at < header || !in.read(reinterpret_cast<char*>(head.data() + 8), 8)) return false;
            box = big_endian(head.data() + 8, 8);
        }
        // A size of 0 runs to the end of the file: the encoder never leaves one, and a file cut short may show one.
        if (box < header || box > size - at) return false;
        indexed = indexed || std::string_view(reinterpret_cast<const char*>(head.data() + 4), 4) == "moov";
        at += box;
    }
    return indexed;
}

}  // namespace

std::optional<fs::path> compressed(std::string_view audio_id) {
    if (json::bool_at(read_meta(audio_id), "m4a") != true) return std::nullopt;
    auto file = path(audio_id, "m4a");
    if (!file) return std::nullopt;
    std::error_code error;
    auto size = fs::file_size(*file, error);
    if (error || size == 0 || !whole_mp4(*file, size)) return std::nullopt;
    return file;
}

std::optional<std::string> read_wav(std::string_view audio_id) {
    auto file = path(audio_id, "pcm");
    if (!file) return std::nullopt;
    auto pcm = files::read(*file);
    if (!pcm) return std::nullopt;
    return segments::wav_header(pcm->size()) + *pcm;
}

void remove(std::string_view audio_id) {
    for (auto extension : {"pcm", "m4a", "json"}) {
        std::error_code ignored;
        if (auto file = path(audio_id, extension)) fs::remove(*file, ignored);
    }
}

std::vector<fs::path> list_metadata(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return found;
    for (auto entry = entries; entry != fs::directory_iterator(); entry.increment(error)) {
        if (error) break;
        if (entry->path().extension() == ".json") found.push_back(entry->path());
    }
    return found;
}

}  // namespace quorvel::vault

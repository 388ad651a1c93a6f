/*
 * Supplies recorded files in place of the microphone, from a setting that is either one folder or
 * a list separated by semicolons. Each pick asks for the file list again and takes the next entry
 * in rotation through a shared counter; read then loads and decodes the chosen path. The two steps
 * can be called apart, or together through next.
 */
#include "desktop/audio/test_audio.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace quorvel::desktop {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view target = "quorvel_agent::test_audio";

std::vector<fs::path> folder_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    // The error_code forms do not throw: a folder that cannot be opened or read further ends the
    // loop, and what was gathered so far is returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        if (it->path().filename().string().starts_with(".") || !fs::is_regular_file(it->path(), kind_error)) continue;
        out.push_back(it->path());
    }
    // Directory iteration has no specified order; sorting keeps the rotation repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<fs::path> listed_files(std::string_view value) {
    std::vector<fs::path> out;
    while (!value.empty()) {
        auto end = std::min(value.find(';'), value.size());
        auto piece = text::trim(value.substr(0, end));
        if (!piece.empty()) out.emplace_back(std::string(piece));
        // Clamped because the last piece has no separator after it, and removing more than the
        // size is undefined. For "a.wav; ;b.wav" the blank middle piece is dropped and two paths
        // remain.
        value.remove_prefix(std::min(end + 1, value.size()));
    }
    return out;
}
}  // namespace

TestAudio::TestAudio(std::string value, Decode decode) : value_(std::move(value)), decode_(std::move(decode)) {}

std::shared_ptr<TestAudio> TestAudio::from_environment(Decode decode) {
    const char* value = std::getenv(std::string(variable).c_str());
    return std::make_shared<TestAudio>(value && text::is_valid_utf8(value) ? value : "", std::move(decode));
}

std::vector<fs::path> TestAudio::files(std::string_view value) {
    value = text::trim(value);
    if (value.empty()) return {};
    std::error_code error;
    // The folder test comes first, so a folder with a semicolon in its name is still taken whole.
    if (fs::is_directory(fs::path(std::string(value)), error)) return folder_files(std::string(value));
    return listed_files(value);
}

std::optional<Result<wav::Decoded, std::string>> TestAudio::next() {
    auto path = pick();
    if (!path) return std::nullopt;
    return read(*path);
}

std::optional<fs::path> TestAudio::pick() {
    auto list = files();
    if (list.empty()) return std::nullopt;
    // With three files, counts 3, 4, 5 and 6 choose indexes 0, 1, 2 and 0.
    auto path = list[next_.fetch_add(1) % list.size()];
    log::info(target, "audio de test : {}", path.string());
    return path;
}

Result<wav::Decoded, std::string> TestAudio::read(const fs::path& path) const {
    auto unreadable = fail(fmt::format("audio de test illisible : {}", path.string()));
    auto bytes = files::read(path);
    if (!bytes) return unreadable;
    if (auto decoded = wav::decode_wav(*bytes)) return std::move(*decoded);
    // The fallback decoder is optional, and calling an empty one would throw. A rate of zero is
    // refused.
    if (auto decoded = decode_ ? decode_(*bytes) : std::nullopt; decoded && decoded->rate > 0)
        return std::move(*decoded);
    return unreadable;
}

void TestAudio::announce() const {
    auto count = files().size();
    if (count > 0) log::warn(target, "audio de test : {} fichier(s) à la place du micro ({})", count, variable);
}

}  // namespace quorvel::desktop

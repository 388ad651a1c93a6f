// Stands in for the agent in its bundle, for the update tests: started as the bundle's program with a package file
// and its version, it swaps the package in for the bundle that it runs from, as the updater does, and runs on as
// an agent whose restart was put off. Then, as a take would, it opens the sound and FFmpeg modules and asks the
// accessibility reader (each of the two that it made at start, as the agent does, starts only then), and says
// what it found in one line:
//   sound=ok ffmpeg=ok reader=yes
// A second swap of the same package follows (a later check offers the same update again), and a second line.
#include <cstdio>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "core/update/bundle.hpp"
#include "desktop/linux/accessibility_process.hpp"
#include "desktop/linux/ffmpeg_codecs.hpp"
#include "desktop/linux/sound_module.hpp"

namespace {

using namespace quorvel;

template <class T>
std::string said(const Result<T, std::string>& opened) {
    return opened ? "ok" : "\"" + opened.error() + "\"";
}

using Reader = Result<std::unique_ptr<desktop::linux::AccessibilityProcess>, std::string>;

// What a take needs beside the program, looked for as the agent looks for it; the reader, made at start as the
// agent makes it, starts only now.
void look(Reader& reader) {
    auto sound = desktop::linux::sound::sound();
    auto codecs = desktop::linux::ffmpeg::codecs();
    bool answers = reader && (*reader)->answers();
    std::printf("sound=%s ffmpeg=%s reader=%s\n", said(sound).c_str(), said(codecs).c_str(), answers ? "yes" : "no");
    std::fflush(stdout);
}

bool swap(const std::filesystem::path& bundle, const std::string& package, const std::string& version) {
    auto swapped = update::swap_bundle(bundle, package, version);
    if (!swapped) std::printf("swap failed: %s\n", swapped.error().c_str());
    return static_cast<bool>(swapped);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::error_code error;
    auto bundle = update::bundle_of(std::filesystem::read_symlink("/proc/self/exe", error));
    auto package = files::read(argv[1]);
    if (!bundle || !package) return 2;
    Reader readers[] = {desktop::linux::AccessibilityProcess::create(real_clock()),
                        desktop::linux::AccessibilityProcess::create(real_clock())};
    for (auto& reader : readers) {
        if (!swap(*bundle, *package, argv[2])) return 1;
        look(reader);
    }
    return 0;
}

#include "core/update/bundle.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "core/update/archive.hpp"

namespace quorvel::update {

namespace {

namespace fs = std::filesystem;

Result<void, std::string> pass(const SwapGate& gate, SwapStep step) {
    return gate ? gate(step) : Result<void, std::string>();
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The one bundle that the package held, of the release expected.
Result<fs::path, std::string> unpacked_bundle(const fs::path& staging, std::string_view version) {
    std::optional<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(staging, error)) {
        if (found || !entry.is_directory() || entry.is_symlink() || entry.path().extension() != ".app")
            return fail(std::string("le paquet ne contient pas une seule application"));
        found = entry.path();
    }
    if (error || !found) return fail(std::string("le paquet ne contient pas une seule application"));
    auto program = *found / agent_program;
    if (fs::is_symlink(program) || !fs::is_regular_file(program) || ::access(program.c_str(), X_OK) != 0)
        return fail(std::string("le paquet n'a pas de programme à lancer"));
    auto stated = *found / version_file;
    auto text = files::read(stated);
    if (fs::is_symlink(stated) || !text) return fail(std::string("le paquet ne dit pas sa version"));
    if (auto own = text::trim(*text); own != version)
        return fail(fmt::format("le paquet est la version {}, non la {}", own, version));
    return *found;
}

// Whether this very program runs from `bundle`: the link of the running program follows its file wherever it is
// renamed.
bool runs_from(const fs::path& bundle) {
    std::error_code error;
    return fs::equivalent("/proc/self/exe", bundle / agent_program, error);
}

// Unpacks the package into the staging folder and finds there the bundle of the release expected.
Result<fs::path, std::string> stage(const fs::path& staging, std::string_view package, std::string_view version,
                                    const SwapGate& gate) {
    TRY(pass(gate, SwapStep::unpack));
    TRY(unpack(package, staging));
    TRY(pass(gate, SwapStep::check));
    return unpacked_bundle(staging, version);
}

// Sets `bundle` aside and puts `unpacked` in its place. When the new one cannot take the place, the old copy comes
// back and starts as before.
Result<void, std::string> put_in_place(const fs::path& bundle, const fs::path& unpacked, const fs::path& aside,
                                       const SwapGate& gate) {
    TRY(pass(gate, SwapStep::set_aside));
    std::error_code error;
    fs::rename(bundle, aside, error);
    if (error) return fail(fmt::format("l'application ne peut être mise de côté : {}", error.message()));
    auto placed = pass(gate, SwapStep::put_in_place);
    if (placed) {
        fs::rename(unpacked, bundle, error);
        if (error)
            placed = fail(fmt::format("la nouvelle application ne peut être mise en place : {}", error.message()));
    }
    if (!placed) {
        std::error_code restore;
        fs::rename(aside, bundle, restore);
    }
    return placed;
}

}  // namespace

fs::path set_aside_of(const fs::path& bundle) {
    return bundle.parent_path() / ("." + bundle.filename().string() + ".old");
}

void remove_set_aside(const fs::path& bundle) { remove_quietly(set_aside_of(bundle)); }

std::optional<fs::path> bundle_of(const fs::path& program) {
    auto bundle = program.parent_path().parent_path().parent_path();
    if (bundle.extension() != ".app" || bundle / agent_program != program) return std::nullopt;
    return bundle;
}

Result<void, std::string> swap_bundle(const fs::path& bundle, std::string_view package, std::string_view version,
                                      const SwapGate& gate) {
    auto name = bundle.filename().string();
    auto staging = bundle.parent_path() / ("." + name + ".new");
    // The bundle that this program runs from stays set aside until the program ends; one that no program runs
    // from, as after an earlier update whose restart was put off, goes once the new one is in place.
    bool running = runs_from(bundle);
    auto aside = running ? set_aside_of(bundle) : bundle.parent_path() / ("." + name + ".replaced");
    remove_quietly(staging);  // Left by a swap that died half-way.
    remove_quietly(aside);
    std::error_code error;
    fs::create_directory(staging, error);
    if (error) return fail(fmt::format("dossier de mise à jour impossible : {}", error.message()));
    auto unpacked = stage(staging, package, version, gate);
    auto placed = unpacked ? put_in_place(bundle, *unpacked, aside, gate) : fail(unpacked.error());
    if (placed && !running && pass(gate, SwapStep::clean_up)) remove_quietly(aside);
    remove_quietly(staging);
    return placed;
}

}  // namespace quorvel::update

// One take's copy while it is recorded: the ".pcm" grows chunk by chunk, the encoder writes the ".m4a" beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/vault/encoder.hpp"
#include "app/vault/metadata.hpp"
#include "app/vault/vault.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "core/api/records/ids.hpp"
#include "core/audio/segments.hpp"
#include "core/audio/wav.hpp"
#include "core/config/agent_config.hpp"
#include "core/vault/kept.hpp"

namespace quorvel::vault {
namespace {

// The default argument reads errno at the call, so call this before anything else that may change
// errno.
std::string system_text(const fs::path& file, int error_number = errno) {
    return files::IoError{std::error_code(error_number, std::generic_category()), file.string()}.message();
}

// The folder exists as owner-only even when an older agent made it wider.
Result<void, std::string> prepare_folder(const fs::path& folder) {
    if (auto made = files::make_folders(folder, files::private_folder); !made) return fail(made.error().message());
    if (::chmod(folder.c_str(), files::private_folder) != 0) return fail(system_text(folder));
    return {};
}

Result<void, std::string> write_metadata(App& app, const std::string& audio_id,
                                         const std::optional<std::string>& report_id,
                                         const std::optional<std::string>& account, std::string_view title) {
    auto metadata = new_metadata(audio_id, report_id, account, api::now_iso(app.clock()), title);
    if (auto written = files::write_atomic(*path(audio_id, "json"), metadata_text(metadata)); !written)
        return fail(written.error().message());
    return {};
}

Result<int, std::string> open_pcm(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, files::private_file);
    if (fd < 0) return fail(system_text(file));
    // The mode given to open() counts only when it creates the file, and the umask narrows it;
    // this sets it in both cases.
    if (::fchmod(fd, files::private_file) != 0) {
        // The text is built before close(), which may overwrite errno.
        auto why = system_text(file);
        ::close(fd);
        return fail(why);
    }
    return fd;
}

// The metadata exists before the ".pcm", and both before the encoder starts.
Result<std::shared_ptr<Recording>, std::string> open_copy(App& app, const fs::path& folder,
                                                          const std::optional<std::string>& report_id,
                                                          const std::optional<std::string>& account,
                                                          std::string_view title) {
    auto audio_id = api::new_id();
    auto& state = app.state<State>();
    // Claimed before its metadata exists, so that no sweep takes the new copy for one left behind meanwhile.
    Claims::Claim opening(state.claims, audio_id);
    TRY(prepare_folder(folder));
    TRY(write_metadata(app, audio_id, report_id, account, title));
    int fd = TRY(open_pcm(*path(audio_id, "pcm")));
    auto encoder = start_encoder(state.open_compressed, state.sync_compressed, *path(audio_id, "m4a"));
    // The recording takes its own claim before `opening` is released, so the id is held twice for
    // a moment and never drops to zero in between.
    return std::make_shared<Recording>(audio_id, fd, std::move(encoder), state.claims);
}

}  // namespace

std::shared_ptr<Recording> begin(App& app, std::optional<std::string> report_id) {
    return begin(app, std::move(report_id), AgentConfig::load().account);
}

// Null means that no copy is kept: silently when there is no data folder, with a warning when
// opening the copy failed.
std::shared_ptr<Recording> begin(App& app, std::optional<std::string> report_id, std::optional<std::string> account,
                                 std::string_view title) {
    auto folder = dir();
    if (!folder) return nullptr;
    auto recording = open_copy(app, *folder, report_id, account, title);
    if (recording) return *recording;
    log::warn(log_target, "dictée non gardée sur le disque : {}", recording.error());
    return nullptr;
}

std::shared_ptr<Recording> keep_wav(App& app, const std::optional<std::string>& wav,
                                    const std::optional<std::string>& consultation, const AgentConfig& config,
                                    std::string_view title) {
    // A WAV no longer than its header holds no samples, so no copy is made of it.
    if (!wav || wav->size() <= wav::header_size || !config.keep_audio) return nullptr;
    if (!app.has<State>()) return nullptr;
    auto copy = begin(app, consultation, config.account, title);
    if (!copy) return nullptr;
    // The ".pcm" holds bare samples; the header is built anew from the length whenever a WAV is
    // asked for.
    copy->write(std::string_view(*wav).substr(wav::header_size));
    copy->close();
    return copy;
}

// Call it after close(): once `rewritten` is set the copy counts as complete, so bytes added to
// memory later would be missed. With 3200 bytes on disk and 800 in memory, the file is replaced by
// one of 4000 bytes.
bool keep_whole(Recording& copy, const std::optional<std::string>& kept_for,
                const std::optional<std::string>& consultation, const AgentConfig& config) {
    if (!config.keep_audio) return false;
    if (!copy.complete_on_disk()) {
        auto wav = copy.wav();
        auto file = path(copy.audio_id(), "pcm");
        if (!wav || !file) return false;
        auto written = files::write_atomic(*file, std::string_view(*wav).substr(wav::header_size), 0600);
        if (!written) {
            log::warn(log_target, "dictée entière non réécrite sur le disque : {}", written.error().message());
            return false;
        }
        // What memory held stays there: a reader that took the copy's sizes before the rewrite still finds it.
        copy.pcm_.with([](Recording::Pcm& pcm) { pcm.rewritten = true; });
    }
    // The copy moves only if its metadata still names `kept_for`, or still names no report when
    // that is empty; one moved elsewhere meanwhile stays there, and the result is true all the
    // same.
    if (consultation && consultation != kept_for)
        (void)retarget(copy.audio_id(), kept_for ? std::optional<std::string_view>(*kept_for) : std::nullopt,
                       *consultation);
    if (config.account) set_account(copy.audio_id(), *config.account);
    return true;
}

// Takes ownership of the descriptor. The claim copies the member `audio_id_`, because the
// parameter has been moved from by then; that member must therefore be declared before `claim_`.
Recording::Recording(std::string audio_id, int pcm_fd, std::unique_ptr<Link> encoder, std::shared_ptr<Claims> claims)
    : audio_id_(std::move(audio_id)),
      pcm_(Pcm{.fd = pcm_fd}),
      encoder_(std::move(encoder)),
      claim_(std::move(claims), audio_id_) {}

// Without a close() first, the take counts as abandoned. Waiting here lets the encoder remove its
// partial file while the claim, a member released after this body, still holds the id.
Recording::~Recording() {
    pcm_.with([](Pcm& pcm) {
        if (pcm.fd >= 0) ::close(pcm.fd);
    });
    if (auto link = encoder_.take()) {
        link->queue->abandon();
        link->done.wait();
    }
}

void Recording::write(std::string_view pcm16) {
    pcm_.with([&](Pcm& pcm) { append(pcm, pcm16); });
    // The encoder gets the chunk even when the disk refused it, so the ".m4a" can be whole while
    // the ".pcm" is short. A refused push is ignored: the raw copy goes on alone.
    encoder_.with([&](const std::unique_ptr<Link>& link) {
        if (link) (void)link->queue->push(segments::pcm16_samples(pcm16));
    });
}

// Each chunk reaches the file before the next one comes, so a crash loses at most the chunk in flight. Once a
// write fails the file keeps what it holds, and the take goes on in memory so that its job still gets all of it.
void Recording::append(Pcm& pcm, std::string_view bytes) {
    if (pcm.closed) return;
    // Once the descriptor is gone it never comes back, so the file holds the start of the take and
    // memory the rest, with no gap or overlap.
    if (pcm.fd < 0) {
        pcm.in_memory.append(bytes);
        return;
    }
    while (!bytes.empty()) {
        ssize_t written = ::write(pcm.fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the message.
            if (written == 0) errno = ENOSPC;
            log::warn(log_target, "dictée sur le disque : {}", system_text(*path(audio_id_, "pcm")));
            ::close(pcm.fd);
            pcm.fd = -1;
            // Only the unwritten rest goes to memory: if 1000 bytes of a 3200-byte chunk were
            // written before the failure, `on_disk` grows by 1000 and memory by 2200.
            pcm.in_memory.append(bytes);
            return;
        }
        pcm.on_disk += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Blocks until the encoder has drained its queue and finished. A second call finds no descriptor
// and no link, and does nothing more.
void Recording::close() {
    pcm_.with([](Pcm& pcm) {
        if (pcm.fd >= 0) {
            (void)::fsync(pcm.fd);
            ::close(pcm.fd);
            pcm.fd = -1;
        }
        pcm.closed = true;
    });
    auto link = encoder_.take();
    if (!link) return;
    link->queue->close();
    // The length counts the bytes in memory too, as the encoder received them as well. A task that
    // ends without a value counts as not complete, and the metadata is left unmarked.
    if (link->done.wait().value_or(false)) mark_compressed(audio_id_, recorded_bytes());
}

bool Recording::complete_on_disk() const {
    return pcm_.with([](const Pcm& pcm) { return pcm.in_memory.empty() || pcm.rewritten; });
}

// A rewrite by keep_whole() changes neither number, so the sum remains the length of the take and
// no byte is counted twice.
std::uint64_t Recording::recorded_bytes() const {
    return pcm_.with([](const Pcm& pcm) { return pcm.on_disk + pcm.in_memory.size(); });
}

Result<std::string, std::string> Recording::wav() const {
    // Both sizes are taken in one lock, so they describe the same moment. The file is then read
    // without the lock, and bytes written meanwhile lie beyond the prefix that is read.
    auto sizes = pcm_.with([](const Pcm& pcm) { return std::pair(pcm.on_disk, pcm.in_memory.size()); });
    std::size_t on_disk = sizes.first, kept = sizes.second;
    auto file = path(audio_id_, "pcm");
    if (!file) return fail(std::string("dossier des dictées introuvable"));
    auto written = files::read_prefix(*file, on_disk);
    if (!written) return fail(written.error().message());
    // A file shorter than the bytes counted as written is an error, since the header would
    // announce samples that are missing.
    if (written->size() != on_disk) return fail(fmt::format("{} : dictée tronquée sur le disque", file->string()));
    auto whole = segments::wav_header(on_disk + kept);
    whole.reserve(whole.size() + on_disk + kept);
    whole.append(*written);
    // Gives back the file's copy before memory's part is added, so that a long take is not held
    // twice for longer than needed.
    written->clear();
    written->shrink_to_fit();
    // Memory only grows at its end, so its first `kept` bytes are still those counted above.
    pcm_.with([&](const Pcm& pcm) { whole.append(pcm.in_memory, 0, kept); });
    return whole;
}

bool Claims::held(const std::string& audio_id) const {
    return ids_.with([&](const std::multiset<std::string>& ids) { return ids.contains(audio_id); });
}

Claims::Claim::Claim(std::shared_ptr<Claims> claims, std::string audio_id)
    : claims_(std::move(claims)), audio_id_(std::move(audio_id)) {
    claims_->ids_.with([&](std::multiset<std::string>& ids) { ids.insert(audio_id_); });
}

Claims::Claim::~Claim() {
    claims_->ids_.with([&](std::multiset<std::string>& ids) {
        // Erases one entry by iterator; erasing by value would drop every claim on the id, and the
        // end of `opening` in open_copy() would release the recording's claim too.
        if (auto found = ids.find(audio_id_); found != ids.end()) ids.erase(found);
    });
}

}  // namespace quorvel::vault

/*
 * Turns one take's samples into an AAC file on a thread of its own. Blocks enter a mutex-guarded
 * queue and the thread pops them in order, writing each to the file until it meets the end mark. A
 * closed queue leads to finishing and syncing the file, while an abandoned one or an error leads
 * to removing it, and the thread's boolean result tells the two apart. The producer must close or
 * abandon the queue before it waits for that result, because short of an error nothing else ends
 * the thread.
 */
#include "app/vault/encoder.hpp"

#include <system_error>

#include "base/log.hpp"
#include "desktop/linux/aac_writer.hpp"

namespace quorvel::vault {
namespace {

constexpr std::uint32_t sample_rate = 16'000;
constexpr std::uint32_t bit_rate = 48'000;

class AacFile final : public CompressedFile {
public:
    explicit AacFile(desktop::linux::AacWriter writer) : writer_(std::move(writer)) {}
    Result<void, std::string> write(std::span<const std::int16_t> samples) override { return writer_.write(samples); }
    Result<void, std::string> finish() override { return std::move(writer_).finish(); }

private:
    desktop::linux::AacWriter writer_;
};

// Writes every block in order; an error, or a take abandoned without a stop, leaves the file unfinished.
Result<bool, std::string> encode(CompressedFile& file, BlockQueue& queue) {
    while (true) {
        auto next = queue.pop();
        if (auto* end = std::get_if<BlockQueue::End>(&next)) {
            if (*end == BlockQueue::End::abandoned) return false;
            TRY(file.finish());
            return true;
        }
        TRY(file.write(std::get<BlockQueue::Block>(next)));
    }
}

// The metadata calls the file complete once this is true, so by then the disk holds it, as it holds the ".pcm".
Result<bool, std::string> on_disk(const SyncFile& sync, const std::filesystem::path& m4a) {
    if (auto synced = sync(m4a); !synced) return fail(synced.error().message());
    return true;
}

bool run_encoder(const OpenCompressed& open, const SyncFile& sync, const std::filesystem::path& m4a,
                 BlockQueue& queue) {
    auto file = open(m4a);
    auto done = file ? encode(**file, queue) : fail(file.error());
    if (done && *done) done = on_disk(sync, m4a);
    if (done && *done) return true;
    // Frees the blocks still queued and makes later pushes return false, since nobody pops any
    // more. An abandoned take arrives here with `done` holding false, so it is dropped without the
    // warning that an error gets.
    queue.stop_reading();
    if (!done) log::warn(log_target, "compression AAC : {} ; l'audio brut sera envoyé", done.error());
    if (file) file->reset();  // Closes the unfinished file before it goes.
    std::error_code ignored;
    std::filesystem::remove(m4a, ignored);
    return false;
}

}  // namespace

OpenCompressed aac_files() {
    return [](const std::filesystem::path& path) -> Result<std::unique_ptr<CompressedFile>, std::string> {
        auto writer = TRY(desktop::linux::AacWriter::create(path, sample_rate, bit_rate));
        return std::make_unique<AacFile>(std::move(writer));
    };
}

bool BlockQueue::push(Block block) {
    std::lock_guard lock(mutex_);
    if (!reading_ || end_) return false;
    blocks_.push_back(std::move(block));
    ready_.notify_one();
    return true;
}

void BlockQueue::close() {
    std::lock_guard lock(mutex_);
    if (!end_) end_ = End::closed;
    ready_.notify_one();
}

void BlockQueue::abandon() {
    std::lock_guard lock(mutex_);
    // Replaces an earlier closed end, whereas close() keeps whatever end is already set.
    end_ = End::abandoned;
    blocks_.clear();
    ready_.notify_one();
}

std::variant<BlockQueue::Block, BlockQueue::End> BlockQueue::pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !blocks_.empty() || end_; });
    // The end shows only when no block is left: with two blocks queued at close(), two pops return
    // them and the third returns closed.
    if (blocks_.empty()) return *end_;
    auto block = std::move(blocks_.front());
    blocks_.pop_front();
    return block;
}

void BlockQueue::stop_reading() {
    std::lock_guard lock(mutex_);
    reading_ = false;
    blocks_.clear();
}

std::unique_ptr<Recording::Link> start_encoder(const OpenCompressed& open, const SyncFile& sync,
                                               std::filesystem::path m4a) {
    auto queue = std::make_shared<BlockQueue>();
    // The queue is shared with the returned link, so it lives until both the thread and the
    // recording have let go of it.
    auto done = spawn("vault-encoder", [open, sync, m4a = std::move(m4a), queue](std::stop_token) {
        return run_encoder(open, sync, m4a, *queue);
    });
    return std::make_unique<Recording::Link>(Recording::Link{queue, std::move(done)});
}

}  // namespace quorvel::vault

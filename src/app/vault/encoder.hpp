#pragma once
// The encoder thread of one kept copy: it turns the take's samples into the ".m4a" as they come, so that the
// compressed file is ready at the stop, and the capture thread only ever queues a block without waiting.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "app/vault/vault.hpp"
#include "base/task.hpp"

namespace quorvel::vault {

// Unbounded: pushing never blocks. The encoder drains it until it is closed or abandoned.
class BlockQueue {
public:
    using Block = std::vector<std::int16_t>;
    enum class End { closed, abandoned };

    // False once the encoder has stopped reading.
    bool push(Block block);
    // No more blocks: the encoder finishes the file.
    void close();
    // The take ended without a stop: the encoder drops the file unfinished.
    void abandon();
    // The next block, or how the queue ended once it is empty.
    std::variant<Block, End> pop();
    // The encoder stopped after an error; later pushes are dropped.
    void stop_reading();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Block> blocks_;
    std::optional<End> end_;
    bool reading_ = true;
};

struct Recording::Link {
    std::shared_ptr<BlockQueue> queue;
    Task<bool> done;  // True when the ".m4a" is complete.
};

// Starts the thread that writes `m4a` from the queue and, once it is finished, puts it on the disk with `sync`.
std::unique_ptr<Recording::Link> start_encoder(const OpenCompressed& open, const SyncFile& sync,
                                               std::filesystem::path m4a);

}  // namespace quorvel::vault

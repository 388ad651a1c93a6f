#pragma once
// A HID bus whose devices a test plugs, feeds and unplugs. Reads wait on the given Clock, so a device thread
// polls on a TestClock, and the test sees every read, write and scan that the thread makes.
#include "base/clock.hpp"
#include "devices/hid.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel::hid {

using Bytes = std::vector<std::uint8_t>;

namespace scripted_detail {
struct Shared;
}

// One device plugged into a ScriptedBus: the test's hand on it. Thread-safe.
class ScriptedDevice {
public:
    ScriptedDevice(std::shared_ptr<scripted_detail::Shared> shared, DeviceInfo info);

    const DeviceInfo& info() const { return info_; }

    // Queues an input report for the next read.
    void send(Bytes report);
    // The device goes away once the reports already sent have been read: later reads and writes fail, and scans
    // omit it at once.
    void unplug();
    // Opening fails with `error` from now on; an empty text lets it open again.
    void refuse_open(std::string error);
    // Writes fail with `error` from now on; an empty text lets them succeed again.
    void fail_writes(std::string error);

    // Every report that was written, failed attempts included, in order.
    std::vector<Bytes> writes() const;
    // Attempts to open the device, refused ones included.
    int opens() const;
    // Blocks, in real time and at most a few seconds, until `opens() >= count`.
    bool await_opens(int count) const;
    // Blocks, in real time and at most a few seconds, until every opened transport of this device is closed.
    bool await_closed() const;
    // Reads started so far. A thread that has started read n waits in it until a report, an unplug or its time-out.
    int reads() const;
    // Blocks, in real time and at most a few seconds, until `reads() >= count`; false when that never came.
    bool await_reads(int count) const;

private:
    friend class ScriptedBus;
    friend class ScriptedTransport;

    std::shared_ptr<scripted_detail::Shared> shared_;
    DeviceInfo info_;
    // Guarded by the shared mutex.
    std::deque<Bytes> queued_;
    bool plugged_ = true;
    std::string open_error_;
    std::string write_error_;
    std::vector<Bytes> writes_;
    int opens_ = 0;
    int opened_ = 0;
    int closes_ = 0;
    int reads_ = 0;
};

class ScriptedBus final : public Bus {
public:
    explicit ScriptedBus(Clock& clock);
    ~ScriptedBus() override;

    // Attaches a device; scans list devices in the order they were plugged.
    std::shared_ptr<ScriptedDevice> plug(DeviceInfo info);
    // Makes every read fail at once, so that a device thread can be stopped and joined.
    void shutdown();

    // The vendor asked by each scan so far, in order.
    std::vector<std::uint16_t> scans() const;
    // Blocks, in real time and at most a few seconds, until `scans().size() >= count`.
    bool await_scans(std::size_t count) const;

    Result<std::vector<DeviceInfo>, std::string> enumerate(std::uint16_t vendor_id) override;
    Result<std::unique_ptr<Transport>, std::string> open(const DeviceInfo& device) override;

private:
    std::shared_ptr<scripted_detail::Shared> shared_;
};

}  // namespace quorvel::hid

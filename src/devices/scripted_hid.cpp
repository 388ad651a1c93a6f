/*
 * Plays the HID library from memory: a test queues reports and failures on a device, and the code
 * under test reads them through an ordinary transport. Bus, devices and transports share one state
 * with one mutex. Two condition variables split the traffic: one wakes readers when the test
 * changes something, the other wakes the test when the reader or scanner makes progress. Counters
 * record what happened, so a test can wait for a count instead of sleeping.
 */
#include "devices/scripted_hid.hpp"

#include <algorithm>
#include <condition_variable>

namespace quorvel::hid {

namespace scripted_detail {
// One lock for the bus and all its devices: the scripts are small and the interleavings then stay simple.
struct Shared {
    explicit Shared(Clock& c) : clock(c) {}
    Clock& clock;
    mutable std::mutex mutex;
    std::condition_variable_any wake;              // Readers: a report came, a device went, the bus shut down.
    mutable std::condition_variable_any progress;  // Tests: a read or a scan started.
    std::vector<std::shared_ptr<ScriptedDevice>> devices;
    std::vector<std::uint16_t> scans;
    bool shut_down = false;

    // Gives false if `done` still does not hold after 10 seconds. `done` runs with the mutex held,
    // so it reads the guarded fields directly and must not call a locking method such as
    // `reads()`.
    bool await(const std::function<bool()>& done) const {
        std::unique_lock lock(mutex);
        return progress.wait_for(lock, std::chrono::seconds(10), done);
    }
};
}  // namespace scripted_detail

using scripted_detail::Shared;

class ScriptedTransport final : public Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<ScriptedDevice> device) : device_(std::move(device)) {}
    // Counts the close and wakes a test that waits in `await_closed`.
    ~ScriptedTransport() override {
        std::lock_guard lock(device_->shared_->mutex);
        ++device_->closes_;
        device_->shared_->progress.notify_all();
    }
    ScriptedTransport(const ScriptedTransport&) = delete;
    ScriptedTransport& operator=(const ScriptedTransport&) = delete;

    Result<std::size_t, std::string> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        auto& shared = *device_->shared_;
        std::unique_lock lock(shared.mutex);
        // The deadline is fixed before the test can see this read, so an advance the test makes next counts.
        auto deadline = shared.clock.now() + timeout;
        // Counted before waiting, so `await_reads(1)` returns while the first read is still
        // blocked.
        ++device_->reads_;
        shared.progress.notify_all();
        auto ready = [&] { return !device_->queued_.empty() || !device_->plugged_ || shared.shut_down; };
        shared.clock.wait_until(lock, shared.wake, deadline, {}, ready);
        // The order of these checks sets the priority: a shutdown beats reports still queued, and
        // queued reports beat an unplug. With none of the three, the wait timed out and the length
        // is 0.
        if (shared.shut_down) return fail(std::string("bus shut down"));
        if (device_->queued_.empty()) {
            if (!device_->plugged_) return fail(std::string("device disconnected"));
            return std::size_t{0};
        }
        auto report = std::move(device_->queued_.front());
        device_->queued_.pop_front();
        // A report longer than the buffer is cut and its tail is lost: 70 bytes read into 64 give
        // 64, and the next read starts with the next report.
        auto n = std::min(report.size(), buffer.size());
        std::copy_n(report.begin(), n, buffer.begin());
        return n;
    }

    Result<std::size_t, std::string> write(std::span<const std::uint8_t> report) override {
        std::lock_guard lock(device_->shared_->mutex);
        // Recorded before the failure checks, so that refused writes show up in `writes()`.
        device_->writes_.emplace_back(report.begin(), report.end());
        if (!device_->write_error_.empty()) return fail(device_->write_error_);
        // An unplugged device still accepts writes while reports wait to be read, in step with
        // `read`, which fails only once the queue is empty.
        if (!device_->plugged_ && device_->queued_.empty()) return fail(std::string("device disconnected"));
        return report.size();
    }

private:
    std::shared_ptr<ScriptedDevice> device_;
};

ScriptedDevice::ScriptedDevice(std::shared_ptr<Shared> shared, DeviceInfo info)
    : shared_(std::move(shared)), info_(std::move(info)) {}

void ScriptedDevice::send(Bytes report) {
    std::lock_guard lock(shared_->mutex);
    queued_.push_back(std::move(report));
    shared_->wake.notify_all();
}

void ScriptedDevice::unplug() {
    std::lock_guard lock(shared_->mutex);
    // The queue is left alone, so a reader first drains what was sent and then gets the disconnect
    // error.
    plugged_ = false;
    shared_->wake.notify_all();
}

void ScriptedDevice::refuse_open(std::string error) {
    std::lock_guard lock(shared_->mutex);
    open_error_ = std::move(error);
}

void ScriptedDevice::fail_writes(std::string error) {
    std::lock_guard lock(shared_->mutex);
    write_error_ = std::move(error);
}

std::vector<Bytes> ScriptedDevice::writes() const {
    std::lock_guard lock(shared_->mutex);
    return writes_;
}

int ScriptedDevice::opens() const {
    std::lock_guard lock(shared_->mutex);
    return opens_;
}

bool ScriptedDevice::await_opens(int count) const {
    return shared_->await([&] { return opens_ >= count; });
}

bool ScriptedDevice::await_closed() const {
    // Compares with the successful opens only, since a refused open creates no transport to close.
    // It holds at once when nothing has been opened.
    return shared_->await([&] { return closes_ == opened_; });
}

int ScriptedDevice::reads() const {
    std::lock_guard lock(shared_->mutex);
    return reads_;
}

bool ScriptedDevice::await_reads(int count) const {
    return shared_->await([&] { return reads_ >= count; });
}

ScriptedBus::ScriptedBus(Clock& clock) : shared_(std::make_shared<Shared>(clock)) {}

// Shuts down first, so that blocked readers wake with an error. The list is then cleared to break
// a cycle: the shared state owns the devices and each device owns the shared state, so neither
// would be freed.
ScriptedBus::~ScriptedBus() {
    shutdown();
    std::lock_guard lock(shared_->mutex);
    shared_->devices.clear();  // Each device holds the shared state too.
}

std::shared_ptr<ScriptedDevice> ScriptedBus::plug(DeviceInfo info) {
    // The device takes no lock while it is built, and scans see it only once it is in the list.
    auto device = std::make_shared<ScriptedDevice>(shared_, std::move(info));
    std::lock_guard lock(shared_->mutex);
    shared_->devices.push_back(device);
    return device;
}

void ScriptedBus::shutdown() {
    std::lock_guard lock(shared_->mutex);
    shared_->shut_down = true;
    shared_->wake.notify_all();
}

std::vector<std::uint16_t> ScriptedBus::scans() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->scans;
}

bool ScriptedBus::await_scans(std::size_t count) const {
    return shared_->await([&] { return shared_->scans.size() >= count; });
}

Result<std::vector<DeviceInfo>, std::string> ScriptedBus::enumerate(std::uint16_t vendor_id) {
    std::lock_guard lock(shared_->mutex);
    shared_->scans.push_back(vendor_id);
    shared_->progress.notify_all();
    std::vector<DeviceInfo> listed;
    // Unplugged devices stay in the list and are skipped here. Vendor 0 matches every vendor, as
    // in hidapi.
    for (const auto& device : shared_->devices)
        if (device->plugged_ && (vendor_id == 0 || device->info_.vendor_id == vendor_id))
            listed.push_back(device->info_);
    return listed;
}

Result<std::unique_ptr<Transport>, std::string> ScriptedBus::open(const DeviceInfo& info) {
    std::lock_guard lock(shared_->mutex);
    // Skipping unplugged devices lets a test plug a new device under the path of one that went
    // away, and have the new one opened.
    auto device = std::ranges::find_if(shared_->devices,
                                       [&](const auto& d) { return d->plugged_ && d->info_.path == info.path; });
    if (device == shared_->devices.end()) return fail(std::string("no such device"));
    // Counted before the refusal check, while `opened_` rises only after it: one refused attempt
    // leaves `opens_` at 1 and `opened_` at 0.
    ++(*device)->opens_;
    shared_->progress.notify_all();
    if (!(*device)->open_error_.empty()) return fail((*device)->open_error_);
    ++(*device)->opened_;
    // The transport shares ownership of the device, so it stays usable after the bus has dropped
    // its list.
    return std::unique_ptr<Transport>(std::make_unique<ScriptedTransport>(*device));
}

}  // namespace quorvel::hid

#pragma once
// The little the device threads need of the HID library: find devices of one vendor, open one without taking it
// from other programs, read input reports with a time-out and write output reports. The real implementation is
// hidapi over hidraw; tests use the scripted bus of scripted_hid.hpp.
#include "base/result.hpp"
#include "base/task.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::hid {

// One interface of a HID device, as the enumeration lists it. A USB device with several interfaces appears
// once for each, with its own usage page, usage and path.
struct DeviceInfo {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::string path;
};

// An opened device. Used by one thread at a time; closed when destroyed.
class Transport {
public:
    virtual ~Transport() = default;
    // Waits at most `timeout` for an input report; returns its length, 0 when none came, or an error text (the
    // device went away, for instance).
    virtual Result<std::size_t, std::string> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) = 0;
    // Writes one output report, report id first; returns the number of bytes written or an error text.
    virtual Result<std::size_t, std::string> write(std::span<const std::uint8_t> report) = 0;
};

// The HID library of the process. Callable from any thread.
class Bus {
public:
    virtual ~Bus() = default;
    // The interfaces of every attached device of `vendor_id`. Asking for one vendor spares the library reading the
    // descriptors of every keyboard and mouse on each pass.
    virtual Result<std::vector<DeviceInfo>, std::string> enumerate(std::uint16_t vendor_id) = 0;
    // Opens an interface for reading and writing, shared with any other program that has it open.
    virtual Result<std::unique_ptr<Transport>, std::string> open(const DeviceInfo& device) = 0;
};

// The interfaces of every attached device of these vendors, in that order. A vendor whose look-up fails adds
// nothing to this pass; the next pass asks again.
std::vector<DeviceInfo> enumerate(Bus& bus, std::span<const std::uint16_t> vendor_ids);

// hidapi over hidraw, initialised on the first call. The same bus serves every caller of the process.
Result<std::shared_ptr<Bus>, std::string> hidapi_bus();

// How a device thread gets its bus: hidapi_bus, or a scripted bus in tests.
using OpenBus = std::function<Result<std::shared_ptr<Bus>, std::string>()>;

// The thread of one kind of device, named `thread`: `read` runs over the bus that `open_bus` opens until the stop.
// A bus that does not open, or a thread that does not start, is logged under `target` for `device`.
Task<void> spawn_reader(std::string thread, std::string_view target, std::string device, OpenBus open_bus,
                        std::function<void(Bus&, std::stop_token)> read);

}  // namespace quorvel::hid

#include "base/text.hpp"
#include "devices/hid.hpp"

#include <hidapi.h>

#include <mutex>

namespace quorvel::hid {
namespace {

std::string utf8(const wchar_t* text, std::string_view otherwise) {
    if (text == nullptr) return std::string(otherwise);
    std::string out;
    for (; *text != 0; ++text) text::append_utf8(out, static_cast<char32_t>(*text));
    return out;
}

// hidapi keeps the error of its library-wide calls (init, enumerate, open) in one global string, so those calls
// take turns. Reads and writes keep their errors with their device and need no lock.
std::mutex& library_calls() {
    static std::mutex mutex;
    return mutex;
}

class HidapiTransport final : public Transport {
public:
    explicit HidapiTransport(hid_device* device) : device_(device) {}
    ~HidapiTransport() override { hid_close(device_); }
    HidapiTransport(const HidapiTransport&) = delete;
    HidapiTransport& operator=(const HidapiTransport&) = delete;

    Result<std::size_t, std::string> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        int n = hid_read_timeout(device_, buffer.data(), buffer.size(), static_cast<int>(timeout.count()));
        if (n < 0) return fail(utf8(hid_error(device_), "read failed"));
        return static_cast<std::size_t>(n);
    }

    Result<std::size_t, std::string> write(std::span<const std::uint8_t> report) override {
        int n = hid_write(device_, report.data(), report.size());
        if (n < 0) return fail(utf8(hid_error(device_), "write failed"));
        return static_cast<std::size_t>(n);
    }

private:
    hid_device* device_;
};

class HidapiBus final : public Bus {
public:
    Result<std::vector<DeviceInfo>, std::string> enumerate(std::uint16_t vendor_id) override {
        std::lock_guard lock(library_calls());
        // hidapi answers "none" both for no device and for a failed look-up; either way there is nothing to open.
        hid_device_info* first = hid_enumerate(vendor_id, 0);
        std::vector<DeviceInfo> devices;
        for (auto* it = first; it != nullptr; it = it->next)
            devices.push_back({it->vendor_id, it->product_id, it->usage_page, it->usage, it->path ? it->path : ""});
        hid_free_enumeration(first);
        return devices;
    }

    // hidraw opens a node for reading and writing without exclusive access: other programs keep theirs.
    Result<std::unique_ptr<Transport>, std::string> open(const DeviceInfo& device) override {
        std::lock_guard lock(library_calls());
        hid_device* opened = hid_open_path(device.path.c_str());
        if (opened == nullptr) return fail(utf8(hid_error(nullptr), "open failed"));
        return std::make_unique<HidapiTransport>(opened);
    }
};

}  // namespace

Result<std::shared_ptr<Bus>, std::string> hidapi_bus() {
    std::lock_guard lock(library_calls());
    static std::shared_ptr<Bus> bus;
    if (bus) return bus;
    if (hid_init() != 0) return fail(utf8(hid_error(nullptr), "hid_init failed"));
    bus = std::make_shared<HidapiBus>();
    return bus;
}

}  // namespace quorvel::hid

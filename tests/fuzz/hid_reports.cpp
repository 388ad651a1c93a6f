// Input reports of a dictation microphone and of a foot control, as any HID device of the vendor may send them.
#include <span>

#include "devices/foot.hpp"
#include "devices/session.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::speechmike;
    std::span<const std::uint8_t> report(data, size);
    (void)session::parse_buttons(report);
    (void)foot::any_held(report);
    return 0;
}

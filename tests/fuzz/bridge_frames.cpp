// Bytes from a browser extension, through the host, on the bridge's socket: frames, then the JSON in them as an
// event or as the reply of any page operation.
#include <unistd.h>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "bridge/block_records.hpp"
#include "bridge/events.hpp"
#include "bridge/exam_records.hpp"
#include "bridge/field_records.hpp"
#include "bridge/frame.hpp"
#include "bridge/page_records.hpp"
#include "bridge/replay_records.hpp"
#include "split.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::web_bridge;

template <class... Records>
void read_as(std::string_view body) {
    (void(json::read<Records>(body)), ...);
}

void read_body(std::string_view body) {
    read_as<ScreenInfo, BrowserCaret, ScreenRect, WebField, FillResult, BlockResult, MenuResult, ExamFile, ExamContext,
            TargetFill, ReplayResult>(body);
    if (auto message = json::parse(body)) (void)server::parse_event(*message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (pipe(ends) != 0) return 0;
    // Fuzz inputs stay far below a pipe's capacity, so one write never blocks.
    if (write(ends[1], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    close(ends[1]);
    while (auto frame = frame::read_frame(ends[0])) read_body(*frame);
    close(ends[0]);
    return 0;
}

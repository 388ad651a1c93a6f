// What the agent keeps on disk between runs and reads back at start-up: the template list of the last server
// answer, and the bridge's port and token. Each reader gives a value or its refusal, never a fault, and what it
// accepts is written back to a file that reads again to the same value.
#include "base/json_record.hpp"
#include "bridge/bridge_file.hpp"
#include "core/modes/template_cache.hpp"
#include "split.hpp"

namespace {

using namespace quorvel;

void reads_back_the_same(std::string_view bytes) {
    auto list = json::read<TemplateList>(bytes);
    if (!list) return;
    auto again = json::read<TemplateList>(json::write(*list));
    if (!again || *again != *list) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = fuzzing::as_text(data, size);
    reads_back_the_same(bytes);
    (void)json::read<web_bridge::BridgeFile>(bytes);
    return 0;
}

// config.json as a doctor, an installer or another version of the agent may have left it.
#include "core/config/agent_config.hpp"
#include "core/config/config_file.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = quorvel::fuzzing::as_text(data, size);
    (void)quorvel::AgentConfig::parse(quorvel::config::without_byte_order_mark(text));
    return 0;
}

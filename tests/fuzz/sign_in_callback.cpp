// A request that reaches the loopback sign-in listener from anything on this machine, and a web-app setting.
#include "core/login/callback.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    auto text = fuzzing::as_text(data, size);
    auto callback = auth::loopback_callback(text);
    auto done = auth::done_page_url(text);
    (void)auth::loopback_reply(callback.has_value(), done);
    return 0;
}

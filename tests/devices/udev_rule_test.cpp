#include "base/files.hpp"
#include "devices/foot.hpp"
#include "devices/speechmike.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel::speechmike {
namespace {

// The shipped rule must open to the user every device that the agent looks for, or that device is silently
// never found on a desktop where the agent does not run as root.
TEST(UdevRule, GrantsTheUserEveryDeviceTheAgentOpens) {
    // The source tree's own file, wherever the tests run from.
    std::filesystem::path rule_path = QUORVEL_UDEV_RULES;
    auto rules = files::read(rule_path);
    ASSERT_TRUE(rules) << rule_path;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> wanted{{foot::vendor_id, foot::product_id}};
    for (const auto& model : device::models) wanted.emplace_back(model.vendor_id, model.product_id);
    for (auto [vendor, product] : wanted) {
        auto line = fmt::format(R"(ATTRS{{idVendor}}=="{:04x}", ATTRS{{idProduct}}=="{:04x}", TAG+="uaccess")", vendor,
                                product);
        EXPECT_NE(rules->find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace quorvel::speechmike

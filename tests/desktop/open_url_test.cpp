#include <gtest/gtest.h>

#include "desktop/open_url.hpp"

namespace quorvel::desktop {
namespace {

TEST(OpenUrl, OpensOnlyWebAndMailAddresses) {
    for (std::string_view url : {"https://quorvel.example/app/desktop-login?challenge=x&state=y",
                                 "http://127.0.0.1:8080/app", "mailto:support@quorvel.example"})
        EXPECT_TRUE(openable(url)) << url;
    for (std::string_view url :
         {"", "https://", "file:///etc/passwd", "--help", "-https://x.example", "javascript:alert(1)",
          "quorvel-agent://setup", "/usr/bin/xterm", "https://x.example/\nfile:///etc"})
        EXPECT_FALSE(openable(url)) << url;
    EXPECT_FALSE(open_url("file:///etc/passwd"));
}

}  // namespace
}  // namespace quorvel::desktop

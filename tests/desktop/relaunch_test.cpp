#include "desktop/relaunch.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::desktop {
namespace {

// The new image must not hold what the old one opened: a listening port it inherited would be taken for good.
TEST(Relaunch, TheNewImageInheritsOnlyTheStandardDescriptors) {
    testing::TempFolder folder;
    auto program = folder.path() / "counts-descriptors";
    // Exit status 0 when descriptor 7 is closed in the new image, 1 when it was inherited.
    ASSERT_TRUE(files::write_atomic(program, "#!/bin/sh\n[ -e /proc/self/fd/7 ] && exit 1\nexit 0\n", 0755));
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);  // Without close-on-exec, as libraries open theirs.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipe_ends[0], 7);
        relaunch(program);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvel::desktop

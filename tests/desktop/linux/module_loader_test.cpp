// The modules that the program opens on first use: a module or an entry point that is not there is an error that
// names the module, never a crash; those of this build open and hand out one object for every caller.
#include "base/module_loader.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "desktop/linux/ffmpeg_codecs.hpp"
#include "desktop/linux/sound_module.hpp"

namespace quorvel::desktop::linux {
namespace {

TEST(ModuleLoader, AMissingModuleOrEntryIsAnErrorNamingTheModule) {
    struct Case {
        std::string_view module;
        const char* entry;
    };
    for (auto [module, entry] :
         {Case{"quorvel-missing.so", sound::entry_point}, Case{sound::module_name, "quorvel_sound_v0"},
          Case{ffmpeg::module_name, sound::entry_point}}) {
        auto opened = modules::open(module, entry);
        ASSERT_FALSE(opened) << module << " " << entry;
        EXPECT_NE(opened.error().find(module), std::string::npos) << opened.error();
    }
}

TEST(ModuleLoader, TheBuildsModulesOpenOnceForEveryThread) {
    std::vector<sound::Sound*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] {
            auto opened = sound::sound();
            if (opened) slot = *opened;
        });
    for (auto& thread : threads) thread.join();
    ASSERT_NE(seen.front(), nullptr);
    for (auto* each : seen) EXPECT_EQ(each, seen.front());
    auto codecs = ffmpeg::codecs();
    EXPECT_TRUE(codecs) << (codecs ? "" : codecs.error());
}

}  // namespace
}  // namespace quorvel::desktop::linux

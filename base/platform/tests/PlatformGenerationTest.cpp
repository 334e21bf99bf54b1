/*
 * Drives the mapping from version to generation through the test hook and the environment
 * variable. The remembered generation outlives a test, so the fixture resets it together with both
 * sources before and after each one. In the last two tests the order of steps matters, because a
 * call can change what a later call returns.
 */
#include "base/platform/PlatformGeneration.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

class PlatformGenerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("ZELVO_PLATFORM_VERSION");
        SetPlatformVersionForTesting(std::nullopt);
        ResetPlatformGenerationForTesting();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(PlatformGenerationTest, VersionsMapToGenerations) {
    struct Case {
        PlatformVersion version;
        int generation;
    };
    // 6.1 alone gives 7; the later 6.2 and 6.3 go back to 6.
    const Case cases[] = {{{5, 1}, 5}, {{5, 2}, 5}, {{6, 0}, 6},
                          {{6, 1}, 7}, {{6, 2}, 6}, {{6, 3}, 6}};
    for (const Case& c : cases) {
        SetPlatformVersionForTesting(c.version);
        EXPECT_EQ(GetPlatformGeneration(), c.generation)
            << c.version.major << "." << c.version.minor;
    }
}

TEST_F(PlatformGenerationTest, OtherMajorVersionsRepeatTheLastGeneration) {
    SetPlatformVersionForTesting(PlatformVersion{10, 0});
    EXPECT_EQ(GetPlatformGeneration(), 7);
    SetPlatformVersionForTesting(PlatformVersion{5, 1});
    EXPECT_EQ(GetPlatformGeneration(), 5);
    // The same 10.0 gave 7 above; now it repeats the 5 that the call for 5.1 stored.
    SetPlatformVersionForTesting(PlatformVersion{10, 0});
    EXPECT_EQ(GetPlatformGeneration(), 5);
    SetPlatformVersionForTesting(PlatformVersion{6, 2});
    EXPECT_EQ(GetPlatformGeneration(), 6);
    SetPlatformVersionForTesting(PlatformVersion{4, 0});
    EXPECT_EQ(GetPlatformGeneration(), 6);
}

TEST_F(PlatformGenerationTest, EnvironmentGivesTheVersion) {
    EXPECT_EQ(GetPlatformGeneration(), 7);  // Linux without a setting: newest
    setenv("ZELVO_PLATFORM_VERSION", "5.1", 1);
    EXPECT_EQ(GetPlatformGeneration(), 5);
    setenv("ZELVO_PLATFORM_VERSION", "6.0", 1);
    // This leaves 6 remembered, which differs from the initial 7, so the loop below can tell a
    // kept value from a reset one.
    EXPECT_EQ(GetPlatformGeneration(), 6);
    // Malformed values count as unset: the last generation stays.
    for (const char* bad : {"", "6", "6.x", "6.1beta", "x.1"}) {
        setenv("ZELVO_PLATFORM_VERSION", bad, 1);
        EXPECT_EQ(GetPlatformGeneration(), 6) << bad;
    }
    // The test hook wins over the environment.
    setenv("ZELVO_PLATFORM_VERSION", "5.1", 1);
    SetPlatformVersionForTesting(PlatformVersion{6, 1});
    EXPECT_EQ(GetPlatformGeneration(), 7);
}

}  // namespace

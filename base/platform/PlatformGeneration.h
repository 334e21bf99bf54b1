// The platform generation (5, 6 or 7) that picks the shared data folder and the settings
// migration. Read on the user-interface thread; the test hooks are for tests only.
#pragma once

#include <optional>

struct PlatformVersion {
    int major = 0;
    int minor = 0;
};

// 5 for major version 5; 7 for 6.1; 6 for any other 6.x; for any other major version the
// value returned last (7 before the first 5 or 6). The version comes from the test hook, else
// from ZELVO_PLATFORM_VERSION ("major.minor"); without either, Linux counts as the newest
// generation.
int GetPlatformGeneration();

// Overrides the reported platform version; std::nullopt goes back to the environment.
void SetPlatformVersionForTesting(std::optional<PlatformVersion> version);
// Forgets the remembered generation (back to 7).
void ResetPlatformGenerationForTesting();

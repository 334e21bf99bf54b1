/*
 * Turns a platform version into a generation and keeps the last one in a process-wide variable,
 * which answers when the version is absent or has another major number. The hook and the
 * environment are consulted on each call, and nothing here is locked.
 */
#include "base/platform/PlatformGeneration.h"

#include <cstdio>
#include <cstdlib>

namespace {

int g_nLastGeneration = 7;
std::optional<PlatformVersion> g_testVersion;

// "major.minor" with decimal numbers and nothing after them; anything else counts as unset.
std::optional<PlatformVersion> ParseVersion(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    PlatformVersion version;
    int consumed = 0;
    // %n stores the count of characters read and is not part of the return value. For "6.1beta" it
    // gives 3, and text[3] is 'b', so the value is refused.
    if (std::sscanf(text, "%d.%d%n", &version.major, &version.minor, &consumed) != 2 ||
        text[consumed] != '\0') {
        return std::nullopt;
    }
    return version;
}

std::optional<PlatformVersion> QueryVersion() {
    if (g_testVersion) {
        return g_testVersion;
    }
    return ParseVersion(std::getenv("ZELVO_PLATFORM_VERSION"));
}

}  // namespace

int GetPlatformGeneration() {
    const std::optional<PlatformVersion> version = QueryVersion();
    if (!version) {
        return g_nLastGeneration;
    }
    if (version->major == 5) {
        g_nLastGeneration = 5;
    } else if (version->major == 6) {
        g_nLastGeneration = version->minor == 1 ? 7 : 6;
    }
    return g_nLastGeneration;
}

void SetPlatformVersionForTesting(std::optional<PlatformVersion> version) {
    g_testVersion = version;
}

void ResetPlatformGenerationForTesting() {
    g_nLastGeneration = 7;
}

// The server configuration read on arbitrary working copies of configureUrl.ini: no crash, and
// the page-pattern count always fits the list.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text/Utf.h"
#include "client/services/config/ServerConfig.h"

namespace {

// A private folder for the run, removed when the process ends.
struct FuzzFolder {
    FuzzFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelvo-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~FuzzFolder() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

const std::string& Folder() {
    static const FuzzFolder folder;
    return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Folder().empty())
        return 0;
    const std::string working = Folder() + "/configureUrl.ini";
    std::ofstream(working, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ServerConfigSources sources;
    sources.programFolder = Utf8ToUtf16(Folder() + "/no-installation");
    sources.sharedDataFolder = Utf8ToUtf16(Folder());
    sources.diskSerial = [] { return std::u16string(u"SERIAL 1&"); };
    ServerConfig config;
    const int result = LoadServerConfig(sources, config);
    if (result != 0 && result != -1016)
        __builtin_trap();
    if (config.count < 0 || config.count > kMaxPagePatterns)
        __builtin_trap();
    return 0;
}

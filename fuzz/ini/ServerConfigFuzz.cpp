// The server configuration read on arbitrary working copies of configureUrl.ini: no crash, and
// the page-pattern count always fits the list. Each input is signed with a key made for the run,
// as the release key signs the real file, so every input reaches the parser behind the check.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text/Utf.h"
#include "client/services/config/ServerConfig.h"
#include "common/signing/SignedFile.h"

namespace {

// A private folder for the run with a test key pair in it, removed when the process ends.
struct FuzzFolder {
    FuzzFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelvo-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        path = pattern;
        publicKey = path + "/test-key.pub";
        const std::string privatePath = path + "/test-key.pem";
        if (signing::GenerateKeyPair(privatePath, publicKey) != signing::kSignOk ||
            signing::LoadPrivateKeyFile(privatePath, privateKey) != signing::kSignOk)
            __builtin_trap();
    }
    ~FuzzFolder() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    std::string publicKey;
    signing::Key privateKey;
};

const FuzzFolder& Folder() {
    static const FuzzFolder folder;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzFolder& folder = Folder();
    if (folder.path.empty())
        return 0;
    std::vector<std::uint8_t> signedFile;
    if (signing::SignPayload({data, size}, {signing::SignedKind::kConfiguration, "1"},
                             folder.privateKey, signedFile) != signing::kSignOk)
        __builtin_trap();
    const std::string working = folder.path + "/configureUrl.ini";
    std::ofstream(working, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(signedFile.data()),
               static_cast<std::streamsize>(signedFile.size()));
    ServerConfigSources sources;
    sources.programFolder = Utf8ToUtf16(folder.path + "/no-installation");
    sources.sharedDataFolder = Utf8ToUtf16(folder.path);
    sources.releaseKeyPath = folder.publicKey;
    sources.diskSerial = [] { return std::u16string(u"SERIAL 1&"); };
    ServerConfig config;
    const int result = LoadServerConfig(sources, config);
    if (result != 0 && result != -1016)
        __builtin_trap();
    if (config.count < 0 || config.count > kMaxPagePatterns)
        __builtin_trap();
    return 0;
}

#include "updater/core/Installer.h"

#include <spawn.h>
#include <stdlib.h>

#include <string_view>
#include <vector>

#include "common/signing/SignedFile.h"
#include "common/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Shell.h"

extern char** environ;

namespace {

// The installer came from peers; only the publisher's signature says where it came from.
constexpr std::u16string_view kInstallerNotSignedText = u"升级包的签名校验失败，未运行升级程序。";
constexpr std::u16string_view kInstallerCaption = u"Pinvo 升级";

// The verified bytes without their trailer, in a folder of our own: the shared data folder is
// writable by every user, so the file there could change between the check and the start.
bool WritePrivateCopy(std::span<const std::uint8_t> payload, std::string& copy) {
    const char* base = getenv("TMPDIR");
    std::string folder = std::string(base && *base == '/' ? base : "/tmp") + "/ravelo-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return false;
    copy = folder + "/UpgradeSetupFile.exe";
    return signing::WriteWholeFile(copy, payload, 0700) == signing::kSignOk;
}

}  // namespace

bool RunInstaller(const std::string& path, pid_t* pid) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    std::vector<std::uint8_t> contents;
    const std::string key = Utf16ToUtf8(MakeProgramPath(u"/")) + signing::kReleaseKeyFileName;
    signing::SignedParts parts;
    if (signing::VerifySignedFile(path, key, &contents) != signing::kSignOk ||
        signing::ParseSignedFile(contents, parts) != signing::kSignOk) {
        ui::MessageBox(0, kInstallerNotSignedText, kInstallerCaption, ui::MB_OK);
        return false;
    }
    std::string copy;
    if (!WritePrivateCopy(parts.payload, copy)) {
        return false;
    }
    char* argv[] = {const_cast<char*>(copy.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, copy.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    if (pid != nullptr) {
        *pid = child;
    }
    return true;
}

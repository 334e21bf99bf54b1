// Starting the installer: by full path, without a shell, without waiting for it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text/Utf.h"
#include "common/signing/SignedFile.h"
#include "common/theme/ThemeCatalog.h"
#include "tests/support/Files.h"
#include "ui/headless/HeadlessBackend.h"
#include "updater/core/Installer.h"
#include "updater/tests/RaveloTestSupport.h"

namespace {

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Signs `script` with a fresh key whose public half is the installation's release key.
void WriteSignedInstaller(const ravelotest::Installation& dir, const std::string& path,
                          const std::string& script) {
    ThemeCatalog::SetProgramFolder(Utf8ToUtf16(dir.Program("")));
    ASSERT_TRUE(dir.WriteSigned(path, script, {signing::SignedKind::kInstaller, "1.0.1.0"}));
}

TEST(RunInstaller, StartsTheVerifiedFileEvenWhenItsNameLooksLikeACommand) {
    ravelotest::Installation dir;
    std::filesystem::create_directories(dir.Program(""));
    // Shell syntax in the name stays part of the name.
    const std::string installer = dir.Root() + "/Upgrade Setup; touch pwned $(id).exe";
    const std::string marker = dir.Root() + "/ran";
    WriteSignedInstaller(dir, installer, "#!/bin/sh\necho \"$#\" > '" + marker + "'\n");
    pid_t pid = 0;
    ASSERT_TRUE(RunInstaller(installer, &pid));
    EXPECT_EQ(WaitFor(pid), 0);
    EXPECT_EQ(zelvo::test::ReadText(marker), "0\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Root() + "/pwned"));
}

TEST(RunInstaller, RunsNothingWhenTheSignatureDoesNotVerify) {
    ui::headless::ScopedHeadless headless;
    ravelotest::Installation dir;
    std::filesystem::create_directories(dir.Program(""));
    const std::string installer = dir.Root() + "/UpgradeSetupFile.exe";
    const std::string marker = dir.Root() + "/ran";
    WriteSignedInstaller(dir, installer, "#!/bin/sh\necho ran > '" + marker + "'\n");
    {
        // One byte of the payload changed after signing.
        std::fstream file(installer, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(2);
        file.put('X');
    }
    EXPECT_FALSE(RunInstaller(installer));
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_EQ(headless.backend.MessageBoxes().size(), 1u);
    EXPECT_EQ(headless.backend.MessageBoxes()[0].text, u"升级包的签名校验失败，未运行升级程序。");
}

TEST(RunInstaller, RefusesRelativeAndMissingPaths) {
    ravelotest::Installation dir;
    EXPECT_FALSE(RunInstaller(""));
    EXPECT_FALSE(RunInstaller("UpgradeSetupFile.exe"));
    EXPECT_FALSE(RunInstaller(dir.Root() + "/missing.exe"));
    // A file without any execute bit is not started, not even by root.
    const std::string plain = dir.Root() + "/UpgradeSetupFile.exe";
    std::ofstream(plain) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(plain.c_str(), 0600), 0);
    EXPECT_FALSE(RunInstaller(plain));
}

// The private copy under a temporary folder mounted noexec (in a mount namespace of the test's
// own): the start passes over it and runs the installer from a folder that allows it, whose copy
// is gone once the installer has ended; with no such folder at all the prompt says so.
bool HoldsAFile(const std::string& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_directory())
            return true;
    }
    return false;
}

TEST(RunInstaller, PassesOverNoexecFoldersAndSaysSoWhenNoneIsLeft) {
    ravelotest::Installation dir;
    std::filesystem::create_directories(dir.Program(""));
    const std::string installer = dir.Root() + "/UpgradeSetupFile.exe";
    const std::string marker = dir.Root() + "/ran";
    WriteSignedInstaller(dir, installer, "#!/bin/sh\necho ran > '" + marker + "'\n");
    const std::string noexec = dir.Root() + "/noexec";
    // A tmpfs of its own inside the namespace, so it runs programs wherever the test's folders
    // lie (under /tmp too, which the namespace makes noexec).
    const std::string runnable = dir.Root() + "/runnable";
    std::filesystem::create_directories(noexec);
    std::filesystem::create_directories(runnable);

    enum Outcome { kRan = 0, kSaidSo = 1, kNoNamespace = 77 };
    // The child reports what it saw in its exit status (a bit for each failed check).
    auto inNamespace = [&](bool leaveARunnableFolder) {
        const pid_t child = ::fork();
        if (child != 0)
            return WaitFor(child);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(kNoNamespace);
        // The shared temporary folders keep their files but run nothing.
        for (const char* shared : {"/tmp", "/var/tmp"}) {
            if (::mount(shared, shared, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
                ::mount(nullptr, shared, nullptr, MS_REMOUNT | MS_BIND | MS_NOEXEC, nullptr) != 0)
                ::_exit(kNoNamespace);
        }
        // Mounted after the binds, which would otherwise cover them when they lie under /tmp.
        if (::mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV,
                    "mode=0777") != 0 ||
            ::mount("tmpfs", runnable.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0777") != 0)
            ::_exit(kNoNamespace);
        ::setenv("TMPDIR", noexec.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", noexec.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", leaveARunnableFolder ? runnable.c_str() : noexec.c_str(), 1);
        ::setenv("ZELVO_LOCAL_APPDATA", noexec.c_str(), 1);
        ThemeCatalog::Initialise();
        ThemeCatalog::SetProgramFolder(Utf8ToUtf16(dir.Program("")));
        ui::headless::ScopedHeadless headless;
        pid_t pid = 0;
        const bool started = RunInstaller(installer, &pid);
        int failed = 0;
        if (leaveARunnableFolder) {
            if (!started || WaitFor(pid) != 0)
                failed |= 2;
            if (zelvo::test::ReadText(marker) != "ran\n")
                failed |= 4;
            if (!std::filesystem::is_empty(runnable))
                failed |= 8;  // the copy outlived the installer
            ::_exit(failed == 0 ? kRan : failed);
        }
        const auto& boxes = headless.backend.MessageBoxes();
        if (started)
            failed |= 2;
        if (boxes.size() != 1 ||
            boxes[0].text != u"无法启动升级程序：没有可以运行程序的临时文件夹。")
            failed |= 4;
        if (std::filesystem::exists(marker) || HoldsAFile(noexec))
            failed |= 8;  // ran, or left its copy (the catalogue's own folders may be there)
        ::_exit(failed == 0 ? kSaidSo : failed);
    };
    const int runs = inNamespace(true);
    if (runs == kNoNamespace)
        GTEST_SKIP() << "needs root for a private mount namespace (unshare -m)";
    EXPECT_EQ(runs, kRan);
    std::filesystem::remove(marker);
    EXPECT_EQ(inNamespace(false), kSaidSo);
}

}  // namespace

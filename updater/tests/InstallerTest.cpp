// Starting the installer: by full path, without a shell, without waiting for it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/core/Installer.h"
#include "updater/tests/RaveloTestSupport.h"

namespace {

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RunInstaller, StartsTheFileItselfEvenWhenItsNameLooksLikeACommand) {
    ravelotest::Installation dir;
    // Shell syntax in the name stays part of the name.
    const std::string installer = dir.Root() + "/Upgrade Setup; touch pwned $(id).exe";
    const std::string marker = dir.Root() + "/ran";
    std::ofstream(installer) << "#!/bin/sh\necho \"$0|$#\" > '" << marker << "'\n";
    ASSERT_EQ(chmod(installer.c_str(), 0700), 0);
    pid_t pid = 0;
    ASSERT_TRUE(RunInstaller(installer, &pid));
    EXPECT_EQ(WaitFor(pid), 0);
    EXPECT_EQ(Read(marker), installer + "|0\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Root() + "/pwned"));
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

}  // namespace

/*
 * Checks the running program's own path, folder and stem against the file system and the name
 * files_tests, so the test binary must keep that name.
 */
#include "base/files/Executable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(Executable, PathFolderAndStemDescribeTheRunningTestProgram) {
    const std::string path = ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode));

    const std::string folder = ExecutableFolder();
    EXPECT_EQ(path, folder + "/files_tests");
    EXPECT_NE(folder.back(), '/');
    EXPECT_EQ(ExecutableStem(), "files_tests");
}

/*
 * Exercises the regular-file readers against real files, links, FIFOs and folders made in a fresh
 * temporary folder for each test. One table of planted cases goes through the string reader, the
 * byte reader and the plain open, which must agree on the result. The other tests cover file
 * ownership, which needs root and a child process under another user, and descriptors that were
 * opened by the test itself.
 */
#include "base/files/RegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/regular-file-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_root = folder;
        std::ofstream(m_root + "/target") << "the target";
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string m_root;
};

TEST_F(RegularFileTest, OnlyARegularFileOfBoundedSizeIsReadAndNothingBlocks) {
    // `plant` makes the entry at the path it is given. `content` is what the output must hold
    // afterwards, which is empty for every refusal.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        bool followLinks;
        files::ReadResult expected;
        const char* content;
    };
    // The bound is 16 bytes in each case: 16 x's are read whole, 17 are refused. "the target" has
    // 10 bytes, so the followed link stays within it.
    const Case cases[] = {
        {"regular", [](const std::string& p) { std::ofstream(p) << "abc"; }, false,
         files::ReadResult::kOk, "abc"},
        {"empty", [](const std::string& p) { std::ofstream{p}; }, false, files::ReadResult::kOk,
         ""},
        {"at the bound", [](const std::string& p) { std::ofstream(p) << std::string(16, 'x'); },
         false, files::ReadResult::kOk, "xxxxxxxxxxxxxxxx"},
        {"missing", [](const std::string&) {}, false, files::ReadResult::kMissing, ""},
        {"link not followed",
         [this](const std::string& p) { fs::create_symlink(m_root + "/target", p); }, false,
         files::ReadResult::kNotRegular, ""},
        {"link followed",
         [this](const std::string& p) { fs::create_symlink(m_root + "/target", p); }, true,
         files::ReadResult::kOk, "the target"},
        {"dangling link", [this](const std::string& p) { fs::create_symlink(m_root + "/no", p); },
         false, files::ReadResult::kNotRegular, ""},
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false,
         files::ReadResult::kNotRegular, ""},
        {"followed link to a fifo",
         [this](const std::string& p) {
             ASSERT_EQ(::mkfifo((m_root + "/fifo").c_str(), 0600), 0);
             fs::create_symlink(m_root + "/fifo", p);
         },
         true, files::ReadResult::kNotRegular, ""},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, false,
         files::ReadResult::kNotRegular, ""},
        {"one byte over the bound",
         [](const std::string& p) { std::ofstream(p) << std::string(17, 'x'); }, false,
         files::ReadResult::kNotRegular, ""},
        {"huge and sparse",
         [](const std::string& p) {
             // The resize sets a length of 2^40 bytes without writing them. The size check must
             // refuse the file before any memory is reserved for it.
             std::ofstream{p};
             fs::resize_file(p, std::uintmax_t{1} << 40);
         },
         false, files::ReadResult::kNotRegular, ""},
    };
    for (const Case& c : cases) {
        const std::string path = m_root + "/file";
        // remove_all deletes a symbolic link itself and not what it points to, so "target"
        // survives for the later cases.
        fs::remove_all(path);
        fs::remove_all(m_root + "/fifo");
        c.plant(path);
        // Starts non-empty, so a refusal that left the old content in place would fail the
        // comparison with "".
        std::string text = "left over";
        EXPECT_EQ(files::ReadRegularFile(path, 16, c.followLinks, text), c.expected) << c.what;
        EXPECT_EQ(text, c.content) << c.what;
        std::vector<std::uint8_t> bytes{1, 2};
        EXPECT_EQ(files::ReadRegularFile(path, 16, c.followLinks, bytes), c.expected) << c.what;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content) << c.what;
        // No case expects kError, so a call that never set `why` would be noticed.
        files::ReadResult why = files::ReadResult::kError;
        const int fd = files::OpenRegularFile(path, O_RDONLY, 16, c.followLinks, &why);
        EXPECT_EQ(why, c.expected) << c.what;
        EXPECT_EQ(fd >= 0, c.expected == files::ReadResult::kOk) << c.what;
        if (fd >= 0)
            ::close(fd);
    }
}

// A data folder's file that another user planted is never used; root's and our own are.
TEST_F(RegularFileTest, AnotherUsersFileInADataFolderIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const std::string planted = m_root + "/planted";
    std::ofstream(planted) << "planted";
    std::string out;
    // The same foreign file is refused when links are not followed and read when they are, because
    // the owner is checked only in the first mode. The test runs as root here, so the row with
    // owner 0 is both root's file and the process's own.
    struct Case {
        uid_t owner;
        bool followLinks;
        files::ReadResult expected;
    } cases[] = {
        {2000, false, files::ReadResult::kNotRegular},
        {2000, true, files::ReadResult::kOk},
        {0, false, files::ReadResult::kOk},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chown(planted.c_str(), c.owner, 0), 0);
        EXPECT_EQ(files::ReadRegularFile(planted, 1024, c.followLinks, out), c.expected)
            << c.owner << " " << c.followLinks;
    }
    // As user 2000, that user's own file is read.
    ASSERT_EQ(::chown(planted.c_str(), 2000, 0), 0);
    // mkdtemp creates the folder with mode 0700, so user 2000 could not reach the file inside
    // without this.
    ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
    // The user is changed in a child, since giving up all three ids cannot be undone and the
    // parent still needs root. The child leaves with _exit, so it never runs TearDown, which would
    // delete the folder under the parent. Its exit code is 0 when the file was read, 1 when it was
    // refused and 2 when the user could not be changed.
    if (::fork() == 0) {
        if (::setresuid(2000, 2000, 2000) != 0)
            ::_exit(2);
        const bool own =
            files::ReadRegularFile(planted, 1024, false, out) == files::ReadResult::kOk;
        ::_exit(own ? 0 : 1);
    }
    int status = 0;
    ::wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RegularFileTest, ADescriptorOfAnythingButARegularFileIsRefused) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::string text;
    // The write end is still open and nothing was written, so a read would block here; the type
    // check has to refuse the pipe first.
    EXPECT_EQ(files::ReadRegularFd(pipe[0], 1 << 20, text), files::ReadResult::kNotRegular);
    ::close(pipe[0]);
    ::close(pipe[1]);
    const int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(files::ReadRegularFd(fd, 1 << 20, text), files::ReadResult::kNotRegular);
    ::close(fd);
    // The counterpart to the refusals: a regular file's descriptor is read from its current
    // offset, here the start, and stays open for the test to close.
    const int target = ::open((m_root + "/target").c_str(), O_RDONLY);
    ASSERT_GE(target, 0);
    EXPECT_EQ(files::ReadRegularFd(target, 1 << 20, text), files::ReadResult::kOk);
    EXPECT_EQ(text, "the target");
    ::close(target);
}

}  // namespace

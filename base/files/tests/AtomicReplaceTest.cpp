/*
 * Runs the replacement and the clean-up against real files, links, FIFOs and folders. Prepare sets
 * up what stands under "target", and listing the directory with Entries before and after a call
 * shows whether a temporary was left behind. Child processes that kill themselves in the middle of
 * a write supply genuine leftovers for the clean-up. The order of the disk steps is collected in
 * g_steps through RecordStep, so a test that uses it has to clear it first.
 */
#include "base/files/AtomicReplace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using files::ReplaceFileAtomically;
using files::ReplaceOptions;
using files::ReplaceResult;
using zelvo::test::TempDir;

// Global because the step hook is a plain function pointer, so RecordStep cannot capture a local
// list.
std::vector<std::string> g_steps;
void RecordStep(const char* step) {
    g_steps.emplace_back(step);
}

// The names come in whatever order the directory iterator yields, so a comparison with a fixed
// list of several names has to sort them first.
std::vector<std::string> Entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    return names;
}

// Uses lstat(), so a link is reported with its own bits and not those of its target. The mask
// drops the file type and keeps the permission, set-id and sticky bits.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// What is under "target" before the replace.
enum class Before { kNothing, kFile0600, kFile0640, kFolder, kFifo, kLinkToFile };

void Prepare(const TempDir& dir, Before before) {
    const std::string target = dir.Path("target");
    switch (before) {
        case Before::kNothing:
            break;
        case Before::kFile0600:
        case Before::kFile0640:
            dir.Write("target", "old");
            ::chmod(target.c_str(), before == Before::kFile0600 ? 0600 : 0640);
            break;
        case Before::kFolder:
            ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
            break;
        case Before::kFifo:
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            break;
        // The link text is relative and resolves from the link's own folder. The file it points to
        // gets 0640, so a test that keeps the mode can tell that the bits came from there.
        case Before::kLinkToFile:
            dir.Write("elsewhere", "old");
            ::chmod(dir.Path("elsewhere").c_str(), 0640);
            ASSERT_EQ(::symlink("elsewhere", target.c_str()), 0);
            break;
    }
}

struct Case {
    const char* what;
    Before before;
    bool keepTargetMode;
    bool refuseNonRegular;
    bool onlyIfAbsent;
    ReplaceResult expected;
    mode_t expectedMode;  // of the new file, when expected is kOk
};

TEST(AtomicReplace, TargetsModesAndRefusals) {
    // The umask is process-wide and is pinned so that the case with a kept mode and no old file
    // has one answer: 0666 less 022 is 0644. The old mask is put back after the loop.
    const mode_t oldMask = ::umask(022);
    const Case cases[] = {
        {"new file, fixed mode", Before::kNothing, false, false, false, ReplaceResult::kOk, 0604},
        {"fixed mode over a file", Before::kFile0600, false, false, false, ReplaceResult::kOk,
         0604},
        {"kept mode of the file replaced", Before::kFile0640, true, false, false,
         ReplaceResult::kOk, 0640},
        {"kept mode, new file: 0666 less the umask", Before::kNothing, true, false, false,
         ReplaceResult::kOk, 0644},
        {"kept mode of a link's target, the link replaced", Before::kLinkToFile, true, true, false,
         ReplaceResult::kOk, 0640},
        {"folder refused", Before::kFolder, false, true, false, ReplaceResult::kNotRegular, 0},
        {"FIFO refused without blocking", Before::kFifo, false, true, false,
         ReplaceResult::kNotRegular, 0},
        {"FIFO replaced when not refused", Before::kFifo, false, false, false, ReplaceResult::kOk,
         0604},
        {"folder not replaced even when not refused", Before::kFolder, false, false, false,
         ReplaceResult::kPlaceFailed, 0},
        {"only if absent: nothing there", Before::kNothing, false, false, true, ReplaceResult::kOk,
         0604},
        {"only if absent: a file kept", Before::kFile0600, false, false, true,
         ReplaceResult::kTargetExists, 0},
        {"only if absent: a link kept", Before::kLinkToFile, false, false, true,
         ReplaceResult::kTargetExists, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("atomic-replace");
        Prepare(dir, c.before);
        const std::vector<std::string> before = Entries(dir);
        ReplaceOptions options;
        // 0604 differs from the default 0644 and from the 0600 and 0640 that Prepare sets, so
        // finding it on the result shows that options.mode was applied.
        options.mode = 0604;
        options.keepTargetMode = c.keepTargetMode;
        options.refuseNonRegular = c.refuseNonRegular;
        options.onlyIfAbsent = c.onlyIfAbsent;
        EXPECT_EQ(ReplaceFileAtomically(dir.Path("target"), "new", options), c.expected);
        const std::string target = dir.Path("target");
        if (c.expected == ReplaceResult::kOk) {
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(ModeOf(target), c.expectedMode);
            EXPECT_EQ(dir.Read("target"), "new");
            // The rename replaces the link itself, so the file it pointed to must keep its old
            // content.
            if (c.before == Before::kLinkToFile) {
                EXPECT_EQ(dir.Read("elsewhere"), "old");
            }
        } else {
            EXPECT_EQ(Entries(dir), before);  // untouched, no temporary left
            if (c.before == Before::kFile0600 || c.before == Before::kLinkToFile) {
                EXPECT_EQ(dir.Read("target"), "old");
            }
        }
        if (c.expected == ReplaceResult::kOk) {
            // An empty directory gains exactly the target. Otherwise the count stays the same, for
            // example 2 with the link and "elsewhere", so one more entry would be a forgotten
            // temporary.
            EXPECT_EQ(Entries(dir).size(), before.empty() ? 1u : before.size());
        }
    }
    ::umask(oldMask);
}

TEST(AtomicReplace, FailuresLeaveTheTargetAndNoTemporary) {
    TempDir dir("atomic-replace");
    dir.Write("target", "old");
    // A writer that returns false stops the replacement before the rename, so the old content
    // stays and the temporary is unlinked.
    EXPECT_EQ(ReplaceFileAtomically(dir.Path("target"), [](int) { return false; }),
              ReplaceResult::kWriteFailed);
    EXPECT_EQ(dir.Read("target"), "old");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"target"});

    EXPECT_EQ(ReplaceFileAtomically("", "x"), ReplaceResult::kBadTarget);
    EXPECT_EQ(ReplaceFileAtomically(dir.Path() + "/", "x"), ReplaceResult::kBadTarget);
    // The parent folder does not exist, so open() fails with ENOENT. Only EEXIST leads to another
    // attempt with a new name, so this failure is returned at once.
    EXPECT_EQ(ReplaceFileAtomically(dir.Path("missing/target"), "x"), ReplaceResult::kCreateFailed);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"target"});
}

// The temporary's name, read from its descriptor while the writer runs.
std::string TemporaryName(const TempDir& dir, const files::TempName& temp) {
    ReplaceOptions options;
    options.temp = temp;
    std::string name;
    const ReplaceResult result = ReplaceFileAtomically(
        dir.Path("target.ini"),
        [&](int fd) {
            // The /proc/self/fd link shows the name under which the descriptor's file exists at
            // this moment. It has to be read inside the writer, because afterwards the file is
            // renamed to the target.
            name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd))
                       .filename()
                       .string();
            return true;
        },
        options);
    EXPECT_EQ(result, ReplaceResult::kOk);
    return name;
}

TEST(AtomicReplace, TemporaryNamesCarryTheWritersPidWhenAsked) {
    const std::string pid = std::to_string(::getpid());
    const struct {
        files::TempName temp;
        std::string prefix;
    } cases[] = {
        {{false, ".tmp-", true}, "target.ini.tmp-" + pid + "-"},
        {{true, ".tmp-", true}, ".target.ini.tmp-" + pid + "-"},
        {{true, ".copy-", true}, ".target.ini.copy-" + pid + "-"},
        {{false, ".", false}, "target.ini."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        TempDir dir("atomic-replace");
        const std::string name = TemporaryName(dir, c.temp);
        // The tail is six characters long, so the prefix length plus 6 accounts for the whole
        // name.
        ASSERT_EQ(name.size(), c.prefix.size() + 6) << name;
        EXPECT_EQ(name.substr(0, c.prefix.size()), c.prefix);
        for (char ch : name.substr(c.prefix.size()))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << name;
        // After the replacement only the final name is left; the temporary's name is gone with the
        // rename.
        EXPECT_EQ(Entries(dir), std::vector<std::string>{"target.ini"});
        // What the clean-up reads back out of the name.
        EXPECT_EQ(files::TemporaryWriter(name), c.temp.writerPid ? ::getpid() : 0);
    }
}

// The parser works from the end of the name: six characters, a dash, up to nine digits, a tag, and
// at least one character before it. For "a.tmp-1234567890-AbC123" it takes the nine digits
// "234567890" and is left with "a.tmp-1", which does not end in a tag, so the answer is 0. In
// "notes.tmp-12-short" the seventh character from the end is "2" and not a dash.
TEST(AtomicReplace, OnlyNamesOfWritersWithAPidAreTemporaries) {
    const struct {
        const char* name;
        pid_t writer;
    } cases[] = {
        {"upconfig.dat.tmp-4242-AbC123", 4242},
        {".UpgradeSetupFile.exe.copy-7-x0x0x0", 7},
        {".LocalConfigure.ini.tmp-123456789-zzzzzz", 123456789},
        {"notes.tmp-12-short", 0},       // not six letters at the end
        {"notes.tmp--AbC123", 0},        // no pid
        {".tmp-42-AbC123", 0},           // no target's name
        {"notes.bak-42-AbC123", 0},      // another tag
        {"a.tmp-1234567890-AbC123", 0},  // more digits than a pid has
        {"AbC123", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::TemporaryWriter(c.name), c.writer) << c.name;
}

TEST(AtomicReplace, CleanUpRemovesKilledWritersTemporariesOnly) {
    TempDir dir("atomic-replace");
    // A real writer killed with its temporary written, as the default and as a hidden copy.
    for (const files::TempName temp : {files::TempName{}, files::TempName{true, ".copy-", true}}) {
        // The child kills itself from inside the writer, so none of the replacement's own clean-up
        // runs and the half-written temporary stays in the directory.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ReplaceOptions options;
            options.temp = temp;
            ReplaceFileAtomically(
                dir.Path("target"),
                [](int fd) {
                    files::WriteAll(fd, "part", 4);
                    ::raise(SIGKILL);
                    return true;
                },
                options);
            ::_exit(0);
        }
        int status = 0;
        // The wait also reaps the child. Until then its pid would still exist as a zombie,
        // kill(pid, 0) would succeed, and the clean-up would take the writer for a live one.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Shows that the child died by a signal and did not get as far as _exit(0), which would
        // mean that the replacement had returned.
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    ASSERT_EQ(Entries(dir).size(), 2u);
    // The parent process is alive and is not this test, so the name stands for a writer in another
    // process. The file is fresh as well, so neither reason for removal applies.
    const std::string live = "target.tmp-" + std::to_string(::getppid()) + "-Live00";
    // Carries the same live pid, so only its age can get it removed: two hours against a limit of
    // one.
    const std::string old = ".target.copy-" + std::to_string(::getppid()) + "-Old000";
    dir.Write(live, "being written");
    dir.Write(old, "long forgotten");
    const auto twoHoursAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(dir.Path(old), twoHoursAgo);
    // The part after the pid is too short for a six-character tail, so the name yields no writer
    // and the file is kept.
    dir.Write("notes.tmp-1-2", "not ours");
    // The name parses as a temporary of pid 1, but the clean-up skips directories whatever their
    // name.
    std::filesystem::create_directory(dir.Path("folder.tmp-1-AbC123"));

    std::vector<std::string> removed;
    files::RemoveLeftoverTemporaries(dir.Path(),
                                     [&](const std::string& path) { removed.push_back(path); });
    std::vector<std::string> left = Entries(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"folder.tmp-1-AbC123", "notes.tmp-1-2", live}));
    // The two temporaries of the killed children and the two-hour-old one.
    EXPECT_EQ(removed.size(), 3u);
}

// The content is flushed before the new name points to it, so a crash cannot leave the target
// naming unwritten data. The folder is flushed last, since that is what makes the new entry
// durable. Without `durable` both flushes drop out, and their steps are not reported.
TEST(AtomicReplace, StepsInCrashSafeOrder) {
    const struct {
        bool durable;
        bool onlyIfAbsent;
        std::vector<std::string> steps;
    } cases[] = {
        {true, false, {"write", "fsync", "rename", "fsync folder"}},
        {true, true, {"write", "fsync", "link", "fsync folder"}},
        {false, false, {"write", "rename"}},
    };
    for (const auto& c : cases) {
        TempDir dir("atomic-replace");
        ReplaceOptions options;
        options.durable = c.durable;
        options.onlyIfAbsent = c.onlyIfAbsent;
        options.onStep = RecordStep;
        // The list is shared between cases, and steps left from the one before would make the
        // comparison fail.
        g_steps.clear();
        EXPECT_EQ(ReplaceFileAtomically(dir.Path("target"), "new", options), ReplaceResult::kOk);
        EXPECT_EQ(g_steps, c.steps);
        EXPECT_EQ(dir.Read("target"), "new");
    }
    g_steps.clear();
}

}  // namespace

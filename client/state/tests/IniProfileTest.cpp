/*
 * Tests the INI functions on two levels. The first tests pass text to FindValue, SetValue and
 * IsWritable and compare whole results, so a change to a neighbouring line shows up too. The later
 * ones go through files: read, change, atomic replacement, and the clean-up of temporaries that an
 * interrupted write leaves. The kill test runs the write in child processes that the disk step
 * hook stops, and the parent judges what is left on disk.
 */
#include "client/state/IniProfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files/AtomicReplace.h"
#include "base/text/Utf.h"
#include "tests/support/TempDir.h"

using zelvo::test::TempDir;

namespace {

using namespace std::string_literals;

// One lookup and its answer: nullopt stands for a missing section, key or "=", an empty string for
// a key whose value is empty.
struct LookupCase {
    const char* what;
    std::string content;
    std::u16string section;
    std::u16string key;
    std::optional<std::string> expected;
};

TEST(IniFindValue, ReadsWithProfileSemantics) {
    // Contents with a NUL carry the s suffix, because a plain literal would be cut at its first
    // NUL when it becomes a std::string. In the case with two sections named A the search ends in
    // the first one, so k=2 in the second is never found.
    const LookupCase cases[] = {
        {"plain", "[A]\nk=v\n", u"A", u"k", "v"},
        {"names ignore case", "[HtmlUrl]\nWebSite=x\n", u"htmlurl", u"WEBSITE", "x"},
        {"blanks around name and value", "  [ A ]  \n  k  =  v w  \n", u"A", u"k", "v w"},
        {"only the first = splits", "[A]\nk=a=b\n", u"A", u"k", "a=b"},
        {"empty value is present but empty", "[A]\nk=\n", u"A", u"k", ""},
        {"line without = is no value", "[A]\nk\n", u"A", u"k", std::nullopt},
        {"line without = does not hide later keys", "[A]\njunk line\nk=v\n", u"A", u"k", "v"},
        {"missing key", "[A]\nk=v\n", u"A", u"x", std::nullopt},
        {"missing section", "[A]\nk=v\n", u"B", u"k", std::nullopt},
        {"keys before any section belong to none", "k=v\n[A]\n", u"A", u"k", std::nullopt},
        {"first section of a name wins", "[A]\nj=1\n[a]\nk=2\n", u"A", u"k", std::nullopt},
        {"first key of a name wins", "[A]\nk=1\nK=2\n", u"A", u"k", "1"},
        {"section without ] is an ordinary line", "[A]\nk=1\n[B\nm=2\n", u"A", u"m", "2"},
        {"section without ] opens nothing", "[A]\n[B\nm=2\n", u"B", u"m", std::nullopt},
        {"name runs to the last ]", "[a]b]\nk=v\n", u"a]b", u"k", "v"},
        {"comment lines are skipped", "[A]\n;k=1\nk=2\n", u"A", u"k", "2"},
        {"double quotes are dropped", "[A]\nk=\"a b\"\n", u"A", u"k", "a b"},
        {"single quotes are dropped", "[A]\nk='v'\n", u"A", u"k", "v"},
        {"unpaired quote stays", "[A]\nk=\"v\n", u"A", u"k", "\"v"},
        {"CR LF endings", "[A]\r\nk=v\r\nm=w\r\n", u"A", u"m", "w"},
        {"CR-only endings", "[A]\rk=v\r", u"A", u"k", "v"},
        {"no final line break", "[A]\nk=v", u"A", u"k", "v"},
        {"byte-order mark", "\xEF\xBB\xBF[A]\nk=v\n", u"A", u"k", "v"},
        {"NUL ends the value", "[A]\nk=ab\0cd\n"s, u"A", u"k", "ab"},
        {"NUL inside a key name", "[A]\nk\0=1\nk=2\n"s, u"A", u"k", "2"},
        {"non-ASCII names match exactly", "[Ä]\nk=v\n", u"Ä", u"k", "v"},
        {"non-ASCII names are not folded", "[Ä]\nk=v\n", u"ä", u"k", std::nullopt},
        {"empty file", "", u"A", u"k", std::nullopt},
    };
    for (const LookupCase& c : cases) {
        EXPECT_EQ(ini::FindValue(c.content, c.section, c.key), c.expected) << c.what;
    }
}

TEST(IniSetValue, ChangesOnlyTheOneValue) {
    // The first update replaces everything after the "=", "; kept" included, because a semicolon
    // opens a comment only at the start of a line. The text before the "=" stays as it is, hence
    // "k =new". The added key goes before the blank line that closes section A, not after it.
    const std::string original = "; head\n[A]\nk = old ; kept\nm=1\n\n[B]\nn=2\n";
    const std::optional<std::string> updated = ini::SetValue(original, u"a", u"K", u"new");
    ASSERT_TRUE(updated);
    EXPECT_EQ(*updated, "; head\n[A]\nk =new\nm=1\n\n[B]\nn=2\n");

    const std::optional<std::string> added = ini::SetValue(original, u"A", u"x", u"9");
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, "; head\n[A]\nk = old ; kept\nm=1\nx=9\n\n[B]\nn=2\n");

    const std::optional<std::string> appended = ini::SetValue(original, u"C", u"y", u"z");
    ASSERT_TRUE(appended);
    EXPECT_EQ(*appended, original + "[C]\ny=z\n");
}

// An added line takes over the file's CR LF, and a last line without an ending gets one first, so
// the new text cannot run into it. A key line without "=" becomes "k=v" in place instead of being
// joined by a second k, and the byte-order mark stays in front.
TEST(IniSetValue, KeepsLineEndingsAndHandlesUnterminatedFiles) {
    EXPECT_EQ(ini::SetValue("[A]\r\nk=1\r\n", u"A", u"j", u"2"), "[A]\r\nk=1\r\nj=2\r\n");
    EXPECT_EQ(ini::SetValue("[A]\nk=1", u"A", u"j", u"2"), "[A]\nk=1\nj=2\n");
    EXPECT_EQ(ini::SetValue("[A]", u"A", u"j", u"2"), "[A]\nj=2\n");
    EXPECT_EQ(ini::SetValue("x=1", u"A", u"j", u"2"), "x=1\n[A]\nj=2\n");
    EXPECT_EQ(ini::SetValue("", u"A", u"j", u"2"), "[A]\nj=2\n");
    EXPECT_EQ(ini::SetValue("[A]\nk\n", u"A", u"k", u"v"), "[A]\nk=v\n");
    EXPECT_EQ(ini::SetValue("\xEF\xBB\xBF[A]\nk=1\n", u"A", u"k", u"2"), "\xEF\xBB\xBF[A]\nk=2\n");
}

TEST(IniSetValue, RefusesTextThatWouldChangeTheFileStructure) {
    // Each row breaks one rule. The first would smuggle in a whole section through the value; the
    // one with a NUL gives its length so that the NUL is really part of the text.
    const struct {
        std::u16string section, key, value;
    } refused[] = {
        {u"A", u"k", u"1\n[GetTicket]\nGetTicket=1"},
        {u"A", u"k", u"a\rb"},
        {u"A", u"k", std::u16string(u"a\0b", 3)},
        {u"A]", u"k", u"v"},
        {u"A", u"k=x", u"v"},
        {u"A", u"[k", u"v"},
        {u"A", u";k", u"v"},
        {u"", u"k", u"v"},
        {u"A", u"", u"v"},
        {u" A", u"k", u"v"},
        {u"A", u"k ", u"v"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(ini::IsWritable(r.section, r.key, r.value));
        EXPECT_FALSE(ini::SetValue("[A]\nk=1\n", r.section, r.key, r.value));
    }
    // An empty value is allowed; only the section and key names must not be empty.
    EXPECT_TRUE(ini::IsWritable(u"A", u"k", u""));
}

TEST(IniSetValue, WrittenValuesReadBack) {
    // Starting contents where the right place is easy to miss. "[A" without a bracket opens
    // nothing, so its k=1 belongs to B and a new section A is needed. In the last one the bare k
    // of the first A must receive the value, since a lookup never gets to the k=2 in the second A.
    const std::string starts[] = {"",
                                  "[a]\nK=old\n",
                                  "[B]\n[A\nk=1\n",
                                  "junk\n[A]\n\n\n",
                                  "[A]\r\n;c\r\n",
                                  "[A]\nk\n[A]\nk=2\n"};
    for (const std::string& start : starts) {
        std::optional<std::string> updated = ini::SetValue(start, u"A", u"k", u"val ue");
        ASSERT_TRUE(updated) << start;
        EXPECT_EQ(ini::FindValue(*updated, u"A", u"k"), "val ue") << start;
        // Adds the same key name in another section, to show that the lookup keeps the two apart
        // and that the earlier value survives a second change.
        updated = ini::SetValue(*updated, u"Other", u"k", u"2");
        ASSERT_TRUE(updated);
        EXPECT_EQ(ini::FindValue(*updated, u"A", u"k"), "val ue") << start;
        EXPECT_EQ(ini::FindValue(*updated, u"other", u"K"), "2") << start;
    }
}

TEST(IniFiles, FirstWriteCreatesTheFileAndLaterWritesKeepOtherValues) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::u16string file = dir.Path16("LocalConfigure.ini");
    EXPECT_FALSE(ini::ReadProfileString(file, u"AutoRun", u"AutoRun"));
    ASSERT_TRUE(ini::WriteProfileString(file, u"AutoRun", u"AutoRun", u"1"));
    ASSERT_TRUE(ini::WriteProfileString(file, u"GetTicket", u"GetTicket", u"1"));
    // The names differ from the file's only in case, so the existing line is changed, and the
    // spelling already in the file stays.
    ASSERT_TRUE(ini::WriteProfileString(file, u"autorun", u"AUTORUN", u"0"));
    EXPECT_EQ(dir.Read("LocalConfigure.ini"), "[AutoRun]\nAutoRun=0\n[GetTicket]\nGetTicket=1\n");
    EXPECT_EQ(ini::ReadProfileString(file, u"GetTicket", u"GetTicket"), u"1");
    // Only the target is left in the folder: no temporary files.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(IniFiles, WriteFailuresLeaveThingsAsTheyWere) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // A missing folder is not created.
    EXPECT_FALSE(ini::WriteProfileString(dir.Path16("missing/x.ini"), u"A", u"k", u"v"));
    EXPECT_FALSE(dir.Exists("missing"));
    // A folder in place of the file is not replaced.
    std::filesystem::create_directory(dir.Path("folder.ini"));
    // The existing object cannot be read as a regular file, so the write gives up before it
    // replaces anything.
    EXPECT_FALSE(ini::WriteProfileString(dir.Path16("folder.ini"), u"A", u"k", u"v"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("folder.ini")));
    // A refused value leaves the file byte for byte.
    dir.Write("a.ini", "[A]\nk=1\n");
    EXPECT_FALSE(ini::WriteProfileString(dir.Path16("a.ini"), u"A", u"k", u"2\n[B]"));
    EXPECT_EQ(dir.Read("a.ini"), "[A]\nk=1\n");
}

TEST(IniFiles, ReplacementKeepsThePermissionBits) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    dir.Write("shared.ini", "[A]\nk=1\n");
    // Set explicitly, because the bits of a new file depend on the umask. Group write is what a
    // common umask of 022 takes away, so a replacement made with default bits would show.
    ASSERT_EQ(::chmod(dir.Path("shared.ini").c_str(), 0664), 0);
    ASSERT_TRUE(ini::WriteProfileString(dir.Path16("shared.ini"), u"A", u"k", u"2"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path("shared.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(dir.Read("shared.ini"), "[A]\nk=2\n");
}

TEST(IniFiles, HostileContentReadsSafely) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string binary;
    // 131 is odd, so the products modulo 256 run through all 256 byte values, 16 times each over
    // 4096 rounds. Line breaks, brackets and NUL bytes are therefore all among them.
    for (int i = 0; i < 4096; ++i)
        binary.push_back(static_cast<char>((i * 131) & 0xFF));
    dir.Write("binary.ini", binary + "\n[A]\nk=v\n");
    EXPECT_EQ(ini::ReadProfileString(dir.Path16("binary.ini"), u"A", u"k"), u"v");
    ASSERT_TRUE(ini::WriteProfileString(dir.Path16("binary.ini"), u"A", u"k", u"w"));
    EXPECT_EQ(dir.Read("binary.ini"), binary + "\n[A]\nk=w\n");

    // 2 MiB is far below kMaxFileBytes, so the value must come back whole, and the key on the line
    // after it must still be found.
    const std::string huge(2 * 1024 * 1024, 'x');
    dir.Write("huge.ini", "[A]\nk=" + huge + "\nm=1\n");
    const std::optional<std::u16string> value =
        ini::ReadProfileString(dir.Path16("huge.ini"), u"A", u"k");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), huge.size());
    EXPECT_EQ(ini::ReadProfileString(dir.Path16("huge.ini"), u"A", u"m"), u"1");

    // Invalid UTF-8 becomes replacement characters, never a failure.
    dir.Write("bad.ini", "[A]\nk=\xFF\xFE!\n");
    // Neither byte can begin a UTF-8 sequence, so each becomes a replacement character of its own,
    // and the "!" after them is kept.
    EXPECT_EQ(ini::ReadProfileString(dir.Path16("bad.ini"), u"A", u"k"), u"\uFFFD\uFFFD!");
    // A folder is no file.
    EXPECT_FALSE(ini::ReadProfileString(dir.Path16(""), u"A", u"k"));
}

// The settings write's kill test: the process stops after step k of the replacement, for every
// k; the file is then the old or the new one, whole, and the next start's clean-up leaves no
// temporary behind.
int g_stopAtStep = 0;
// Counted only in the forked child, whose memory is a copy. The parent's counter stays 0, so the
// next child starts from 0 again.
int g_stepsTaken = 0;
// SIGKILL cannot be caught, so no destructor or clean-up code of the writer runs after the chosen
// step.
void StopAtStep(const char*) {
    if (++g_stepsTaken == g_stopAtStep)
        ::raise(SIGKILL);
}

TEST(IniFiles, AKillAtAnyStepOfAWriteLeavesTheOldOrTheNewFile) {
    TempDir dir;
    const std::string file = dir.Path("LocalConfigure.ini");
    const std::string before = "[GetTicket]\nGetTicket=0\n";
    const std::string after = "[GetTicket]\nGetTicket=1\n";
    bool completed = false;
    int stops = 0;
    // k grows until a child gets through the write without being killed. If each of the four steps
    // named at the hook is reported once, k = 1 to 4 are killed and k = 5 completes. The limit of
    // 50 only keeps the loop finite.
    for (int k = 1; k < 50 && !completed; ++k) {
        SCOPED_TRACE("stopped after step " + std::to_string(k));
        dir.Write("LocalConfigure.ini", before);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_stopAtStep = k;
            // The hook is installed after the fork, so the parent never runs it. The child leaves
            // through _exit, which skips the exit handlers and stream buffers it inherited from
            // the test program.
            ini::SetDiskStepHook(StopAtStep);
            ::_exit(ini::WriteProfileString(Utf8ToUtf16(file), u"GetTicket", u"GetTicket", u"1")
                        ? 0
                        : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            // An exit code of 3 would mean that the write itself reported failure without being
            // stopped.
            ASSERT_EQ(WEXITSTATUS(status), 0);
            completed = true;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            ++stops;
        }
        const std::string now = dir.Read("LocalConfigure.ini");
        EXPECT_TRUE(now == before || now == after) << now;
        // Runs after the content check and after waitpid. The clean-up spares temporaries of live
        // processes, so the child has to be gone before its leftover counts as abandoned.
        files::RemoveLeftoverTemporaries(dir.Path());
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"LocalConfigure.ini"});
    }
    EXPECT_TRUE(completed);
    // Without this the test would also pass if the hook were never called, since the first child
    // would then simply complete.
    EXPECT_GE(stops, 3);
}

TEST(IniFiles, CleanUpKeepsLiveWritersTemporariesAndOtherFiles) {
    TempDir dir;
    // The name carries the process id of its writer. The parent process stands in for another live
    // writer, so its temporary must stay, and so must the file in the ".copy-" form.
    const std::string live = ".LocalConfigure.ini.tmp-" + std::to_string(::getppid()) + "-Live01";
    dir.Write(live, "being written");
    dir.Write(".configureUrl.ini.copy-" + std::to_string(::getppid()) + "-Live02", "being copied");
    // Has the number pattern but no leading dot, while ".hidden" has the dot but no pattern;
    // neither alone may be enough for removal.
    dir.Write("notes.tmp-1-2", "not ours");
    dir.Write(".hidden", "not ours");
    files::RemoveLeftoverTemporaries(dir.Path());
    EXPECT_TRUE(dir.Exists(live));
    EXPECT_TRUE(dir.Exists(".configureUrl.ini.copy-" + std::to_string(::getppid()) + "-Live02"));
    EXPECT_TRUE(dir.Exists("notes.tmp-1-2"));
    EXPECT_TRUE(dir.Exists(".hidden"));
}

}  // namespace

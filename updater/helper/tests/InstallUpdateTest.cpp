// The root helper's parsers, its decision with dpkg's own version comparison, and its whole job
// on real packages made and signed here: only a signed, newer "zelvo" package of this machine's
// architecture reaches the package tool, always as root's private copy, one run at a time, and
// success only when dpkg shows it; the process state it drops and the session it works in.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "common/signing/SignedFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "updater/helper/HelperProcess.h"
#include "updater/helper/InstallUpdate.h"

using namespace install_update;

namespace {

// Tests the helper from its small parts up to whole runs. Parsers, the caller lookup and the
// release decision are called directly on tables of input, while process state is checked in
// forked children that report through their exit status. Whole runs go through InstallRelease on
// packages that the fixture builds and signs, with the commands routed through setup.run. There
// the fake package query and the fake apt-get share `installed`, so what one install changes is
// what the next query shows. An empty `installedWith` is the proof that a run never reached the
// package tool.
TEST(InstallUpdateArguments, OnlyOneAbsolutePlainPath) {
    // 1 + 4094 = 4095 bytes, the longest path accepted here; `tooLong` below has 4096 and is
    // refused. The table keeps a bare pointer into this string, so it must outlive the cases.
    const std::string longPath = "/" + std::string(4094, 'a');
    struct Case {
        std::vector<const char*> argv;
        std::string expected;
    } cases[] = {
        {{"install-update", "/var/lib/zelvo/documents/Orvex/Zelvo/UpgradeSetupFile.exe"},
         "/var/lib/zelvo/documents/Orvex/Zelvo/UpgradeSetupFile.exe"},
        {{"install-update", longPath.c_str()}, longPath},
        {{"install-update"}, ""},
        {{"install-update", "relative.deb"}, ""},
        {{"install-update", ""}, ""},
        {{"install-update", "/a", "/b"}, ""},
        {{"install-update", "/with\nnewline"}, ""},
        {{"install-update", "/with\ttab"}, ""},
        {{"install-update", "--help"}, ""},
        {{"install-update", "-"}, "-"},
        {{"install-update", "--"}, ""},
    };
    for (const Case& c : cases) {
        // The copy gets the null pointer that ends a real argv. The count still comes from the
        // unpadded c.argv, so the terminator is not taken for an argument.
        std::vector<const char*> argv = c.argv;
        argv.push_back(nullptr);
        EXPECT_EQ(ParseArguments(static_cast<int>(c.argv.size()), argv.data()), c.expected)
            << (c.argv.size() > 1 ? c.argv[1] : "(none)");
    }
    const std::string tooLong = "/" + std::string(4095, 'a');
    const char* argv[] = {"install-update", tooLong.c_str(), nullptr};
    EXPECT_EQ(ParseArguments(2, argv), "");
}

TEST(InstallUpdateControl, FieldsAsThePackageToolsPrintThem) {
    // These names are a filter: a field outside the list must still be well formed but is not
    // kept.
    const std::vector<std::string_view> names = {"Package", "Version", "Architecture"};
    auto parsed =
        ParseControlFields("Package: zelvo\nVersion: 1.0.1.0\nArchitecture: amd64\n", names);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Get("Package"), "zelvo");
    EXPECT_EQ(parsed->Get("Version"), "1.0.1.0");
    EXPECT_EQ(parsed->Get("Architecture"), "amd64");
    // Get gives an empty string for a field that was not kept, so an absent field and an empty one
    // look alike to its caller.
    EXPECT_EQ(parsed->Get("Depends"), "");

    // The last line may lack its newline. Maintainer is read over, which leaves one field in the
    // result.
    parsed = ParseControlFields("Maintainer: x <y@z>\nPackage: zelvo", names);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Get("Package"), "zelvo");
    EXPECT_EQ(parsed->fields.size(), 1u);

    // One bad line refuses the whole text: a repeated field, a missing colon, a continuation line,
    // an empty name, and a colon without the space after it.
    for (const char* bad : {"Package: zelvo\nPackage: other\n", "Package zelvo\n",
                            "Package: zelvo\n continued\n", ": zelvo\n", "Package:zelvo\n"}) {
        EXPECT_FALSE(ParseControlFields(bad, names)) << bad;
    }
    EXPECT_FALSE(ParseControlFields(std::string(64 * 1024 + 1, 'x'), names));
}

TEST(InstallUpdateControl, DebianVersionsAndNames) {
    // An epoch before the colon, a revision after the hyphen, and tilde or plus inside the version
    // are all allowed; a single digit is enough.
    for (const char* good : {"1.0.1.0", "2:1.0-1", "1.0~rc1", "1.0+dfsg-2", "0"})
        EXPECT_TRUE(IsDebianVersion(good)) << good;
    // Refused are an empty text, a first character that is no digit, an empty or non-numeric
    // epoch, an empty revision, and characters such as a space, semicolon, newline or slash. The
    // version later becomes an argument of dpkg, so it has to be one plain word.
    for (const char* bad : {"", "a1.0", ":1.0", "x:1.0", "1.0-", "1.0 1", "1.0;rm", "1.0\n", "1/0"})
        EXPECT_FALSE(IsDebianVersion(bad)) << bad;
    // All 101 characters are digits, so it is the length that is refused.
    EXPECT_FALSE(IsDebianVersion(std::string(101, '1')));
    for (const char* good : {"zelvo", "amd64", "libc6", "g++"})
        EXPECT_TRUE(IsDebianName(good)) << good;
    // Upper case, blanks, line ends and path characters are refused. The trailing newline matters
    // because tool output ends in one, and it has to be cut off before the check.
    for (const char* bad : {"", "Zelvo", "ze lvo", "zelvo\n", "../x"})
        EXPECT_FALSE(IsDebianName(bad)) << bad;
}

// The setting is in MiB and the result in bytes, so 64 becomes 64 << 20 = 67108864. The range is 1
// to 4096, and 4096 << 20 = 4294967296 no longer fits 32 bits, hence the 64-bit type. Keys in
// other sections are skipped, but inside [InstallUpdate] an unknown key, a different letter case,
// a missing value or a second section of that name refuses the settings instead of falling back to
// the default.
TEST(InstallUpdateSettings, OnlyTheSizeLimitInItsOwnSection) {
    struct Case {
        const char* text;
        std::int64_t expected;  // 0: the section is refused
    } cases[] = {
        {"", kDefaultMaxReleaseSize},
        {"; a comment\n# another\n\n", kDefaultMaxReleaseSize},
        {"[Nexlo]\nServer=x\nMaxReleaseMiB=1\n", kDefaultMaxReleaseSize},
        {"[InstallUpdate]\nMaxReleaseMiB=64\n", std::int64_t{64} << 20},
        {"[Nexlo]\nServer=x\n[InstallUpdate]\n  MaxReleaseMiB = 1 \r\n[HtmlUrl]\nx=y\n",
         std::int64_t{1} << 20},
        {"[InstallUpdate]\nMaxReleaseMiB=4096", std::int64_t{4096} << 20},
        {"[InstallUpdate]\nMaxReleaseMiB=0", 0},
        {"[InstallUpdate]\nMaxReleaseMiB=4097", 0},
        {"[InstallUpdate]\nMaxReleaseMiB=-1", 0},
        {"[InstallUpdate]\nMaxReleaseMiB=1e3", 0},
        {"[InstallUpdate]\nMaxReleaseMiB=", 0},
        {"[InstallUpdate]\nMaxReleaseMiB=99999999999999999999", 0},
        {"[InstallUpdate]\nMaxReleaseMiB=1\n[InstallUpdate]\nMaxReleaseMiB=2", 0},
        {"[InstallUpdate]\nmaxreleasemib=1", 0},
        {"[InstallUpdate]\nOther=1", 0},
        {"[InstallUpdate]\nMaxReleaseMiB", 0},
    };
    for (const Case& c : cases) {
        const auto settings = ParseHelperSettings(c.text);
        // A refusal is folded to 0, which cannot be mistaken for a limit since the smallest
        // accepted one is 1 MiB.
        EXPECT_EQ(settings ? settings->maxReleaseSize : 0, c.expected) << c.text;
    }
    // A line of semicolons is a comment and would parse, so these 65537 bytes are refused for
    // their length.
    EXPECT_FALSE(ParseHelperSettings(std::string(64 * 1024 + 1, ';')));
}

TEST(InstallUpdateCaller, PkexecsCallerWithAllGroupsElseNobody) {
    // Root's own 0 is not taken as a caller. 4294967296 is 2^32, which would become 0, root again,
    // if it were cut to a 32-bit uid. The leading blank and the minus sign are there because the C
    // number parsers accept both.
    for (const char* text : {static_cast<const char*>(nullptr), "", "0", "abc", "12x", "-5",
                             "65534", "4294967296", " 1"}) {
        const Caller caller = FindCaller(text);
        EXPECT_EQ(caller.uid, 65534u) << (text ? text : "(unset)");
        EXPECT_EQ(caller.gid, 65534u) << (text ? text : "(unset)");
        EXPECT_TRUE(caller.groups.empty()) << (text ? text : "(unset)");
    }
    // "daemon" (uid 1) exists on every Debian system; its groups come from the group database.
    const struct passwd* daemon = getpwuid(1);
    if (daemon == nullptr)
        GTEST_SKIP() << "no user with uid 1";
    const Caller caller = FindCaller("1");
    EXPECT_EQ(caller.uid, 1u);
    EXPECT_EQ(caller.gid, daemon->pw_gid);
    // The primary group has to be in the list itself, next to being the gid.
    EXPECT_NE(std::find(caller.groups.begin(), caller.groups.end(), daemon->pw_gid),
              caller.groups.end());
}

// The process state a caller can hand through pkexec, all of it reset, in a child of the test.
TEST(InstallUpdateProcess, NothingOfTheCallersProcessStateStays) {
    // The reset changes signal handling, limits, open descriptors and the working folder of the
    // whole process, so it runs in a child and leaves the test runner as it was.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignored signals stay ignored across exec. With SIGCHLD ignored the kernel reaps children
        // by itself and waitpid fails, so a program's exit status would be lost.
        signal(SIGCHLD, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        // The signal mask survives exec as well, so a blocked signal would stay pending in the
        // helper.
        sigaddset(&blocked, SIGUSR1);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        const struct itimerval alarm {
            {0, 0}, { 100, 0 }
        };
        // A running ITIMER_REAL also survives exec; its SIGALRM would end the process after 100
        // seconds, perhaps in the middle of an install.
        setitimer(ITIMER_REAL, &alarm, nullptr);
        // Only the soft limit is small. Since the hard one stays unlimited, the reset can raise it
        // again without root; left in place, it would stop a file from growing past 4096 bytes.
        const struct rlimit tiny { 4096, RLIM_INFINITY };
        setrlimit(RLIMIT_FSIZE, &tiny);
        const int stray = open("/dev/null", O_RDONLY);  // not close-on-exec
        ResetInheritedState();
        struct sigaction action {};
        // Counts the items that were not reset. The count becomes the child's exit status, so 0
        // means that all checks held.
        int failures = 0;
        sigaction(SIGCHLD, nullptr, &action);
        failures += action.sa_handler != SIG_DFL;
        sigaction(SIGTERM, nullptr, &action);
        failures += action.sa_handler != SIG_DFL;
        // These are set to ignored, not to the default: a Ctrl-C, a hangup or a closed output pipe
        // would otherwise end the process midway.
        for (const int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGPIPE}) {
            sigaction(sig, nullptr, &action);
            failures += action.sa_handler != SIG_IGN;
        }
        sigset_t now;
        // With a null set the call changes nothing and just reads the current mask.
        sigprocmask(SIG_SETMASK, nullptr, &now);
        failures += sigismember(&now, SIGUSR1);
        struct itimerval left {};
        getitimer(ITIMER_REAL, &left);
        failures += left.it_value.tv_sec != 0 || left.it_value.tv_usec != 0;
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        failures += limit.rlim_cur != RLIM_INFINITY;
        getrlimit(RLIMIT_CORE, &limit);
        // Unlike the file size limit, this one goes down to 0, so a crash leaves no core file.
        failures += limit.rlim_cur != 0;
        // F_GETFD fails on a closed descriptor, so a result of 0 or more means the stray one is
        // still open.
        failures += fcntl(stray, F_GETFD) >= 0;
        char cwd[8] = {};
        // The buffer holds 7 characters. A longer folder name makes getcwd return null, which
        // counts as a failure too.
        failures += getcwd(cwd, sizeof cwd) == nullptr || std::string(cwd) != "/";
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // runner.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read, so this has to hold before WEXITSTATUS
    // means anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "state items not reset";
}

// The work runs in a session of its own without a terminal; what it prints arrives here.
TEST(InstallUpdateProcess, TheWorkHasItsOwnSessionAndNoTerminal) {
    zelvo::test::TempDir dir{"install-update-session"};
    const std::string log = dir.Path("stderr");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The work's stderr goes to a file, where the parent can read it after the child has
        // ended.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 2);
        // As a caller in a shell's job is: the leader of its process group.
        setpgid(0, 0);
        // setsid fails for the leader of a process group, which this child now is, so the session
        // has to be made in a further process. The 42 then travels from the work through
        // RunInOwnSession's return value into this child's exit status.
        _exit(RunInOwnSession([] {
            // The leader of a session and of a process group has a pid equal to both ids.
            const bool alone = getsid(0) == getpid() && getpgid(0) == getpid();
            // Opening /dev/tty fails in a process without a controlling terminal. Standard input
            // is checked apart from that, as it could still be an inherited terminal descriptor.
            const bool noTerminal = open("/dev/tty", O_RDONLY) < 0 && !isatty(0);
            std::fprintf(stderr, "work ran\n");
            // 42 cannot be confused with a plain success or with the 1 of a failed check.
            return alone && noTerminal ? 42 : 1;
        }));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(zelvo::test::ReadText(log), "work ran\n");
}

// True just for exit status 0. dpkg answers 1 when the relation does not hold and 2 on an error,
// so a comparison that fails counts as not newer.
bool DpkgNewer(const std::string& newer, const std::string& older) {
    return RunProgram("/usr/bin/dpkg", {"--compare-versions", newer, "gt", older}, nullptr) == 0;
}

TEST(InstallUpdateDecision, OnlyANewerClientPackageOfThisArchitecture) {
    if (access("/usr/bin/dpkg", X_OK) != 0)
        GTEST_SKIP() << "dpkg is not installed";
    // The fields are positional: package, version and architecture of the release, then this
    // machine's architecture, the installed status and the installed version. Swapping the two
    // architectures would still compile.
    const ReleaseFacts base{"zelvo", "1.0.1.0", "amd64", "amd64", "installed", "1.0.0.0"};
    struct Case {
        const char* what;
        ReleaseFacts facts;
        int expected;
    } cases[] = {
        {"newer", base, kInstallOk},
        // dpkg compares numerically where the client's own offer compares text.
        {"numerically newer",
         {"zelvo", "1.0.10.0", "amd64", "amd64", "installed", "1.0.9.0"},
         kInstallOk},
        {"same version",
         {"zelvo", "1.0.0.0", "amd64", "amd64", "installed", "1.0.0.0"},
         kInstallNotNewer},
        {"older", {"zelvo", "0.9.0.0", "amd64", "amd64", "installed", "1.0.0.0"}, kInstallNotNewer},
        {"tilde sorts first",
         {"zelvo", "1.0.0.0~rc1", "amd64", "amd64", "installed", "1.0.0.0"},
         kInstallNotNewer},
        {"other package",
         {"zelvo-extra", "9.0", "amd64", "amd64", "installed", "1.0.0.0"},
         kInstallWrongPackage},
        {"other architecture",
         {"zelvo", "1.0.1.0", "arm64", "amd64", "installed", "1.0.0.0"},
         kInstallWrongPackage},
        {"architecture all",
         {"zelvo", "1.0.1.0", "all", "amd64", "installed", "1.0.0.0"},
         kInstallWrongPackage},
        {"not installed",
         {"zelvo", "1.0.1.0", "amd64", "amd64", "config-files", "1.0.0.0"},
         kInstallNotNewer},
        {"malformed version",
         {"zelvo", "1.0 gt 0", "amd64", "amd64", "installed", "1.0.0.0"},
         kInstallNotNewer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideRelease(c.facts, DpkgNewer), c.expected) << c.what;
}

// Real packages made with dpkg-deb and signed with a key of the test; the package tools that
// read are the real ones, the installed state and the installing tool are the test's.
class InstallReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/dpkg-deb", X_OK) != 0 || access("/usr/bin/dpkg", X_OK) != 0)
            GTEST_SKIP() << "dpkg is not installed";
        // Each test gets a key pair of its own; its public half becomes setup.publicKey below, so
        // signatures made with `key` are the ones that verify.
        ASSERT_EQ(signing::GenerateKeyPair(dir.Path("key.pem"), dir.Path("key.pub")),
                  signing::kSignOk);
        ASSERT_EQ(signing::LoadPrivateKeyFile(dir.Path("key.pem"), key), signing::kSignOk);
        std::string arch;
        ASSERT_EQ(RunProgram("/usr/bin/dpkg", {"--print-architecture"}, &arch), 0);
        // dpkg ends its answer with a newline, and the bare word is what has to match a control
        // field.
        native = arch.substr(0, arch.find('\n'));

        // The releases are read as a user who may read the test's files.
        if (geteuid() == 0) {
            // Lets uid 2000 pass through the test's folder to the release files, which are opened
            // with the caller's rights.
            ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
            setup.caller = Caller{2000, 2000, {2000}};
        } else {
            // Without root the process cannot take on another identity, so the caller is the
            // test's own user.
            setup.caller = Caller{geteuid(), getegid(), {getegid()}};
        }
        // Just named here, not created: the first run makes the folder itself, and some tests
        // create it beforehand to see how the helper treats what it finds.
        setup.workFolder = dir.Path("private");
        setup.publicKey = dir.Path("key.pub");
        setup.packageName = "zelvo";
        setup.dpkg = "/usr/bin/dpkg";
        setup.dpkgDeb = "/usr/bin/dpkg-deb";
        // This name and the apt-get one are matched in `run` and answered there; no program of
        // that name is started.
        setup.dpkgQuery = "/test/dpkg-query";
        setup.aptGet = "/test/apt-get";
        // The lambda reads the fixture's fields at each call, so a test can change `installed`,
        // `aptResult` or `aptInstalls` after SetUp and the next command sees it.
        setup.run = [this](const std::string& program, const std::vector<std::string>& args,
                           std::string* output) {
            if (program == setup.dpkgQuery) {
                *output = "Status: installed\nVersion: " + installed + "\n";
                return 0;
            }
            if (program == setup.aptGet) {
                installedWith = args;
                // What the package tool is given is root's private, verified copy.
                installedBytes = zelvo::test::ReadBytes(args.back());
                // Mode and bytes have to be taken during the call, since the copy is gone once
                // InstallRelease returns.
                struct stat st {};
                stat(args.back().c_str(), &st);
                debMode = st.st_mode & 07777;
                // The new version is read from the file that was handed over, so `installed` shows
                // what that package really holds and not what the test expects.
                if (aptInstalls) {
                    std::string version;
                    RunProgram("/usr/bin/dpkg-deb", {"--field", args.back(), "Version"}, &version);
                    installed = version.substr(0, version.find('\n'));
                }
                // The exit status is independent of `aptInstalls`. That allows success without a
                // change as well as failure after one.
                return aptResult;
            }
            // The remaining commands, such as reading control fields or comparing versions, run
            // the real tools.
            return RunProgram(program, args, output);
        };
    }

    // A package with this control data, as the publisher's signed release file.
    // `said`: what the signature says instead of a release of `version`; `legacy`: the old
    // trailer, which says nothing.
    std::string Release(const std::string& name, const std::string& package,
                        const std::string& version, const std::string& arch,
                        std::optional<signing::SignedStatement> said = std::nullopt,
                        bool legacy = false) {
        const std::string tree = dir.Path(name + "-tree");
        zelvo::test::WriteText(tree + "/DEBIAN/control",
                               "Package: " + package + "\nVersion: " + version +
                                   "\nArchitecture: " + arch +
                                   "\nMaintainer: Test <test@example.org>\nDescription: test\n");
        zelvo::test::WriteText(tree + "/opt/zelvo/marker", version + "\n");
        const std::string deb = dir.Path(name + ".deb");
        // The ASSERT macros cannot be used in a method that returns a value, so a failure here is
        // recorded and the method goes on.
        EXPECT_EQ(
            RunProgram("/usr/bin/dpkg-deb", {"--root-owner-group", "--build", tree, deb}, nullptr),
            0);
        // Kept without the signature, to compare with the bytes that reach the package tool.
        debs[name] = zelvo::test::ReadBytes(deb);
        std::vector<std::uint8_t> signedFile;
        // Unless `said` overrides it, the statement names a release with the same version as the
        // control data. With `legacy` set, `said` has no effect.
        EXPECT_EQ(legacy ? signing::SignPayloadLegacy(debs[name], key, signedFile)
                         : signing::SignPayload(debs[name],
                                                said.value_or(signing::SignedStatement{
                                                    signing::SignedKind::kRelease, version}),
                                                key, signedFile),
                  signing::kSignOk);
        const std::string release = dir.Path(name + ".signed");
        zelvo::test::WriteBytes(release, signedFile);
        return release;
    }

    // Nothing but the lock file stays in the helper's folder after a run.
    bool PrivateFolderEmpty() const {
        // The iterator throws when the folder does not exist, so a caller that cannot be sure of
        // it has to check first.
        for (const auto& entry : std::filesystem::directory_iterator(setup.workFolder)) {
            if (entry.path().filename() != "lock")
                return false;
        }
        return true;
    }

    zelvo::test::TempDir dir{"install-update"};
    signing::Key key;
    std::string native;
    HelperSetup setup;
    std::string installed = "1.0.0.0";
    // Exit status of the fake apt-get.
    int aptResult = 0;
    bool aptInstalls = true;  // whether the fake apt-get changes what dpkg shows
    // Permission bits of the package file at the moment apt-get was given it.
    mode_t debMode = 0;
    // Arguments of the last apt-get call. Tests that run the helper again after an install clear
    // it before they expect it to stay empty.
    std::vector<std::string> installedWith;
    std::vector<std::uint8_t> installedBytes;
    // Unsigned package bytes by the `name` given to Release.
    std::map<std::string, std::vector<std::uint8_t>> debs;
};

TEST_F(InstallReleaseTest, ANewerSignedReleaseIsInstalledFromThePrivateCopy) {
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    EXPECT_EQ(InstallRelease(setup, release), kInstallOk);
    ASSERT_FALSE(installedWith.empty());
    EXPECT_EQ(installedWith.front(), "install");
    // Searching backwards from position 0 can match there alone, so this is a test for the prefix:
    // the result is 0 or npos.
    EXPECT_NE(installedWith.back().rfind(setup.workFolder + "/", 0), std::string::npos);
    EXPECT_EQ(installedWith.back().substr(installedWith.back().size() - 4), ".deb");
    // Equal to the package from before signing, so the signature trailer was removed from the
    // copy.
    EXPECT_EQ(installedBytes, debs["good"]);
    // apt's sandbox user can read the package, nobody but root can list or change the folder.
    EXPECT_EQ(debMode, 0644u);
    struct stat st {};
    ASSERT_EQ(stat(setup.workFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0711u);
    EXPECT_TRUE(PrivateFolderEmpty());
    // No option hands apt's downloads to root.
    for (const std::string& arg : installedWith)
        EXPECT_EQ(arg.find("Sandbox"), std::string::npos) << arg;
}

TEST_F(InstallReleaseTest, TheCallersOpenFileOnStandardInput) {
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    setup.releaseFd = open(release.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(setup.releaseFd, 0);
    // The name is gone and another file took it: the descriptor is what counts.
    ASSERT_EQ(rename(Release("other", "zelvo", "9.0", native).c_str(), release.c_str()), 0);
    // "-" selects setup.releaseFd in place of a path. Had the name been opened again, version 9.0
    // would have been installed and the bytes would be those of "other".
    EXPECT_EQ(InstallRelease(setup, "-"), kInstallOk);
    EXPECT_EQ(installedBytes, debs["good"]);
    close(setup.releaseFd);
    // Opens without trouble but is a device, not a regular file. `installedWith` is cleared
    // because the run above filled it.
    setup.releaseFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    installedWith.clear();
    EXPECT_EQ(InstallRelease(setup, "-"), kInstallUnreadable);
    EXPECT_TRUE(installedWith.empty());
    close(setup.releaseFd);
}

TEST_F(InstallReleaseTest, SuccessOnlyWhenDpkgShowsTheRelease) {
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    // apt-get says all is well (a stale cache), dpkg still shows the old version.
    aptInstalls = false;
    EXPECT_EQ(InstallRelease(setup, release), kInstallFailed);
    EXPECT_FALSE(installedWith.empty());
    EXPECT_EQ(installed, "1.0.0.0");
    aptInstalls = true;
    EXPECT_EQ(InstallRelease(setup, release), kInstallOk);
    EXPECT_EQ(installed, "1.0.1.0");
}

TEST_F(InstallReleaseTest, OneRunAtATimeAndLeftoversOfKilledRunsGo) {
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    // Mode 0700 is accepted for a folder that is already there; 0755 is refused in a later test.
    ASSERT_EQ(mkdir(setup.workFolder.c_str(), 0700), 0);
    // What a killed run of this helper and of the one before it left.
    zelvo::test::WriteText(setup.workFolder + "/run-AbC123/release.deb", "old");
    zelvo::test::WriteText(setup.workFolder + "/q7Zk2P/release.signed", "older");
    const int other = open((setup.workFolder + "/lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    // A flock lock belongs to the open file, not to the process, so the helper's own open of the
    // lock file conflicts with this one even within one process.
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    EXPECT_EQ(InstallRelease(setup, release), kInstallBusy);
    EXPECT_TRUE(installedWith.empty());
    // The lock has to come before the cleaning. In the other order a second run would delete the
    // files the first is still installing from.
    EXPECT_FALSE(PrivateFolderEmpty()) << "a busy refusal touched the running install's files";
    // Closing the descriptor releases the lock, as the end of a killed run does, so the next run
    // goes ahead and clears both leftovers.
    close(other);
    EXPECT_EQ(InstallRelease(setup, release), kInstallOk);
    EXPECT_TRUE(PrivateFolderEmpty());
}

TEST_F(InstallReleaseTest, ReleasesOverTheLimitAreRefusedUnread) {
    setup.maxReleaseSize = std::int64_t{1} << 20;
    const std::string sparse = dir.Path("sparse.signed");
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Sets a size of 2 GiB without writing data, so the file takes hardly any disk space. 2 << 30
    // = 2147483648 is also one more than a signed 32-bit size can hold.
    ASSERT_EQ(ftruncate(fd, std::int64_t{2} << 30), 0);
    close(fd);
    const std::string over = dir.Path("over.signed");
    // 1048577 bytes, one over the limit. Neither file carries a signature, so the answer "too
    // large" instead of "not signed" shows that the size is checked first.
    zelvo::test::WriteBytes(over, std::vector<std::uint8_t>((std::size_t{1} << 20) + 1, 'x'));
    for (const std::string& path : {sparse, over}) {
        EXPECT_EQ(InstallRelease(setup, path), kInstallTooLarge) << path;
        EXPECT_TRUE(PrivateFolderEmpty()) << path;
    }
    EXPECT_TRUE(installedWith.empty());
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    EXPECT_EQ(InstallRelease(setup, release), kInstallOk);
}

// Opened in a child with the caller's uid, gid and supplementary groups: what the caller could
// not read is not read, what a group of theirs may read is.
TEST_F(InstallReleaseTest, TheReleaseIsOpenedWithTheCallersFullRights) {
    if (geteuid() != 0)
        GTEST_SKIP() << "dropping to another user needs root";
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    // With mode 0640 the file is readable by root and by group 4242, and by no one else.
    ASSERT_EQ(chown(release.c_str(), 0, 4242), 0);
    ASSERT_EQ(chmod(release.c_str(), 0640), 0);
    setup.caller = Caller{2000, 2000, {2000}};
    EXPECT_EQ(InstallRelease(setup, release), kInstallUnreadable);
    EXPECT_TRUE(installedWith.empty());
    // Uid and gid stay the same and just the extra group is new, so the success below comes from
    // the supplementary groups.
    setup.caller = Caller{2000, 2000, {2000, 4242}};
    EXPECT_EQ(InstallRelease(setup, release), kInstallOk);
    // Without a caller the helper reads as nobody, never as root.
    setup.caller = Caller{};
    // The install above raised it to 1.0.1.0. Put back, the release is newer again and the file's
    // permissions are what is left to refuse it.
    installed = "1.0.0.0";
    EXPECT_EQ(InstallRelease(setup, release), kInstallUnreadable);
}

TEST_F(InstallReleaseTest, RefusalsNeverReachThePackageTool) {
    const std::string good = Release("good", "zelvo", "1.0.1.0", native);
    std::vector<std::uint8_t> tampered = zelvo::test::ReadBytes(good);
    // One flipped bit in the middle of the file is enough to break the signature.
    tampered[tampered.size() / 2] ^= 1;
    zelvo::test::WriteBytes(dir.Path("tampered.signed"), tampered);
    zelvo::test::WriteBytes(dir.Path("unsigned.deb"), debs["good"]);
    // The link points to a release that would be accepted, so the refusal is for the link itself.
    std::filesystem::create_symlink(good, dir.Path("link.signed"));
    // An ordinary open of a fifo for reading waits until a writer comes, so a helper that opened
    // it that way could hang here instead of refusing.
    mkfifo(dir.Path("fifo.signed").c_str(), 0600);

    // The packages are built and signed while this table is filled, before the first run.
    // notdeb.signed is merely named in it and is written below, ahead of the loop.
    struct Case {
        const char* what;
        std::string release;
        int expected;
    } cases[] = {
        {"tampered", dir.Path("tampered.signed"), kInstallNotSigned},
        {"unsigned", dir.Path("unsigned.deb"), kInstallNotSigned},
        {"older", Release("older", "zelvo", "0.9.0.0", native), kInstallNotNewer},
        {"same", Release("same", "zelvo", "1.0.0.0", native), kInstallNotNewer},
        {"other name", Release("other", "zelvo-other", "2.0", native), kInstallWrongPackage},
        {"other architecture",
         Release("arch", "zelvo", "2.0", native == "arm64" ? "amd64" : "arm64"),
         kInstallWrongPackage},
        {"signed, not a package", dir.Path("notdeb.signed"), kInstallWrongPackage},
        {"missing", dir.Path("missing.signed"), kInstallUnreadable},
        {"symbolic link", dir.Path("link.signed"), kInstallUnreadable},
        // A signature that says another kind of file, another version or nothing at all.
        {"signed as a configuration",
         Release("config", "zelvo", "1.0.1.0", native,
                 signing::SignedStatement{signing::SignedKind::kConfiguration, "1.0.1.0"}),
         kInstallNotSigned},
        {"signed as an installer",
         Release("installer", "zelvo", "1.0.1.0", native,
                 signing::SignedStatement{signing::SignedKind::kInstaller, "1.0.1.0"}),
         kInstallNotSigned},
        {"signed for another version",
         Release("version", "zelvo", "1.0.2.0", native,
                 signing::SignedStatement{signing::SignedKind::kRelease, "1.0.1.0"}),
         kInstallNotSigned},
        {"old signature", Release("legacy", "zelvo", "1.0.1.0", native, std::nullopt, true),
         kInstallNotSigned},
        {"fifo", dir.Path("fifo.signed"), kInstallUnreadable},
        {"folder", dir.Path(""), kInstallUnreadable},
    };
    std::vector<std::uint8_t> notDeb;
    // A valid release signature over two bytes that are no package: it passes the signature check
    // and has to be stopped when the package is read.
    ASSERT_EQ(signing::SignPayload(std::vector<std::uint8_t>{'x', 'y'},
                                   {signing::SignedKind::kRelease, "2.0"}, key, notDeb),
              signing::kSignOk);
    zelvo::test::WriteBytes(dir.Path("notdeb.signed"), notDeb);
    for (const Case& c : cases) {
        installedWith.clear();
        EXPECT_EQ(InstallRelease(setup, c.release), c.expected) << c.what;
        EXPECT_TRUE(installedWith.empty()) << c.what;
        // A refusal may come before the folder is made, and PrivateFolderEmpty would throw on a
        // missing one.
        if (std::filesystem::exists(setup.workFolder)) {
            EXPECT_TRUE(PrivateFolderEmpty()) << c.what;
        }
    }
}

TEST_F(InstallReleaseTest, APrivateFolderOthersCanEnterIsRefused) {
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    ASSERT_EQ(mkdir(setup.workFolder.c_str(), 0755), 0);
    // The release itself is signed and newer, so the folder's mode is the reason for the refusal.
    // The helper reports it and does not go on with a folder it finds too open.
    EXPECT_EQ(InstallRelease(setup, release), kInstallInternal);
    EXPECT_TRUE(installedWith.empty());
}

TEST_F(InstallReleaseTest, APackageToolFailureIsReported) {
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    // `aptInstalls` is still true, so the query would show the new version after this run. A
    // non-zero exit status is reported as a failure all the same: success needs both the status
    // and the version.
    aptResult = 100;
    EXPECT_EQ(InstallRelease(setup, release), kInstallFailed);
    EXPECT_FALSE(installedWith.empty());
    // The copy is removed after a failed install too, not just after a good one.
    EXPECT_TRUE(PrivateFolderEmpty());
}

}  // namespace

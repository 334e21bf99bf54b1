// The root helper's parsers, its decision with dpkg's own version comparison, and its whole job
// on real packages made and signed here: only a signed, newer "zelvo" package of this machine's
// architecture reaches the package tool, and always as root's private copy.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <map>

#include "common/signing/SignedFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "updater/helper/InstallUpdate.h"

using namespace install_update;

namespace {

// Each accepted path must come back unchanged, and each refusal as an empty string. longPath is 1
// + 4094 = 4095 bytes, the longest that passes; tooLong below is 4096, one byte too many.
TEST(InstallUpdateArguments, OnlyOneAbsolutePlainPath) {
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
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = c.argv;
        argv.push_back(nullptr);
        EXPECT_EQ(ParseArguments(static_cast<int>(c.argv.size()), argv.data()), c.expected)
            << (c.argv.size() > 1 ? c.argv[1] : "(none)");
    }
    const std::string tooLong = "/" + std::string(4095, 'a');
    const char* argv[] = {"install-update", tooLong.c_str(), nullptr};
    EXPECT_EQ(ParseArguments(2, argv), "");
}

// The first text has one line for each wanted field, as dpkg-deb prints when asked for several;
// Depends is not in it, so Get gives an empty string.
TEST(InstallUpdateControl, FieldsAsThePackageToolsPrintThem) {
    const std::vector<std::string_view> names = {"Package", "Version", "Architecture"};
    auto parsed =
        ParseControlFields("Package: zelvo\nVersion: 1.0.1.0\nArchitecture: amd64\n", names);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Get("Package"), "zelvo");
    EXPECT_EQ(parsed->Get("Version"), "1.0.1.0");
    EXPECT_EQ(parsed->Get("Architecture"), "amd64");
    EXPECT_EQ(parsed->Get("Depends"), "");

    // Maintainer is read and checked but not kept, so one field remains; the last line has no
    // newline and must still count.
    parsed = ParseControlFields("Maintainer: x <y@z>\nPackage: zelvo", names);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Get("Package"), "zelvo");
    EXPECT_EQ(parsed->fields.size(), 1u);

    // In turn: a name given twice, a line without a colon, a continuation line, an empty name, and
    // a colon without the space after it. One such line voids the whole text, even when a good
    // line comes before it.
    for (const char* bad : {"Package: zelvo\nPackage: other\n", "Package zelvo\n",
                            "Package: zelvo\n continued\n", ": zelvo\n", "Package:zelvo\n"}) {
        EXPECT_FALSE(ParseControlFields(bad, names)) << bad;
    }
    EXPECT_FALSE(ParseControlFields(std::string(64 * 1024 + 1, 'x'), names));
}

TEST(InstallUpdateControl, DebianVersionsAndNames) {
    for (const char* good : {"1.0.1.0", "2:1.0-1", "1.0~rc1", "1.0+dfsg-2", "0"})
        EXPECT_TRUE(IsDebianVersion(good)) << good;
    // The refusals cover a first character that is not a digit, an empty or non-numeric epoch, an
    // empty revision, and characters outside the allowed set, such as the space, the semicolon and
    // the newline.
    for (const char* bad : {"", "a1.0", ":1.0", "x:1.0", "1.0-", "1.0 1", "1.0;rm", "1.0\n", "1/0"})
        EXPECT_FALSE(IsDebianVersion(bad)) << bad;
    EXPECT_FALSE(IsDebianVersion(std::string(101, '1')));
    for (const char* good : {"zelvo", "amd64", "libc6", "g++"})
        EXPECT_TRUE(IsDebianName(good)) << good;
    for (const char* bad : {"", "Zelvo", "ze lvo", "zelvo\n", "../x"})
        EXPECT_FALSE(IsDebianName(bad)) << bad;
}

// Runs the same comparison as InstallRelease does, so the decision is tested with dpkg's own
// ordering and not with an imitation. Only exit status 0 counts as newer.
bool DpkgNewer(const std::string& newer, const std::string& older) {
    return RunProgram("/usr/bin/dpkg", {"--compare-versions", newer, "gt", older}, nullptr) == 0;
}

TEST(InstallUpdateDecision, OnlyANewerClientPackageOfThisArchitecture) {
    // Without dpkg the comparison would always report false, and the cases that expect kInstallOk
    // would fail for the wrong reason, so the test is skipped.
    if (access("/usr/bin/dpkg", X_OK) != 0)
        GTEST_SKIP() << "dpkg is not installed";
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
    // A skip here also keeps the test body from running. callerUid is left at 0, so OpenAsCaller
    // opens the release directly without changing ids, and the tests need no root rights.
    void SetUp() override {
        if (access("/usr/bin/dpkg-deb", X_OK) != 0 || access("/usr/bin/dpkg", X_OK) != 0)
            GTEST_SKIP() << "dpkg is not installed";
        ASSERT_EQ(signing::GenerateKeyPair(dir.Path("key.pem"), dir.Path("key.pub")),
                  signing::kSignOk);
        ASSERT_EQ(signing::LoadPrivateKeyFile(dir.Path("key.pem"), key), signing::kSignOk);
        std::string arch;
        ASSERT_EQ(RunProgram("/usr/bin/dpkg", {"--print-architecture"}, &arch), 0);
        native = arch.substr(0, arch.find('\n'));

        setup.workFolder = dir.Path("private");
        setup.publicKey = dir.Path("key.pub");
        setup.packageName = "zelvo";
        setup.dpkg = "/usr/bin/dpkg";
        setup.dpkgDeb = "/usr/bin/dpkg-deb";
        setup.dpkgQuery = "/test/dpkg-query";
        setup.aptGet = "/test/apt-get";
        // Only the query and the install are answered here; every other program goes to
        // RunProgram. `installed` and `aptResult` are read at call time, so a test can change
        // either after SetUp.
        setup.run = [this](const std::string& program, const std::vector<std::string>& args,
                           std::string* output) {
            if (program == setup.dpkgQuery) {
                *output = "Status: installed\nVersion: " + installed + "\n";
                return 0;
            }
            if (program == setup.aptGet) {
                // The copy must be read now, since InstallRelease deletes its private files before
                // it returns; args.back() is the .deb, the last argument of the apt-get call.
                installedWith = args;
                // What the package tool is given is root's private, verified copy.
                installedBytes = zelvo::test::ReadBytes(args.back());
                return aptResult;
            }
            return RunProgram(program, args, output);
        };
    }

    // A package with this control data, as the publisher's signed release file.
    std::string Release(const std::string& name, const std::string& package,
                        const std::string& version, const std::string& arch) {
        const std::string tree = dir.Path(name + "-tree");
        zelvo::test::WriteText(tree + "/DEBIAN/control",
                               "Package: " + package + "\nVersion: " + version +
                                   "\nArchitecture: " + arch +
                                   "\nMaintainer: Test <test@example.org>\nDescription: test\n");
        zelvo::test::WriteText(tree + "/opt/zelvo/marker", version + "\n");
        const std::string deb = dir.Path(name + ".deb");
        EXPECT_EQ(
            RunProgram("/usr/bin/dpkg-deb", {"--root-owner-group", "--build", tree, deb}, nullptr),
            0);
        // Kept unsigned, so that a test can compare it with what apt-get was given, or offer it as
        // a release without a signature.
        debs[name] = zelvo::test::ReadBytes(deb);
        std::vector<std::uint8_t> signedFile;
        EXPECT_EQ(signing::SignPayload(debs[name], key, signedFile), signing::kSignOk);
        const std::string release = dir.Path(name + ".signed");
        zelvo::test::WriteBytes(release, signedFile);
        return release;
    }

    // is_empty throws when the folder does not exist, so call it only after a run has made the
    // folder.
    bool PrivateFolderEmpty() const { return std::filesystem::is_empty(setup.workFolder); }

    zelvo::test::TempDir dir{"install-update"};
    signing::Key key;
    std::string native;
    HelperSetup setup;
    std::string installed = "1.0.0.0";
    int aptResult = 0;
    // Stays empty unless the fake apt-get was called, which is how the tests tell a refusal from
    // an attempt.
    std::vector<std::string> installedWith;
    std::vector<std::uint8_t> installedBytes;
    std::map<std::string, std::vector<std::uint8_t>> debs;
};

TEST_F(InstallReleaseTest, ANewerSignedReleaseIsInstalledFromThePrivateCopy) {
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    EXPECT_EQ(InstallRelease(setup, release), kInstallOk);
    ASSERT_FALSE(installedWith.empty());
    EXPECT_EQ(installedWith.front(), "install");
    // rfind with position 0 can match only at the start, so this checks that the path lies below
    // the private folder.
    EXPECT_NE(installedWith.back().rfind(setup.workFolder + "/", 0), std::string::npos);
    EXPECT_EQ(installedWith.back().substr(installedWith.back().size() - 4), ".deb");
    // Byte for byte the package as it was before signing: the signature has been taken off and
    // nothing else changed.
    EXPECT_EQ(installedBytes, debs["good"]);
    struct stat st {};
    ASSERT_EQ(stat(setup.workFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(PrivateFolderEmpty());
}

TEST_F(InstallReleaseTest, RefusalsNeverReachThePackageTool) {
    const std::string good = Release("good", "zelvo", "1.0.1.0", native);
    std::vector<std::uint8_t> tampered = zelvo::test::ReadBytes(good);
    tampered[tampered.size() / 2] ^= 1;
    zelvo::test::WriteBytes(dir.Path("tampered.signed"), tampered);
    zelvo::test::WriteBytes(dir.Path("unsigned.deb"), debs["good"]);
    // The link leads to the valid release, so it can only be refused for being a link.
    std::filesystem::create_symlink(good, dir.Path("link.signed"));
    // No process ever writes to this FIFO; a blocking open for reading would hang the test.
    mkfifo(dir.Path("fifo.signed").c_str(), 0600);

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
        {"fifo", dir.Path("fifo.signed"), kInstallUnreadable},
        {"folder", dir.Path(""), kInstallUnreadable},
    };
    // The table above names this file only by its path; it is written here, before the loop first
    // runs. Its two-byte payload carries a valid signature, so the refusal comes from dpkg-deb and
    // not from the signature check.
    std::vector<std::uint8_t> notDeb;
    ASSERT_EQ(signing::SignPayload(std::vector<std::uint8_t>{'x', 'y'}, key, notDeb),
              signing::kSignOk);
    zelvo::test::WriteBytes(dir.Path("notdeb.signed"), notDeb);
    for (const Case& c : cases) {
        installedWith.clear();
        EXPECT_EQ(InstallRelease(setup, c.release), c.expected) << c.what;
        EXPECT_TRUE(installedWith.empty()) << c.what;
        // A release that cannot be read is refused before the private folder is made, so the
        // folder may not exist yet.
        if (std::filesystem::exists(setup.workFolder)) {
            EXPECT_TRUE(PrivateFolderEmpty()) << c.what;
        }
    }
}

TEST_F(InstallReleaseTest, APrivateFolderOthersCanEnterIsRefused) {
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    // Made in advance with mode 0755; Make accepts an existing folder but refuses its 055 bits for
    // group and others, before anything is copied.
    ASSERT_EQ(mkdir(setup.workFolder.c_str(), 0755), 0);
    EXPECT_EQ(InstallRelease(setup, release), kInstallInternal);
    EXPECT_TRUE(installedWith.empty());
}

TEST_F(InstallReleaseTest, APackageToolFailureIsReported) {
    const std::string release = Release("good", "zelvo", "1.0.1.0", native);
    aptResult = 100;
    EXPECT_EQ(InstallRelease(setup, release), kInstallFailed);
    // apt-get was reached, unlike in a refusal, and the private copies are removed after its
    // failure just as after a success.
    EXPECT_FALSE(installedWith.empty());
    EXPECT_TRUE(PrivateFolderEmpty());
}

}  // namespace

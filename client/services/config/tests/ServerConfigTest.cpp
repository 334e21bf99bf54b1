#include "client/services/config/ServerConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include "base/text/Utf.h"
#include "common/signing/CryptoLibrary.h"
#include "common/signing/SignedFile.h"
#include "tests/support/ConfigVersion.h"
#include "tests/support/TempDir.h"

using zelvo::test::TempDir;

namespace {

// An empty `version` leaves out the whole [configureUrl] section. `extraHtml` lands at the end of
// [HtmlUrl], after the standard keys, and must end with a newline or it would swallow the
// [ArrayHtmlUrl] header.
std::string ConfigText(const std::string& version, const std::string& extraHtml = {},
                       const std::string& array = "count=2\n0=error\n1=getTicket\n") {
    std::string text;
    if (!version.empty())
        text += "[configureUrl]\nVersion=" + version + "\n";
    text +=
        "[HtmlUrl]\n"
        "website=http://127.0.0.1:8765/\n"
        "index=http://127.0.0.1:8765/index.html\n"
        "logout=http://127.0.0.1:8765/logout\n"
        "getTicket=http://127.0.0.1:8765/ticket/getTicket.html\n"
        "pcSerial=http://127.0.0.1:8765/report?serial=\n"
        "clientVersion=http://127.0.0.1:8765/clientVersion\n"
        "error=/error\n"
        "getTicket2=/ticket/\n" +
        extraHtml + "[ArrayHtmlUrl]\n" + array;
    return text;
}

// The engine's answers, as the bound entry points would give them.
const char* g_engineVersion = nullptr;
// One "program|data" entry per call, so a test can check both the number of calls and their
// arguments.
std::vector<std::string> g_setPathCalls;

// Only kind 1 gets the planted version; asking for another kind looks like an engine that has
// nothing.
const char* FakeGetVer(int32_t kind) {
    return kind == 1 ? g_engineVersion : nullptr;
}
int32_t FakeSetPath(const char* program, const char* data) {
    g_setPathCalls.push_back(std::string(program) + "|" + data);
    return 0;
}

// `text` followed by its signature trailer made with the private key `key`.
// `said`: what the signature says instead of a configuration of the text's own version.
std::string Signed(const std::string& text, const std::string& key,
                   std::optional<signing::SignedStatement> said = std::nullopt) {
    signing::Key privateKey;
    EXPECT_EQ(signing::LoadPrivateKeyFile(key, privateKey), signing::kSignOk);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(signing::SignPayload(
                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  said.value_or(signing::SignedStatement{signing::SignedKind::kConfiguration,
                                                         zelvo::test::ConfigVersionOf(text)}),
                  privateKey, out),
              signing::kSignOk);
    return std::string(out.begin(), out.end());
}

// SetUp must have run before Released or Load is used: it creates the key pairs that signing and
// verification read.
class ServerConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        g_engineVersion = nullptr;
        g_setPathCalls.clear();
        dir.Write("shared/.keep", "");
        dir.Write("program/.keep", "");
        dir.Write("keys/.keep", "");
        // The public half goes where an empty `releaseKeyPath` makes the loader look, so the tests
        // also cover that default.
        ASSERT_EQ(signing::GenerateKeyPair(dir.Path("keys/release.pem"),
                                           dir.Path("program/release-key.pub")),
                  signing::kSignOk);
        // A valid pair whose public half stays out of the program folder: its signatures are well
        // formed but come from the wrong signer.
        ASSERT_EQ(signing::GenerateKeyPair(dir.Path("keys/other.pem"), dir.Path("keys/other.pub")),
                  signing::kSignOk);
    }
    // Leaves `getVer` and `setPath` null, so the engine takes part only where a test binds the
    // fakes. The serial is captured by value because the function outlives this call.
    ServerConfigSources Sources(std::u16string serial = u"ABC123") const {
        ServerConfigSources sources;
        sources.programFolder = dir.Path16("program");
        sources.sharedDataFolder = dir.Path16("shared");
        sources.diskSerial = [serial] { return serial; };
        return sources;
    }
    // Signed with the publisher's key, as configuration files are released.
    std::string Released(const std::string& text) const {
        return Signed(text, dir.Path("keys/release.pem"));
    }
    // Starts from a fresh record, so values seen after a failed load come from that load and not
    // from an earlier loop pass.
    int Load(const ServerConfigSources& sources) {
        config = ServerConfig{};
        return LoadServerConfig(sources, config);
    }
    // The raw bytes, signature trailer included; compare them with the Released text, not with the
    // bare one.
    std::string Working() const { return dir.Read("shared/configureUrl.ini"); }

    TempDir dir;
    ServerConfig config;
};

// Nothing here is signed: the fresh working copy is accepted because it equals the installed file
// byte for byte.
TEST_F(ServerConfigTest, FirstRunCopiesTheInstallationAndReadsEverything) {
    // Adds a second getTicket line after the regular one; the checks below expect the first to
    // win.
    const std::string installed = ConfigText("1.0.0.0", "getTicket=/never-read/\n");
    dir.Write("program/configureUrl.ini", installed);
    ASSERT_EQ(Load(Sources()), 0);
    EXPECT_EQ(Working(), installed);
    EXPECT_EQ(config.website, u"http://127.0.0.1:8765/");
    EXPECT_EQ(config.index, u"http://127.0.0.1:8765/index.html");
    EXPECT_EQ(config.logout, u"http://127.0.0.1:8765/logout");
    EXPECT_EQ(config.getTicket, u"http://127.0.0.1:8765/ticket/getTicket.html");
    EXPECT_EQ(config.pcSerial, u"http://127.0.0.1:8765/report?serial=ABC123");
    EXPECT_EQ(config.clientVersion, u"http://127.0.0.1:8765/clientVersion");
    ASSERT_EQ(config.count, 2);
    EXPECT_EQ(config.pagePatterns[0].name, u"error");
    EXPECT_EQ(config.pagePatterns[0].pattern, u"/error");
    // The list entry "getTicket" takes the value of that exact key, the full address, and not that
    // of the similar getTicket2.
    EXPECT_EQ(config.pagePatterns[1].name, u"getTicket");
    EXPECT_EQ(config.pagePatterns[1].pattern, u"http://127.0.0.1:8765/ticket/getTicket.html");
}

TEST_F(ServerConfigTest, InstallationReplacesTheWorkingCopyOnlyWhenGreaterAsText) {
    const struct {
        std::string installed, working;
        bool replaced;
    } cases[] = {
        {"9", "10", true},
        {"1.0.0.10", "1.0.0.9", false},
        {"1.0.0.1", "1.0.0.0", true},
        {"1.0.0.0", "1.0.0.0", false},
        {"1.0.0.0", "", true},
        {"", "1.0.0.0", false},
        {"1.0.0.0.1", "1.0.0.0", true},  // a longer text with the same start is greater
    };
    for (const auto& c : cases) {
        // The markers keep the two files different even when their versions are equal, so the byte
        // comparison shows which one survived.
        const std::string installed = ConfigText(c.installed, "marker=installed\n");
        const std::string working = Released(ConfigText(c.working, "marker=working\n"));
        dir.Write("program/configureUrl.ini", installed);
        dir.Write("shared/configureUrl.ini", working);
        EXPECT_EQ(Load(Sources()), 0);
        EXPECT_EQ(Working(), c.replaced ? installed : working)
            << c.installed << " over " << c.working;
    }
}

TEST_F(ServerConfigTest, TheEngineNewerIniFileBecomesTheWorkingCopy) {
    dir.Write("program/configureUrl.ini", ConfigText("1.0.0.0"));
    dir.Write("shared/configureUrl.ini", Released(ConfigText("1.0.0.4")));
    // A list of one entry, where the other two files have two, so `count` tells which file was
    // parsed.
    const std::string downloaded = Released(ConfigText("1.0.0.5", "", "count=1\n0=error\n"));
    dir.Write("shared/Ini.1.0.0.5", downloaded);
    g_engineVersion = "1.0.0.5";
    ServerConfigSources sources = Sources();
    sources.getVer = &FakeGetVer;
    sources.setPath = &FakeSetPath;
    ASSERT_EQ(Load(sources), 0);
    // The trailer has to be copied along with the text, or the new working copy would not verify
    // when it is read.
    EXPECT_EQ(Working(), downloaded);
    EXPECT_EQ(config.count, 1);
    // The engine was told the shared data folder as its program and data folder.
    ASSERT_EQ(g_setPathCalls.size(), 1u);
    EXPECT_EQ(g_setPathCalls[0], dir.Path("shared") + "|" + dir.Path("shared"));
    // The engine's file stays where it was.
    EXPECT_TRUE(dir.Exists("shared/Ini.1.0.0.5"));
}

// The site's own file wins key by key over whichever working copy is read (the installed one or
// the engine's newer one), and never becomes part of the working copy.
TEST_F(ServerConfigTest, TheSiteFileWinsOverEveryWorkingCopyKeyByKey) {
    const std::string site =
        "[HtmlUrl]\nwebsite=https://coupons.example/\nerror=/site-error\nshop=/site-shop/\n"
        "[ArrayHtmlUrl]\ncount=3\n2=shop\n";
    dir.Write("program/configureUrl.ini", ConfigText("1.0.0.0"));
    dir.Write("program/site.ini", site);
    ASSERT_EQ(Load(Sources()), 0);
    EXPECT_EQ(Working(), ConfigText("1.0.0.0"));
    EXPECT_EQ(config.website, u"https://coupons.example/");
    EXPECT_EQ(config.index, u"http://127.0.0.1:8765/index.html");
    ASSERT_EQ(config.count, 3);
    EXPECT_EQ(config.pagePatterns[0].pattern, u"/site-error");
    EXPECT_EQ(config.pagePatterns[1].name, u"getTicket");
    EXPECT_EQ(config.pagePatterns[2].name, u"shop");
    EXPECT_EQ(config.pagePatterns[2].pattern, u"/site-shop/");

    // A newer configuration from the engine changes what the site did not name.
    std::string newer = ConfigText("1.0.0.5");
    newer.replace(newer.find("index.html"), 10, "index2.html");
    const std::string downloaded = Released(newer);
    dir.Write("shared/Ini.1.0.0.5", downloaded);
    g_engineVersion = "1.0.0.5";
    ServerConfigSources sources = Sources();
    sources.getVer = &FakeGetVer;
    ASSERT_EQ(Load(sources), 0);
    EXPECT_EQ(Working(), downloaded);
    EXPECT_EQ(config.index, u"http://127.0.0.1:8765/index2.html");
    EXPECT_EQ(config.website, u"https://coupons.example/");
    EXPECT_EQ(config.count, 3);

    // An empty site value counts as missing, as in every INI read here; a site count naming an
    // entry neither file has leaves the configuration incomplete.
    dir.Write("program/site.ini", "[HtmlUrl]\nwebsite=\n[ArrayHtmlUrl]\ncount=4\n");
    EXPECT_EQ(Load(sources), -1016);
    dir.Write("program/site.ini", "[HtmlUrl]\nwebsite=\n");
    ASSERT_EQ(Load(sources), 0);
    EXPECT_EQ(config.website, u"http://127.0.0.1:8765/");
    EXPECT_EQ(config.count, 2);
}

TEST_F(ServerConfigTest, TheEngineFileIsIgnoredWhenOlderMissingOrUnsafe) {
    const std::string working = Released(ConfigText("1.0.0.9"));
    dir.Write("program/configureUrl.ini", ConfigText("1.0.0.0"));
    // Signed and carrying a high version, so neither the signature nor the version inside would
    // keep this file out.
    dir.Write("outside", Released(ConfigText("9.9", "", "count=0\n")));
    dir.Write("shared/Ini.1.0.0.10", Released(ConfigText("1.0.0.10")));
    const char* answers[] = {
        "1.0.0.10",       // older as text
        "2.0",            // newer, but no such file
        "../../outside",  // separators and ".."
        "9/../../outside",
        "9\\x",
        "9..",
        "9\n",
        "99999999999999999999999",  // longer than 19 characters
        "",
    };
    ServerConfigSources sources = Sources();
    sources.getVer = &FakeGetVer;
    for (const char* answer : answers) {
        // Restored on each pass, so that one answer's effect cannot carry over to the next.
        dir.Write("shared/configureUrl.ini", working);
        g_engineVersion = answer;
        EXPECT_EQ(Load(sources), 0) << answer;
        EXPECT_EQ(Working(), working) << answer;
    }
    // Checks the length limit directly at its edge: 19 characters pass, 20 do not.
    EXPECT_TRUE(IsSafeVersionName("1.0.0.5"));
    EXPECT_FALSE(IsSafeVersionName(std::string(20, '1')));
    EXPECT_TRUE(IsSafeVersionName(std::string(19, '1')));
}

// Engine files that do not carry the publisher's signature, and working copies another user put
// in the shared folder: never used, the installed addresses are read, and one line says why.
TEST_F(ServerConfigTest, UnsignedTamperedOrForeignConfigurationsAreNeverRead) {
    const std::string installed = ConfigText("1.0.0.0");
    const std::string evil = ConfigText("1.0.0.5", "", "count=0\n");
    std::string tampered = Released(evil);
    tampered[tampered.find("127.0.0.1")] = '6';
    const struct {
        const char* what;
        std::string engineFile;   // "Ini.1.0.0.5", empty: no engine file
        std::string workingCopy;  // empty: none yet
    } cases[] = {
        {"unsigned engine file", evil, ""},
        {"tampered engine file", tampered, ""},
        {"engine file signed with another key", Signed(evil, dir.Path("keys/other.pem")), ""},
        {"working copy replaced by another user", "", evil},
        {"working copy with another key", "", Signed(evil, dir.Path("keys/other.pem"))},
        // The publisher's signature, but on a file that is not this configuration.
        {"engine file signed for another version",
         Signed(evil, dir.Path("keys/release.pem"),
                signing::SignedStatement{signing::SignedKind::kConfiguration, "1.0.0.4"}),
         ""},
        {"engine file signed as a release",
         Signed(evil, dir.Path("keys/release.pem"),
                signing::SignedStatement{signing::SignedKind::kRelease, "1.0.0.5"}),
         ""},
        {"working copy signed as an installer", "",
         Signed(evil, dir.Path("keys/release.pem"),
                signing::SignedStatement{signing::SignedKind::kInstaller, "1.0.0.5"})},
    };
    ServerConfigSources sources = Sources();
    sources.getVer = &FakeGetVer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("program/configureUrl.ini", installed);
        ::unlink(dir.Path("shared/configureUrl.ini").c_str());
        ::unlink(dir.Path("shared/Ini.1.0.0.5").c_str());
        g_engineVersion = c.engineFile.empty() ? nullptr : "1.0.0.5";
        if (!c.engineFile.empty())
            dir.Write("shared/Ini.1.0.0.5", c.engineFile);
        if (!c.workingCopy.empty()) {
            // Written after the refresh would replace it: the read itself must refuse it.
            dir.Write("program/configureUrl.ini", ConfigText(""));
            dir.Write("shared/configureUrl.ini", c.workingCopy);
        }
        testing::internal::CaptureStderr();
        ASSERT_EQ(Load(sources), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(config.index, u"http://127.0.0.1:8765/index.html");
        EXPECT_EQ(config.count, 2) << "the installed page patterns";
        EXPECT_NE(said.find("is not used"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        if (!c.engineFile.empty()) {
            EXPECT_EQ(Working(), installed) << "the engine's file never became the working copy";
        }
    }
}

// The signed copy has one pattern and the installed one two, so a count of 1 shows the working
// copy was read; the empty stderr shows it was accepted without complaint.
TEST_F(ServerConfigTest, ASignedWorkingCopyIsReadWithoutItsTrailer) {
    dir.Write("program/configureUrl.ini", ConfigText("1.0.0.0"));
    const std::string text = ConfigText("1.0.0.7", "", "count=1\n0=error\n");
    dir.Write("shared/configureUrl.ini", Released(text));
    testing::internal::CaptureStderr();
    ASSERT_EQ(Load(Sources()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(config.count, 1);
    EXPECT_EQ(config.pagePatterns[0].pattern, u"/error");
}

// Whatever stands in the working copy's place or the engine file's, the read neither blocks nor
// follows it: the installed copy is read.
TEST_F(ServerConfigTest, FifosLinksFoldersAndHugeFilesAreNotRead) {
    const std::string installed = ConfigText("1.0.0.0");
    // A correctly signed target with a count of 0: if the symlink were followed, the load would
    // succeed and the count would give it away.
    dir.Write("outside.ini", Released(ConfigText("9.9", "", "count=0\n")));
    const struct {
        const char* what;
        // Returns whether the object was really created, so a plant that fails stops the test
        // instead of passing unnoticed.
        std::function<bool(const std::string&)> make;
    } plants[] = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
        {"symlink",
         [&](const std::string& p) {
             return ::symlink(dir.Path("outside.ini").c_str(), p.c_str()) == 0;
         }},
        {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }},
        {"huge",
         [](const std::string& p) {
             // A sparse file of 2147483649 bytes, one past 2 GiB; extending it with truncate
             // writes no data. A failed open hands -1 to close, which fails too.
             return ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0644)) == 0 &&
                    ::truncate(p.c_str(), (off_t{1} << 31) + 1) == 0;
         }},
    };
    ServerConfigSources sources = Sources();
    sources.getVer = &FakeGetVer;
    g_engineVersion = "9.9";
    for (const auto& plant : plants) {
        for (const char* place : {"shared/configureUrl.ini", "shared/Ini.9.9"}) {
            SCOPED_TRACE(std::string(plant.what) + " as " + place);
            dir.Write("program/configureUrl.ini", installed);
            // Clears both places, because the previous load may have left a working copy beside
            // the plant. remove_all also takes folders, and removes a symlink without touching its
            // target.
            for (const char* name : {"shared/configureUrl.ini", "shared/Ini.9.9"}) {
                std::error_code ignored;
                std::filesystem::remove_all(dir.Path(name), ignored);
            }
            ASSERT_TRUE(plant.make(dir.Path(place)));
            testing::internal::CaptureStderr();
            EXPECT_EQ(Load(sources), 0);
            // Ends the capture; the wording is not checked here.
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(config.count, 2) << "the installed page patterns";
        }
    }
}

// A failed first run must not leave an empty working copy behind.
TEST_F(ServerConfigTest, WithoutAnyConfigurationTheReadFails) {
    EXPECT_EQ(Load(Sources()), -1016);
    EXPECT_FALSE(dir.Exists("shared/configureUrl.ini"));
}

TEST_F(ServerConfigTest, TheFirstMissingValueGivesMinus1016) {
    const char* required[] = {"website",  "getTicket",     "index",
                              "pcSerial", "clientVersion", "logout"};
    for (const char* key : required) {
        std::string text = ConfigText("1");
        const std::string line = std::string(key) + "=";
        // The leading newline and the "=" pin the match to a whole key: "getTicket=" does not hit
        // the getTicket2 line or the list entry "1=getTicket".
        const std::size_t at = text.find("\n" + line);
        ASSERT_NE(at, std::string::npos) << key;
        // `at` is the newline before the line. With `at` 10 and the next newline at 25, 15
        // characters go, positions 11 to 25, so the line leaves with its own newline.
        text.erase(at + 1, text.find('\n', at + 1) - at);
        // No installed file exists in this test, so no fallback can hide the missing value.
        dir.Write("shared/configureUrl.ini", Released(text));
        EXPECT_EQ(Load(Sources()), -1016) << key;
    }
    // Fields read before the missing one stay in place.
    dir.Write("shared/configureUrl.ini",
              Released("[HtmlUrl]\nwebsite=w\ngetTicket=t\npcSerial=p\n"));
    // `index` is the missing key. pcSerial stays empty although the file has it, which fixes the
    // order: website and getTicket are read before index, pcSerial after it.
    EXPECT_EQ(Load(Sources()), -1016);
    EXPECT_EQ(config.website, u"w");
    EXPECT_EQ(config.getTicket, u"t");
    EXPECT_EQ(config.index, u"");
    EXPECT_EQ(config.pcSerial, u"");
}

// A missing or empty count is an error, but a text that is no number reads as 0 and gives a valid
// empty list. The count is stored before the entries are read, so it keeps its value when an entry
// then fails.
TEST_F(ServerConfigTest, PatternListRules) {
    const struct {
        std::string what;
        std::string extraHtml;
        std::string array;
        int result;
        int count;
    } cases[] = {
        {"count missing", "", "", -1016, 0},
        {"count empty", "", "count=\n", -1016, 0},
        {"count zero", "", "count=0\n", 0, 0},
        {"count not a number", "", "count=abc\n", 0, 0},
        {"negative count", "", "count=-3\n", 0, 0},
        {"name without its key", "", "count=1\n0=nosuch\n", -1016, 1},
        {"missing name", "", "count=2\n0=error\n", -1016, 2},
        {"leading zeros are other keys", "", "count=1\n00=error\n", -1016, 1},
        {"names ignore case", "ERROR2=/e2\n", "count=1\n0=Error2\n", 0, 1},
    };
    for (const auto& c : cases) {
        dir.Write("shared/configureUrl.ini", Released(ConfigText("1", c.extraHtml, c.array)));
        EXPECT_EQ(Load(Sources()), c.result) << c.what;
        EXPECT_EQ(config.count, c.count) << c.what;
    }
}

// The count of 60 is cut to 50, so only keys 0 to 49 are looked up; 51 to 59 do not even exist in
// the file.
TEST_F(ServerConfigTest, CountBeyondTheListCapacityReadsTheFirstFifty) {
    std::string html;
    std::string array = "count=60\n";
    for (int i = 0; i < 50; ++i) {
        html += "p" + std::to_string(i) + "=/page" + std::to_string(i) + "\n";
        array += std::to_string(i) + "=p" + std::to_string(i) + "\n";
    }
    // Entries 50 and later have no place; a broken one there does not matter.
    array += "50=missing\n";
    dir.Write("shared/configureUrl.ini", Released(ConfigText("1", html, array)));
    ASSERT_EQ(Load(Sources()), 0);
    EXPECT_EQ(config.count, kMaxPagePatterns);
    EXPECT_EQ(config.pagePatterns[49].name, u"p49");
    EXPECT_EQ(config.pagePatterns[49].pattern, u"/page49");
}

// An unescaped "&" or "#" in the serial would start another parameter or a fragment. "é" is
// encoded from its UTF-8 bytes C3 A9, and an empty serial is no error: the address simply ends at
// "=".
TEST_F(ServerConfigTest, TheDiskSerialEndsTheReportAddress) {
    dir.Write("shared/configureUrl.ini", Released(ConfigText("1")));
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"ABC123", u"http://127.0.0.1:8765/report?serial=ABC123"},
        {u"", u"http://127.0.0.1:8765/report?serial="},
        {u"WD-x_1.2~", u"http://127.0.0.1:8765/report?serial=WD-x_1.2~"},
        {u"A&b=c#d", u"http://127.0.0.1:8765/report?serial=A%26b%3Dc%23d"},
        {u"Z\u00e9", u"http://127.0.0.1:8765/report?serial=Z%C3%A9"},
    };
    for (const auto& [serial, expected] : cases) {
        ASSERT_EQ(Load(Sources(serial)), 0);
        EXPECT_EQ(config.pcSerial, expected) << Utf16ToUtf8(serial);
    }
}

// A start whose working copy is the installed one checks no signature, so it binds no
// cryptography library; a working copy of its own is checked, and that binds it. Each case runs
// in a fresh process (the binding is once per process), from a configuration signed in advance.
TEST(ServerConfigCrypto, OnlyAWorkingCopyOfItsOwnBindsTheCryptographyLibrary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto fixture = [](const std::string& name) {
        std::ifstream in(std::string(SERVER_CONFIG_FIXTURES) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string installed = fixture("signed-configureUrl.ini");
    const std::string key = fixture("release-key.pub");
    ASSERT_FALSE(installed.empty());
    ASSERT_FALSE(key.empty());
    const struct {
        const char* name;
        std::string working;
        bool binds;
    } cases[] = {
        {"working copy missing: made from the installed one", "", false},
        {"working copy the installed one", installed, false},
        {"working copy of its own, unsigned", ConfigText("1.0.0.9"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write("program/configureUrl.ini", installed);
        dir.Write("program/release-key.pub", key);
        dir.Write("shared/.keep", "");
        if (!c.working.empty())
            dir.Write("shared/configureUrl.ini", c.working);
        ServerConfigSources sources;
        sources.programFolder = dir.Path16("program");
        sources.sharedDataFolder = dir.Path16("shared");
        sources.diskSerial = [] { return std::u16string(u"S"); };
        // Exit 0: read whole from the installed text without its trailer, and bound as expected.
        EXPECT_EXIT(
            {
                ServerConfig config;
                const bool read = LoadServerConfig(sources, config) == 0 &&
                                  config.index == u"http://127.0.0.1:8765/index.html" &&
                                  config.count == 1 && config.pagePatterns[0].name == u"index";
                std::_Exit(read && signing::crypto::IsLoaded() == c.binds ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Equal texts are not newer, which keeps an unchanged file in place. "a" (0x61) is above "B"
// (0x42) because code units are compared, without case folding or locale rules.
TEST(VersionOrder, IsOrdinalText) {
    EXPECT_TRUE(IsNewerVersion(u"9", u"10"));
    EXPECT_FALSE(IsNewerVersion(u"1.0.0.10", u"1.0.0.9"));
    EXPECT_TRUE(IsNewerVersion(u"1.0.0.0", u""));
    EXPECT_FALSE(IsNewerVersion(u"1.0", u"1.0"));
    EXPECT_TRUE(IsNewerVersion(u"a", u"B"));
}

}  // namespace

// nexlo's command line, its seed command through the engine's file store, and notification texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/src/store/FileStore.h"
#include "server/tests/ServerTestSupport.h"
#include "tools/nexlo/EngineHost.h"
#include "tools/nexlo/NexloOptions.h"
#include "tools/nexlo/Seed.h"

namespace nexlo::tool {
namespace {

using test::TempDir;
using test::WriteText;
using ::testing::HasSubstr;

// Puts "nexlo" in front as argv[0], so an empty list reaches ParseNexloOptions with a count of 1.
// The list is taken by value because the insertion changes it, and the case tables below are
// const. No null pointer follows the last argument, so the parser has to stop at the count.
int Parse(std::vector<const char*> args, NexloOptions& options, std::string& error) {
    args.insert(args.begin(), "nexlo");
    return ParseNexloOptions(static_cast<int>(args.size()), args.data(), options, error);
}

// Parses three command lines into one NexloOptions. The first gives only --data and --server, so
// the other values checked after it are defaults. The second gives each setting a value other than
// its default (9000 against 7700, for instance), so an option that is accepted but not stored
// fails here.
TEST(NexloOptionsTest, RunTakesTheClientsSettingsWithItsDefaults) {
    NexloOptions options;
    std::string error;
    ASSERT_EQ(Parse({"run", "--data", "d", "--server", "127.0.0.2"}, options, error), kOptionsOk)
        << error;
    EXPECT_EQ(options.command, Command::Run);
    EXPECT_EQ(options.run.serverPort, 7700);
    EXPECT_EQ(options.run.stunPort1, 7701);
    EXPECT_EQ(options.run.stunPort2, 7702);
    EXPECT_EQ(options.run.localPort, 7710);
    EXPECT_EQ(options.run.supportTime, 600);
    EXPECT_EQ(options.run.alive, 30);
    EXPECT_EQ(options.run.appName, "Zelvo");
    // Without --program the string stays empty, the same form in which SeedRelease, tested below,
    // puts the record into the data folder.
    EXPECT_TRUE(options.programFolder.empty());

    ASSERT_EQ(Parse({"run",
                     "--data",
                     "d",
                     "--program",
                     "p",
                     "--server",
                     "updates.example",
                     "--server-port",
                     "9000",
                     "--stun1",
                     "9001",
                     "--stun2",
                     "9002",
                     "--local-address",
                     "10.0.0.5",
                     "--local-port",
                     "0",
                     "--support-time",
                     "5",
                     "--alive",
                     "2",
                     "--app-name",
                     "Beta",
                     "--library",
                     "/opt/libNexlo.so",
                     "--until",
                     "107"},
                    options, error),
              kOptionsOk)
        << error;
    EXPECT_EQ(options.programFolder, "p");
    EXPECT_EQ(options.run.server, "updates.example");
    EXPECT_EQ(options.run.serverPort, 9000);
    EXPECT_EQ(options.run.stunPort1, 9001);
    EXPECT_EQ(options.run.stunPort2, 9002);
    EXPECT_EQ(options.run.localAddress, "10.0.0.5");
    // Port 0 is accepted for --local-port, while BadCommandLinesSayWhatIsWrong expects it to be
    // refused for --server-port.
    EXPECT_EQ(options.run.localPort, 0);
    EXPECT_EQ(options.run.supportTime, 5);
    EXPECT_EQ(options.run.alive, 2);
    EXPECT_EQ(options.run.appName, "Beta");
    EXPECT_EQ(options.run.library, "/opt/libNexlo.so");
    EXPECT_EQ(options.run.until, 107);

    ASSERT_EQ(Parse({"seed", "--data", "d", "--app", "a.bin", "--app-version", "2", "--ini",
                     "c.ini", "--ini-version", "3"},
                    options, error),
              kOptionsOk)
        << error;
    EXPECT_EQ(options.command, Command::Seed);
    EXPECT_EQ(options.seed.appFile, "a.bin");
    EXPECT_EQ(options.seed.iniVersion, "3");
    // Help and version have result codes of their own and come before the check for required
    // options: "seed --help" names no files and still gives kOptionsHelp, not kOptionsBad.
    EXPECT_EQ(Parse({"--help"}, options, error), kOptionsHelp);
    EXPECT_EQ(Parse({"seed", "--help"}, options, error), kOptionsHelp);
    EXPECT_EQ(Parse({"--version"}, options, error), kOptionsVersion);
    EXPECT_EQ(Parse({"run", "--version"}, options, error), kOptionsVersion);
}

// Reads the option names out of the usage text and tries each with both commands. One of the two
// has to know it: --app, for example, is unknown to run but belongs to seed.
TEST(NexloOptionsTest, EveryOptionTheUsageNamesIsKnownToRunOrSeed) {
    const std::string usage = NexloUsage();
    int named = 0;
    // The match is two spaces and two dashes, so an option mentioned after a single space in
    // running text is passed over. For "  --data DIR", at + 2 is the first dash, end is the space
    // before DIR, and the name comes out as "--data".
    for (std::size_t at = usage.find("  --"); at != std::string::npos;
         at = usage.find("  --", at + 1)) {
        const std::size_t end = usage.find_first_of(" ,\n", at + 2);
        const std::string name = usage.substr(at + 2, end - at - 2);
        // These two are covered by their result codes in the test above and do not count towards
        // the minimum below.
        if (name == "--help" || name == "--version")
            continue;
        ++named;
        bool known = false;
        for (const char* command : {"run", "seed"}) {
            NexloOptions options;
            std::string error;
            // The result is ignored, since required options are missing and "1" may be a bad
            // value. Only the words "unknown option" matter; if the parser's wording changed, this
            // check would pass for every name, and the cases in the next test are what pin that
            // wording.
            Parse({command, name.c_str(), "1"}, options, error);
            known = known || error.find("unknown option") == std::string::npos;
        }
        EXPECT_TRUE(known) << name;
    }
    // Keeps the test from passing on nothing: if the usage layout changed and the search found no
    // names, the loop would check none.
    EXPECT_GE(named, 15);
}

TEST(NexloOptionsTest, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<const char*> args;
        const char* expected;
    };
    // Some lines have a second fault: "run --data" and "run stray" also lack required options, yet
    // the error must still name the word that is wrong.
    const Case cases[] = {
        {{}, "a command is required"},
        {{"fetch"}, "unknown command \"fetch\""},
        {{"--bogus"}, "unknown option --bogus"},
        {{"run", "--data", "d", "--server", "s", "--bogus"}, "unknown option --bogus for run"},
        {{"run", "--server", "s"}, "--data DIR is required"},
        {{"run", "--data", "d"}, "--server HOST is required"},
        {{"run", "--data", "d", "--server", "s", "--server-port", "0"}, "for --server-port"},
        {{"run", "--data", "d", "--server", "s", "--alive", "x"}, "bad value \"x\" for --alive"},
        {{"run", "--data", "d", "--server", "s", "--bind-address", "127.0.0"},
         "bad value \"127.0.0\" for --bind-address"},
        {{"run", "--data", "d", "--server", "s", "--app", "f"}, "unknown option --app for run"},
        {{"seed", "--data", "d", "--server", "s"}, "unknown option --server for seed"},
        {{"seed", "--data", "d", "--app", "a", "--app-version", "1", "--ini", "b"},
         "--ini-version V is required"},
        {{"run", "--data"}, "--data needs a value"},
        {{"run", "stray"}, "unexpected argument"},
    };
    // Options and error are new for each case, so text left by an earlier one cannot satisfy the
    // match.
    for (const Case& c : cases) {
        NexloOptions options;
        std::string error;
        EXPECT_EQ(Parse(c.args, options, error), kOptionsBad);
        EXPECT_THAT(error, HasSubstr(c.expected));
    }
}

// Seeds a folder, checks what SeedRelease reports and wrote, then opens the folder with the
// engine's own FileStore to show that both agree on file names and record layout.
TEST(SeedTest, TheSeededFolderStartsAsHoldingTheRelease) {
    TempDir input;
    TempDir target;
    WriteText(input.Path("setup.bin"), std::string(1000, 'i'));
    WriteText(input.Path("configureUrl.ini"), "[urls]\n");
    const std::string data = target.Path("data");
    SeedOptions seed{input.Path("setup.bin"), "2.0.0.0", input.Path("configureUrl.ini"), "7"};
    SeedResult result;
    std::string error;
    ASSERT_EQ(SeedRelease(data, "", seed, result, error), kSeedOk) << error;
    EXPECT_EQ(result.appPath, data + "/App.2.0.0.0");
    EXPECT_EQ(result.iniPath, data + "/Ini.7");
    EXPECT_EQ(result.recordPath, data + "/upconfig.dat");
    EXPECT_EQ(test::ReadText(result.appPath), std::string(1000, 'i'));
    EXPECT_EQ(result.appSize, 1000);
    EXPECT_EQ(result.iniDigestHex, test::HexOf("[urls]\n"));

    // An engine's start on the folder reads the record and serves both files.
    FileStore store;
    // Both folders are set before loadAtStart reads from them. They are the same here because the
    // seeding above had an empty program folder, which left the record beside the files.
    store.setProgramFolder(data);
    store.setDataFolder(data + "/");
    store.loadAtStart("Zelvo");
    EXPECT_STREQ(store.record().appVersion, "2.0.0.0");
    EXPECT_STREQ(store.record().iniVersion, "7");
    EXPECT_EQ(store.record().appDigest, Sha1(std::string(1000, 'i')));
    EXPECT_EQ(store.record().appId, MakeAppId("Zelvo"));
    // These two are assertions because the size check below dereferences the pointer.
    ASSERT_NE(store.localFile(kKindApplication), nullptr);
    ASSERT_NE(store.localFile(kKindConfiguration), nullptr);
    // "[urls]\n" is six characters and a newline.
    EXPECT_EQ(store.localFile(kKindConfiguration)->size(), 7);
    EXPECT_STREQ(store.versionForHost(kKindApplication), "2.0.0.0");
    EXPECT_THAT(std::string(store.record().systemText), HasSubstr("windows "));

    // A separate program folder receives the record only.
    const std::string program = target.Path("program");
    // Seeding again over a data folder that already holds the release must succeed too.
    ASSERT_EQ(SeedRelease(data, program, seed, result, error), kSeedOk) << error;
    EXPECT_EQ(result.recordPath, program + "/upconfig.dat");
    EXPECT_TRUE(std::filesystem::exists(program + "/upconfig.dat"));
}

// Each case has one fault, and all share one target folder that must never appear. SeedRelease
// therefore has to check both versions and both files before it creates anything; in the last case
// only the configuration file is wrong.
TEST(SeedTest, RefusesVersionsAndFilesThatCannotFormARelease) {
    TempDir input;
    TempDir target;
    WriteText(input.Path("setup.bin"), "x");
    WriteText(input.Path("c.ini"), "y");
    struct Case {
        SeedOptions seed;
        int code;
        const char* expected;
    };
    // A version becomes part of a file name, as in App.2.0.0.0, so "a/b" would point into a
    // subfolder. The long one has 20 digits, one more than the limit of 19.
    const Case cases[] = {
        {{input.Path("setup.bin"), "../../etc", input.Path("c.ini"), "1"},
         kSeedBadVersion,
         "../../etc"},
        {{input.Path("setup.bin"), "1", input.Path("c.ini"), "a/b"},
         kSeedBadVersion,
         "cannot be used"},
        {{input.Path("setup.bin"), "12345678901234567890", input.Path("c.ini"), "1"},
         kSeedBadVersion,
         "1 to 19 characters"},
        {{input.Path("missing.bin"), "1", input.Path("c.ini"), "1"},
         kSeedBadFile,
         "missing.bin: No such file or directory"},
        {{input.Path("setup.bin"), "1", input.Path(), "1"},
         kSeedBadFile,
         "is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SeedResult result;
        std::string error;
        EXPECT_EQ(SeedRelease(target.Path("data"), "", c.seed, result, error), c.code);
        EXPECT_THAT(error, HasSubstr(c.expected));
        EXPECT_FALSE(std::filesystem::exists(target.Path("data"))) << "nothing is written";
    }
}

// The second argument is an integer that carries a pointer for some codes: 200, 201 and 252 read
// it as a C string, so it must be a valid path or 0.
TEST(NotificationTextTest, NamesEveryCodeAndShowsInstalledPaths) {
    const char* path = "/var/lib/zelvo/App.2.0.0.0";
    EXPECT_EQ(NotificationText(200, reinterpret_cast<intptr_t>(path)),
              "new application file installed: /var/lib/zelvo/App.2.0.0.0");
    EXPECT_THAT(NotificationText(201, reinterpret_cast<intptr_t>(path)),
                HasSubstr("configuration file installed: /var/lib/zelvo/App.2.0.0.0"));
    EXPECT_EQ(NotificationText(200, 0), "new application file installed: (no path)");
    EXPECT_EQ(NotificationText(107, 0), "nothing to update: serving peers");
    EXPECT_THAT(NotificationText(251, 0), HasSubstr("seeded from defaults"));
    EXPECT_THAT(NotificationText(252, reinterpret_cast<intptr_t>(path)),
                HasSubstr("verified file /var/lib/zelvo/App.2.0.0.0 could not be written"));
    EXPECT_THAT(NotificationText(253, 0), HasSubstr("does not fit in memory"));
    // For an unknown code the value is printed as a number and must not be followed as a pointer;
    // 5 is no address of a string.
    EXPECT_EQ(NotificationText(999, 5), "notification 999 (lParam 5)");
    EXPECT_THAT(InitFailureText(-2), HasSubstr("local port"));
}

}  // namespace
}  // namespace nexlo::tool

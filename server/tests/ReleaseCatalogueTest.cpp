// Reading the release catalogue: release.ini texts, the folder layout and the operator's errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/src/ReleaseCatalogue.h"
#include "server/tests/ServerTestSupport.h"

namespace nexlo::server {
namespace {

using test::HexOf;
using test::TempDir;
using test::WriteRelease;
using test::WriteText;
using ::testing::HasSubstr;

// The text covers what the parser has to tolerate: a CRLF line end, a section heading, a blank
// line, both comment signs, spaces around keys and values, and a last line without a newline.
TEST(ReleaseFileTest, ReadsTheFourKeysWithCommentsBlanksAndSection) {
    ReleaseEntry spec;
    std::string error;
    ASSERT_EQ(ParseReleaseFile("# published 2026-12-01\r\n[release]\n\n  app =  setup 2.bin \n"
                               "app-version=2.0.0.1\n; the server configuration\n"
                               "ini = configureUrl.ini\nini-version = 15",
                               spec, error),
              kCatalogueOk)
        << error;
    // Only the outer spaces are trimmed: "  setup 2.bin " loses its edges, while the space inside
    // the name stays.
    EXPECT_EQ(spec.appFile, "setup 2.bin");
    EXPECT_EQ(spec.appVersion, "2.0.0.1");
    EXPECT_EQ(spec.iniFile, "configureUrl.ini");
    EXPECT_EQ(spec.iniVersion, "15");
}

TEST(ReleaseFileTest, RefusesTextsThatCannotNameASafeRelease) {
    const std::string good = "app = a.bin\napp-version = 1\nini = b.ini\nini-version = 2\n";
    struct Case {
        std::string text;
        const char* expected;
    };
    // A case matches on a part of the message, so it pins the key and often the line, but not the
    // full wording. The last case appends 5000 '#' characters, which would otherwise be a harmless
    // comment line, so only the size limit can refuse it.
    const Case cases[] = {
        {"app = a.bin\napp-version = 1\nini = b.ini\n", "ini-version is missing"},
        {good + "app = c.bin\n", "line 5: app is given twice"},
        {good + "owner = me\n", "unknown key"},
        {good + "just words\n", "line 5: expected"},
        {"app = ../a.bin\napp-version = 1\nini = b.ini\nini-version = 2\n", "line 1: app must"},
        {"app = sub/a.bin\napp-version = 1\nini = b.ini\nini-version = 2\n", "app must"},
        {"app = a.bin\napp-version = ../../x\nini = b.ini\nini-version = 2\n", "app-version must"},
        {"app = a.bin\napp-version = 1/2\nini = b.ini\nini-version = 2\n", "app-version must"},
        {"app = a.bin\napp-version = 1\nini = b.ini\nini-version = 12345678901234567890\n",
         "ini-version must"},
        {"app = a.bin\napp-version = 1 2\nini = b.ini\nini-version = 2\n", "app-version must"},
        {"app = a.bin\napp-version =\nini = b.ini\nini-version = 2\n", "app-version must"},
        {good + std::string(5000, '#'), "larger than 4096"},
    };
    for (const Case& c : cases) {
        // The trace is cut to 80 characters so that a failure of the oversized case does not print
        // more than 5000.
        SCOPED_TRACE(c.text.substr(0, 80));
        // A fresh entry and error for each case keep an earlier case's message from satisfying a
        // later check.
        ReleaseEntry spec;
        std::string error;
        EXPECT_EQ(ParseReleaseFile(c.text, spec, error), kCatalogueBadRelease);
        EXPECT_THAT(error, HasSubstr(c.expected));
    }
    // Nineteen characters are what an engine keeps, so they are still accepted.
    ReleaseEntry spec;
    // This is the other side of the limit tested above: the table's 20-digit version is refused,
    // this 19-digit one passes.
    std::string error;
    EXPECT_EQ(
        ParseReleaseFile("app = a\napp-version = 1234567890123456789\nini = b\nini-version = 2\n",
                         spec, error),
        kCatalogueOk);
}

TEST(ReleaseCatalogueTest, HashesTheNamedFilesOfEveryApplication) {
    TempDir catalogue;
    WriteRelease(catalogue.Path(), "Zelvo", "2.0.0.0", "installer", "7", "[urls]\n");
    // This release joins several edge cases: a space in the application name, a file of 70000
    // bytes that must be hashed to its end, and an empty ini file.
    WriteRelease(catalogue.Path(), "Beta App", "0.9", std::string(70000, 'x'), "1", "");
    // Neither this loose file nor the .trash folder may count as an application. Were .trash read,
    // its text "broken" has no key and would fail the whole load.
    WriteText(catalogue.Path("README.txt"), "not an application");
    WriteText(catalogue.Path(".trash/release.ini"), "broken");
    std::vector<Release> releases;
    std::string error;
    ASSERT_EQ(LoadCatalogue(catalogue.Path(), releases, error), kCatalogueOk) << error;
    ASSERT_EQ(releases.size(), 2u);
    // The indexes rely on the order of the result: "Beta App" comes before "Zelvo" although it was
    // written second. The order in which a folder lists its entries would not guarantee that.
    const Release& beta = releases[0];
    const Release& zelvo = releases[1];
    EXPECT_EQ(beta.appName, "Beta App");
    EXPECT_EQ(beta.app.size, 70000);
    EXPECT_EQ(beta.app.digestHex, HexOf(std::string(70000, 'x')));
    // An empty file is a valid release file with size 0, not an error.
    EXPECT_EQ(beta.ini.size, 0);
    EXPECT_EQ(zelvo.appId, MakeAppId("Zelvo"));
    EXPECT_EQ(zelvo.appIdHex, DigestToHex(MakeAppId("Zelvo")));
    EXPECT_EQ(zelvo.app.version, "2.0.0.0");
    EXPECT_EQ(zelvo.app.digestHex, HexOf("installer"));
    // The digest is kept both as raw bytes and as hex text; both are checked against the same
    // contents so that they cannot drift apart.
    EXPECT_EQ(zelvo.app.digest, Sha1(std::string_view("installer")));
    EXPECT_EQ(zelvo.ini.version, "7");
    EXPECT_EQ(zelvo.ini.size, 7);
    EXPECT_EQ(zelvo.ini.digestHex, HexOf("[urls]\n"));
}

TEST(ReleaseCatalogueTest, ExplainsWhatIsWrongWithABadCatalogue) {
    struct Case {
        const char* what;
        // Each function receives the path of a new, empty catalogue folder and puts exactly one
        // fault into it.
        std::function<void(const std::string&)> make;
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {"no application", [](const std::string&) {}, kCatalogueEmpty, "holds no application"},
        {"folder without release.ini",
         [](const std::string& dir) { WriteText(dir + "/Zelvo/setup.bin", "x"); },
         kCatalogueUnreadable, "Zelvo/release.ini: No such file or directory"},
        {"named file missing",
         [](const std::string& dir) {
             // A complete release is written first and then one file is taken away, so release.ini
             // itself is valid and the code must be kCatalogueBadFile, not kCatalogueUnreadable.
             WriteRelease(dir, "Zelvo", "1", "a", "1", "b");
             std::filesystem::remove(dir + "/Zelvo/setup.bin");
         },
         kCatalogueBadFile, "Zelvo/setup.bin: No such file or directory"},
        {"named file is a folder",
         [](const std::string& dir) {
             // The path still exists after this swap, so a mere existence check would let it
             // through.
             WriteRelease(dir, "Zelvo", "1", "a", "1", "b");
             std::filesystem::remove(dir + "/Zelvo/configureUrl.ini");
             std::filesystem::create_directory(dir + "/Zelvo/configureUrl.ini");
         },
         kCatalogueBadFile, "configureUrl.ini: is a folder, not a file"},
        {"bad release.ini",
         [](const std::string& dir) { WriteText(dir + "/Zelvo/release.ini", "app = x\n"); },
         kCatalogueBadRelease, "Zelvo/release.ini: app-version is missing"},
        {"application name too long",
         [](const std::string& dir) {
             // The rest of this release is valid, so the 100-character folder name is the only
             // reason to refuse it.
             WriteRelease(dir, std::string(100, 'n'), "1", "a", "1", "b");
         },
         kCatalogueBadName, "not a usable application name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir catalogue;
        c.make(catalogue.Path());
        std::vector<Release> releases;
        std::string error;
        EXPECT_EQ(LoadCatalogue(catalogue.Path(), releases, error), c.code);
        EXPECT_THAT(error, HasSubstr(c.expected));
        // A failed load leaves no release in the list, so a caller cannot pick up half a
        // catalogue.
        EXPECT_TRUE(releases.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
    std::vector<Release> releases;
    std::string error;
    // A missing catalogue folder shares its code with a missing release.ini; only the message
    // tells the two apart.
    EXPECT_EQ(LoadCatalogue("/nonexistent/catalogue", releases, error), kCatalogueUnreadable);
    EXPECT_THAT(error,
                HasSubstr("catalogue folder /nonexistent/catalogue: No such file or directory"));
}

}  // namespace
}  // namespace nexlo::server

/*
 * Checks what the client's settings answer for given files on disk, and which files its writers
 * change. Fixture tests plant INI files in a temporary tree, build a settings object over those
 * folders, then compare the answers or the resulting bytes. The remaining tests call conversion
 * and path functions directly, or go through process-wide state: environment variables and the
 * installed cookie store. That state, like g_bAutoRunUnset, outlives a single settings object, so
 * it must be put in place before the call that reads it.
 */
#include "client/state/ClientSettings.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "client/state/CatalogFolders.h"
#include "client/state/ClientState.h"
#include "client/state/IniProfile.h"
#include "common/theme/ThemeCatalog.h"
#include "tests/support/TempDir.h"
#include "ui/core/CookieStore.h"

using zelvo::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Program, user and shared folders and an old all-users folder inside one temporary folder.
class SettingsTest : public ::testing::Test {
protected:
    // The flag is process-wide and reading the settings only ever raises it, so a 1 left by an
    // earlier test would make the checks for 0 fail here.
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        g_bAutoRunUnset = 0;
    }

    // Leaves autostartFolder at its default, so tests using this object see the settings files
    // alone. The generation matters only to the migration tests: 5 copies nothing, while 6 and 7
    // do.
    ClientSettings Make(int generation = 7) const {
        SettingsFolders folders;
        folders.programFolder = dir.Path16("program");
        folders.userDataFolder = dir.Path16("user");
        folders.sharedDataFolder = dir.Path16("shared");
        folders.commonAppDataFolder = dir.Path16("appdata");
        folders.platformGeneration = generation;
        return ClientSettings(folders, dir.Path16("etc/version.ini"));
    }
    // With an autostart folder, and a program folder whose name needs the Exec quoting.
    ClientSettings MakeWithAutostart() const {
        SettingsFolders folders;
        folders.programFolder = dir.Path16("pro \"gram$");
        folders.userDataFolder = dir.Path16("user");
        folders.sharedDataFolder = dir.Path16("shared");
        // Setting this folder brings the desktop's override file into play: ReadAutoRun then
        // consults zelvo.desktop here, and WriteAutoRun creates or removes it.
        folders.autostartFolder = dir.Path16("autostart");
        return ClientSettings(folders, dir.Path16("etc/version.ini"));
    }
    // The table loops call this once per case and rely on each body replacing the one before it,
    // so no key carries over between cases.
    void Configure(const std::string& body) const { dir.Write("program/Configure.ini", body); }
    void User(const std::string& body) const { dir.Write("user/LocalConfigure.ini", body); }
    // The settings writers do not create their folders, so a test that expects a write to succeed
    // has to call this first. The .keep files exist only to bring the folders into being.
    void MakeFolders() const {
        dir.Write("user/.keep", "");
        dir.Write("shared/.keep", "");
    }

    // GoogleTest constructs a new fixture object for each test, so files planted by one test are
    // not there for the next.
    TempDir dir;
};

// The limit counts UTF-16 units, not bytes or characters. The three long values are 120 units each
// but differ in UTF-8 size: 120 bytes of Latin, 360 of Han and 240 of astral text, so a cut made
// on bytes would give different lengths.
TEST_F(SettingsTest, ReadIniStringCutsTo99UnitsAndEmptyIsMissing) {
    const std::string latin(120, 'a');
    std::string han;
    for (int i = 0; i < 120; ++i)
        han += "\xE4\xB8\xAD";  // U+4E2D
    std::string astral;
    for (int i = 0; i < 60; ++i)
        astral += "\xF0\x9F\x98\x80";  // two UTF-16 units each
    dir.Write("a.ini", "[S]\nlatin=" + latin + "\nhan=" + han + "\nastral=" + astral +
                           "\nempty=\nblank=   \nshort=xyz\n");
    const std::u16string file = dir.Path16("a.ini");
    // Starting from old text shows that the result is overwritten rather than appended to or left
    // alone.
    std::u16string text = u"stale";

    EXPECT_TRUE(ClientSettings::ReadIniString(file, u"S", u"latin", text));
    EXPECT_EQ(text, std::u16string(99, u'a'));
    // The section and key are written here in the other case on purpose, as names match without
    // regard to ASCII case.
    EXPECT_TRUE(ClientSettings::ReadIniString(file, u"s", u"HAN", text));
    EXPECT_EQ(text, std::u16string(99, u'\u4E2D'));
    // 99 units would end inside the 50th pair: 49 whole pairs come back.
    EXPECT_TRUE(ClientSettings::ReadIniString(file, u"S", u"astral", text));
    // Units 99 and 100 are the two halves of the 50th pair, so the cut steps back to 49 * 2 = 98
    // rather than leave a lone surrogate.
    EXPECT_EQ(text.size(), 98u);
    EXPECT_TRUE(ClientSettings::ReadIniString(file, u"S", u"short", text));
    EXPECT_EQ(text, u"xyz");

    // An empty value, a value of blanks that trims to nothing and an absent key all give the same
    // answer: false with the output cleared. Callers can therefore apply their default on false
    // without looking at the text.
    for (const char16_t* missing : {u"empty", u"blank", u"nothing"}) {
        text = u"stale";
        EXPECT_FALSE(ClientSettings::ReadIniString(file, u"S", missing, text))
            << Utf16ToUtf8(missing);
        EXPECT_TRUE(text.empty());
    }
    EXPECT_FALSE(ClientSettings::ReadIniString(dir.Path16("none.ini"), u"S", u"short", text));
}

// Leading blanks are skipped, one sign is accepted, and digits are taken up to the first other
// character: "  42x" gives 42, while "- 1" gives 0 because a blank follows the sign. Leading zeros
// do not mean octal, so "0012" is 12. Values beyond the int range stop at INT_MAX or INT_MIN
// instead of wrapping.
TEST(WideTextToInt, FollowsTheStandardRule) {
    const std::pair<std::u16string, int> cases[] = {
        {u"300", 300},
        {u"  42x", 42},
        {u"\t-7", -7},
        {u"+5", 5},
        {u"abc", 0},
        {u"", 0},
        {u"- 1", 0},
        {u"0012", 12},
        {u"99999999999", INT_MAX},
        {u"-99999999999", INT_MIN},
        {u"2147483647", INT_MAX},
        {u"-2147483648", INT_MIN},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(WideTextToInt(text), expected) << Utf16ToUtf8(text);
    }
}

// The default of 300 stands in only for a missing or empty value. Text that is present but not a
// number is converted like any other, so "abc" gives 0, the same as an explicit "0".
TEST_F(SettingsTest, StartDelay) {
    const std::pair<std::string, int> cases[] = {
        {"", 300},
        {"[Configure]\nTime=\n", 300},
        {"[Configure]\nTime=abc\n", 0},
        {"[Configure]\nTime=0\n", 0},
        {"[configure]\ntime= 60 \n", 60},
    };
    for (const auto& [body, expected] : cases) {
        Configure(body);
        EXPECT_EQ(Make().ReadStartDelay(), expected) << body;
    }
    dir.Write("program/Configure.ini", "");
    // Takes away the file but keeps the program folder, so the next check covers a missing file
    // rather than an empty one.
    std::filesystem::remove(dir.Path("program/Configure.ini"));
    EXPECT_EQ(Make().ReadStartDelay(), 300);
}

// The two files are merged key by key, not file by file: Time and Server come from site.ini, while
// AutoRunDefault and alive, which site.ini lacks, still come from Configure.ini. A section that
// appears in site.ini does not hide the rest of the same section in Configure.ini.
TEST_F(SettingsTest, TheSiteFileWinsOverTheInstalledDefaults) {
    Configure("[Configure]\nTime=30\nAutoRunDefault=1\n[Nexlo]\nServer=127.0.0.2\nalive=30\n");
    dir.Write("program/site.ini", "[Nexlo]\nServer=updates.example\n[configure]\ntime=45\n");
    const ClientSettings settings = Make();
    EXPECT_EQ(settings.ReadStartDelay(), 45);
    EXPECT_TRUE(settings.ReadAutoRunDefault());
    std::u16string text;
    ASSERT_TRUE(settings.ReadInstalledSetting(u"Nexlo", u"Server", text));
    EXPECT_EQ(text, u"updates.example");
    ASSERT_TRUE(settings.ReadInstalledSetting(u"Nexlo", u"alive", text));
    EXPECT_EQ(text, u"30");
    // A key that neither file holds is reported as false, leaving the choice of a default to the
    // caller.
    EXPECT_FALSE(settings.ReadInstalledSetting(u"Nexlo", u"stun1", text));
    EXPECT_EQ(settings.SiteFile(), dir.Path16("program") + u"/site.ini");
}

// An explicit 0 must come back as 0; only a missing or empty value turns into kDefaultLightDelay.
// The last case also finds the key in other letter case behind another key of the section.
TEST_F(SettingsTest, LightDelay) {
    const std::pair<std::string, int> cases[] = {
        {"", ClientSettings::kDefaultLightDelay},
        {"[Configure]\nLightDelay=\n", ClientSettings::kDefaultLightDelay},
        {"[Configure]\nLightDelay=0\n", 0},
        {"[Configure]\nTime=5\nlightdelay= 45 \n", 45},
    };
    for (const auto& [body, expected] : cases) {
        Configure(body);
        EXPECT_EQ(Make().ReadLightDelay(), expected) << body;
    }
}

// The user's answer is off only when it is exactly "0", so "00" and "abc" both mean on. An empty
// or missing answer falls back to AutoRunDefault and raises g_bAutoRunUnset, whichever way that
// default decides. The default has the opposite bias: once it has text, only "1" means on, so
// "yes" gives off.
TEST_F(SettingsTest, AutoRunRules) {
    struct Case {
        std::optional<std::string> user;  // nullopt: no user settings file
        std::string configure;
        bool expected;
        bool unset;
    };
    const Case cases[] = {
        {std::nullopt, "", true, true},
        {std::nullopt, "[Configure]\nAutoRunDefault=1\n", true, true},
        {std::nullopt, "[Configure]\nAutoRunDefault=yes\n", false, true},
        {std::nullopt, "[Configure]\nAutoRunDefault=0\n", false, true},
        {std::nullopt, "[Configure]\nAutoRunDefault=\n", true, true},
        {"[AutoRun]\nAutoRun=0\n", "", false, false},
        {"[AutoRun]\nAutoRun=1\n", "[Configure]\nAutoRunDefault=0\n", true, false},
        {"[AutoRun]\nAutoRun=abc\n", "[Configure]\nAutoRunDefault=0\n", true, false},
        {"[AutoRun]\nAutoRun=00\n", "", true, false},
        {"[AutoRun]\nAutoRun=\n", "[Configure]\nAutoRunDefault=0\n", false, true},
        {"[AutoRun]\nOther=0\n", "", true, true},
    };
    for (const Case& c : cases) {
        // ReadAutoRun never lowers the flag, so without this reset one unanswered case would make
        // later answered ones look unanswered.
        g_bAutoRunUnset = 0;
        // On the first pass there is no such file; filesystem::remove then just returns false, so
        // no check is needed.
        std::filesystem::remove(dir.Path("user/LocalConfigure.ini"));
        if (c.user)
            User(*c.user);
        Configure(c.configure);
        const ClientSettings settings = Make();
        EXPECT_EQ(settings.ReadAutoRun(), c.expected) << c.user.value_or("<none>") << c.configure;
        EXPECT_EQ(g_bAutoRunUnset, c.unset ? 1 : 0) << c.user.value_or("<none>") << c.configure;
    }
}

// The start at logon against the desktop's per-user autostart override.
TEST_F(SettingsTest, AutoRunFollowsTheDesktopsAutostartOverride) {
    // The override can only switch the start off. Hidden=true or a false X-GNOME-Autostart-enabled
    // wins over AutoRun=1, but Hidden=false does not win over AutoRun=0. An override that is
    // absent, malformed or without a Desktop Entry group leaves the decision to the user settings.
    struct Case {
        const char* what;
        std::optional<std::string> entry;  // nullopt: no override file
        std::optional<std::string> user;   // nullopt: no user settings file
        bool expected;
        bool unset;
    };
    const std::string head =
        "[Desktop Entry]\nType=Application\nName=Zelvo\nExec=/opt/zelvo/Zelvo 1\n";
    // An override that switches off also counts as the user's answer, so g_bAutoRunUnset stays 0
    // even without a settings file. With neither file present the flag is raised and the default,
    // on, applies.
    const Case cases[] = {
        {"missing file", std::nullopt, "[AutoRun]\nAutoRun=1\n", true, false},
        {"missing file, no answer", std::nullopt, std::nullopt, true, true},
        {"desktop's Hidden=true", head + "Hidden=true\n", "[AutoRun]\nAutoRun=1\n", false, false},
        {"Hidden=true is an answer", head + "Hidden=true\n", std::nullopt, false, false},
        {"GNOME's switch off", head + "X-GNOME-Autostart-enabled=false\n", "[AutoRun]\nAutoRun=1\n",
         false, false},
        {"Hidden=false", head + "Hidden=false\n", "[AutoRun]\nAutoRun=0\n", false, false},
        {"Hidden=false leaves on", head + "Hidden=false\n", "[AutoRun]\nAutoRun=1\n", true, false},
        {"malformed Hidden", head + "Hidden=maybe\n", "[AutoRun]\nAutoRun=1\n", true, false},
        {"not a key file", std::string("\x01\xff garbage\n[[[\n"), "[AutoRun]\nAutoRun=1\n", true,
         false},
        {"other group", "[Other]\nHidden=true\n", "[AutoRun]\nAutoRun=1\n", true, false},
    };
    for (const Case& c : cases) {
        g_bAutoRunUnset = 0;
        std::filesystem::remove(dir.Path("user/LocalConfigure.ini"));
        // Both files have to go before each case, since a case without an entry or a user text
        // means that the file is absent, not that it is empty.
        std::filesystem::remove(dir.Path("autostart/zelvo.desktop"));
        if (c.user)
            User(*c.user);
        if (c.entry)
            dir.Write("autostart/zelvo.desktop", *c.entry);
        const ClientSettings settings = MakeWithAutostart();
        EXPECT_EQ(settings.ReadAutoRun(), c.expected) << c.what;
        EXPECT_EQ(g_bAutoRunUnset, c.unset ? 1 : 0) << c.what;
    }
}

// Switching off has to leave an entry that other programs can parse, so the file is read back with
// GLib instead of the client's own reader. Switching on deletes the entry rather than writing
// Hidden=false.
TEST_F(SettingsTest, AutoRunWritesTheAutostartOverrideTheDesktopReads) {
    MakeFolders();
    const ClientSettings settings = MakeWithAutostart();
    const std::string file = dir.Path("autostart/zelvo.desktop");

    settings.WriteAutoRun(false);
    EXPECT_FALSE(settings.ReadAutoRun());
    GKeyFile* entry = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(entry, file.c_str(), G_KEY_FILE_NONE, nullptr));
    EXPECT_TRUE(g_key_file_get_boolean(entry, "Desktop Entry", "Hidden", nullptr));
    // The program path survives the desktop's Exec quoting, spaces and quotes included.
    gchar* exec = g_key_file_get_string(entry, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    gchar** argv = nullptr;
    // Two layers of quoting are undone in turn: g_key_file_get_string resolves the key file's
    // escapes, then this call splits the command line by shell rules. The folder name holds a
    // space, a double quote and a dollar sign, so an error in either layer would change the path
    // or the number of arguments.
    ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr));
    ASSERT_EQ(g_strv_length(argv), 2u);
    EXPECT_EQ(std::string(argv[0]), dir.Path("pro \"gram$/Zelvo"));
    // This lone "1" is the command line by which the client knows that it was started at logon
    // (g_bAutoStart).
    EXPECT_STREQ(argv[1], "1");
    // The parsed vector and the string it was parsed from are separate allocations, and both
    // belong to the caller.
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(entry);

    settings.WriteAutoRun(true);
    EXPECT_FALSE(std::filesystem::exists(file)) << "on: the installed entry applies again";
    EXPECT_TRUE(settings.ReadAutoRun());
    // A desktop's own override is replaced by ours when the user switches off in the client.
    dir.Write("autostart/zelvo.desktop", "[Desktop Entry]\nType=Application\nHidden=false\n");
    // The file now present says Hidden=false, so the write must replace an existing entry and not
    // merely create a missing one.
    settings.WriteAutoRun(false);
    EXPECT_FALSE(settings.ReadAutoRun());
}

// The value is compared as text, not converted to a number: "11" is off although it starts with 1.
// Only a missing or empty value gives on without a literal "1".
TEST_F(SettingsTest, AutoRunDefaultOnlyOneMeansOn) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"[Configure]\nAutoRunDefault=1\n", true},
        {"[Configure]\nAutoRunDefault=yes\n", false},
        {"[Configure]\nAutoRunDefault= 1\n", true},  // blanks around a value are not part of it
        {"[Configure]\nAutoRunDefault=11\n", false},
    };
    for (const auto& [body, expected] : cases) {
        Configure(body);
        EXPECT_EQ(Make().ReadAutoRunDefault(), expected) << body;
    }
}

TEST_F(SettingsTest, WritesRoundTripAndTouchOnlyTheirFiles) {
    MakeFolders();
    const ClientSettings settings = Make();
    settings.WriteAutoRun(false);
    EXPECT_FALSE(settings.ReadAutoRun());
    // An answer of "0" is still an answer, so reading it back must not raise the flag that makes
    // the quit command ask.
    EXPECT_EQ(g_bAutoRunUnset, 0);
    settings.WriteAutoRun(true);
    EXPECT_TRUE(settings.ReadAutoRun());
    // The second write replaced the line of the first; a repeated key would have left the older
    // answer winning, as the first key of a name counts.
    EXPECT_EQ(dir.Read("user/LocalConfigure.ini"), "[AutoRun]\nAutoRun=1\n");

    EXPECT_FALSE(settings.ReadTicketFlag());
    EXPECT_FALSE(settings.ReadDiskSerialFlag());
    settings.WriteTicketFlag();
    // A failed submission still records the number, together with a flag of 0. The later call with
    // true rewrites that flag in place, which is why the expected file holds each key just once.
    settings.WriteDiskSerialResult(u"ABC123", false);
    EXPECT_TRUE(settings.ReadTicketFlag());
    EXPECT_FALSE(settings.ReadDiskSerialFlag());
    settings.WriteDiskSerialResult(u"ABC123", true);
    EXPECT_TRUE(settings.ReadDiskSerialFlag());
    EXPECT_EQ(dir.Read("shared/LocalConfigure.ini"),
              "[GetTicket]\nGetTicket=1\n[SubmitDiskSerialNumber]\nNumber=ABC123\n"
              "SubmitDiskSerialNumber=1\n");
    // The user file was not touched by the shared writers.
    EXPECT_EQ(dir.Read("user/LocalConfigure.ini"), "[AutoRun]\nAutoRun=1\n");
}

// Only an empty value and exactly "0" read as not set. The comparison is textual, so "00" counts
// as set, and both shared flags follow the same rule.
TEST_F(SettingsTest, FlagsReadAnyTextButZeroAsSet) {
    const std::pair<std::string, bool> cases[] = {
        {"", false}, {"0", false}, {"1", true}, {"x", true}, {"00", true},
    };
    for (const auto& [value, expected] : cases) {
        dir.Write("shared/LocalConfigure.ini", "[GetTicket]\nGetTicket=" + value +
                                                   "\n[SubmitDiskSerialNumber]\n"
                                                   "SubmitDiskSerialNumber=" +
                                                   value + "\n");
        EXPECT_EQ(Make().ReadTicketFlag(), expected) << value;
        EXPECT_EQ(Make().ReadDiskSerialFlag(), expected) << value;
    }
}

TEST_F(SettingsTest, ADataFolderSettingsFileThatIsNoRegularFileCountsAsMissingAndNothingHangs) {
    // What a link would lead to: every flag set the other way than its default.
    const std::string target =
        "[GetTicket]\nGetTicket=1\n[SubmitDiskSerialNumber]\n"
        "SubmitDiskSerialNumber=1\n[AutoRun]\nAutoRun=0\n";
    // The values are the reverse of what a missing file gives (both flags false, autostart on), so
    // following the link even once would show up in the reads below.
    dir.Write("victim.ini", target);
    dir.Write("appdata/Orvex/Zelvo/.keep", "");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
    };
    // Each entry puts a different obstacle at the path. The FIFO is the one that could hang the
    // test: opening it for reading in the ordinary way waits for a writer, and there is none.
    const Case cases[] = {
        {"symbolic link",
         [&](const std::string& p) { fs::create_symlink(dir.Path("victim.ini"), p); }},
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const std::string& p) { fs::create_directory(p); }},
        {"huge file",
         [&](const std::string& p) {
             // The stream is a temporary that closes at the end of this statement, so the text is
             // on file before the resize. Growing the file to one byte over the limit keeps valid
             // settings at its start, so only the size can be the reason for ignoring them.
             std::ofstream(p) << target;
             fs::resize_file(p, ini::kMaxFileBytes + 1);
         }},
    };
    const char* const files[] = {"shared/LocalConfigure.ini", "user/LocalConfigure.ini"};
    for (const Case& c : cases) {
        for (const char* file : files) {
            MakeFolders();
            // remove_all copes with whatever the previous case left, a folder included, and
            // removes a symbolic link itself rather than its target.
            fs::remove_all(dir.Path("shared/LocalConfigure.ini"));
            fs::remove_all(dir.Path("user/LocalConfigure.ini"));
            c.plant(dir.Path(file));
            // symlink_status looks at the link itself, so a write that swapped the link for a
            // regular file would change the type compared below.
            const fs::file_type planted = fs::symlink_status(dir.Path(file)).type();
            const ClientSettings settings = Make();
            EXPECT_FALSE(settings.ReadTicketFlag()) << c.what << " " << file;
            EXPECT_FALSE(settings.ReadDiskSerialFlag()) << c.what << " " << file;
            // The start falls back to its default, on, because the planted file's AutoRun=0 must
            // not be seen.
            EXPECT_TRUE(settings.ReadAutoRun()) << c.what << " " << file;
            // A write neither goes through the link nor replaces what is there.
            settings.WriteTicketFlag();
            settings.WriteAutoRun(true);
            EXPECT_EQ(dir.Read("victim.ini"), target) << c.what << " " << file;
            EXPECT_EQ(fs::symlink_status(dir.Path(file)).type(), planted) << c.what << " " << file;
        }
        // The old shared file of an earlier system is not copied from a link, FIFO or folder.
        fs::remove_all(dir.Path("shared/LocalConfigure.ini"));
        fs::remove_all(dir.Path("appdata/Orvex/Zelvo/LocalConfigure.ini"));
        c.plant(dir.Path("appdata/Orvex/Zelvo/LocalConfigure.ini"));
        // Generation 6 is one that migrates, and the target was removed above; otherwise a missing
        // copy would prove nothing about the planted source.
        Make(6).MigrateSharedSettings();
        EXPECT_FALSE(dir.Exists("shared/LocalConfigure.ini")) << c.what;
        fs::remove_all(dir.Path("appdata/Orvex/Zelvo/LocalConfigure.ini"));
    }
    // The installed configuration in the program folder is root's and may be a link.
    fs::remove_all(dir.Path("program"));
    dir.Write("etc/Configure.ini", "[Configure]\nTime=17\n");
    fs::create_directories(dir.Path("program"));
    fs::create_symlink(dir.Path("etc/Configure.ini"), dir.Path("program/Configure.ini"));
    // Unlike the data folders' files, Configure.ini is read through a symbolic link: 17 comes from
    // the file in etc, where the default would be 300.
    EXPECT_EQ(Make().ReadStartDelay(), 17);
}

// The first serial contains line breaks that would open a [GetTicket] section and set its flag.
// The number is dropped as unwritable, while the outcome is written separately and survives, here
// as 0.
TEST_F(SettingsTest, SerialThatWouldBreakTheFileIsNotStoredButTheOutcomeIs) {
    MakeFolders();
    const ClientSettings settings = Make();
    settings.WriteDiskSerialResult(u"AB\n[GetTicket]\nGetTicket=1", false);
    EXPECT_FALSE(settings.ReadTicketFlag());
    EXPECT_FALSE(settings.ReadDiskSerialFlag());
    EXPECT_EQ(dir.Read("shared/LocalConfigure.ini"),
              "[SubmitDiskSerialNumber]\nSubmitDiskSerialNumber=0\n");
    // An empty serial does not hold back the outcome either: the flag goes from 0 to 1.
    settings.WriteDiskSerialResult(u"", true);
    EXPECT_TRUE(settings.ReadDiskSerialFlag());
}

// Neither data folder exists, and the writers must not create one. Both writes fail, on two
// different files, yet stderr holds one line, naming the user file because that write came first.
TEST_F(SettingsTest, WritesIntoAMissingFolderChangeNothingAndAreSaidOnce) {
    const ClientSettings settings = Make();
    testing::internal::CaptureStderr();
    settings.WriteAutoRun(false);
    settings.WriteTicketFlag();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(dir.Exists("user"));
    EXPECT_FALSE(settings.ReadTicketFlag());
    // The lost "off" leaves no answer behind, so the read gives the default, on.
    EXPECT_TRUE(settings.ReadAutoRun());
    EXPECT_EQ(said, "Zelvo: the settings file " + dir.Path("user/LocalConfigure.ini") +
                        " cannot be written (No such file or directory); this change is lost\n");
}

// Three runs in order: generation 5 copies nothing, generation 6 copies and leaves the old file in
// place, and generation 7 finds a target and keeps it. The last target says 0 where the old file
// says 1, so an overwrite would be noticed.
TEST_F(SettingsTest, MigrationCopiesOnlyWhenTheTargetIsMissing) {
    const std::string old = "[GetTicket]\nGetTicket=1\n";
    dir.Write("appdata/Orvex/Zelvo/LocalConfigure.ini", old);
    dir.Write("shared/.keep", "");

    Make(5).MigrateSharedSettings();
    EXPECT_FALSE(dir.Exists("shared/LocalConfigure.ini"));

    Make(6).MigrateSharedSettings();
    EXPECT_EQ(dir.Read("shared/LocalConfigure.ini"), old);
    EXPECT_EQ(dir.Read("appdata/Orvex/Zelvo/LocalConfigure.ini"), old);

    dir.Write("shared/LocalConfigure.ini", "[GetTicket]\nGetTicket=0\n");
    Make(7).MigrateSharedSettings();
    EXPECT_EQ(dir.Read("shared/LocalConfigure.ini"), "[GetTicket]\nGetTicket=0\n");
    EXPECT_FALSE(Make().ReadTicketFlag());
}

// No empty target may appear, because an existing target would block a later migration.
TEST_F(SettingsTest, MigrationWithoutAnOldFileDoesNothing) {
    dir.Write("shared/.keep", "");
    Make(7).MigrateSharedSettings();
    EXPECT_FALSE(dir.Exists("shared/LocalConfigure.ini"));
}

TEST_F(SettingsTest, InstalledVersion) {
    const std::u16string kDefault = u"1.0.0.0";
    std::u16string text;
    EXPECT_EQ(Make().ReadInstalledVersion(), kDefault);
    EXPECT_FALSE(Make().ReadInstalledVersionText(text));

    // The entry with the NUL byte passes its length, 25, because a string built from the literal
    // alone would end at the NUL. The bytes after it are in the file, and the value must still
    // stop at "1.2".
    const std::pair<std::string, std::u16string> cases[] = {
        {"[Zelvo]\nVersion=1.0.3.7\n", u"1.0.3.7"},
        {"[zelvo]\nversion=2.0\n", u"2.0"},
        {"[Zelvo]\nOther=1\n", kDefault},
        {"[Zelvo]\nVersion=\n", kDefault},
        {"[Zelvo]\nVersion=" + std::string(99, '9') + "\n", std::u16string(99, u'9')},
        {"[Zelvo]\nVersion=" + std::string(100, '9') + "\n", kDefault},
        {std::string("[Zelvo]\nVersion=1.2\0junk\n", 25), u"1.2"},
        {"\x01\x02\xFF garbage", kDefault},
    };
    for (const auto& [body, expected] : cases) {
        dir.Write("etc/version.ini", body);
        EXPECT_EQ(Make().ReadInstalledVersion(), expected) << body;
        EXPECT_EQ(Make().ReadInstalledVersionText(text), expected != kDefault) << body;
    }
}

// The variable is looked up on each call, so a change takes effect at once within the same
// process. It is cleared at both ends so that neither an inherited value nor this test's own
// affects the default path.
TEST(InstalledVersionPath, FollowsTheEnvironment) {
    ::unsetenv("ZELVO_VERSION_FILE");
    EXPECT_EQ(DefaultVersionFilePath(), u"/etc/opt/zelvo/version.ini");
    ::setenv("ZELVO_VERSION_FILE", "/tmp/elsewhere.ini", 1);
    EXPECT_EQ(DefaultVersionFilePath(), u"/tmp/elsewhere.ini");
    ::unsetenv("ZELVO_VERSION_FILE");
}

// A cookie store that keeps what it is given, answering "name=data" like the browser's store.
class MemoryCookieStore : public ui::CookieStore {
public:
    bool GetCookie(std::u16string_view url, std::u16string_view name,
                   std::u16string& out) override {
        // Clearing first means that a failed lookup leaves no text of an earlier cookie in the
        // caller's string.
        out.clear();
        auto it = cookies.find({std::u16string(url), std::u16string(name)});
        if (failing || it == cookies.end())
            return false;
        out = std::u16string(name) + u"=" + it->second;
        return true;
    }
    bool SetCookie(std::u16string_view url, std::u16string_view name,
                   std::u16string_view data) override {
        if (failing)
            return false;
        cookies[{std::u16string(url), std::u16string(name)}] = std::u16string(data);
        return true;
    }
    // Keyed by the exact URL and name, without the domain and path matching of a browser, so a
    // test must read with the same URL it wrote.
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> cookies;
    // When true, reads and writes both fail, but the stored cookies stay in the map.
    bool failing = false;
};

TEST(Cookies, PersistentCookiesCarryTheFixedExpiry) {
    MemoryCookieStore store;
    // The installed store is a plain pointer to a local object, so it has to be taken out again
    // before this test returns.
    ui::SetCookieStore(&store);
    const std::u16string site = u"http://127.0.0.1:8765/";
    EXPECT_TRUE(ClientSettings::SetPersistentCookie(site, u"isLogined", u"false"));
    // The expiry travels as part of the cookie's data, appended to the value. The odd runs of
    // blanks are part of the expected text.
    EXPECT_EQ((store.cookies[{site, u"isLogined"}]),
              u"false; expires = Sat, 01-Jan-2100   00:00:00   GMT");
    // The store's answer is passed on whole, with the "name=" prefix and the expiry, so a caller
    // that wants only "false" has to cut it out itself.
    EXPECT_EQ(ClientSettings::GetCookieValue(site, u"isLogined"),
              u"isLogined=false; expires = Sat, 01-Jan-2100   00:00:00   GMT");
    EXPECT_EQ(ClientSettings::GetCookieValue(site, u"coupon"), u"");

    store.failing = true;
    EXPECT_FALSE(ClientSettings::SetPersistentCookie(site, u"CurVersion", u"1.0.0.0"));
    // The cookie is still in the map, but a failing store gives the same empty text as an absent
    // cookie; callers cannot tell the two apart.
    EXPECT_EQ(ClientSettings::GetCookieValue(site, u"isLogined"), u"");

    // With no store installed the calls fail in the same quiet way: false for a write, empty text
    // for a read.
    ui::SetCookieStore(nullptr);
    EXPECT_FALSE(ClientSettings::SetPersistentCookie(site, u"CurVersion", u"1.0.0.0"));
    EXPECT_EQ(ClientSettings::GetCookieValue(site, u"isLogined"), u"");
}

}  // namespace

namespace {

// Runs the whole chain from environment to copied file. The variables are set before
// ThemeCatalog::Initialise, and the folders are asked for after it.
TEST(CatalogFolders, MigrationFindsTheOldFileThroughTheCatalogFolders) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    ::setenv("ZELVO_PROGRAM_DIR", dir.Path("program").c_str(), 1);
    ::setenv("ZELVO_LOCAL_APPDATA", dir.Path("local").c_str(), 1);
    ::setenv("ZELVO_COMMON_DOCUMENTS", dir.Path("documents").c_str(), 1);
    ::setenv("ZELVO_COMMON_APPDATA", (dir.Path("appdata") + "/").c_str(), 1);
    ::setenv("ZELVO_PLATFORM_VERSION", "6.1", 1);
    dir.Write("program/.keep", "");
    dir.Write("appdata/Orvex/Zelvo/LocalConfigure.ini", "[GetTicket]\nGetTicket=1\n");
    ThemeCatalog::Initialise();

    const SettingsFolders folders = SettingsFoldersFromCatalog();
    EXPECT_EQ(folders.sharedDataFolder, dir.Path16("documents/Orvex/Zelvo"));
    EXPECT_EQ(folders.userDataFolder, dir.Path16("local/Orvex/Zelvo"));
    // The variable was set with a trailing slash; the folder comes back without it.
    EXPECT_EQ(folders.commonAppDataFolder, dir.Path16("appdata"));
    // Platform version 6.1 becomes generation 7, one of the generations for which the migration
    // copies.
    EXPECT_EQ(folders.platformGeneration, 7);
    const ClientSettings settings(folders, dir.Path16("version.ini"));
    // Reading false first shows that the flag found after the migration comes from the copied file
    // and was not there before.
    EXPECT_FALSE(settings.ReadTicketFlag());
    settings.MigrateSharedSettings();
    EXPECT_TRUE(settings.ReadTicketFlag());
}

}  // namespace

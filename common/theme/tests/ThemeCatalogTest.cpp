/*
 * Checks the catalogue against a real folder tree and theme files written by the tests. The
 * fixture points the environment into a temporary folder; a test then calls Initialise, writes
 * theme.xml where needed and compares the answers with paths or rectangles worked out by hand. The
 * catalogue's values and the environment belong to the process, so SetUp sets the starting point
 * anew and TearDown drops the screen source and the platform version. The tests of the aspect
 * classes and the message texts need no folders and run without the fixture.
 */
#include "common/theme/ThemeCatalog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/platform/PlatformGeneration.h"
#include "base/text/Utf.h"
#include "tests/support/LocaleEnvironment.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::u16string U(const std::string& utf8) {
    return Utf8ToUtf16(utf8);
}

// A temporary folder tree with the catalogue's environment pointed into it.
class ThemeCatalogTest : public ::testing::Test {
protected:
    // Tests may unset or change these variables freely, since the last argument 1 makes setenv
    // overwrite whatever an earlier test left. Initialise is left to the test, so it can adjust
    // the environment first.
    void SetUp() override {
        fs::create_directories(root_ + "/prog");
        setenv("ZELVO_PROGRAM_DIR", (root_ + "/prog").c_str(), 1);
        setenv("ZELVO_LOCAL_APPDATA", (root_ + "/local").c_str(), 1);
        setenv("ZELVO_COMMON_DOCUMENTS", (root_ + "/docs").c_str(), 1);
        setenv("ZELVO_COMMON_APPDATA", (root_ + "/appdata").c_str(), 1);
        SetPlatformVersionForTesting(std::nullopt);
        ResetPlatformGenerationForTesting();
        ThemeCatalog::SetScreenSizeSource(nullptr);
    }
    void TearDown() override {
        ThemeCatalog::SetScreenSizeSource(nullptr);
        SetPlatformVersionForTesting(std::nullopt);
    }
    // Writes to the spot GetThemeFilePath falls back to and returns that path; a second call
    // replaces the content.
    std::u16string WriteTheme(const std::string& content) const {
        const std::string file = root_ + "/prog/theme.xml";
        // The stream is a temporary, closed at the end of this statement, so the content is
        // written out before a lookup opens the file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return U(file);
    }
    zelvo::test::TempDir tmp_{"themetest"};
    // Members are built in declaration order, so tmp_ has to stand above root_, which reads its
    // path.
    const std::string root_ = tmp_.Path();
};

// Both screen shapes, each with its own rectangles, as the installed skin has them.
const char kTheme[] = R"(<?xml version="1.0" encoding="utf-8"?>
<resolution>
  <resolution1 type="4:3">
    <themeList>
      <theme name="Default" BG="/skin43/bg.bmp" MIN="/skin43/min.bmp"/>
    </themeList>
    <picList>
      <pic name="BG" posL="0" posT="0" width="300" height="600" numPic="1"/>
      <pic name="MIN" posL="250" posT="5" width="20" height="18" numPic="4"/>
    </picList>
  </resolution1>
  <resolution1 type="16:9">
    <picList>
      <pic name="BG" posL="0" posT="0" width="320" height="700" numPic="1"/>
      <pic name="MIN" posL="270" posT="6" width="22" height="20" numPic="4"/>
      <pic name="MIN" posL="1" posT="1" width="1" height="1" numPic="1"/>
      <pic name="NOFRAMES" posL="3" posT="4" width="5" height="6"/>
      <pic name="ODD" posL=" 12px" posT="abc" width="-5" height="2147483647" numPic="x"/>
      <pic name="HUGE" posL="2147483647" posT="-99999999999" width="10" height="-10"
           numPic="99999999999"/>
    </picList>
    <themeList>
      <theme name="Other" BG="/other/bg.bmp"/>
      <theme name="Default" BG="/skin169/bg.bmp" MIN="\skin169\min.bmp" AMP="/a&amp;b.bmp"/>
      <theme name="Default" BG="/second/bg.bmp"/>
    </themeList>
    <themeList>
      <theme name="Default" CLOSE="/later/close.bmp"/>
    </themeList>
  </resolution1>
  <resolution1 type="16:9">
    <picList><pic name="CLOSE" posL="1" posT="1" width="1" height="1" numPic="1"/></picList>
  </resolution1>
</resolution>
)";

// Pairs close to the limits prove both edges: 114/100 is 0.193 below 4/3 and counts, 113/100 is
// 0.203 below and does not; 153/100 is 0.197 above and counts, 154/100 is 0.207 above and does
// not. A zero height is answered before the division, and a negative width gives a ratio far from
// 4/3.
TEST(ThemeAspectClass, RatioWithinAFifthOfFourThirdsIsFourThree) {
    struct Case {
        int width;
        int height;
        const char16_t* aspect;
    };
    const Case cases[] = {
        {1024, 768, u"4:3"},   {1280, 1024, u"4:3"}, {800, 600, u"4:3"}, {1280, 800, u"16:9"},
        {1920, 1080, u"16:9"}, {1366, 768, u"16:9"}, {114, 100, u"4:3"}, {113, 100, u"16:9"},
        {153, 100, u"4:3"},    {154, 100, u"16:9"},  {0, 0, u"16:9"},    {1024, 0, u"16:9"},
        {-1024, 768, u"16:9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThemeCatalog::AspectClassFor(c.width, c.height), c.aspect)
            << c.width << "x" << c.height;
    }
}

// A source counts from the next Initialise on, so the test calls it after each change; the second
// round shows that size and class both return to the default.
TEST_F(ThemeCatalogTest, InitialiseTakesTheScreenFromTheSource) {
    ThemeCatalog::SetScreenSizeSource([] { return ScreenSize{1024, 768}; });
    EXPECT_EQ(ThemeCatalog::Initialise(), 0);
    EXPECT_EQ(ThemeCatalog::GetScreenSize().width, 1024);
    EXPECT_EQ(ThemeCatalog::GetScreenSize().height, 768);
    EXPECT_EQ(ThemeCatalog::GetAspectClass(), u"4:3");
    EXPECT_EQ(ThemeCatalog::GetDefaultThemeName(), u"Default");

    ThemeCatalog::SetScreenSizeSource(nullptr);
    EXPECT_EQ(ThemeCatalog::Initialise(), 0);
    EXPECT_EQ(ThemeCatalog::GetScreenSize().width, 1280);
    EXPECT_EQ(ThemeCatalog::GetScreenSize().height, 800);
    EXPECT_EQ(ThemeCatalog::GetAspectClass(), u"16:9");
}

TEST_F(ThemeCatalogTest, FoldersFollowTheEnvironment) {
    setenv("ZELVO_PROGRAM_DIR", (root_ + "/prog/").c_str(), 1);
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    EXPECT_EQ(ThemeCatalog::GetProgramFolder(), U(root_ + "/prog"));
    EXPECT_EQ(ThemeCatalog::GetThemeFilePath(), U(root_ + "/prog/theme.xml"));
    EXPECT_EQ(MakeProgramPath(u"/Ravelo/Ravelo"), U(root_ + "/prog/Ravelo/Ravelo"));
    EXPECT_EQ(ThemeCatalog::GetUserDataFolder(), U(root_ + "/local/Orvex/Zelvo"));
    EXPECT_EQ(ThemeCatalog::GetSharedDataFolder(), U(root_ + "/docs/Orvex/Zelvo"));
    EXPECT_TRUE(fs::is_directory(root_ + "/local/Orvex/Zelvo"));
    EXPECT_TRUE(fs::is_directory(root_ + "/docs/Orvex/Zelvo"));

    // Generation 5 keeps shared data in the all-users application data folder.
    SetPlatformVersionForTesting(PlatformVersion{5, 1});
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    EXPECT_EQ(ThemeCatalog::GetSharedDataFolder(), U(root_ + "/appdata/Orvex/Zelvo"));
    EXPECT_TRUE(fs::is_directory(root_ + "/appdata/Orvex/Zelvo"));
    SetPlatformVersionForTesting(PlatformVersion{6, 0});
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    EXPECT_EQ(ThemeCatalog::GetSharedDataFolder(), U(root_ + "/docs/Orvex/Zelvo"));
}

// Takes the variables away step by step, so each stage reaches the next fallback: XDG_DATA_HOME
// first, then HOME. Initialise has to run again after each change, because the folders are
// computed there.
TEST_F(ThemeCatalogTest, FolderDefaults) {
    unsetenv("ZELVO_PROGRAM_DIR");
    unsetenv("ZELVO_LOCAL_APPDATA");
    unsetenv("ZELVO_COMMON_DOCUMENTS");
    setenv("XDG_DATA_HOME", (root_ + "/xdg").c_str(), 1);
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    // With its variable unset, the program folder is that of the running executable, which Linux
    // names through the /proc/self/exe link.
    EXPECT_EQ(ThemeCatalog::GetProgramFolder(),
              U(fs::read_symlink("/proc/self/exe").parent_path().string()));
    EXPECT_EQ(ThemeCatalog::GetUserDataFolder(), U(root_ + "/xdg/Orvex/Zelvo"));
    // No folder every user can write: the "all users" folders are this user's own by default.
    EXPECT_EQ(ThemeCatalog::GetSharedDataFolder(), U(root_ + "/xdg/zelvo/documents/Orvex/Zelvo"));

    unsetenv("XDG_DATA_HOME");
    setenv("HOME", (root_ + "/home").c_str(), 1);
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    EXPECT_EQ(ThemeCatalog::GetUserDataFolder(), U(root_ + "/home/.local/share/Orvex/Zelvo"));
    EXPECT_TRUE(fs::is_directory(root_ + "/home/.local/share/Orvex/Zelvo"));

    SetPlatformVersionForTesting(PlatformVersion{5, 1});
    // Generation 5 takes its shared folder from this variable, so until here its value from SetUp
    // had no effect on the results above.
    unsetenv("ZELVO_COMMON_APPDATA");
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    EXPECT_EQ(ThemeCatalog::GetSharedDataFolder(),
              U(root_ + "/home/.local/share/zelvo/appdata/Orvex/Zelvo"));
    EXPECT_EQ(ThemeCatalog::GetAllUsersAppDataFolder(),
              U(root_ + "/home/.local/share/zelvo/appdata"));
}

TEST_F(ThemeCatalogTest, PicturesPerAspectClass) {
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    const std::u16string theme = WriteTheme(kTheme);
    struct Case {
        const char16_t* aspect;
        const char16_t* name;
        SkinRect rect;
        int numPic;
    };
    // Expected right and bottom are sums: MIN in 4:3 has 250 + 20 = 270 and 5 + 18 = 23. In ODD, "
    // 12px" reads as 12, "abc" as 0, and width -5 puts the right edge at 7. NOFRAMES lacks numPic,
    // which reads as 0.
    const Case cases[] = {
        {u"4:3", u"BG", {0, 0, 300, 600}, 1},
        {u"4:3", u"MIN", {250, 5, 270, 23}, 4},
        {u"16:9", u"BG", {0, 0, 320, 700}, 1},
        {u"16:9", u"MIN", {270, 6, 292, 26}, 4},  // the first of two wins
        {u"16:9", u"NOFRAMES", {3, 4, 8, 10}, 0},
        {u"16:9", u"ODD", {12, 0, 7, 2147483647}, 0},
        // Numbers beyond 32 bits clamp, and sums saturate instead of wrapping.
        {u"16:9", u"HUGE", {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}, INT32_MAX},
    };
    for (const Case& c : cases) {
        SkinPicture picture;
        ASSERT_EQ(ThemeCatalog::FindPicture(theme, c.aspect, c.name, picture), 0)
            << Utf16ToUtf8(c.name);
        EXPECT_EQ(picture.rect.left, c.rect.left) << Utf16ToUtf8(c.name);
        EXPECT_EQ(picture.rect.top, c.rect.top) << Utf16ToUtf8(c.name);
        EXPECT_EQ(picture.rect.right, c.rect.right) << Utf16ToUtf8(c.name);
        EXPECT_EQ(picture.rect.bottom, c.rect.bottom) << Utf16ToUtf8(c.name);
        EXPECT_EQ(picture.numPic, c.numPic) << Utf16ToUtf8(c.name);
    }
}

TEST_F(ThemeCatalogTest, ImagesPerAspectClass) {
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    const std::u16string theme = WriteTheme(kTheme);
    const std::u16string prog = ThemeCatalog::GetProgramFolder();
    struct Case {
        const char16_t* aspect;
        const char16_t* key;
        std::u16string path;
    };
    // CLOSE stands in the second themeList, and the search does not go on to it: the first Default
    // theme has no such attribute, so the relative part is empty and the program folder remains.
    // That still counts as success, as it does for HTML.
    const Case cases[] = {
        {u"4:3", u"BG", prog + u"/skin43/bg.bmp"},
        {u"16:9", u"BG", prog + u"/skin169/bg.bmp"},    // first "Default" theme, not "Other"
        {u"16:9", u"MIN", prog + u"/skin169/min.bmp"},  // backslashes become folder separators
        {u"16:9", u"AMP", prog + u"/a&b.bmp"},
        {u"16:9", u"CLOSE", prog},  // only the first themeList counts
        {u"4:3", u"HTML", prog},    // missing attribute: the folder itself
    };
    for (const Case& c : cases) {
        std::u16string path = u"untouched";
        EXPECT_EQ(ThemeCatalog::FindThemeImage(theme, c.aspect, u"Default", c.key, path), 0)
            << Utf16ToUtf8(c.key);
        EXPECT_EQ(path, c.path) << Utf16ToUtf8(c.key);
    }
}

TEST_F(ThemeCatalogTest, MissingEntriesLeaveOutputsUntouched) {
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    const std::u16string theme = WriteTheme(kTheme);
    struct Case {
        std::u16string file;
        const char16_t* aspect;
        const char16_t* theme;
        const char16_t* name;
    };
    const Case cases[] = {
        {theme, u"16:9 ", u"Default", u"BG"},  // type must match exactly
        {theme, u"16:10", u"Default", u"BG"},
        {theme, u"4:3", u"default", u"BG"},  // theme names are case-sensitive
        {theme, u"4:3", u"Default", u"bg"},
        {theme, u"4:3", u"Default", u"CLOSE"},
        {ThemeCatalog::GetProgramFolder() + u"/none.xml", u"4:3", u"Default", u"BG"},
    };
    for (const Case& c : cases) {
        SkinPicture picture;
        picture.numPic = 77;
        std::u16string path = u"untouched";
        // Some cases miss in one lookup only: the theme name "default" fails the image while the
        // picture BG is found, and "bg" fails the picture but, as an absent attribute, still gives
        // the image lookup a path. Both results are taken before anything is judged.
        const bool pictureMissing =
            ThemeCatalog::FindPicture(c.file, c.aspect, c.name, picture) == kResultSkinMissing;
        const bool imageMissing = ThemeCatalog::FindThemeImage(c.file, c.aspect, c.theme, c.name,
                                                               path) == kResultSkinMissing;
        // Each case misses at least one of the two lookups; a miss changes nothing.
        EXPECT_TRUE(pictureMissing || imageMissing) << Utf16ToUtf8(c.name);
        if (pictureMissing) {
            EXPECT_EQ(picture.numPic, 77);
            EXPECT_EQ(picture.rect.right, 0);
        }
        if (imageMissing) {
            EXPECT_EQ(path, u"untouched");
        }
    }
    // The loop accepts a miss in either lookup; these calls pin down which one has to miss.
    SkinPicture picture;
    std::u16string path;
    EXPECT_EQ(ThemeCatalog::FindPicture(theme, u"16:9 ", u"BG", picture), kResultSkinMissing);
    EXPECT_EQ(ThemeCatalog::FindThemeImage(theme, u"16:9 ", u"Default", u"BG", path),
              kResultSkinMissing);
    EXPECT_EQ(ThemeCatalog::FindPicture(theme, u"4:3", u"bg", picture), kResultSkinMissing);
    EXPECT_EQ(ThemeCatalog::FindThemeImage(theme, u"4:3", u"default", u"BG", path),
              kResultSkinMissing);
}

TEST_F(ThemeCatalogTest, BrokenOrForeignFilesCountAsMissing) {
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    const std::string section =
        R"(<resolution1 type="16:9"><themeList><theme name="Default" BG="/bg.bmp"/></themeList>)"
        R"(<picList><pic name="BG" posL="1" posT="2" width="3" height="4" numPic="1"/></picList>)"
        R"(</resolution1>)";
    // In the first two the wanted section is complete before the fault, so a lookup that stopped
    // at the first match would find it; the whole file has to be sound. The next three fail at the
    // root name, at the type and at the list. The last needs its length of 10 given, because a
    // string built from the literal alone would end at the first NUL.
    const std::string files[] = {
        "<resolution>" + section,                                 // never ended
        "<resolution>" + section + "</resolution><x/>",           // second root
        "<skin>" + section + "</skin>",                           // wrong root
        "<resolution><resolution1 type=\"4:3\"/></resolution>",   // only the other shape
        "<resolution><resolution1 type=\"16:9\"/></resolution>",  // no lists
        "",
        std::string("\xff\xfe<\0r\0/\0>\0", 10),  // UTF-16 is not read
    };
    for (const std::string& content : files) {
        const std::u16string theme = WriteTheme(content);
        SkinPicture picture;
        std::u16string path = u"untouched";
        EXPECT_EQ(ThemeCatalog::FindPicture(theme, u"16:9", u"BG", picture), kResultSkinMissing)
            << content;
        EXPECT_EQ(ThemeCatalog::FindThemeImage(theme, u"16:9", u"Default", u"BG", path),
                  kResultSkinMissing)
            << content;
        EXPECT_EQ(path, u"untouched");
    }
    // The same section in a sound file is found.
    const std::u16string theme = WriteTheme("<resolution>" + section + "</resolution>");
    SkinPicture picture;
    EXPECT_EQ(ThemeCatalog::FindPicture(theme, u"16:9", u"BG", picture), 0);
    // The section that missed inside the broken files answers here, so it was what surrounded it
    // that made them fail. Bottom is posT 2 plus height 4.
    EXPECT_EQ(picture.rect.bottom, 6);
}

// Between the two lookups the file changes and the catalogue is not told, so the second answer has
// to come from a fresh parse.
TEST_F(ThemeCatalogTest, EveryLookupReadsTheFileAgain) {
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    const std::string before =
        R"(<resolution><resolution1 type="4:3"><picList><pic name="X" width="1"/></picList>)"
        R"(</resolution1></resolution>)";
    const std::u16string theme = WriteTheme(before);
    SkinPicture picture;
    ASSERT_EQ(ThemeCatalog::FindPicture(theme, u"4:3", u"X", picture), 0);
    EXPECT_EQ(picture.rect.right, 1);
    std::string after = before;
    // The nine characters of width="1" are swapped for nine others, so path and file size stay the
    // same and just the content differs.
    after.replace(after.find("width=\"1\""), 9, "width=\"9\"");
    WriteTheme(after);
    ASSERT_EQ(ThemeCatalog::FindPicture(theme, u"4:3", u"X", picture), 0);
    EXPECT_EQ(picture.rect.right, 9);
}

TEST_F(ThemeCatalogTest, ProgramFolderSetterServesTests) {
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    // Must follow Initialise, which would compute the folder from the environment again. The
    // folder does not exist, which shows that the fallback path is returned without a check that
    // its file is there.
    ThemeCatalog::SetProgramFolder(U(root_ + "/elsewhere/"));
    EXPECT_EQ(ThemeCatalog::GetThemeFilePath(), U(root_ + "/elsewhere/theme.xml"));
}

// The skin follows the interface texts' language: a zh locale reads skin/zh/theme.xml, every
// other one skin/en/theme.xml, each only where it exists, else the folder's own theme.xml.
TEST_F(ThemeCatalogTest, TheSkinOfTheUsersLanguageWithTheFoldersOwnAsFallback) {
    ASSERT_EQ(ThemeCatalog::Initialise(), 0);
    const std::string prog = root_ + "/prog";
    // An output stream does not create missing folders, so the parents are made first. The content
    // does not matter, as GetThemeFilePath looks at the file's existence and does not parse it.
    const auto put = [](const std::string& file) {
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file) << "<resolution/>";
    };
    put(prog + "/theme.xml");
    put(prog + "/skin/zh/theme.xml");
    struct Case {
        const char* lang;
        const char* themeFile;
    } onlyChinese[] = {
        {"zh_CN.UTF-8", "/skin/zh/theme.xml"},
        {"zh_TW", "/skin/zh/theme.xml"},
        {"en_US.UTF-8", "/theme.xml"},
        {"C", "/theme.xml"},
        {nullptr, "/theme.xml"},
    };
    // With no skin/en yet, a locale other than Chinese ends at the folder's own file. The locale
    // object lives for one pass, and the path follows it without another Initialise.
    for (const Case& c : onlyChinese) {
        zelvo::test::LocaleEnvironment locale(c.lang);
        EXPECT_EQ(ThemeCatalog::GetThemeFilePath(), U(prog + c.themeFile))
            << (c.lang ? c.lang : "(unset)");
    }
    // LANGUAGE decides over LANG, as for the texts.
    {
        // The two settings disagree on purpose. With skin/zh the only language folder here, a
        // choice of English would show as the folder's own theme.xml.
        zelvo::test::LocaleEnvironment locale("zh_CN", nullptr, nullptr, "en_US.UTF-8");
        EXPECT_EQ(ThemeCatalog::GetThemeFilePath(), U(prog + "/skin/zh/theme.xml"));
    }
    put(prog + "/skin/en/theme.xml");
    {
        zelvo::test::LocaleEnvironment locale("C");
        EXPECT_EQ(ThemeCatalog::GetThemeFilePath(), U(prog + "/skin/en/theme.xml"));
    }
    // Without its language's theme, a Chinese session keeps the folder's own.
    fs::remove_all(prog + "/skin/zh");
    // skin/en still exists at this point, so this also shows that a Chinese session does not
    // borrow the other language's skin.
    zelvo::test::LocaleEnvironment locale("zh_CN.UTF-8");
    EXPECT_EQ(ThemeCatalog::GetThemeFilePath(), U(prog + "/theme.xml"));
}

// stat succeeds for a folder as for a file, so both count; an empty path names nothing and stat
// fails on it.
TEST_F(ThemeCatalogTest, FileExistsForFilesAndFolders) {
    const std::u16string theme = WriteTheme("<r/>");
    EXPECT_TRUE(FileExists(theme));
    EXPECT_TRUE(FileExists(U(root_ + "/prog")));
    EXPECT_FALSE(FileExists(U(root_ + "/prog/none.bmp")));
    EXPECT_FALSE(FileExists(u""));
}

// The codes next to the range, -1014 and -1019, guard both of its ends, and 1018 shows that the
// sign matters. Success has no text of its own: 0 gets the general message.
TEST(ThemeResultCodes, MessagesForCodes) {
    struct Case {
        int code;
        const char16_t* text;
    };
    const Case cases[] = {
        {-1015, u"加载配置文件失败"}, {-1016, u"加载配置文件失败"}, {-1017, u"加载配置文件失败"},
        {-1018, u"加载配置文件失败"}, {-1014, u"无法确认失败信息"}, {-1019, u"无法确认失败信息"},
        {-1001, u"无法确认失败信息"}, {0, u"无法确认失败信息"},     {1018, u"无法确认失败信息"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResultCodeText(c.code), c.text) << c.code;
    }
}

}  // namespace

/*
 * Checks how the language is chosen, how texts are looked up and how catalogues are parsed. The
 * tests of the real catalogue need ZELVO_STAGE_DIR to name a folder with the staged locale tree.
 * Tests that call Translate first put the locale variables in place and then call
 * SetCatalogueFolder, because the next Translate fixes the language and the messages. The damage
 * test makes its bad files from the staged one by cutting it or changing a single word.
 */
#include "base/text/Translate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "tests/support/LocaleEnvironment.h"

namespace {

using zelvo::test::LocaleEnvironment;

// An empty result means that the variable is not set; the tests that need the folder stop on it
// with a clear message.
std::string StagedLocaleFolder() {
    const char* stage = std::getenv("ZELVO_STAGE_DIR");
    return stage ? std::string(stage) + "/locale" : std::string();
}

// A file that cannot be opened gives an empty string, so callers have to check the size.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Translate, MessageLocaleFollowsTheGnuOrderOfVariables) {
    // A null pointer stands for an unset variable. In the last case LANGUAGE is set but its first
    // language is empty, so the search moves on to LANG.
    struct Case {
        const char* language;
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", "zh_CN.UTF-8"},
        {nullptr, nullptr, "en_US.UTF-8", "zh_CN.UTF-8", "en_US.UTF-8"},
        {nullptr, "C", "en_US.UTF-8", "zh_CN.UTF-8", "C"},
        {"zh_CN:en", "C", nullptr, nullptr, "zh_CN"},
        {"", "", "", "de_DE.UTF-8", "de_DE.UTF-8"},  // empty means unset
        {":en_GB", nullptr, nullptr, "zh_CN.UTF-8", "zh_CN.UTF-8"},
    };
    for (const Case& c : cases) {
        LocaleEnvironment environment(c.language, c.all, c.messages, c.lang);
        EXPECT_EQ(text::EnvironmentMessageLocale(), c.expected)
            << (c.language ? c.language : "-") << " " << (c.all ? c.all : "-") << " "
            << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(Translate, OnlyChineseLocalesKeepTheMessageIds) {
    // zhx_XX starts with zh but has no separator after it, so it selects English like any other
    // language.
    struct Case {
        const char* locale;
        const char* language;
    } cases[] = {
        {"zh_CN.UTF-8", "zh"}, {"zh_CN", "zh"},
        {"zh_TW.UTF-8", "zh"}, {"zh", "zh"},
        {"zh.UTF-8", "zh"},    {"en_US.UTF-8", "en"},
        {"C", "en"},           {"C.UTF-8", "en"},
        {"POSIX", "en"},       {"", "en"},
        {"de_DE.UTF-8", "en"}, {"zhx_XX", "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text::CatalogueLanguage(c.locale), c.language) << c.locale;
}

// The locale table: zh_CN gives the described texts, en_US and C give English, read from the
// catalogue the build stages.
TEST(Translate, LocaleTableOfTheStagedCatalogue) {
    const std::string folder = StagedLocaleFolder();
    ASSERT_FALSE(folder.empty()) << "ZELVO_STAGE_DIR is not set";
    struct Text {
        std::u16string_view msgid;
        std::u16string_view english;
    } texts[] = {
        {u"确定", u"OK"},
        {u"取消", u"Cancel"},
        {u"关于", u"About"},
        {u"退出", u"Exit"},
        {u"关于 Zelvo(&A)...", u"&About Zelvo..."},
        {u"加载配置文件失败", u"The configuration file could not be loaded"},
        {u"Pinvo 升级", u"Pinvo update"},
        {u"没有找到升级包，升级失败。", u"The update package was not found. The update failed."},
    };
    struct Locale {
        const char* lang;
        bool english;
    } locales[] = {
        {"zh_CN.UTF-8", false}, {"zh_CN", false}, {"en_US.UTF-8", true}, {"C", true},
        {"C.UTF-8", true},      {nullptr, true},
    };
    for (const Locale& locale : locales) {
        LocaleEnvironment environment(nullptr, nullptr, nullptr, locale.lang);
        // Drops what the previous locale loaded. Without this call the empty map loaded for zh_CN
        // would still answer under en_US, and the English texts would never appear.
        text::SetCatalogueFolder(folder);
        for (const Text& t : texts) {
            // Where English is not expected, the text must come back as its own message id.
            EXPECT_EQ(text::Translate(t.msgid), locale.english ? t.english : t.msgid)
                << (locale.lang ? locale.lang : "(unset)");
        }
    }
}

TEST(Translate, WithoutACatalogueTheMessageIdsStay) {
    struct Case {
        const char* lang;
        const char* folder;
    } cases[] = {
        {"en_US.UTF-8", nullptr},                // the start-up has not named a folder
        {"en_US.UTF-8", "/nonexistent/locale"},  // the folder has no catalogue
        {"C", "/nonexistent/locale"},
    };
    for (const Case& c : cases) {
        LocaleEnvironment environment(nullptr, nullptr, nullptr, c.lang);
        // An empty folder name makes ReadCatalogue return before it opens a file, so this case and
        // the missing catalogue reach the same result by different ways.
        text::SetCatalogueFolder(c.folder ? c.folder : "");
        EXPECT_EQ(text::Translate(u"确定"), u"确定") << c.lang;
        EXPECT_EQ(text::Translate(u"not in the catalogue"), u"not in the catalogue");
    }
}

TEST(Translate, ParsesTheStagedCatalogueAndRefusesDamagedOnes) {
    const std::string data = ReadFile(StagedLocaleFolder() + "/en/LC_MESSAGES/zelvo.mo");
    // The .mo header is seven words of 4 bytes, 28 in all. A longer file has room for entries and
    // makes the fixed offsets used below valid.
    ASSERT_GT(data.size(), 28u);
    const std::optional<std::map<std::string, std::string>> messages = text::ParseCatalogue(data);
    ASSERT_TRUE(messages);
    // at throws when the id is absent, so a lost entry fails the test instead of comparing with an
    // empty text.
    EXPECT_EQ(messages->at("取消"), "Cancel");
    EXPECT_EQ(messages->count(""), 0u);  // the header entry

    // The header's fields: magic, revision, count, id table, translation table.
    auto word = [&](std::size_t at) {
        // Words are copied in host byte order here and in withWord, so the offsets and the planted
        // values are right only for a catalogue in the byte order of the machine that runs the
        // test.
        std::uint32_t value;
        std::memcpy(&value, data.data() + at, 4);
        return value;
    };
    auto withWord = [&](std::size_t at, std::uint32_t value) {
        std::string damaged = data;
        std::memcpy(damaged.data() + at, &value, 4);
        return damaged;
    };
    // Start of the id table: the first id's length is at ids and its offset at ids + 4, the two
    // words damaged below.
    const std::uint32_t ids = word(12);
    // Each case is stopped at a bounds or magic check. The 12-byte header still has its count but
    // no id table word. A count of 0x10000000 would need 4 GiB of tables at 16 bytes an entry, so
    // it is refused before the loop. An id table at data.size() has no bytes left for its first
    // word, while a translation table at data.size() - 4 yields a length but no offset. A string
    // as long as the whole file cannot fit behind the header.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header cut short", data.substr(0, 12)},
        {"wrong magic", withWord(0, 0x12345678)},
        {"count beyond the file", withWord(8, 0x10000000)},
        {"id table beyond the file", withWord(12, static_cast<std::uint32_t>(data.size()))},
        {"translation table at the end", withWord(16, static_cast<std::uint32_t>(data.size() - 4))},
        {"string offset beyond the file", withWord(ids + 4, 0xFFFFFFF0)},
        {"string length beyond the file", withWord(ids, static_cast<std::uint32_t>(data.size()))},
        // The last string ends one byte before its terminating NUL, the file's last byte.
        {"strings cut off", data.substr(0, data.size() - 2)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(text::ParseCatalogue(c.bytes)) << c.what;
}

// The skins read their catalogue through the same reader: zh is the message ids, whatever
// catalogue the folder holds, and a text without a translation stays its message id.
TEST(Translate, CataloguesByLanguageForTheSkins) {
    const std::string folder = StagedLocaleFolder();
    ASSERT_FALSE(folder.empty()) << "ZELVO_STAGE_DIR is not set";
    // ReadCatalogue returns its own map and leaves the catalogue behind Translate alone, so
    // neither the locale variables nor SetCatalogueFolder matter here.
    const std::map<std::string, std::string> english = text::ReadCatalogue(folder, "en");
    EXPECT_EQ(text::TranslateIn(english, "取消"), "Cancel");
    EXPECT_EQ(text::TranslateIn(english, "not in the catalogue"), "not in the catalogue");
    // zh returns before the file name is even built, so the result is empty although the folder is
    // valid.
    EXPECT_TRUE(text::ReadCatalogue(folder, "zh").empty());
    EXPECT_TRUE(text::ReadCatalogue("", "en").empty());
    EXPECT_TRUE(text::ReadCatalogue("/nonexistent/locale", "en").empty());
    EXPECT_EQ(text::TranslateIn({{"空", ""}}, "空"), "空");  // an untranslated entry
}

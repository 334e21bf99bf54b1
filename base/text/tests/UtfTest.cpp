#include "base/text/Utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsChineseAndAstralText) {
    const std::string utf8 = "Pinvo 升级 \xF0\x9F\x98\x80";
    const std::u16string utf16 = Utf8ToUtf16(utf8);
    EXPECT_EQ(utf16, u"Pinvo 升级 \U0001F600");
    EXPECT_EQ(utf16.size(), 11u);  // the emoji is a surrogate pair
    EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
}

TEST(Utf, BadSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\xFF", u"\uFFFD"},
        {"a\xE5\x8D", u"a\uFFFD"},          // cut short at the end
        {"\xC0\xAF", u"\uFFFD"},            // over-long '/' never decodes to a separator
        {"\xED\xA0\x80", u"\uFFFD"},        // an encoded surrogate
        {"\xE5x", u"\uFFFDx"},              // continuation missing, next byte kept
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

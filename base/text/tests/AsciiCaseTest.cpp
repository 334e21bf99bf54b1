#include "base/text/AsciiCase.h"

#include <gtest/gtest.h>

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    struct Case {
        std::u16string a, b;
        bool equal;
    } cases[] = {
        {u"Button", u"bUTTON", true},
        {u"#32770", u"#32770", true},
        {u"Static", u"Statics", false},
        {u"", u"", true},
        {u"ÄB", u"äb", false},  // non-ASCII letters compare exactly
        {u"[", u"{", false},    // '[' + 32 is '{': only letters fold
        {u"@", u"`", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal)
            << std::string(c.a.begin(), c.a.end());
        const std::string a8(c.a.begin(), c.a.end()), b8(c.b.begin(), c.b.end());
        if (c.a.size() == a8.size() && c.a < u"\u0080" && c.b < u"\u0080") {
            EXPECT_EQ(EqualsIgnoringAsciiCase(a8, b8), c.equal) << a8;
        }
    }
    EXPECT_EQ(AsciiLowered(u"Max-Age=5 ÄZ"), u"max-age=5 Äz");
}

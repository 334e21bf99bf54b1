#include "engine/src/wire/FixedText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nexlo {
namespace {

TEST(FixedTextTest, CopiesCutTerminateAndZeroFillTheRestOfTheField) {
    struct Case {
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {"", ""},
        {"1.2", "1.2"},
        {"exactly7", "exactly"},  // one character too long for 8 bytes
        {"seven77", "seven77"},   // fits with its terminator
        {"much longer than the field", "much lo"},
    };
    for (const Case& c : cases) {
        char field[8];
        // A field that held something before: none of it may survive behind the new text.
        std::memset(field, 'X', sizeof field);
        CopyFixedText(field, c.text);
        EXPECT_EQ(std::string(field), c.kept) << c.text;
        for (std::size_t i = c.kept.size(); i < sizeof field; ++i)
            EXPECT_EQ(field[i], '\0') << c.text << " byte " << i;
    }
}

TEST(FixedTextTest, ReadsAFieldWithOrWithoutItsTerminator) {
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(FixedText(full), "abcd");
    char shorter[4] = {'a', 'b', '\0', 'X'};
    EXPECT_EQ(FixedText(shorter), "ab");
    // Copying an unterminated field into a smaller one stays within both.
    char to[3];
    CopyFixedText(to, FixedText(full));
    EXPECT_EQ(std::string(to), "ab");
}

}  // namespace
}  // namespace nexlo

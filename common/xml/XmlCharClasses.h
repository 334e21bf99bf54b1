// The classes of the units the XML reader tells apart, in one table: a unit's bits say which
// roles it can play. Units beyond ASCII may start and continue names and are plain inside tags.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace xmlchar {

enum Class : uint16_t {
    kSpace = 1u << 0,              // ' ', tab, line feed, carriage return
    kTagNameStart = 1u << 1,       // may open a start tag's name: ':', '_', 'A'-'Z', 0x61 and up
    kTagNameEnd = 1u << 2,         // ends a tag name: a blank, '/', '>'
    kTagPlain = 1u << 3,           // inside a tag, neither a blank, a quote, '=' nor '>'
    kNameRuleSeparator = 1u << 4,  // a name goes on after a matched prefix: ' ', '=', '/', '[', ']'
    kOpenNamePrefixEnd = 1u << 5,  // a separator inside a start tag's name: '=', '[', ']'
    kElementNameStop = 1u << 6,    // ends the name an element is found by: a blank, <>=\/?!
    kAttributeValueStop = 1u << 7,  // ends an unquoted attribute value: a blank, '>'
    kAttributeNameStop = 1u << 8,   // ends an attribute name: a value stop, '=', '/', '?'
};

constexpr uint16_t kBeyondAscii = kTagNameStart | kTagPlain;

constexpr std::array<uint16_t, 128> MakeTable() {
    std::array<uint16_t, 128> table{};
    auto add = [&table](std::u16string_view units, uint16_t classes) {
        for (char16_t unit : units)
            table[unit] |= classes;
    };
    add(u" \t\n\r",
        kSpace | kTagNameEnd | kElementNameStop | kAttributeValueStop | kAttributeNameStop);
    table[' '] |= kNameRuleSeparator;
    add(u":_", kTagNameStart);
    for (char16_t unit = 'A'; unit <= 'Z'; ++unit)
        table[unit] |= kTagNameStart;
    for (char16_t unit = 0x61; unit < 128; ++unit)
        table[unit] |= kTagNameStart;
    add(u"/>", kTagNameEnd);
    for (char16_t unit = 0; unit < 128; ++unit) {
        if ((table[unit] & kSpace) == 0 && unit != '"' && unit != '\'' && unit != '=' &&
            unit != '>')
            table[unit] |= kTagPlain;
    }
    add(u"=/[]", kNameRuleSeparator);
    add(u"=[]", kOpenNamePrefixEnd);
    add(u"<>=\\/?!", kElementNameStop);
    add(u">", kAttributeValueStop | kAttributeNameStop);
    add(u"=/?", kAttributeNameStop);
    return table;
}

inline constexpr std::array<uint16_t, 128> kTable = MakeTable();

constexpr bool Is(char16_t unit, uint16_t classes) {
    return ((unit < 128 ? kTable[unit] : kBeyondAscii) & classes) != 0;
}

}  // namespace xmlchar

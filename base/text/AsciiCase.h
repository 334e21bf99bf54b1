// Comparisons and lowering without regard to the case of ASCII letters only: the rule of window
// class names, profile section and key names, and cookie attribute names. Every other code unit
// (any non-ASCII letter included) compares exactly, whatever the locale. Any thread.
#pragma once

#include <string>
#include <string_view>

template <typename Char>
constexpr Char AsciiLower(Char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
constexpr bool EqualsIgnoringAsciiCase(std::basic_string_view<Char> a,
                                       std::basic_string_view<Char> b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

inline bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    return EqualsIgnoringAsciiCase<char16_t>(a, b);
}
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return EqualsIgnoringAsciiCase<char>(a, b);
}

inline std::u16string AsciiLowered(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        c = AsciiLower(c);
    return out;
}

// Conversions between the UTF-16 text of the client and the updater and the UTF-8 of the
// platform (file names, GTK, the engine's interface). Invalid input never fails: a bad
// sequence becomes U+FFFD, so text from outside can always be shown.
#pragma once

#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Texts in fixed-width character fields (packet texts, record fields, handshake blocks): the one
// bounded copy that the engine, the server and the tools use to fill such a field.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace nexlo {

// Stores `text` cut to fieldSize - 1 characters, terminated, and zero-fills the rest of the
// field: whatever the field held before never travels on behind the new text.
inline void CopyFixedText(char* field, std::size_t fieldSize, std::string_view text) {
    if (fieldSize == 0)
        return;
    const std::size_t length = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
    if (length > 0)
        std::memmove(field, text.data(), length);
    std::memset(field + length, 0, fieldSize - length);
}

template <std::size_t N>
void CopyFixedText(char (&field)[N], std::string_view text) {
    CopyFixedText(field, N, text);
}

// The text of a field that may lack its terminator (a record read from disk).
template <std::size_t N>
std::string_view FixedText(const char (&field)[N]) {
    return std::string_view(field, ::strnlen(field, N));
}

}  // namespace nexlo

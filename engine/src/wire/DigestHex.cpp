/*
 * Converts 20-byte digests to upper-case hexadecimal text and back. The pointer overloads do the
 * digit work, and the string and array overloads wrap them. Parsing through a pointer is lenient
 * and fills what it can, while parsing a view hands over a result only when every character was
 * valid.
 */
#include "engine/src/wire/DigestHex.h"

#include <cstring>

namespace nexlo {

void DigestToHex(const uint8_t* digest, char* hex41) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < kDigestSize; ++i) {
        hex41[2 * i] = kDigits[digest[i] >> 4];
        hex41[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    hex41[kDigestHexLength] = '\0';
}

std::string DigestToHex(const std::array<uint8_t, kDigestSize>& digest) {
    char hex[kDigestHexLength + 1];
    DigestToHex(digest.data(), hex);
    return hex;
}

bool DigestFromHex(const char* hex, uint8_t* digest20) {
    auto nibble = [](char c, bool& ok) -> uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F')
            return static_cast<uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f')
            return static_cast<uint8_t>(c - 'a' + 10);
        ok = false;
        return 0;
    };
    std::memset(digest20, 0, kDigestSize);
    bool ok = true;
    std::size_t i = 0;
    for (; i < kDigestHexLength && hex[i] != '\0'; ++i) {
        const uint8_t v = nibble(hex[i], ok);
        // Even positions fill the high half and odd ones the low half: "3F" gives 0x30, then 0x3F.
        // The OR relies on the bytes having been cleared above.
        digest20[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? v << 4 : v);
    }
    return ok && i == kDigestHexLength;
}

bool DigestFromHex(std::string_view hex, std::array<uint8_t, kDigestSize>& digest) {
    // Exactly 40 units, none a terminator: the lenient reading then sees all of them.
    std::array<uint8_t, kDigestSize> parsed{};
    // The size is tested first because a view need not be terminated.
    if (hex.size() != kDigestHexLength || !DigestFromHex(hex.data(), parsed.data()))
        return false;
    digest = parsed;
    return true;
}

}  // namespace nexlo

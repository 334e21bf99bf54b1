// SHA-1 digests as text: the 40 hexadecimal characters the server packets carry and the release
// files name, the one pair of conversions the engine, the server and the tools use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nexlo {

inline constexpr std::size_t kDigestSize = 20;
inline constexpr std::size_t kDigestHexLength = 40;

// 20 bytes -> 40 upper-case hex characters and a terminator.
void DigestToHex(const uint8_t* digest, char* hex41);
// The same as a string.
std::string DigestToHex(const std::array<uint8_t, kDigestSize>& digest);

// Up to 40 hex characters (either case) -> 20 bytes, high half first; a short text leaves the
// remaining bytes zero and a non-hex character counts as 0. Returns true when all 40 were valid.
bool DigestFromHex(const char* hex, uint8_t* digest20);
// Exactly 40 hexadecimal characters (either case); false, and `digest` untouched, otherwise.
bool DigestFromHex(std::string_view hex, std::array<uint8_t, kDigestSize>& digest);

}  // namespace nexlo

// Unaligned loads and stores of fixed-width integers in a given byte order. Pure functions.
#pragma once

#include <cstdint>

namespace nexlo {

inline uint32_t loadBe32(const uint8_t* p) {
    // Each byte is widened before shifting; left as a promoted int, a first byte of 0x80 or more
    // would reach the sign bit. Bytes 00 00 01 02 give 258.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint16_t loadBe16(const uint8_t* p) {
    // The shift happens in int, where two bytes fit, so only the final narrowing needs a cast.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline void storeBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void storeBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline uint32_t loadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t loadLe16(const uint8_t* p) {
    // Lowest byte first: 5B 00 gives 91.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void storeLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void storeLe16(uint8_t* p, uint16_t v) {
    // The cast keeps the low 8 bits, so 0x0208 is stored as 08 02.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace nexlo

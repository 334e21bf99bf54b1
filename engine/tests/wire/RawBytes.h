// Hand-assembled packets for the wire tests, written byte by byte independently of the codec.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace nexlo::test {

using Bytes = std::vector<uint8_t>;

// Each append returns the same object, so a packet reads as one chain in wire order. In a chain
// that starts from a temporary Raw(), copy b out within the same expression, as it dies with the
// temporary.
struct Raw {
    Bytes b;
    Raw& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Raw& be32(uint32_t v) {
        // The shift is a signed int so that the loop can end at -8; an unsigned one would wrap and
        // never stop.
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    Raw& be16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Lowest byte first: 100000, or 0x186A0, becomes A0 86 01 00.
    Raw& le32(uint32_t v) {
        for (int s = 0; s <= 24; s += 8)
            b.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    Raw& le16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Raw& bytes(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    Raw& fill(std::size_t n, uint8_t v) {
        b.insert(b.end(), n, v);
        return *this;
    }
    // 20 bytes counting up from `first`.
    Raw& id(uint8_t first) {
        // The cast wraps past 255, so a first of 0xFF is followed by 0.
        for (int i = 0; i < 20; ++i)
            b.push_back(static_cast<uint8_t>(first + i));
        return *this;
    }
    // Adds neither terminator nor length; callers pad with fill() where a field needs it.
    Raw& str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Raw& line(const std::string& s) { return str(s).u8('\n'); }
    // A server packet: type and a length placeholder; finish() writes the length.
    static Raw server(uint8_t type) {
        Raw r;
        r.u8(type).be32(0);
        return r;
    }
    // Needs a packet begun with server(), as it overwrites bytes 1 to 4. The length counts the
    // whole packet, type and length field included: server(t).u8(7) finishes as 6.
    Bytes finish() {
        const auto n = static_cast<uint32_t>(b.size());
        b[1] = static_cast<uint8_t>(n >> 24);
        b[2] = static_cast<uint8_t>(n >> 16);
        b[3] = static_cast<uint8_t>(n >> 8);
        b[4] = static_cast<uint8_t>(n);
        return b;
    }
};

// The upper-case hex text of Raw::id(first).
inline std::string idHex(uint8_t first) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 20; ++i) {
        const auto v = static_cast<uint8_t>(first + i);
        // High half first, so 0xC0 gives "C0" and the full text has 40 characters.
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

}  // namespace nexlo::test

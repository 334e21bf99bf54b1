// SHA-1 (FIPS 180-1) over whole buffers, streams and files (the hexadecimal form:
// wire/DigestHex.h). The engine's own implementation, so the library that hosts it loads no
// cryptography library for its digests. Pure functions, safe to call from any thread; one
// Sha1Stream belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/wire/DigestHex.h"

namespace nexlo {

using Sha1Digest = std::array<uint8_t, kDigestSize>;

// The identifier a login names its application by: the SHA-1 of the application name text (its
// characters without the terminator). After an application install it holds the identifier of the
// offer that delivered the file.
using AppId = Sha1Digest;

// A digest fed in pieces: the same result as the whole buffer at once.
class Sha1Stream {
public:
    void add(const void* data, size_t size);
    // The digest of everything added; the stream is spent afterwards.
    Sha1Digest finish();

private:
    void addBlock(const uint8_t* block);

    uint32_t m_state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint64_t m_length = 0;  // bytes added
    uint8_t m_pending[64] = {};
    size_t m_pendingSize = 0;
};

Sha1Digest Sha1(const void* data, size_t size);
inline Sha1Digest Sha1(std::string_view text) {
    return Sha1(text.data(), text.size());
}
inline AppId MakeAppId(std::string_view appName) {
    return Sha1(appName);
}

// Writes the SHA-1 of the file's contents into `digest` and returns the file's length; -1 when the
// file cannot be opened (digest untouched), -2 when it cannot be read whole or is too large for a
// signed 32-bit length or the store's size bound (digest untouched). Anything but a regular file
// (a link unless `followLinks`, a FIFO, a folder) counts as one that cannot be opened. With
// `partDigests`, it also receives the SHA-1 of every kPartBytes of the contents (the last part what
// is left), from the same read.
inline constexpr size_t kPartBytes = 32768;
int hashFile(const std::string& path, Sha1Digest& digest, bool followLinks = false,
             std::vector<Sha1Digest>* partDigests = nullptr);

}  // namespace nexlo

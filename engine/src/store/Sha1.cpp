#include "engine/src/store/Sha1.h"

#include "engine/src/store/AtomicFile.h"
#include "engine/src/store/FileResource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace nexlo {

namespace {

constexpr uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// One round: the message schedule kept in 16 words, the five variables rotating by name.
template <int T>
inline void Round(uint32_t (&w)[16], uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e) {
    uint32_t word;
    if constexpr (T < 16) {
        word = w[T];
    } else {
        word = Rotl(w[(T + 13) & 15] ^ w[(T + 8) & 15] ^ w[(T + 2) & 15] ^ w[T & 15], 1);
        w[T & 15] = word;
    }
    uint32_t f, k;
    if constexpr (T < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5A827999;
    } else if constexpr (T < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
    } else if constexpr (T < 60) {
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDC;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
    }
    e += Rotl(a, 5) + f + k + word;
    b = Rotl(b, 30);
}

// Five rounds from T, after which the variables stand where they started.
template <int T>
inline void FiveRounds(uint32_t (&w)[16], uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                       uint32_t& e) {
    Round<T>(w, a, b, c, d, e);
    Round<T + 1>(w, e, a, b, c, d);
    Round<T + 2>(w, d, e, a, b, c);
    Round<T + 3>(w, c, d, e, a, b);
    Round<T + 4>(w, b, c, d, e, a);
}

template <int... Steps>
inline void AllRounds(std::integer_sequence<int, Steps...>, uint32_t (&w)[16], uint32_t& a,
                      uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e) {
    (FiveRounds<Steps * 5>(w, a, b, c, d, e), ...);
}

}  // namespace

void Sha1Stream::addBlock(const uint8_t* block) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t)
        w[t] = BigEndian32(block + 4 * t);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
    AllRounds(std::make_integer_sequence<int, 16>(), w, a, b, c, d, e);
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
}

void Sha1Stream::add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_length += size;
    if (m_pendingSize > 0) {
        const size_t take = std::min(size, sizeof m_pending - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, bytes, take);
        m_pendingSize += take;
        bytes += take;
        size -= take;
        if (m_pendingSize < sizeof m_pending)
            return;
        addBlock(m_pending);
        m_pendingSize = 0;
    }
    for (; size >= sizeof m_pending; bytes += sizeof m_pending, size -= sizeof m_pending)
        addBlock(bytes);
    if (size > 0)
        std::memcpy(m_pending, bytes, size);
    m_pendingSize = size;
}

Sha1Digest Sha1Stream::finish() {
    // Padding: one bit, zeros up to 56 bytes into the last block, the length in bits.
    const uint64_t bits = m_length * 8;
    uint8_t tail[72] = {0x80};
    const size_t zeros = (m_pendingSize < 56 ? 56 : 120) - m_pendingSize - 1;
    for (int i = 0; i < 8; ++i)
        tail[1 + zeros + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    add(tail, 1 + zeros + 8);
    Sha1Digest digest{};
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(m_state[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

Sha1Digest Sha1(const void* data, size_t size) {
    Sha1Stream stream;
    stream.add(data, size);
    return stream.finish();
}

int hashFile(const std::string& path, Sha1Digest& digest, bool followLinks,
             std::vector<Sha1Digest>* partDigests) {
    int fd = OpenRegularFile(path, O_RDONLY, FileResource::kMaxSize, followLinks);
    if (fd < 0)
        return -1;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0 || info.st_size > FileResource::kMaxSize)
        return -2;

    // Streamed in blocks: the same digest and length as hashing the file read whole, without
    // holding a copy of it.
    Sha1Stream stream;
    constexpr size_t kBlock = 1 << 20;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlock]);
    if (!block)
        return -2;
    int64_t length = 0;
    std::vector<uint8_t> part;
    std::vector<Sha1Digest> parts;
    auto addToParts = [&](const uint8_t* bytes, size_t n) {
        while (n > 0) {
            const size_t take = std::min(n, kPartBytes - part.size());
            part.insert(part.end(), bytes, bytes + take);
            bytes += take;
            n -= take;
            if (part.size() == kPartBytes) {
                parts.push_back(Sha1(part.data(), part.size()));
                part.clear();
            }
        }
    };
    for (;;) {
        ssize_t n = ::read(fd, block.get(), kBlock);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -2;
        }
        if (n == 0)
            break;
        length += n;
        // A file that grows while it is read must still fit the length the caller gets.
        if (length > FileResource::kMaxSize)
            return -2;
        stream.add(block.get(), static_cast<size_t>(n));
        if (partDigests != nullptr)
            addToParts(block.get(), static_cast<size_t>(n));
    }
    digest = stream.finish();
    if (partDigests != nullptr) {
        if (!part.empty())
            parts.push_back(Sha1(part.data(), part.size()));
        *partDigests = std::move(parts);
    }
    return static_cast<int>(length);
}

}  // namespace nexlo

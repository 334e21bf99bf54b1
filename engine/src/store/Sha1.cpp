#include "engine/src/store/Sha1.h"

#include "engine/src/store/AtomicFile.h"
#include "engine/src/store/FileResource.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace nexlo {

Sha1Digest Sha1(const void* data, size_t size) {
    Sha1Digest digest{};
    unsigned int length = 0;
    // EVP_Digest only fails on allocation failure; the zero digest then never matches a file.
    EVP_Digest(data, size, digest.data(), &length, EVP_sha1(), nullptr);
    return digest;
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
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1)
        return -2;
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
        if (EVP_DigestUpdate(context.get(), block.get(), static_cast<size_t>(n)) != 1)
            return -2;
        if (partDigests != nullptr)
            addToParts(block.get(), static_cast<size_t>(n));
    }
    Sha1Digest result{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), result.data(), &size) != 1)
        return -2;
    digest = result;
    if (partDigests != nullptr) {
        if (!part.empty())
            parts.push_back(Sha1(part.data(), part.size()));
        *partDigests = std::move(parts);
    }
    return static_cast<int>(length);
}

}  // namespace nexlo

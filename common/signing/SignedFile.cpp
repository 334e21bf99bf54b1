#include "common/signing/SignedFile.h"

#include "base/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace signing {
namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

EVP_PKEY* AsPkey(const Key& key) {
    return static_cast<EVP_PKEY*>(key.Native());
}

// Files we read are bounded so that a hostile file cannot exhaust memory; installers are far
// smaller than this.
constexpr off_t kMaxFileSize = off_t{1} << 31;

int AcceptEd25519(EVP_PKEY* pkey, Key& key) {
    if (pkey == nullptr)
        return kSignBadKey;
    if (EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(pkey);
        return kSignBadKey;
    }
    key.Reset(pkey);
    return kSignOk;
}

int WriteKeyPem(const std::string& path, EVP_PKEY* pkey, bool isPrivate) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return kSignCryptoError;
    const int ok =
        isPrivate ? PEM_write_bio_PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr)
                  : PEM_write_bio_PUBKEY(bio.get(), pkey);
    if (ok != 1)
        return kSignCryptoError;
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || data == nullptr)
        return kSignCryptoError;
    return WriteWholeFile(
        path, std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<size_t>(size)),
        isPrivate ? 0600 : 0644);
}

int VerifyMessage(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                  const Key& publicKey) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, AsPkey(publicKey)) != 1)
        return kSignBadKey;
    if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                         message.size()) != 1)
        return kSignBadSignature;
    return kSignOk;
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Key::Key(Key&& other) noexcept : m_pKey(other.m_pKey) {
    other.m_pKey = nullptr;
}

Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        Reset(other.m_pKey);
        other.m_pKey = nullptr;
    }
    return *this;
}

Key::~Key() {
    Reset(nullptr);
}

void Key::Reset(void* evpPkey) {
    if (m_pKey != nullptr)
        EVP_PKEY_free(static_cast<EVP_PKEY*>(m_pKey));
    m_pKey = evpPkey;
}

int ParseSignedFile(std::span<const std::uint8_t> file, SignedParts& parts) {
    if (file.size() < kTrailerSize)
        return kSignNoTrailer;
    const std::size_t versionAt = file.size() - 4;
    const std::size_t magicAt = versionAt - kTrailerMagic.size();
    const std::size_t signatureAt = magicAt - kSignatureSize;
    if (!std::equal(kTrailerMagic.begin(), kTrailerMagic.end(), file.begin() + magicAt))
        return kSignNoTrailer;
    std::uint32_t version = 0;
    for (int i = 0; i < 4; ++i)
        version |= static_cast<std::uint32_t>(file[versionAt + i]) << (8 * i);
    if (version != kTrailerVersion)
        return kSignUnknownVersion;
    parts.payload = file.first(signatureAt);
    parts.signature = file.subspan(signatureAt, kSignatureSize);
    parts.version = version;
    return kSignOk;
}

std::vector<std::uint8_t> SignedMessage(std::span<const std::uint8_t> payload,
                                        std::uint32_t version) {
    std::vector<std::uint8_t> message;
    message.reserve(payload.size() + kTrailerMagic.size() + 4);
    message.insert(message.end(), payload.begin(), payload.end());
    message.insert(message.end(), kTrailerMagic.begin(), kTrailerMagic.end());
    PutLe32(message, version);
    return message;
}

int LoadPublicKeyPem(const std::string& pem, Key& key) {
    if (pem.size() > 64 * 1024)
        return kSignBadKey;
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return kSignCryptoError;
    return AcceptEd25519(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), key);
}

int LoadPublicKeyFile(const std::string& path, Key& key) {
    std::vector<std::uint8_t> bytes;
    if (ReadWholeFile(path, bytes) != kSignOk)
        return kSignBadKey;
    return LoadPublicKeyPem(std::string(bytes.begin(), bytes.end()), key);
}

int LoadPrivateKeyFile(const std::string& path, Key& key) {
    std::vector<std::uint8_t> bytes;
    if (ReadWholeFile(path, bytes) != kSignOk || bytes.size() > 64 * 1024)
        return kSignBadKey;
    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio)
        return kSignCryptoError;
    // No pass-phrase callback: an encrypted key is refused rather than prompted for.
    const int rc =
        AcceptEd25519(PEM_read_bio_PrivateKey(
                          bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr),
                      key);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return rc;
}

int GenerateKeyPair(const std::string& privatePath, const std::string& publicPath) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1)
        return kSignCryptoError;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw) != 1 || raw == nullptr)
        return kSignCryptoError;
    Key key;
    key.Reset(raw);
    const int rc = WriteKeyPem(privatePath, raw, true);
    if (rc != kSignOk)
        return rc;
    return WriteKeyPem(publicPath, raw, false);
}

int SignPayload(std::span<const std::uint8_t> payload, const Key& privateKey,
                std::vector<std::uint8_t>& signedFile) {
    if (!privateKey.IsValid())
        return kSignBadKey;
    const std::vector<std::uint8_t> message = SignedMessage(payload, kTrailerVersion);
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, AsPkey(privateKey)) != 1)
        return kSignBadKey;
    std::uint8_t signature[kSignatureSize];
    size_t length = sizeof signature;
    if (EVP_DigestSign(ctx.get(), signature, &length, message.data(), message.size()) != 1 ||
        length != kSignatureSize)
        return kSignCryptoError;
    signedFile.assign(payload.begin(), payload.end());
    signedFile.insert(signedFile.end(), signature, signature + kSignatureSize);
    signedFile.insert(signedFile.end(), kTrailerMagic.begin(), kTrailerMagic.end());
    PutLe32(signedFile, kTrailerVersion);
    return kSignOk;
}

int VerifySignedBytes(std::span<const std::uint8_t> file, const Key& publicKey) {
    if (!publicKey.IsValid())
        return kSignBadKey;
    SignedParts parts;
    const int rc = ParseSignedFile(file, parts);
    if (rc != kSignOk)
        return rc;
    const std::vector<std::uint8_t> message = SignedMessage(parts.payload, parts.version);
    return VerifyMessage(parts.signature, message, publicKey);
}

int VerifyAndStrip(std::vector<std::uint8_t>& file, const Key& publicKey) {
    if (!publicKey.IsValid())
        return kSignBadKey;
    SignedParts parts;
    const int rc = ParseSignedFile(file, parts);
    if (rc != kSignOk)
        return rc;
    const std::size_t signatureAt = parts.payload.size();
    std::uint8_t signature[kSignatureSize];
    std::memcpy(signature, file.data() + signatureAt, kSignatureSize);
    std::memmove(file.data() + signatureAt, file.data() + signatureAt + kSignatureSize,
                 file.size() - signatureAt - kSignatureSize);
    file.resize(file.size() - kSignatureSize);
    const int verified = VerifyMessage(signature, file, publicKey);
    if (verified != kSignOk)
        return verified;
    file.resize(signatureAt);
    return kSignOk;
}

int VerifySignedFile(const std::string& path, const std::string& publicKeyPath,
                     std::vector<std::uint8_t>* contents, bool followLinks) {
    Key key;
    int rc = LoadPublicKeyFile(publicKeyPath, key);
    if (rc != kSignOk)
        return rc;
    std::vector<std::uint8_t> bytes;
    rc = ReadWholeFile(path, bytes, followLinks);
    if (rc != kSignOk)
        return rc;
    rc = VerifySignedBytes(bytes, key);
    if (rc == kSignOk && contents != nullptr)
        *contents = std::move(bytes);
    return rc;
}

int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, bool followLinks) {
    return files::ReadRegularFile(path, kMaxFileSize, followLinks, bytes) == files::ReadResult::kOk
               ? kSignOk
               : kSignIoError;
}

int ReadWholeFd(int fd, std::vector<std::uint8_t>& bytes) {
    return files::ReadRegularFd(fd, kMaxFileSize, bytes) == files::ReadResult::kOk ? kSignOk
                                                                                   : kSignIoError;
}

int WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return kSignIoError;
    // An existing file keeps its old mode on open; a private key must not stay readable.
    if (::fchmod(fd, mode) != 0) {
        ::close(fd);
        return kSignIoError;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return kSignIoError;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 ? kSignOk : kSignIoError;
}

const char* SignResultText(int code) {
    switch (code) {
        case kSignOk:
            return "signature verified";
        case kSignNoTrailer:
            return "the file carries no signature trailer (unsigned or truncated)";
        case kSignUnknownVersion:
            return "the file's signature trailer has an unknown version";
        case kSignBadSignature:
            return "the signature does not match the file and the key (tampered or wrong key)";
        case kSignBadKey:
            return "the key file is missing, unreadable or not an Ed25519 key";
        case kSignIoError:
            return "a file cannot be read or written";
        case kSignCryptoError:
            return "the cryptographic library failed";
        default:
            return "unknown error";
    }
}

}  // namespace signing

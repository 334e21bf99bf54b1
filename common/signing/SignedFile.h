// Signed release files: the publisher's Ed25519 signature travels inside the file, so the
// engine, the wire and the file names carry it unchanged.
//
// Layout of a signed file (all sizes in bytes):
//   payload (N)  |  signature (64)  |  magic "ZLVSIGN\0" (8)  |  trailer version (4, little endian)
// The signature covers the payload followed by the magic and the version, so a trailer cannot be
// moved onto another format. A file shorter than the trailer, without the magic or with an
// unknown version has no trailer. Nothing here keeps state; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace signing {

inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::array<std::uint8_t, 8> kTrailerMagic = {'Z', 'L', 'V', 'S',
                                                              'I', 'G', 'N', '\0'};
inline constexpr std::uint32_t kTrailerVersion = 1;
inline constexpr std::size_t kTrailerSize = kSignatureSize + kTrailerMagic.size() + 4;
// File name of the publisher's public key (PEM) in a program folder.
inline constexpr char kReleaseKeyFileName[] = "release-key.pub";

// Results: 0 or one of these.
inline constexpr int kSignOk = 0;
inline constexpr int kSignNoTrailer = -2101;       // too short, or no magic at the end
inline constexpr int kSignUnknownVersion = -2102;  // a trailer of a version this build cannot read
inline constexpr int kSignBadSignature = -2103;    // the signature does not match payload and key
inline constexpr int kSignBadKey = -2104;          // key file missing, unreadable or not Ed25519
inline constexpr int kSignIoError = -2105;         // a file cannot be read or written
inline constexpr int kSignCryptoError = -2106;     // the library failed to sign or generate

// A signed file split into its parts; the spans point into the parsed buffer.
struct SignedParts {
    std::span<const std::uint8_t> payload;
    std::span<const std::uint8_t> signature;
    std::uint32_t version = 0;
};

// Splits `file` into payload and trailer without checking the signature.
int ParseSignedFile(std::span<const std::uint8_t> file, SignedParts& parts);

// The bytes the signature covers: payload, magic, version.
std::vector<std::uint8_t> SignedMessage(std::span<const std::uint8_t> payload,
                                        std::uint32_t version);

// An Ed25519 key held by OpenSSL; move-only.
class Key {
public:
    Key() = default;
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    bool IsValid() const { return m_pKey != nullptr; }
    void* Native() const { return m_pKey; }  // EVP_PKEY*
    void Reset(void* evpPkey);

private:
    void* m_pKey = nullptr;
};

// PEM (SubjectPublicKeyInfo / PKCS#8) in memory or in a file; kSignBadKey unless Ed25519.
int LoadPublicKeyPem(const std::string& pem, Key& key);
int LoadPublicKeyFile(const std::string& path, Key& key);
int LoadPrivateKeyFile(const std::string& path, Key& key);

// A new key pair written as PEM: the private key with mode 0600, the public key 0644.
int GenerateKeyPair(const std::string& privatePath, const std::string& publicPath);

// The payload followed by its trailer.
int SignPayload(std::span<const std::uint8_t> payload, const Key& privateKey,
                std::vector<std::uint8_t>& signedFile);

// 0 when `file` carries a trailer whose signature matches `publicKey`.
int VerifySignedBytes(std::span<const std::uint8_t> file, const Key& publicKey);

// Verifies `file` where it lies: the signed message is the file without its signature, so
// the signature is taken out and the rest moved up, and no copy of the payload is made. On
// success `file` holds the payload alone; otherwise its content is unspecified.
int VerifyAndStrip(std::vector<std::uint8_t>& file, const Key& publicKey);

// Reads the whole file once and verifies it; on success `contents` holds what was verified,
// so callers use those bytes and never the file again.
int VerifySignedFile(const std::string& path, const std::string& publicKeyPath,
                     std::vector<std::uint8_t>* contents = nullptr, bool followLinks = true);

// Whole-file helpers. A read never blocks (a FIFO or device counts as unreadable) and takes only
// a regular file; unless `followLinks` it never follows a symbolic link either, which is how
// files in a folder other users can write (the shared data folder) are read.
int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                  bool followLinks = true);
// The same from an open descriptor (a regular file of bounded size), which stays open.
int ReadWholeFd(int fd, std::vector<std::uint8_t>& bytes);
int WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, unsigned mode);

// A short English explanation of a result, for command-line tools.
const char* SignResultText(int code);

}  // namespace signing

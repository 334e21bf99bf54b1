// Signed release files: the publisher's Ed25519 signature travels inside the file, so the
// engine, the wire and the file names carry it unchanged, and it says what the file is.
//
// Layout of a signed file (all sizes in bytes):
//   payload (N) | signature (64) | kind (1) | version text (V) | V + 1 (4, little endian) |
//   magic "ZLVSIGN\0" (8) | trailer version 2 (4, little endian)
// The signature covers everything but itself: the payload, the statement (the kind of file and
// its version) and the rest of the trailer, so one signed file cannot stand for another kind of
// file or another version, and a trailer cannot be moved onto another format. A file shorter
// than a trailer, without the magic, with a malformed statement or with a trailer version other
// than 2 is refused; version 1 (no statement: payload | signature | magic | 1) said nothing of
// what the file is and is no longer accepted, only written for installations that verify
// nothing else (SignPayloadLegacy). Nothing here keeps state; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace signing {

inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::array<std::uint8_t, 8> kTrailerMagic = {'Z', 'L', 'V', 'S',
                                                              'I', 'G', 'N', '\0'};
inline constexpr std::uint32_t kTrailerVersion = 2;
inline constexpr std::uint32_t kLegacyTrailerVersion = 1;
// The trailer's fixed part: signature, statement length, magic, trailer version.
inline constexpr std::size_t kTrailerSize = kSignatureSize + 4 + kTrailerMagic.size() + 4;
inline constexpr std::size_t kLegacyTrailerSize = kSignatureSize + kTrailerMagic.size() + 4;
inline constexpr std::size_t kMaxSignedVersion = 100;
// File name of the publisher's public key (PEM) in a program folder.
inline constexpr char kReleaseKeyFileName[] = "release-key.pub";

// What a signed file is.
enum class SignedKind : std::uint8_t {
    kRelease = 1,        // a packaged client release (a .deb), its version the package's
    kInstaller = 2,      // an installer program for a client that is not packaged
    kConfiguration = 3,  // the server configuration (configureUrl.ini), its [configureUrl] Version
};
// Bits of SignedFor::kinds.
constexpr unsigned KindBit(SignedKind kind) {
    return 1u << static_cast<unsigned>(kind);
}

inline constexpr unsigned kAnySignedKind = KindBit(SignedKind::kRelease) |
                                           KindBit(SignedKind::kInstaller) |
                                           KindBit(SignedKind::kConfiguration);

// What the signature says of the file: its kind and its version (1 to 100 printable ASCII
// characters, no spaces).
struct SignedStatement {
    SignedKind kind = SignedKind::kRelease;
    std::string version;
};

// What a verifier accepts: any of `kinds` (KindBit values), and `version` when not empty.
struct SignedFor {
    unsigned kinds = 0;
    std::string_view version;
};

// Results: 0 or one of these.
inline constexpr int kSignOk = 0;
inline constexpr int kSignNoTrailer = -2101;       // too short, or no magic at the end
inline constexpr int kSignUnknownVersion = -2102;  // a trailer of a version this build cannot read
inline constexpr int kSignBadSignature = -2103;    // the signature does not match payload and key
inline constexpr int kSignBadKey = -2104;          // key file missing, unreadable or not Ed25519
inline constexpr int kSignIoError = -2105;         // a file cannot be read or written
inline constexpr int kSignCryptoError = -2106;     // the library failed to sign or generate
inline constexpr int kSignWrongKind = -2107;       // signed as another kind of file or version

// A signed file split into its parts; the spans point into the parsed buffer.
struct SignedParts {
    std::span<const std::uint8_t> payload;
    std::span<const std::uint8_t> signature;
    SignedStatement statement;
    std::uint32_t version = 0;
};

// Splits `file` into payload and trailer without checking the signature.
int ParseSignedFile(std::span<const std::uint8_t> file, SignedParts& parts);

// One or more Ed25519 keys held by OpenSSL; move-only. A private key is one key; a public key
// file may list several (the publisher's current and next key), and a signature by any of them
// verifies.
class Key {
public:
    Key() = default;
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    bool IsValid() const { return !m_keys.empty(); }
    void* Native() const { return m_keys.empty() ? nullptr : m_keys.front(); }  // EVP_PKEY*
    const std::vector<void*>& All() const { return m_keys; }
    // Takes `evpPkey` (null: none) in place of every key held.
    void Reset(void* evpPkey);
    void Add(void* evpPkey);

private:
    std::vector<void*> m_keys;
};

// PEM (SubjectPublicKeyInfo / PKCS#8) in memory or in a file; kSignBadKey unless Ed25519. A
// public key text is one or more "PUBLIC KEY" blocks, each an Ed25519 key, with nothing but
// blank lines between and around them; anything else in it refuses the whole text.
int LoadPublicKeyPem(const std::string& pem, Key& key);
int LoadPublicKeyFile(const std::string& path, Key& key);
int LoadPrivateKeyFile(const std::string& path, Key& key);

// A new key pair written as PEM: the private key with mode 0600, the public key 0644.
int GenerateKeyPair(const std::string& privatePath, const std::string& publicPath);

// The payload followed by its trailer, which says `statement` (kSignWrongKind when the version
// text is not one a statement can hold).
int SignPayload(std::span<const std::uint8_t> payload, const SignedStatement& statement,
                const Key& privateKey, std::vector<std::uint8_t>& signedFile);
// The payload followed by a trailer of version 1, which says nothing of the file: only for a
// release that installations of a version before the statements must verify.
int SignPayloadLegacy(std::span<const std::uint8_t> payload, const Key& privateKey,
                      std::vector<std::uint8_t>& signedFile);

// 0 when `file` carries a trailer whose signature matches one of `publicKey` and whose statement
// is what `expected` accepts (kSignWrongKind otherwise); `statement` receives what it says.
int VerifySignedBytes(std::span<const std::uint8_t> file, const Key& publicKey,
                      const SignedFor& expected, SignedStatement* statement = nullptr);

// The same, verified where it lies: the signed message is the file without its signature, so
// the signature is taken out and the rest moved up, and no copy of the payload is made. On
// success `file` holds the payload alone; otherwise its content is unspecified.
int VerifyAndStrip(std::vector<std::uint8_t>& file, const Key& publicKey, const SignedFor& expected,
                   SignedStatement* statement = nullptr);

// Reads the whole file once and verifies it; on success `contents` holds what was verified,
// so callers use those bytes and never the file again.
int VerifySignedFile(const std::string& path, const std::string& publicKeyPath,
                     const SignedFor& expected, std::vector<std::uint8_t>* contents = nullptr,
                     bool followLinks = true);

// The statement's name of a kind ("release", "installer", "configuration"), and back.
const char* SignedKindName(SignedKind kind);
bool ParseSignedKind(std::string_view name, SignedKind& kind);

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

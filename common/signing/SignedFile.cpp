/*
 * Puts an Ed25519 signature trailer on a payload, and checks and splits files that carry one.
 * Signing builds the trailer's tail, signs payload and tail as one message, then places the
 * signature between them. Verifying parses backwards from the end of the file, rebuilds that
 * message by leaving the signature out, and judges the statement only after the signature matches.
 * Key owns the OpenSSL objects; loading or generating one calls crypto::Get() first, because the
 * helpers that use Bound() need a library that is already bound.
 */
#include "common/signing/SignedFile.h"

#include "base/files/RegularFile.h"
#include "common/signing/CryptoLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace signing {
namespace {

// The library is bound whenever one of its objects exists.
const crypto::Library& Bound() {
    // No null check here: code that can run before any object exists, such as the key loaders and
    // GenerateKeyPair, calls crypto::Get() itself and returns kSignCryptoError on null.
    return *crypto::Get();
}

// unique_ptr skips its deleter for a null pointer, so an empty one never reaches Bound().
struct BioDeleter {
    void operator()(BIO* bio) const { Bound().BIO_free(bio); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { Bound().EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { Bound().EVP_PKEY_CTX_free(ctx); }
};

// Gives the first key only, which is enough for signing; VerifyMessage walks All() instead.
EVP_PKEY* AsPkey(const Key& key) {
    return static_cast<EVP_PKEY*>(key.Native());
}

// Files we read are bounded so that a hostile file cannot exhaust memory; installers are far
// smaller than this.
constexpr off_t kMaxFileSize = off_t{1} << 31;

// Takes ownership of `pkey` on every path: a key of another type is freed here, an Ed25519 key
// passes to `key`. Null is how a failed PEM read arrives. On failure `key` keeps what it held.
int AcceptEd25519(EVP_PKEY* pkey, Key& key) {
    if (pkey == nullptr)
        return kSignBadKey;
    if (Bound().EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519) {
        Bound().EVP_PKEY_free(pkey);
        return kSignBadKey;
    }
    key.Reset(pkey);
    return kSignOk;
}

int WriteKeyPem(const std::string& path, EVP_PKEY* pkey, bool isPrivate) {
    const crypto::Library& c = Bound();
    std::unique_ptr<BIO, BioDeleter> bio(c.BIO_new(c.BIO_s_mem()));
    if (!bio)
        return kSignCryptoError;
    // The null cipher writes the private key unencrypted, to match LoadPrivateKeyFile, which
    // supplies no pass phrase.
    const int ok = isPrivate ? c.PEM_write_bio_PrivateKey(bio.get(), pkey, nullptr, nullptr, 0,
                                                          nullptr, nullptr)
                             : c.PEM_write_bio_PUBKEY(bio.get(), pkey);
    if (ok != 1)
        return kSignCryptoError;
    char* data = nullptr;
    // BIO_get_mem_data, a macro over this call.
    const long size = c.BIO_ctrl(bio.get(), BIO_CTRL_INFO, 0, &data);
    if (size <= 0 || data == nullptr)
        return kSignCryptoError;
    // `data` points into memory that `bio` owns, so `bio` must live until the write is done.
    return WriteWholeFile(
        path, std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<size_t>(size)),
        isPrivate ? 0600 : 0644);
}

// Low byte first whatever the host's byte order: 258 (0x102) is stored as 02 01 00 00.
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Needs at least four bytes and ignores the rest, so ParseSignedFile can pass a span that runs to
// the end of the file.
std::uint32_t GetLe32(std::span<const std::uint8_t> bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return v;
}

// Shared by SignPayload and ParseSignedFile, so a version text that cannot be read back is never
// signed.
bool IsStatementVersion(std::string_view version) {
    if (version.empty() || version.size() > kMaxSignedVersion)
        return false;
    for (const char c : version) {
        // Leaves 0x21 to 0x7e. Where char is signed, bytes from 0x80 up are negative and fail the
        // first test; where it is unsigned, they fail the second.
        if (c <= 0x20 || c >= 0x7f)
            return false;
    }
    return true;
}

// A release has bit 2 and an installer bit 4, so kinds = 4 refuses a release (4 & 2 is 0). The
// default kinds of 0 accepts nothing, while an empty version accepts any version.
bool Accepts(const SignedFor& expected, const SignedStatement& statement) {
    return (expected.kinds & KindBit(statement.kind)) != 0 &&
           (expected.version.empty() || expected.version == statement.version);
}

// The trailer after the signature: statement, its length, magic, trailer version.
std::vector<std::uint8_t> TrailerTail(const SignedStatement& statement) {
    std::vector<std::uint8_t> tail;
    tail.push_back(static_cast<std::uint8_t>(statement.kind));
    tail.insert(tail.end(), statement.version.begin(), statement.version.end());
    // The length counts the kind byte as well as the text: "1.2.3" stores 6, and the whole tail
    // takes 1 + 5 + 4 + 8 + 4 = 22 bytes.
    PutLe32(tail, static_cast<std::uint32_t>(statement.version.size() + 1));
    tail.insert(tail.end(), kTrailerMagic.begin(), kTrailerMagic.end());
    PutLe32(tail, kTrailerVersion);
    return tail;
}

// `signedFile` is written only after signing succeeds, so a failure leaves it as it was.
int Sign(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> tail,
         const Key& privateKey, std::vector<std::uint8_t>& signedFile) {
    if (!privateKey.IsValid())
        return kSignBadKey;
    // OpenSSL signs Ed25519 in one call with no incremental updates, so payload and tail must lie
    // in one buffer.
    std::vector<std::uint8_t> message;
    message.reserve(payload.size() + tail.size());
    message.insert(message.end(), payload.begin(), payload.end());
    message.insert(message.end(), tail.begin(), tail.end());
    const crypto::Library& c = Bound();
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(c.EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; naming a digest makes
    // the call fail.
    if (!ctx || c.EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, AsPkey(privateKey)) != 1)
        return kSignBadKey;
    std::uint8_t signature[kSignatureSize];
    size_t length = sizeof signature;
    // `length` goes in as the room available and comes back as the bytes written.
    if (c.EVP_DigestSign(ctx.get(), signature, &length, message.data(), message.size()) != 1 ||
        length != kSignatureSize)
        return kSignCryptoError;
    signedFile.assign(payload.begin(), payload.end());
    signedFile.insert(signedFile.end(), signature, signature + kSignatureSize);
    signedFile.insert(signedFile.end(), tail.begin(), tail.end());
    return kSignOk;
}

// Any of the keys made `signature` over `message`.
int VerifyMessage(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                  const Key& publicKey) {
    if (!publicKey.IsValid())
        return kSignBadKey;
    const crypto::Library& c = Bound();
    // Each key gets a fresh context, and the first match ends the loop. With two keys listed, a
    // file signed by the second fails the first round and passes the next.
    for (void* key : publicKey.All()) {
        std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(c.EVP_MD_CTX_new());
        if (!ctx || c.EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr,
                                           static_cast<EVP_PKEY*>(key)) != 1)
            return kSignBadKey;
        if (c.EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                               message.size()) == 1)
            return kSignOk;
    }
    return kSignBadSignature;
}

}  // namespace

// The source is left empty, so its destructor frees nothing and each OpenSSL key keeps one owner.
Key::Key(Key&& other) noexcept : m_keys(std::move(other.m_keys)) {
    other.m_keys.clear();
}

Key& Key::operator=(Key&& other) noexcept {
    // Without this test, moving a Key onto itself would free the keys it is meant to keep.
    if (this != &other) {
        Reset(nullptr);
        m_keys = std::move(other.m_keys);
        other.m_keys.clear();
    }
    return *this;
}

Key::~Key() {
    Reset(nullptr);
}

// An empty Key never touches the library here, so it can be destroyed even when libcrypto could
// not be loaded. `evpPkey` must not be a key already held, since those are freed first.
void Key::Reset(void* evpPkey) {
    for (void* key : m_keys)
        Bound().EVP_PKEY_free(static_cast<EVP_PKEY*>(key));
    m_keys.clear();
    if (evpPkey != nullptr)
        m_keys.push_back(evpPkey);
}

// Takes ownership like Reset but keeps the earlier keys; the order of adding is the order
// VerifyMessage tries them.
void Key::Add(void* evpPkey) {
    if (evpPkey != nullptr)
        m_keys.push_back(evpPkey);
}

// `parts` is filled only once every check has passed. A 1000-byte payload with version "1.2.3"
// makes a file of 1086 bytes: versionAt 1082, magicAt 1074, lengthAt 1070, statementAt 1064 and
// signatureAt 1000.
int ParseSignedFile(std::span<const std::uint8_t> file, SignedParts& parts) {
    // Trailer version and magic, then what that version puts before them.
    if (file.size() < kTrailerMagic.size() + 4)
        return kSignNoTrailer;
    // The size test above keeps these two subtractions from wrapping below zero.
    const std::size_t versionAt = file.size() - 4;
    const std::size_t magicAt = versionAt - kTrailerMagic.size();
    if (!std::equal(kTrailerMagic.begin(), kTrailerMagic.end(), file.begin() + magicAt))
        return kSignNoTrailer;
    const std::uint32_t version = GetLe32(file.subspan(versionAt));
    // Tested before the full trailer size: a version 1 file with an empty payload has 76 bytes,
    // under the 80 of kTrailerSize, and must still be reported as an unknown version, not as
    // unsigned.
    if (version != kTrailerVersion)
        return kSignUnknownVersion;
    if (file.size() < kTrailerSize)
        return kSignNoTrailer;
    const std::size_t lengthAt = magicAt - 4;
    const std::uint32_t length = GetLe32(file.subspan(lengthAt));
    // The shortest statement is a kind byte and one character, the longest 101 bytes. The last
    // test adds instead of subtracting, so statementAt and signatureAt below cannot wrap.
    if (length < 2 || length > kMaxSignedVersion + 1 || lengthAt < kSignatureSize + length)
        return kSignNoTrailer;
    const std::size_t statementAt = lengthAt - length;
    const std::uint8_t kind = file[statementAt];
    const std::string_view text(reinterpret_cast<const char*>(file.data() + statementAt + 1),
                                length - 1);
    // The raw byte is checked before the cast below, so a parsed statement holds only a named
    // SignedKind.
    if (kind < static_cast<std::uint8_t>(SignedKind::kRelease) ||
        kind > static_cast<std::uint8_t>(SignedKind::kConfiguration) || !IsStatementVersion(text))
        return kSignNoTrailer;
    const std::size_t signatureAt = statementAt - kSignatureSize;
    parts.payload = file.first(signatureAt);
    parts.signature = file.subspan(signatureAt, kSignatureSize);
    parts.statement.kind = static_cast<SignedKind>(kind);
    // A copy, unlike the spans, so the statement stays usable after the buffer changes or goes
    // away.
    parts.statement.version = std::string(text);
    parts.version = version;
    return kSignOk;
}

// `key` is emptied first and set only at the end, so one bad block among several leaves no keys at
// all.
int LoadPublicKeyPem(const std::string& pem, Key& key) {
    key.Reset(nullptr);
    // The limit also keeps the block size within the int that BIO_new_mem_buf takes.
    if (pem.size() > 64 * 1024)
        return kSignBadKey;
    static constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
    static constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
    const crypto::Library* c = crypto::Get();
    if (c == nullptr)
        return kSignCryptoError;
    std::string_view rest(pem);
    Key found;
    auto blank = [](std::string_view text) {
        return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    };
    // A blank text skips the loop and is refused by the IsValid test after it.
    while (!blank(rest)) {
        const size_t begin = rest.find(kBegin);
        const size_t end = rest.find(kEnd);
        // Only blank lines before each block, and each block whole.
        if (begin == std::string_view::npos || !blank(rest.substr(0, begin)) ||
            end == std::string_view::npos || end < begin)
            return kSignBadKey;
        const std::string_view block = rest.substr(begin, end + kEnd.size() - begin);
        // Every pass consumes the text through its END line, so the loop always advances.
        rest.remove_prefix(end + kEnd.size());
        std::unique_ptr<BIO, BioDeleter> bio(
            c->BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
        if (!bio)
            return kSignCryptoError;
        EVP_PKEY* pkey = c->PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
        if (pkey == nullptr)
            return kSignBadKey;
        // `found` owns it from here, whatever comes next.
        found.Add(pkey);
        if (c->EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519)
            return kSignBadKey;
    }
    if (!found.IsValid())
        return kSignBadKey;
    key = std::move(found);
    return kSignOk;
}

int LoadPublicKeyFile(const std::string& path, Key& key) {
    key.Reset(nullptr);
    std::vector<std::uint8_t> bytes;
    // A file that cannot be read counts as a bad key, not as an I/O error, so VerifySignedFile can
    // tell a key problem from a problem with the file being checked.
    if (ReadWholeFile(path, bytes) != kSignOk)
        return kSignBadKey;
    return LoadPublicKeyPem(std::string(bytes.begin(), bytes.end()), key);
}

int LoadPrivateKeyFile(const std::string& path, Key& key) {
    std::vector<std::uint8_t> bytes;
    if (ReadWholeFile(path, bytes) != kSignOk || bytes.size() > 64 * 1024)
        return kSignBadKey;
    const crypto::Library* c = crypto::Get();
    if (c == nullptr)
        return kSignCryptoError;
    std::unique_ptr<BIO, BioDeleter> bio(
        c->BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio)
        return kSignCryptoError;
    // No pass-phrase callback: an encrypted key is refused rather than prompted for.
    const int rc =
        AcceptEd25519(c->PEM_read_bio_PrivateKey(
                          bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr),
                      key);
    // Freeing a vector does not clear its memory, so the key text is wiped once parsed.
    // OPENSSL_cleanse is used because a plain memset before a free may be optimized away.
    c->OPENSSL_cleanse(bytes.data(), bytes.size());
    return rc;
}

int GenerateKeyPair(const std::string& privatePath, const std::string& publicPath) {
    const crypto::Library* c = crypto::Get();
    if (c == nullptr)
        return kSignCryptoError;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(
        c->EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!ctx || c->EVP_PKEY_keygen_init(ctx.get()) != 1)
        return kSignCryptoError;
    EVP_PKEY* raw = nullptr;
    if (c->EVP_PKEY_keygen(ctx.get(), &raw) != 1 || raw == nullptr)
        return kSignCryptoError;
    // `key` frees the new pair on every return below; `raw` is only borrowed from here on.
    Key key;
    key.Reset(raw);
    // The private key goes first: if that write fails, the public key file is not touched.
    const int rc = WriteKeyPem(privatePath, raw, true);
    if (rc != kSignOk)
        return rc;
    return WriteKeyPem(publicPath, raw, false);
}

int SignPayload(std::span<const std::uint8_t> payload, const SignedStatement& statement,
                const Key& privateKey, std::vector<std::uint8_t>& signedFile) {
    // 1 to 3 is the range of SignedKind. ParseSignedFile refuses any other kind byte, so such a
    // file could never be verified.
    if (!IsStatementVersion(statement.version) || static_cast<std::uint8_t>(statement.kind) < 1 ||
        static_cast<std::uint8_t>(statement.kind) > 3)
        return kSignWrongKind;
    return Sign(payload, TrailerTail(statement), privateKey, signedFile);
}

int SignPayloadLegacy(std::span<const std::uint8_t> payload, const Key& privateKey,
                      std::vector<std::uint8_t>& signedFile) {
    // This tail is just magic and version, 12 bytes, with no statement. ParseSignedFile answers
    // kSignUnknownVersion for the result.
    std::vector<std::uint8_t> tail(kTrailerMagic.begin(), kTrailerMagic.end());
    PutLe32(tail, kLegacyTrailerVersion);
    return Sign(payload, tail, privateKey, signedFile);
}

int VerifySignedBytes(std::span<const std::uint8_t> file, const Key& publicKey,
                      const SignedFor& expected, SignedStatement* statement) {
    if (!publicKey.IsValid())
        return kSignBadKey;
    SignedParts parts;
    const int rc = ParseSignedFile(file, parts);
    if (rc != kSignOk)
        return rc;
    // The message is the file without its signature.
    std::vector<std::uint8_t> message(parts.payload.begin(), parts.payload.end());
    // The signature span views `file`, so its end is where the tail begins and both iterators
    // belong to one range.
    message.insert(message.end(), parts.signature.end(), file.end());
    const int verified = VerifyMessage(parts.signature, message, publicKey);
    if (verified != kSignOk)
        return verified;
    // Filled before the statement is judged, so after kSignWrongKind the caller can still show
    // what the file is signed as.
    if (statement != nullptr)
        *statement = parts.statement;
    return Accepts(expected, parts.statement) ? kSignOk : kSignWrongKind;
}

int VerifyAndStrip(std::vector<std::uint8_t>& file, const Key& publicKey, const SignedFor& expected,
                   SignedStatement* statement) {
    if (!publicKey.IsValid())
        return kSignBadKey;
    SignedParts parts;
    const int rc = ParseSignedFile(file, parts);
    if (rc != kSignOk)
        return rc;
    // The statement, the offset and the signature are saved first, because the move below
    // overwrites the bytes that the spans in `parts` point to.
    const SignedStatement said = parts.statement;
    const std::size_t signatureAt = parts.payload.size();
    std::uint8_t signature[kSignatureSize];
    std::memcpy(signature, file.data() + signatureAt, kSignatureSize);
    // In a 1086-byte file with the signature at 1000, the 22 bytes from 1064 move down to 1000 and
    // 1022 remain. A longer version text can make the two ranges overlap, hence memmove.
    std::memmove(file.data() + signatureAt, file.data() + signatureAt + kSignatureSize,
                 file.size() - signatureAt - kSignatureSize);
    file.resize(file.size() - kSignatureSize);
    const int verified = VerifyMessage(signature, file, publicKey);
    if (verified != kSignOk)
        return verified;
    // The tail was needed for the check; cutting here leaves the payload alone.
    file.resize(signatureAt);
    if (statement != nullptr)
        *statement = said;
    return Accepts(expected, said) ? kSignOk : kSignWrongKind;
}

// `contents` receives the whole file with its trailer, unlike VerifyAndStrip, and is left alone on
// failure. `followLinks` applies to `path` only; the key file is read with links followed.
int VerifySignedFile(const std::string& path, const std::string& publicKeyPath,
                     const SignedFor& expected, std::vector<std::uint8_t>* contents,
                     bool followLinks) {
    Key key;
    int rc = LoadPublicKeyFile(publicKeyPath, key);
    if (rc != kSignOk)
        return rc;
    std::vector<std::uint8_t> bytes;
    rc = ReadWholeFile(path, bytes, followLinks);
    if (rc != kSignOk)
        return rc;
    rc = VerifySignedBytes(bytes, key, expected);
    if (rc == kSignOk && contents != nullptr)
        *contents = std::move(bytes);
    return rc;
}

// With no default case, compilers can warn when a new kind lacks a name; values outside the enum
// reach the last return.
const char* SignedKindName(SignedKind kind) {
    switch (kind) {
        case SignedKind::kRelease:
            return "release";
        case SignedKind::kInstaller:
            return "installer";
        case SignedKind::kConfiguration:
            return "configuration";
    }
    return "unknown";
}

// Compares with SignedKindName, so each spelling exists once. The match is exact and
// case-sensitive, and `kind` is unchanged when nothing matches. A new kind must be added to this
// list too.
bool ParseSignedKind(std::string_view name, SignedKind& kind) {
    for (const SignedKind k :
         {SignedKind::kRelease, SignedKind::kInstaller, SignedKind::kConfiguration}) {
        if (name == SignedKindName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

// Every failure becomes kSignIoError, whether the file is missing, not a regular file or over the
// 2 GiB limit.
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
    // The umask can narrow the mode given here. The fchmod below sets it exactly, and does so
    // before the first byte is written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return kSignIoError;
    // An existing file keeps its old mode on open; a private key must not stay readable.
    if (::fchmod(fd, mode) != 0) {
        ::close(fd);
        return kSignIoError;
    }
    size_t done = 0;
    // write may take only part of the data: if 600 of 1000 bytes go out, the next call starts at
    // 600 with 400 left. Empty `bytes` skips the loop and leaves an empty file.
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
    // Some file systems report a failed write only at close, so its result counts too.
    return ::close(fd) == 0 ? kSignOk : kSignIoError;
}

// Returns string literals, so the caller frees nothing. A new result code needs a case here, or it
// reads as "unknown error".
const char* SignResultText(int code) {
    switch (code) {
        case kSignOk:
            return "signature verified";
        case kSignNoTrailer:
            return "the file carries no signature trailer (unsigned or truncated)";
        case kSignUnknownVersion:
            return "the file's signature trailer has an unknown or old version (an old signature "
                   "does not say what the file is)";
        case kSignBadSignature:
            return "the signature does not match the file and the key (tampered or wrong key)";
        case kSignBadKey:
            return "the key file is missing, unreadable or not an Ed25519 key";
        case kSignIoError:
            return "a file cannot be read or written";
        case kSignCryptoError:
            return "the cryptographic library failed";
        case kSignWrongKind:
            return "the file is signed as another kind of file or another version";
        default:
            return "unknown error";
    }
}

}  // namespace signing

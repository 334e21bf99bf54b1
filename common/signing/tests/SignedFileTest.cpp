// Signed release files: what verifies and every way a file must be refused.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/signing/SignedFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using namespace signing;

// Each instance generates a fresh pair on disk, so two instances in one test stand for two
// publishers. The directory is declared first because the initialisers of both paths call it, and
// members are built in declaration order. The constructor uses EXPECT because a fatal ASSERT needs
// a function returning void.
struct KeyPair {
    zelvo::test::TempDir dir{"signing"};
    std::string priv = dir.Path("release.pem");
    std::string pub = dir.Path("release-key.pub");
    Key privateKey;
    Key publicKey;

    KeyPair() {
        EXPECT_EQ(GenerateKeyPair(priv, pub), kSignOk);
        EXPECT_EQ(LoadPrivateKeyFile(priv, privateKey), kSignOk);
        EXPECT_EQ(LoadPublicKeyFile(pub, publicKey), kSignOk);
    }
};

const SignedStatement kStatement{SignedKind::kInstaller, "1.0.1.0"};
const SignedFor kAny{kAnySignedKind};

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(SignedFile, SignedPayloadVerifiesAndKeepsItsBytesInFront) {
    KeyPair keys;
    for (const std::string& text :
         {std::string(), std::string("#!/bin/sh\necho hi\n"), std::string(100000, '\x7f')}) {
        const std::vector<std::uint8_t> payload = Bytes(text);
        std::vector<std::uint8_t> file;
        ASSERT_EQ(SignPayload(payload, kStatement, keys.privateKey, file), kSignOk);
        EXPECT_EQ(file.size(), payload.size() + kTrailerSize + 1 + kStatement.version.size());
        EXPECT_EQ(VerifySignedBytes(file, keys.publicKey, kAny), kSignOk);
        SignedParts parts;
        ASSERT_EQ(ParseSignedFile(file, parts), kSignOk);
        EXPECT_EQ(std::vector<std::uint8_t>(parts.payload.begin(), parts.payload.end()), payload);
        EXPECT_EQ(parts.version, kTrailerVersion);
        // Verified where it lies, the file becomes its payload.
        ASSERT_EQ(VerifyAndStrip(file, keys.publicKey, kAny), kSignOk);
        EXPECT_EQ(file, payload);
    }
}

TEST(SignedFile, EveryAlteredByteIsRefused) {
    KeyPair keys;
    std::vector<std::uint8_t> file;
    ASSERT_EQ(SignPayload(Bytes("installer body"), kStatement, keys.privateKey, file), kSignOk);
    // Payload, signature, magic and version bytes: each flip must fail, whatever the reason.
    for (size_t i = 0; i < file.size(); ++i) {
        std::vector<std::uint8_t> tampered = file;
        tampered[i] ^= 0x01;
        EXPECT_NE(VerifySignedBytes(tampered, keys.publicKey, kAny), kSignOk) << "byte " << i;
        EXPECT_NE(VerifyAndStrip(tampered, keys.publicKey, kAny), kSignOk) << "byte " << i;
    }
    std::vector<std::uint8_t> tampered = file;
    tampered[0] ^= 0x20;
    EXPECT_EQ(VerifySignedBytes(tampered, keys.publicKey, kAny), kSignBadSignature);
}

TEST(SignedFile, TruncatedMissingAndForeignTrailersAreRefused) {
    KeyPair keys;
    std::vector<std::uint8_t> file;
    ASSERT_EQ(SignPayload(Bytes("payload"), kStatement, keys.privateKey, file), kSignOk);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int expected;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, kSignNoTrailer});
    cases.push_back({"unsigned", Bytes("#!/bin/sh\nexit 0\n"), kSignNoTrailer});
    cases.push_back({"one byte short", std::vector<std::uint8_t>(file.begin(), file.end() - 1),
                     kSignNoTrailer});
    cases.push_back({"trailer only, cut",
                     std::vector<std::uint8_t>(file.end() - kTrailerSize + 1, file.end()),
                     kSignNoTrailer});
    cases.push_back({"payload appended after trailer",
                     [&] {
                         std::vector<std::uint8_t> b = file;
                         b.push_back('x');
                         return b;
                     }(),
                     kSignNoTrailer});
    cases.push_back({"signature cut out",
                     [&] {
                         std::vector<std::uint8_t> b(file.begin(), file.end() - kTrailerSize);
                         b.insert(b.end(), file.end() - 12, file.end());
                         return b;
                     }(),
                     kSignNoTrailer});
    cases.push_back({"version 3",
                     [&] {
                         std::vector<std::uint8_t> b = file;
                         b[b.size() - 4] = 3;
                         return b;
                     }(),
                     kSignUnknownVersion});
    // The old trailer says nothing of what the file is: refused, though the signature is good.
    std::vector<std::uint8_t> legacy;
    EXPECT_EQ(SignPayloadLegacy(Bytes("payload"), keys.privateKey, legacy), kSignOk);
    EXPECT_EQ(legacy.size(), 7 + kLegacyTrailerSize);
    cases.push_back({"version 1", legacy, kSignUnknownVersion});
    cases.push_back({"statement length beyond the file",
                     [&] {
                         std::vector<std::uint8_t> b = file;
                         b[b.size() - 16] = 0xff;
                         return b;
                     }(),
                     kSignNoTrailer});
    for (const Case& c : cases)
        EXPECT_EQ(VerifySignedBytes(c.bytes, keys.publicKey, kAny), c.expected) << c.what;
}

// The signature binds the kind of file and its version: one signed file cannot stand for
// another, and what the trailer says is what the signer said.
TEST(SignedFile, TheKindAndVersionAreSignedAndChecked) {
    KeyPair keys;
    const unsigned release = KindBit(SignedKind::kRelease);
    const unsigned config = KindBit(SignedKind::kConfiguration);
    struct Case {
        SignedStatement said;
        SignedFor wanted;
        int expected;
    } cases[] = {
        {{SignedKind::kRelease, "1.0.1.0"}, {release, "1.0.1.0"}, kSignOk},
        {{SignedKind::kRelease, "1.0.1.0"}, {release}, kSignOk},
        {{SignedKind::kConfiguration, "1.0.0.5"}, {release}, kSignWrongKind},
        {{SignedKind::kInstaller, "1.0.1.0"}, {release, "1.0.1.0"}, kSignWrongKind},
        {{SignedKind::kRelease, "1.0.0.9"}, {release, "1.0.1.0"}, kSignWrongKind},
        {{SignedKind::kConfiguration, "1.0.0.5"}, {config, "1.0.0.5"}, kSignOk},
        {{SignedKind::kConfiguration, "1.0.0.5"}, {release | config}, kSignOk},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> file;
        ASSERT_EQ(SignPayload(Bytes("body"), c.said, keys.privateKey, file), kSignOk);
        SignedStatement read;
        EXPECT_EQ(VerifySignedBytes(file, keys.publicKey, c.wanted, &read), c.expected)
            << c.said.version;
        EXPECT_EQ(read.kind, c.said.kind);
        EXPECT_EQ(read.version, c.said.version);
        EXPECT_EQ(VerifyAndStrip(file, keys.publicKey, c.wanted), c.expected) << c.said.version;
    }
    // Another statement under the same signature does not verify.
    std::vector<std::uint8_t> file;
    ASSERT_EQ(
        SignPayload(Bytes("body"), {SignedKind::kConfiguration, "1.0.0.5"}, keys.privateKey, file),
        kSignOk);
    file[file.size() - 16 - 8] = static_cast<std::uint8_t>(SignedKind::kRelease);
    EXPECT_EQ(VerifySignedBytes(file, keys.publicKey, kAny), kSignBadSignature);
    // Versions a statement cannot hold are refused when signing.
    for (const std::string& version :
         {std::string(), std::string("1 0"), std::string(101, '1'), std::string("1.0\n")}) {
        EXPECT_EQ(SignPayload(Bytes("b"), {SignedKind::kRelease, version}, keys.privateKey, file),
                  kSignWrongKind)
            << version;
    }
}

// The key file may list the publisher's keys one after the other; anything else refuses it.
TEST(SignedFile, AKeyFileOfSeveralKeysAndNothingElse) {
    KeyPair current;
    KeyPair next;
    const std::string first = zelvo::test::ReadText(current.pub);
    const std::string second = zelvo::test::ReadText(next.pub);
    std::vector<std::uint8_t> byNext;
    ASSERT_EQ(SignPayload(Bytes("body"), kStatement, next.privateKey, byNext), kSignOk);
    Key both;
    ASSERT_EQ(LoadPublicKeyPem(first + "\n" + second, both), kSignOk);
    EXPECT_EQ(both.All().size(), 2u);
    EXPECT_EQ(VerifySignedBytes(byNext, both, kAny), kSignOk);
    EXPECT_EQ(VerifySignedBytes(byNext, current.publicKey, kAny), kSignBadSignature);
    for (const std::string& bad :
         {std::string(), std::string("\n\n"), "comment\n" + first, first + "trailing text\n",
          first + second.substr(0, second.size() / 2),
          first + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}) {
        Key key;
        EXPECT_EQ(LoadPublicKeyPem(bad, key), kSignBadKey) << bad;
        EXPECT_FALSE(key.IsValid());
    }
}

TEST(SignedFile, AnotherPublishersKeyIsRefused) {
    KeyPair ours;
    KeyPair theirs;
    std::vector<std::uint8_t> file;
    ASSERT_EQ(SignPayload(Bytes("payload"), kStatement, theirs.privateKey, file), kSignOk);
    EXPECT_EQ(VerifySignedBytes(file, ours.publicKey, kAny), kSignBadSignature);
    EXPECT_EQ(VerifySignedBytes(file, theirs.publicKey, kAny), kSignOk);
}

TEST(SignedFile, KeysThatAreNotEd25519OrMissingAreRefused) {
    zelvo::test::TempDir dir{"signing"};
    Key key;
    EXPECT_EQ(LoadPublicKeyFile(dir.Path("missing.pub"), key), kSignBadKey);
    EXPECT_EQ(LoadPublicKeyPem("not a key", key), kSignBadKey);
    // An X25519 public key is well-formed PEM, but not a signing key.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    ASSERT_NE(ctx, nullptr);
    EVP_PKEY* x25519 = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_keygen(ctx, &x25519), 1);
    EVP_PKEY_CTX_free(ctx);
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PUBKEY(bio, x25519), 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    const std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(x25519);
    ASSERT_NE(pem.find("BEGIN PUBLIC KEY"), std::string::npos);
    EXPECT_EQ(LoadPublicKeyPem(pem, key), kSignBadKey);
    EXPECT_FALSE(key.IsValid());
    std::vector<std::uint8_t> out;
    EXPECT_EQ(SignPayload(Bytes("x"), kStatement, key, out), kSignBadKey);
    EXPECT_EQ(VerifySignedBytes(out, key, kAny), kSignBadKey);
}

TEST(SignedFile, FileVerificationReturnsTheBytesItChecked) {
    KeyPair keys;
    std::vector<std::uint8_t> file;
    ASSERT_EQ(SignPayload(Bytes("body"), kStatement, keys.privateKey, file), kSignOk);
    const std::string path = keys.dir.Path("App.1.0.1.0");
    ASSERT_EQ(WriteWholeFile(path, file, 0644), kSignOk);
    std::vector<std::uint8_t> checked;
    EXPECT_EQ(VerifySignedFile(path, keys.pub, kAny, &checked), kSignOk);
    EXPECT_EQ(checked, file);
    EXPECT_EQ(VerifySignedFile(keys.dir.Path("absent"), keys.pub, kAny), kSignIoError);
    EXPECT_EQ(VerifySignedFile(path, keys.dir.Path("absent.pub"), kAny), kSignBadKey);
    // A folder is not a release file.
    EXPECT_EQ(VerifySignedFile(keys.dir.Path(""), keys.pub, kAny), kSignIoError);
}

TEST(SignedFile, PrivateKeyIsWrittenForTheOwnerOnly) {
    KeyPair keys;
    // The word struct is required because the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(stat(keys.priv.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries, leaving only the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A public key does not load as a private one and vice versa.
    Key wrong;
    EXPECT_EQ(LoadPrivateKeyFile(keys.pub, wrong), kSignBadKey);
    EXPECT_EQ(LoadPublicKeyFile(keys.priv, wrong), kSignBadKey);
}

}  // namespace

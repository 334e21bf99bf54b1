// Signed release files: what verifies and every way a file must be refused.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/signing/SignedFile.h"
#include "tests/support/TempDir.h"

namespace {

using namespace signing;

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

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(SignedFile, SignedPayloadVerifiesAndKeepsItsBytesInFront) {
    KeyPair keys;
    for (const std::string& text :
         {std::string(), std::string("#!/bin/sh\necho hi\n"), std::string(100000, '\x7f')}) {
        const std::vector<std::uint8_t> payload = Bytes(text);
        std::vector<std::uint8_t> file;
        ASSERT_EQ(SignPayload(payload, keys.privateKey, file), kSignOk);
        EXPECT_EQ(file.size(), payload.size() + kTrailerSize);
        EXPECT_EQ(VerifySignedBytes(file, keys.publicKey), kSignOk);
        SignedParts parts;
        ASSERT_EQ(ParseSignedFile(file, parts), kSignOk);
        EXPECT_EQ(std::vector<std::uint8_t>(parts.payload.begin(), parts.payload.end()), payload);
        EXPECT_EQ(parts.version, kTrailerVersion);
        // Verified where it lies, the file becomes its payload.
        ASSERT_EQ(VerifyAndStrip(file, keys.publicKey), kSignOk);
        EXPECT_EQ(file, payload);
    }
}

TEST(SignedFile, EveryAlteredByteIsRefused) {
    KeyPair keys;
    std::vector<std::uint8_t> file;
    ASSERT_EQ(SignPayload(Bytes("installer body"), keys.privateKey, file), kSignOk);
    // Payload, signature, magic and version bytes: each flip must fail, whatever the reason.
    for (size_t i = 0; i < file.size(); ++i) {
        std::vector<std::uint8_t> tampered = file;
        tampered[i] ^= 0x01;
        EXPECT_NE(VerifySignedBytes(tampered, keys.publicKey), kSignOk) << "byte " << i;
        EXPECT_NE(VerifyAndStrip(tampered, keys.publicKey), kSignOk) << "byte " << i;
    }
    std::vector<std::uint8_t> tampered = file;
    tampered[0] ^= 0x20;
    EXPECT_EQ(VerifySignedBytes(tampered, keys.publicKey), kSignBadSignature);
}

TEST(SignedFile, TruncatedMissingAndForeignTrailersAreRefused) {
    KeyPair keys;
    std::vector<std::uint8_t> file;
    ASSERT_EQ(SignPayload(Bytes("payload"), keys.privateKey, file), kSignOk);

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
    cases.push_back({"version 2",
                     [&] {
                         std::vector<std::uint8_t> b = file;
                         b[b.size() - 4] = 2;
                         return b;
                     }(),
                     kSignUnknownVersion});
    for (const Case& c : cases)
        EXPECT_EQ(VerifySignedBytes(c.bytes, keys.publicKey), c.expected) << c.what;
}

TEST(SignedFile, AnotherPublishersKeyIsRefused) {
    KeyPair ours;
    KeyPair theirs;
    std::vector<std::uint8_t> file;
    ASSERT_EQ(SignPayload(Bytes("payload"), theirs.privateKey, file), kSignOk);
    EXPECT_EQ(VerifySignedBytes(file, ours.publicKey), kSignBadSignature);
    EXPECT_EQ(VerifySignedBytes(file, theirs.publicKey), kSignOk);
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
    EXPECT_EQ(SignPayload(Bytes("x"), key, out), kSignBadKey);
    EXPECT_EQ(VerifySignedBytes(out, key), kSignBadKey);
}

TEST(SignedFile, FileVerificationReturnsTheBytesItChecked) {
    KeyPair keys;
    std::vector<std::uint8_t> file;
    ASSERT_EQ(SignPayload(Bytes("body"), keys.privateKey, file), kSignOk);
    const std::string path = keys.dir.Path("App.1.0.1.0");
    ASSERT_EQ(WriteWholeFile(path, file, 0644), kSignOk);
    std::vector<std::uint8_t> checked;
    EXPECT_EQ(VerifySignedFile(path, keys.pub, &checked), kSignOk);
    EXPECT_EQ(checked, file);
    EXPECT_EQ(VerifySignedFile(keys.dir.Path("absent"), keys.pub), kSignIoError);
    EXPECT_EQ(VerifySignedFile(path, keys.dir.Path("absent.pub")), kSignBadKey);
    // A folder is not a release file.
    EXPECT_EQ(VerifySignedFile(keys.dir.Path(""), keys.pub), kSignIoError);
}

TEST(SignedFile, PrivateKeyIsWrittenForTheOwnerOnly) {
    KeyPair keys;
    struct stat st {};
    ASSERT_EQ(stat(keys.priv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A public key does not load as a private one and vice versa.
    Key wrong;
    EXPECT_EQ(LoadPrivateKeyFile(keys.pub, wrong), kSignBadKey);
    EXPECT_EQ(LoadPublicKeyFile(keys.priv, wrong), kSignBadKey);
}

}  // namespace

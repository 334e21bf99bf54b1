// The signature trailer parser and verifier on arbitrary files: no crash, no read out of
// bounds, the parts always add up to the file, nothing verifies under a key that signed nothing,
// and a file signed here verifies until any one of its bytes changes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "common/signing/SignedFile.h"

namespace {

const signing::Key& FreshKey() {
    static signing::Key key = [] {
        signing::Key made;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* pkey = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &pkey) == 1)
            made.Reset(pkey);
        EVP_PKEY_CTX_free(ctx);
        return made;
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    signing::SignedParts parts;
    const int rc = signing::ParseSignedFile(file, parts);
    if (rc == signing::kSignOk) {
        const std::size_t statement = 1 + parts.statement.version.size();
        if (parts.payload.size() + parts.signature.size() + statement + 16 != size ||
            parts.signature.size() != signing::kSignatureSize || parts.payload.data() != data ||
            parts.statement.version.empty() ||
            parts.statement.version.size() > signing::kMaxSignedVersion)
            std::abort();
    } else if (rc != signing::kSignNoTrailer && rc != signing::kSignUnknownVersion) {
        std::abort();
    }

    // The input as a key file: accepted only as one or more Ed25519 public keys.
    signing::Key asKeys;
    if (signing::LoadPublicKeyPem(std::string(reinterpret_cast<const char*>(data), size), asKeys) ==
            signing::kSignOk &&
        asKeys.All().empty())
        std::abort();

    const signing::Key& key = FreshKey();
    if (!key.IsValid())
        std::abort();
    // The key was made in this process and signed nothing the input could contain.
    const signing::SignedFor any{signing::kAnySignedKind};
    if (signing::VerifySignedBytes(file, key, any) == signing::kSignOk)
        std::abort();
    std::vector<std::uint8_t> inPlace(file.begin(), file.end());
    if (signing::VerifyAndStrip(inPlace, key, any) == signing::kSignOk)
        std::abort();

    // Keep the signing round trip small: the whole input as payload, at most a few kilobytes.
    if (size <= 4096) {
        std::vector<std::uint8_t> signedFile;
        const signing::SignedStatement statement{signing::SignedKind::kConfiguration, "1.0.0.1"};
        if (signing::SignPayload(file, statement, key, signedFile) != signing::kSignOk ||
            signing::VerifySignedBytes(signedFile, key, any) != signing::kSignOk)
            std::abort();
        std::vector<std::uint8_t> stripped = signedFile;
        if (signing::VerifyAndStrip(stripped, key, any) != signing::kSignOk ||
            !std::equal(stripped.begin(), stripped.end(), data, data + size) ||
            stripped.size() != size)
            std::abort();
        if (size > 0) {
            const size_t at = (static_cast<size_t>(data[0]) * 131 + size) % signedFile.size();
            signedFile[at] ^= static_cast<std::uint8_t>(data[size - 1] | 1);
            if (signing::VerifySignedBytes(signedFile, key, any) == signing::kSignOk)
                std::abort();
        }
    }
    return 0;
}

// The cryptography library's calls that signing makes, bound the first time a key or a signature
// needs them: a program that checks no signature (the client on most starts) never maps the
// library. Any thread; binding happens once.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace signing::crypto {

#define SIGNING_CRYPTO_CALLS(X) \
    X(BIO_ctrl)                 \
    X(BIO_free)                 \
    X(BIO_new)                  \
    X(BIO_new_mem_buf)          \
    X(BIO_s_mem)                \
    X(EVP_DigestSign)           \
    X(EVP_DigestSignInit)       \
    X(EVP_DigestVerify)         \
    X(EVP_DigestVerifyInit)     \
    X(EVP_MD_CTX_free)          \
    X(EVP_MD_CTX_new)           \
    X(EVP_PKEY_CTX_free)        \
    X(EVP_PKEY_CTX_new_id)      \
    X(EVP_PKEY_free)            \
    X(EVP_PKEY_get_id)          \
    X(EVP_PKEY_keygen)          \
    X(EVP_PKEY_keygen_init)     \
    X(OPENSSL_cleanse)          \
    X(PEM_read_bio_PUBKEY)      \
    X(PEM_read_bio_PrivateKey)  \
    X(PEM_write_bio_PUBKEY)     \
    X(PEM_write_bio_PrivateKey)

struct Library {
#define SIGNING_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    SIGNING_CRYPTO_CALLS(SIGNING_CRYPTO_MEMBER)
#undef SIGNING_CRYPTO_MEMBER
};

// The bound calls; null when the library (of the major version built against) cannot be loaded
// or lacks one of them.
const Library* Get();

// Whether this process has bound them yet.
bool IsLoaded();

}  // namespace signing::crypto

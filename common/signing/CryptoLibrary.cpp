/*
 * Loads libcrypto at run time and fills a table of its function pointers from one macro list. The
 * first Get() does the work under call_once and later calls reuse its outcome, a failure included,
 * so a failed load is not retried.
 */
#include "common/signing/CryptoLibrary.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <atomic>
#include <mutex>

namespace signing::crypto {
namespace {

#define SIGNING_TEXT(x) #x
// The extra macro level expands `major` before it becomes text: a major of 3 gives libcrypto.so.3.
#define SIGNING_SONAME(major) "libcrypto.so." SIGNING_TEXT(major)

std::atomic<bool> g_loaded{false};

bool Bind(Library& library) {
    // Never unloaded: keys and contexts handed out stay valid for the whole run.
    void* handle = ::dlopen(SIGNING_SONAME(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return false;
#define SIGNING_CRYPTO_BIND(name)                                               \
    library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
    if (library.name == nullptr)                                                \
        return false;
    SIGNING_CRYPTO_CALLS(SIGNING_CRYPTO_BIND)
#undef SIGNING_CRYPTO_BIND
    return true;
}

}  // namespace

const Library* Get() {
    static Library library;
    static bool bound = false;
    static std::once_flag once;
    std::call_once(once, [] {
        bound = Bind(library);
        g_loaded = true;
    });
    return bound ? &library : nullptr;
}

bool IsLoaded() {
    return g_loaded;
}

}  // namespace signing::crypto

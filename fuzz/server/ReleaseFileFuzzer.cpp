// Arbitrary text as a catalogue's release.ini.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/src/ReleaseCatalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nexlo::server;
    ReleaseEntry spec;
    std::string error;
    const int rc =
        ParseReleaseFile(std::string_view(reinterpret_cast<const char*>(data), size), spec, error);
    // Whatever is accepted can name files and versions safely.
    if (rc == kCatalogueOk &&
        (!IsPlainFileName(spec.appFile) || !IsPlainFileName(spec.iniFile) ||
         !IsUsableVersion(spec.appVersion) || !IsUsableVersion(spec.iniVersion))) {
        __builtin_trap();
    }
    if (rc != kCatalogueOk && error.empty())
        __builtin_trap();
    return 0;
}

// Arbitrary text as the --registry address and as an endpoint read back from the store.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/src/RegistryAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nexlo::server;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RegistryAddress address;
    std::string error;
    if (ParseRegistryUrl(text, address, error)) {
        // What is accepted reads back as itself.
        RegistryAddress again;
        if (!ParseRegistryUrl(RegistryUrlText(address), again, error) ||
            again.host != address.host || again.port != address.port ||
            again.database != address.database || address.host.empty()) {
            __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();
    }
    nexlo::PeerAddress endpoint;
    if (ParseEndpointText(text, endpoint) && endpoint.port == 0)
        __builtin_trap();
    return 0;
}

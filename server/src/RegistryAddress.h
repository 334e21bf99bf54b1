// Texts naming where the shared registry lives and the endpoints it stores. Pure functions.
//
//   redis://HOST[:PORT][/DB]   HOST a host name or dotted IPv4 address, PORT 1-65535 (default
//                              6379), DB 0-9999 (default 0). No user or password: a secret on the
//                              command line would show in every process listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/src/wire/EngineMessage.h"

namespace nexlo::server {

struct RegistryAddress {
    std::string host;
    uint16_t port = 6379;
    int database = 0;
};

// False, with `error` saying what is wrong, for anything but the form above.
bool ParseRegistryUrl(std::string_view url, RegistryAddress& address, std::string& error);
std::string RegistryUrlText(const RegistryAddress& address);

// "a.b.c.d:port" (as EndpointText writes it) back into an address and port in network order;
// false for anything else.
bool ParseEndpointText(std::string_view text, PeerAddress& endpoint);

}  // namespace nexlo::server

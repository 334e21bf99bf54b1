#include "server/src/RegistryAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace nexlo::server {
namespace {

constexpr std::string_view kScheme = "redis://";
constexpr std::size_t kMaxHostLength = 253;

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// The length limit keeps the value within an int. The range is checked before the cast: 65536
// would otherwise become port 0. `value` changes only on success.
template <typename T>
bool WholeNumber(std::string_view text, T minimum, T maximum, T& value) {
    if (text.empty() || text.size() > 6)
        return false;
    int parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc{} || end != text.data() + text.size() || parsed < minimum ||
        parsed > maximum) {
        return false;
    }
    value = static_cast<T>(parsed);
    return true;
}

}  // namespace

bool ParseRegistryUrl(std::string_view url, RegistryAddress& address, std::string& error) {
    address = RegistryAddress{};
    const std::string expected = " (expected redis://HOST[:PORT][/DB])";
    if (url.substr(0, kScheme.size()) != kScheme) {
        error = "the registry must be a redis:// address" + expected;
        return false;
    }
    std::string_view rest = url.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        std::string_view db = rest.substr(slash + 1);
        // A trailing slash with nothing after it keeps the default database.
        if (!db.empty() && !WholeNumber<int>(db, 0, 9999, address.database)) {
            error = "the registry's database must be a number from 0 to 9999" + expected;
            return false;
        }
    }
    // Checked before the host, whose character test would refuse '@' with a less helpful message.
    if (authority.find('@') != std::string_view::npos) {
        error = "the registry address takes no user or password" + expected;
        return false;
    }
    const std::size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (host.empty() || host.size() > kMaxHostLength ||
        !std::all_of(host.begin(), host.end(), IsHostCharacter)) {
        error = "the registry's host must be a host name or an IPv4 address" + expected;
        return false;
    }
    // A colon with no port after it is refused, because WholeNumber() rejects empty text.
    if (colon != std::string_view::npos &&
        !WholeNumber<uint16_t>(authority.substr(colon + 1), 1, 65535, address.port)) {
        error = "the registry's port must be a number from 1 to 65535" + expected;
        return false;
    }
    address.host = std::string(host);
    return true;
}

std::string RegistryUrlText(const RegistryAddress& address) {
    return std::string(kScheme) + address.host + ":" + std::to_string(address.port) + "/" +
           std::to_string(address.database);
}

bool ParseEndpointText(std::string_view text, PeerAddress& endpoint) {
    // INET_ADDRSTRLEN is 16 and includes the terminator, so the address may have 15 characters.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon > INET_ADDRSTRLEN - 1)
        return false;
    char host[INET_ADDRSTRLEN] = {};
    // copy() adds no terminator; the zeroed buffer supplies the one inet_pton needs.
    text.copy(host, colon);
    in_addr parsed{};
    uint16_t port = 0;
    if (::inet_pton(AF_INET, host, &parsed) != 1 ||
        !WholeNumber<uint16_t>(text.substr(colon + 1), 1, 65535, port)) {
        return false;
    }
    // inet_pton already gives network order; the port has to be converted.
    endpoint = PeerAddress{parsed.s_addr, htons(port)};
    return true;
}

}  // namespace nexlo::server

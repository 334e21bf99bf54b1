/*
 * Turns the command line into a ServerOptions, or into an error text and a result code.
 * ParseServerOptions hands cmdline::ReadOptions a table of names and a callback, `take`, which
 * converts and range-checks one value at a time and stores it. Rules that involve several options
 * are checked after the reading, when the order in which they were given no longer matters. The
 * usage text stands apart from the parsing code, so names, defaults and limits have to be kept
 * equal by hand.
 */
#include "server/src/ServerOptions.h"

#include <arpa/inet.h>

#include <string_view>

namespace nexlo::server {

using cmdline::ParseNumber;

namespace {

bool ParseListenAddress(std::string_view text, std::string& address, uint16_t& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    // inet_pton needs a NUL-terminated string, which a piece of a string_view is not, so the copy
    // is made before the check. The parsed form is dropped; the text is what the options keep.
    address = std::string(text.substr(0, colon));
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 &&
           ParseNumber<uint16_t>(text.substr(colon + 1), 0, 65535, port);
}

}  // namespace

// The defaults quoted here repeat the initialisers of ServerOptions and change together with them:
// 8388608, for example, is the 8 << 20 of receiveBuffer. The result is a string literal, so the
// caller never frees it.
const char* ServerUsage() {
    return "Usage: nexlo-server --catalogue DIR [options]\n"
           "\n"
           "The reference update server: answers the engines' probes, logins, status reports\n"
           "and leaves over UDP and offers the releases of the catalogue folder.\n"
           "\n"
           "  --catalogue DIR          the releases: DIR/<appname>/release.ini naming\n"
           "                           app, app-version, ini and ini-version\n"
           "  --address A              IPv4 address to listen on (default 0.0.0.0)\n"
           "  --port P                 main UDP port (default 7700; 0 = any free port)\n"
           "  --probe-port1 P          first probe port (default 7701; 0 = any free port)\n"
           "  --probe-port2 P          second probe port (default 7702; 0 = any free port)\n"
           "  --peer-timeout S         seconds of silence before a peer is dropped (default 120)\n"
           "  --max-peers N            registered peers in all (default 10000)\n"
           "  --max-peers-per-app N    registered peers of one application (default 5000)\n"
           "  --max-peers-per-address N  registered peers behind one IPv4 address (default 64)\n"
           "  --max-peers-per-prefix N   registered peers within one /24 network (default 1024)\n"
           "  --max-logins-per-second N  logins answered per second before busy replies\n"
           "                           (default 200)\n"
           "  --logins-per-address N   logins of one IPv4 address per second, in bursts of\n"
           "                           twice that (default 20)\n"
           "  --logins-per-prefix N    logins of one /24 network per second, in bursts of\n"
           "                           twice that (default 50)\n"
           "  --checks-per-prefix N    address checks sent to one /24 network per second, in\n"
           "                           bursts of twice that (default 100)\n"
           "  --busy-delay S           seconds a busy engine waits before it logs in again\n"
           "                           (default 30)\n"
           "  --registry URL           keep the peers in a Redis store shared with other\n"
           "                           server processes: redis://HOST[:PORT][/DB]\n"
           "                           (default: in this process's memory)\n"
           "  --registry-timeout MS    how long a call waits for the store before the\n"
           "                           login is answered busy (default 250)\n"
           "  --receive-buffer BYTES   what each port may hold while the server is busy\n"
           "                           (default 8388608; 0 = the system's default)\n"
           "  --send-threads N         threads that send the answers beside the one that\n"
           "                           decides them, each on a core of its own under load\n"
           "                           (default 2; 0 = that one sends them too; at most 16)\n"
           "  --reuse-port             share the three ports with other nexlo-server\n"
           "                           processes on this machine (needs --registry)\n"
           "  --metrics A:P            serve the metrics in Prometheus' text format over\n"
           "                           HTTP on TCP address A, port P (e.g. 127.0.0.1:9470)\n"
           "  --log                    print one line per answered packet\n"
           "  --help                   show this text\n"
           "  --version                show the version\n"
           "\n"
           "SIGHUP re-reads the catalogue (a bad catalogue is refused and the one in use kept);\n"
           "SIGINT or SIGTERM stops the server. Exit codes: 0 stopped, 1 a port cannot be bound,\n"
           "2 bad command line or catalogue.\n";
}

// Returns kOptionsOk when the options can be used. Any other code that ReadOptions gives is passed
// on as it is, and a broken rule between options gives kOptionsBad with `error` set. After a
// result other than kOptionsOk, `options` may be partly filled and is not meant for use.
int ParseServerOptions(int argc, const char* const* argv, ServerOptions& options,
                       std::string& error) {
    // Starts from the defaults, so nothing the caller had in `options` survives into the result.
    options = ServerOptions{};
    // Handles one option and returns false to refuse it. Its `error` parameter hides the
    // function's own, so messages go to whatever string the caller of `take` passes in.
    auto take = [&options](std::string_view name, std::string_view value, std::string& error) {
        // These two are switches: being named turns them on, and `value` is not looked at. They
        // are the same two that carry `true` in kKnown.
        if (name == "--log" || name == "--reuse-port") {
            (name == "--log" ? options.log : options.reusePort) = true;
            return true;
        }
        bool ok = true;
        if (name == "--catalogue") {
            options.catalogue = std::string(value);
            // An empty folder name is refused here as a bad value; a --catalogue that is left out
            // altogether is found after the reading.
            ok = !value.empty();
        } else if (name == "--address") {
            in_addr parsed{};
            options.address = std::string(value);
            // inet_pton takes the full dotted form only, so a host name such as "localhost" or a
            // short form such as "127.1" is refused.
            if (::inet_pton(AF_INET, options.address.c_str(), &parsed) != 1) {
                error = cmdline::BadValue(name, value) +
                        " (expected a dotted IPv4 address such as 127.0.0.2)";
                return false;
            }
        } else if (name == "--port") {
            // Port 0 is within the range because it asks the system for a free port.
            ok = ParseNumber<uint16_t>(value, 0, 65535, options.mainPort);
        } else if (name == "--probe-port1") {
            ok = ParseNumber<uint16_t>(value, 0, 65535, options.probePort1);
        } else if (name == "--probe-port2") {
            ok = ParseNumber<uint16_t>(value, 0, 65535, options.probePort2);
        } else if (name == "--peer-timeout") {
            ok = ParseNumber<int64_t>(value, 1, 86400, options.limits.peerTimeout);
        } else if (name == "--max-peers") {
            // The four peer limits are range-checked one by one and start at 1, so none of them
            // can be set to zero from the command line.
            ok = ParseNumber<std::size_t>(value, 1, 1'000'000, options.limits.maxPeers);
        } else if (name == "--max-peers-per-app") {
            ok = ParseNumber<std::size_t>(value, 1, 1'000'000, options.limits.maxPeersPerApp);
        } else if (name == "--max-peers-per-address") {
            ok = ParseNumber<std::size_t>(value, 1, 1'000'000, options.limits.maxPeersPerAddress);
        } else if (name == "--max-peers-per-prefix") {
            ok = ParseNumber<std::size_t>(value, 1, 1'000'000, options.limits.maxPeersPerPrefix);
        } else if (name == "--max-logins-per-second") {
            ok = ParseNumber<uint32_t>(value, 1, 1'000'000, options.limits.maxLoginsPerSecond);
        } else if (name == "--logins-per-address" || name == "--logins-per-prefix" ||
                   name == "--checks-per-prefix") {
            uint32_t rate = 0;
            // The lowest rate is 1 because a SourceRate of 0 means no bound; letting 0 through
            // would lift the limit instead of blocking everything.
            ok = ParseNumber<uint32_t>(value, 1, 10'000'000, rate);
            SourceRate& target = name == "--logins-per-address" ? options.limits.loginsPerAddress
                                 : name == "--logins-per-prefix"
                                     ? options.limits.loginsPerPrefix
                                     : options.limits.challengesPerPrefix;
            // The burst is twice the rate: --logins-per-address 20 stores 20 per second with a
            // burst of 40. The three options share this line, so a change to the factor affects
            // them all, and the usage text states it too.
            target = SourceRate{static_cast<double>(rate), 2.0 * rate};
        } else if (name == "--busy-delay") {
            ok = ParseNumber<uint32_t>(value, 1, 86400, options.limits.busyDelay);
        } else if (name == "--registry") {
            options.sharedRegistry = true;
            // Returns directly so that the message from ParseRegistryUrl is kept and not replaced
            // by the general one below.
            return ParseRegistryUrl(value, options.registry, error);
        } else if (name == "--registry-timeout") {
            ok = ParseNumber<int>(value, 10, 60'000, options.registryTimeoutMs);
        } else if (name == "--receive-buffer") {
            // The upper end, 1 << 30, is 1073741824 bytes, which still fits the int that holds it.
            ok = ParseNumber<int>(value, 0, 1 << 30, options.receiveBuffer);
        } else if (name == "--send-threads") {
            // The 16 equals SendPool::kMaxThreads and is also named in the usage text; the three
            // change together.
            ok = ParseNumber<unsigned>(value, 0, 16, options.sendThreads);
        } else if (name == "--metrics") {
            options.metrics = true;
            if (!ParseListenAddress(value, options.metricsAddress, options.metricsPort)) {
                error = cmdline::BadValue(name, value) +
                        " (expected a dotted IPv4 address and a port, such as 127.0.0.1:9470)";
                return false;
            }
        }
        // Gives the general message for a value out of range or malformed. Branches that have a
        // more exact message return before this point.
        if (!ok)
            error = cmdline::BadValue(name, value);
        return ok;
    };
    // Every name `take` handles; the usage test checks that each option the usage names is here.
    static constexpr cmdline::Option kKnown[] = {
        {"--catalogue"},
        {"--address"},
        {"--port"},
        {"--probe-port1"},
        {"--probe-port2"},
        {"--peer-timeout"},
        {"--max-peers"},
        {"--max-peers-per-app"},
        {"--max-peers-per-address"},
        {"--max-peers-per-prefix"},
        {"--max-logins-per-second"},
        {"--logins-per-address"},
        {"--logins-per-prefix"},
        {"--checks-per-prefix"},
        {"--busy-delay"},
        {"--registry"},
        {"--registry-timeout"},
        {"--receive-buffer"},
        {"--send-threads"},
        {"--metrics"},
        {"--reuse-port", true},
        {"--log", true},
    };
    const int read = cmdline::ReadOptions(argc, argv, 1, kKnown, take, error);
    if (read != kOptionsOk)
        return read;
    // An empty catalogue here means the option was not given, since `take` refuses an empty value.
    if (options.catalogue.empty()) {
        error = "--catalogue DIR is required (the folder of DIR/<appname>/release.ini)";
        return kOptionsBad;
    }
    // Checked after the reading so that --reuse-port may stand before --registry on the command
    // line.
    if (options.reusePort && !options.sharedRegistry) {
        error =
            "--reuse-port needs --registry: processes that each keep their own peers would "
            "answer the same engine differently";
        return kOptionsBad;
    }
    // Defaults take part in the comparison: --port 7701 alone is refused, because the first probe
    // port is still 7701.
    const uint16_t ports[] = {options.mainPort, options.probePort1, options.probePort2};
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b) {
            // The loops visit the pairs 0-1, 0-2 and 1-2. Zeros are skipped, as several ports may
            // each be left to the system's choice.
            if (ports[a] != 0 && ports[a] == ports[b]) {
                error = "the main port and the two probe ports must differ (port " +
                        std::to_string(ports[a]) + " is given twice)";
                return kOptionsBad;
            }
        }
    }
    return kOptionsOk;
}

}  // namespace nexlo::server

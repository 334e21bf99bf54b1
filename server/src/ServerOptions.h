// The command line of nexlo-server. Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "base/cmdline/Options.h"
#include "server/src/RegistryAddress.h"
#include "server/src/UpdateServer.h"

namespace nexlo::server {

using cmdline::kOptionsBad;
using cmdline::kOptionsHelp;
using cmdline::kOptionsOk;
using cmdline::kOptionsVersion;

struct ServerOptions {
    std::string catalogue;
    std::string address = "0.0.0.0";  // IPv4 address the three ports are bound to
    uint16_t mainPort = 7700;         // host order; 0 lets the system choose
    uint16_t probePort1 = 7701;
    uint16_t probePort2 = 7702;
    ServerLimits limits;
    bool log = false;             // one line per answered packet on standard output
    bool reusePort = false;       // share the three ports with other processes (SO_REUSEPORT)
    bool sharedRegistry = false;  // the peers live in `registry`, not in this process
    RegistryAddress registry;
    int registryTimeoutMs = 250;  // how long a call may wait for the store
    // Bytes each socket may hold: a burst of logins waits there instead of being dropped.
    int receiveBuffer = 8 << 20;
    // Threads that send the answers beside the one that decides them (0: it sends them too).
    unsigned sendThreads = 2;
    bool metrics = false;  // serve the metrics on metricsAddress:metricsPort (TCP)
    std::string metricsAddress;
    uint16_t metricsPort = 0;  // host order; 0 lets the system choose
};

int ParseServerOptions(int argc, const char* const* argv, ServerOptions& options,
                       std::string& error);
const char* ServerUsage();

}  // namespace nexlo::server

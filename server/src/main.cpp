// nexlo-server: reads the release catalogue, binds its three UDP ports and serves until SIGINT or
// SIGTERM; SIGHUP re-reads the catalogue (a bad one is refused and the current one kept). Exit
// codes: 0 stopped by a signal, 1 a port cannot be bound or the registry cannot be reached at
// start, 2 bad command line or catalogue.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "server/src/MemoryRegistry.h"
#include "server/src/MetricsListener.h"
#include "server/src/RedisRegistry.h"
#include "server/src/ReleaseCatalogue.h"
#include "server/src/ServerOptions.h"
#include "server/src/UdpService.h"
#include "server/src/UpdateServer.h"

namespace {

// Signal handlers receive no context, so they reach the service through this pointer. It is null
// except while main has a service open with the handlers in place or about to be installed.
nexlo::server::UdpService* g_service = nullptr;

// This runs in signal context, so stop() may do only what POSIX allows inside a handler.
void OnStopSignal(int) {
    if (g_service != nullptr)
        g_service->stop();
}

// The handler merely leaves a request. Reading the catalogue allocates and prints, which a handler
// must not do, so that work sits in the reload callback given to run().
void OnReloadSignal(int) {
    if (g_service != nullptr)
        g_service->requestReload();
}

std::string Timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // With a four-digit year the text is 20 characters plus the NUL, well within the buffer.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void PrintReleases(const std::vector<nexlo::server::Release>& releases) {
    for (const nexlo::server::Release& release : releases) {
        std::printf(
            "nexlo-server: %s: application %s (%d bytes, SHA-1 %s), configuration %s "
            "(%d bytes, SHA-1 %s)\n",
            release.appName.c_str(), release.app.version.c_str(), release.app.size,
            release.app.digestHex.c_str(), release.ini.version.c_str(), release.ini.size,
            release.ini.digestHex.c_str());
    }
    // Standard output is fully buffered when it goes to a pipe or file, so without the flush these
    // lines could stay unseen while the server runs.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nexlo::server;
    ServerOptions options;
    std::string error;
    const int rc = ParseServerOptions(argc, argv, options, error);
    // A value here means the program ends now with that exit code; an empty result means the
    // options are usable and startup goes on.
    if (std::optional<int> exitCode =
            cmdline::AnswerOptions(rc, "nexlo-server", ServerUsage(), error))
        return *exitCode;
    std::vector<Release> releases;
    // The catalogue is read before the registry and the ports, so a bad one ends the program
    // before anything is opened.
    if (LoadCatalogue(options.catalogue, releases, error) != kCatalogueOk) {
        std::fprintf(stderr, "nexlo-server: %s\n", error.c_str());
        return 2;
    }

    std::unique_ptr<PeerRegistry> registry;
    if (options.sharedRegistry) {
        auto shared = std::make_unique<RedisRegistry>(options.registry, options.limits,
                                                      options.registryTimeoutMs);
        // Connecting now turns an unreachable store into a failed start with exit code 1.
        if (!shared->connect(error)) {
            std::fprintf(stderr, "nexlo-server: %s; start the store or correct --registry\n",
                         error.c_str());
            return 1;
        }
        registry = std::move(shared);
    } else {
        registry = std::make_unique<MemoryRegistry>(options.limits, std::random_device{}());
    }

    UdpService service;
    if (!service.open(options.address, options.mainPort, options.probePort1, options.probePort2,
                      options.reusePort, error)) {
        std::fprintf(stderr, "nexlo-server: %s\n", error.c_str());
        return 1;
    }
    // This stays null when metrics were not requested, and run() is then given a null pointer.
    std::unique_ptr<MetricsListener> metrics;
    if (options.metrics) {
        metrics = std::make_unique<MetricsListener>();
        if (!metrics->open(options.metricsAddress, options.metricsPort, error)) {
            std::fprintf(stderr, "nexlo-server: %s\n", error.c_str());
            return 1;
        }
    }
    // The pointer is set before the handlers are installed, so the first signal they catch already
    // finds the service.
    g_service = &service;
    // The value-initialised structure leaves sa_flags at 0, without SA_RESTART, so a blocking call
    // interrupted by a signal can return EINTR.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // The same structure is reused with only the handler changed. Ignoring SIGPIPE makes a write
    // to a closed connection fail with EPIPE where the default would end the process.
    action.sa_handler = OnReloadSignal;
    ::sigaction(SIGHUP, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::printf("nexlo-server: listening on %s, main port %u, probe ports %u and %u\n",
                options.address.c_str(), service.boundPort(ServerPort::Main),
                service.boundPort(ServerPort::Probe1), service.boundPort(ServerPort::Probe2));
    // The temporary string behind c_str() lives until the whole printf call has finished.
    std::printf("nexlo-server: peers kept %s\n",
                options.sharedRegistry
                    ? ("in the shared registry " + RegistryUrlText(options.registry)).c_str()
                    : "in this process's memory");
    if (metrics) {
        std::printf("nexlo-server: metrics on http://%s:%u/metrics\n",
                    options.metricsAddress.c_str(), metrics->boundPort());
    }
    // Printing has to come before the next statement, which moves the releases into the server.
    PrintReleases(releases);

    // The server is bound to the thread that constructs it, so run() below must call it from this
    // one.
    UpdateServer server(std::move(releases), options.limits, std::move(registry));
    // Whole seconds since the epoch, the unit in which onDatagram spaces its expiries.
    auto clock = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
    UdpService::LogSink log;
    if (options.log) {
        log = [](std::string_view line) {
            // A string_view need not end in NUL, so the length is passed as the precision, which
            // printf takes as an int.
            std::printf("%s %.*s\n", Timestamp().c_str(), static_cast<int>(line.size()),
                        line.data());
            std::fflush(stdout);
        };
    }
    const std::string catalogue = options.catalogue;
    // The new catalogue is loaded into its own vector, so a failed load returns with the server's
    // releases untouched. The path is captured by reference and outlives run().
    auto reload = [&catalogue](UpdateServer& target, ServerOutput& out) {
        std::vector<Release> fresh;
        std::string why;
        if (LoadCatalogue(catalogue, fresh, why) != kCatalogueOk) {
            std::fprintf(stderr, "nexlo-server: reload refused, the catalogue in use is kept: %s\n",
                         why.c_str());
            return;
        }
        std::printf("nexlo-server: catalogue reloaded\n");
        PrintReleases(fresh);
        target.replaceReleases(std::move(fresh), out);
    };
    auto notify = [](std::string_view line) {
        std::fprintf(stderr, "%s nexlo-server: %.*s\n", Timestamp().c_str(),
                     static_cast<int>(line.size()), line.data());
    };
    service.run(server, clock, log, notify, reload, metrics.get());
    // Cleared before the service is destroyed at the end of main, so that a late signal finds null
    // and does nothing.
    g_service = nullptr;
    std::printf("nexlo-server: stopped\n");
    return 0;
}

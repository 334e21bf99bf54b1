// nexlo-server: reads the release catalogue, binds its three UDP ports and serves until SIGINT or
// SIGTERM; SIGHUP re-reads the catalogue (a bad one is refused and the current one kept). A
// service manager that gave NOTIFY_SOCKET hears when it is ready, reloading and stopping, and
// why it could not start. Exit codes: 0 stopped by a signal, 1 a port cannot be bound or the
// registry cannot be reached at start, 2 bad command line or catalogue.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "server/src/MemoryRegistry.h"
#include "server/src/MetricsListener.h"
#include "server/src/RedisRegistry.h"
#include "server/src/ReleaseCatalogue.h"
#include "server/src/ServerLog.h"
#include "server/src/ServerOptions.h"
#include "server/src/ServiceNotify.h"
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

void LogReleases(const nexlo::server::ServerLog& log,
                 const std::vector<nexlo::server::Release>& releases) {
    for (const nexlo::server::Release& release : releases) {
        log.write(nexlo::server::LogPriority::Info,
                  release.appName + ": application " + release.app.version + " (" +
                      std::to_string(release.app.size) + " bytes, SHA-1 " + release.app.digestHex +
                      "), configuration " + release.ini.version + " (" +
                      std::to_string(release.ini.size) + " bytes, SHA-1 " + release.ini.digestHex +
                      ")");
    }
}

std::string ServingText(std::size_t releases) {
    return "STATUS=offering " + std::to_string(releases) +
           (releases == 1 ? " release" : " releases");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nexlo::server;
    ServerOptions options;
    std::string error;
    const int rc = ParseServerOptions(argc, argv, options, error);
    if (std::optional<int> exitCode =
            cmdline::AnswerOptions(rc, "nexlo-server", ServerUsage(), error))
        return *exitCode;
    const ServerLog log = ServerLog::FromEnvironment();
    // A service manager that cannot be told is worth a warning, never the end of the service.
    auto tell = [&log](const std::string& state) {
        std::string why;
        if (!NotifyServiceManager(state, why))
            log.write(LogPriority::Warning, why);
    };
    // A start that cannot go on: the reason in the log and in the service manager's status.
    auto fail = [&log, &tell](int exitCode, const std::string& why) {
        log.write(LogPriority::Error, why);
        tell("STATUS=" + why);
        return exitCode;
    };
    std::vector<Release> releases;
    if (LoadCatalogue(options.catalogue, releases, error) != kCatalogueOk)
        return fail(2, error);

    std::unique_ptr<PeerRegistry> registry;
    if (options.sharedRegistry) {
        auto shared = std::make_unique<RedisRegistry>(options.registry, options.limits,
                                                      options.registryTimeoutMs);
        if (!shared->connect(error))
            return fail(1, error + "; start the store or correct --registry");
        registry = std::move(shared);
    } else {
        registry = std::make_unique<MemoryRegistry>(options.limits, std::random_device{}());
    }

    UdpService service;
    if (!service.open(options.address, options.mainPort, options.probePort1, options.probePort2,
                      options.reusePort, error, options.receiveBuffer))
        return fail(1, error);
    service.setSendThreads(options.sendThreads);
    std::unique_ptr<MetricsListener> metrics;
    if (options.metrics) {
        metrics = std::make_unique<MetricsListener>();
        if (!metrics->open(options.metricsAddress, options.metricsPort, error))
            return fail(1, error);
    }
    g_service = &service;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnReloadSignal;
    ::sigaction(SIGHUP, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    log.write(LogPriority::Info,
              "listening on " + options.address + ", main port " +
                  std::to_string(service.boundPort(ServerPort::Main)) + ", probe ports " +
                  std::to_string(service.boundPort(ServerPort::Probe1)) + " and " +
                  std::to_string(service.boundPort(ServerPort::Probe2)));
    log.write(LogPriority::Info,
              "peers kept " + (options.sharedRegistry
                                   ? "in the shared registry " + RegistryUrlText(options.registry)
                                   : std::string("in this process's memory")));
    const int granted = service.receiveBufferSize(ServerPort::Main);
    if (options.receiveBuffer > 0 && granted < options.receiveBuffer) {
        log.write(LogPriority::Warning,
                  "receive buffer of " + std::to_string(granted) + " bytes per port (asked for " +
                      std::to_string(options.receiveBuffer) +
                      "); raise net.core.rmem_max or run with CAP_NET_ADMIN to get it");
    }
    if (metrics) {
        log.write(LogPriority::Info, "metrics on http://" + options.metricsAddress + ":" +
                                         std::to_string(metrics->boundPort()) + "/metrics");
    }
    LogReleases(log, releases);
    // Every port is bound: the service manager may start what depends on the server.
    tell("READY=1\n" + ServingText(releases.size()));

    UpdateServer server(std::move(releases), options.limits, std::move(registry));
    auto clock = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
    UdpService::LogSink packets;
    if (options.log)
        packets = [&log](std::string_view line) { log.writePacket(line); };
    const std::string catalogue = options.catalogue;
    std::size_t offered = releases.size();
    auto reload = [&](UpdateServer& target, ServerOutput& out) {
        tell("RELOADING=1\nMONOTONIC_USEC=" + MonotonicMicroseconds());
        std::vector<Release> fresh;
        std::string why;
        if (LoadCatalogue(catalogue, fresh, why) != kCatalogueOk) {
            const std::string refused = "reload refused, the catalogue in use is kept: " + why;
            log.write(LogPriority::Warning, refused);
            tell("READY=1\nSTATUS=" + refused);
            return;
        }
        log.write(LogPriority::Notice, "catalogue reloaded");
        LogReleases(log, fresh);
        offered = fresh.size();
        target.replaceReleases(std::move(fresh), out);
        tell("READY=1\n" + ServingText(offered));
    };
    auto notices = [&log](std::string_view line) { log.writeEvent(LogPriority::Warning, line); };
    service.run(server, clock, packets, notices, reload, metrics.get());
    g_service = nullptr;
    tell("STOPPING=1");
    log.write(LogPriority::Info, "stopped");
    return 0;
}

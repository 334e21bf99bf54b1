// The main window's reachability probe: resolves the service's web host name on a thread of its
// own, so that a hanging resolver never blocks the user-interface thread. The probe object
// belongs to the user-interface thread; the probe thread only writes g_bNetReachable and the busy
// word, which it shares, so it may outlive the object while resolution hangs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// The service's web host name (no scheme, no port, no path): the host of the configured
// `website` address; empty when that address has none.
std::u16string ServiceHostName(const std::u16string& website);

// True when `host` resolves to an IPv4 address. Blocks for as long as name resolution takes;
// safe to call from any thread.
bool IsHostReachable(const std::u16string& host);

class ReachabilityProbe {
public:
    // Name resolution, called on the probe thread.
    using Resolver = std::function<bool(const std::u16string& host)>;

    ReachabilityProbe() = default;
    // Lets a probe that is still resolving run on (see Detach).
    ~ReachabilityProbe() { Detach(); }
    ReachabilityProbe(const ReachabilityProbe&) = delete;
    ReachabilityProbe& operator=(const ReachabilityProbe&) = delete;

    // Starts a probe of `host` with `resolve` (IsHostReachable when empty); the caller checks
    // IsBusy first. Without a thread the probe is simply not made; the next period tries again.
    void Start(std::u16string host, Resolver resolve);
    // Whether a probe is running now.
    bool IsBusy() const { return m_pBusy->load() != 0; }
    // Waits for the probe started last, if any (tests and orderly shutdown).
    void Wait();
    // Lets the probe started last run on by itself: one stuck in name resolution must not hold
    // up the end of the client. It keeps its own reference to the busy word.
    void Detach();

private:
    std::shared_ptr<std::atomic<std::uint32_t>> m_pBusy =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    std::thread m_thread;
};

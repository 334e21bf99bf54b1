// Posts the engine's notifications to the host window. Safe to call from any thread: the engine
// posts from its own threads and, while loading the state record, from the host's thread.
//
// Posting goes to the host's exported C function NexloHost_PostMessage, or to a sink the host
// registered in its place. Posts to window 0 through the posting function go nowhere; a post that
// fails is dropped. The function is looked up on the host's thread (at construction and at every
// setTarget), never on the engine's threads: the loader's lock is held while the library is
// unloaded, and the unload waits for those threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/src/store/FileStore.h"

namespace nexlo {

using HostPostFunction = int (*)(uint32_t window, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam);
using HostSinkFunction = int (*)(void* context, uint32_t window, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam);

inline constexpr const char* kHostPostSymbol = "NexloHost_PostMessage";

class HostNotifier final : public NotificationSink {
public:
    HostNotifier() { bindHost(); }

    // Window handle and message number of every later post (Nexlo_Init step 1); binds the
    // host's posting function anew.
    void setTarget(uint32_t window, uint32_t message);
    // Looks the host's posting function up in the process. Host thread only.
    void bindHost();
    uint32_t window() const { return m_window.load(); }
    uint32_t message() const { return m_message.load(); }

    // A registered sink takes every notification, whatever the window.
    void setSink(HostSinkFunction sink, void* context);

    // True when the notification was posted.
    bool post(uintptr_t code, intptr_t lParam = 0);
    // NotificationSink: the store's codes (200/201 carry the engine's path buffer).
    void post(int code, const char* path) override;

private:
    std::atomic<uint32_t> m_window{0};
    std::atomic<uint32_t> m_message{0};
    std::atomic<HostPostFunction> m_hostPost{nullptr};
    std::mutex m_sinkMutex;
    HostSinkFunction m_sink = nullptr;  // guarded by m_sinkMutex
    void* m_sinkContext = nullptr;      // guarded by m_sinkMutex
};

}  // namespace nexlo

/*
 * Hands each notification to the registered sink or, when there is none, to the host function that
 * dlsym finds in the process.
 */
#include "engine/src/runtime/HostNotifier.h"

#include <dlfcn.h>

namespace nexlo {

void HostNotifier::setTarget(uint32_t window, uint32_t message) {
    bindHost();
    m_window.store(window);
    m_message.store(message);
}

void HostNotifier::setSink(HostSinkFunction sink, void* context) {
    std::lock_guard lock(m_sinkMutex);
    m_sink = sink;
    m_sinkContext = context;
}

void HostNotifier::bindHost() {
    m_hostPost.store(reinterpret_cast<HostPostFunction>(dlsym(RTLD_DEFAULT, kHostPostSymbol)));
}

bool HostNotifier::post(uintptr_t code, intptr_t lParam) {
    const uint32_t window = m_window.load();
    const uint32_t message = m_message.load();
    {
        // Held through the sink call, so once setSink returns the old context is no longer in use.
        // The mutex is not recursive: a sink must not call post or setSink.
        std::lock_guard lock(m_sinkMutex);
        if (m_sink != nullptr)
            return m_sink(m_sinkContext, window, message, code, lParam) != 0;
    }
    if (window == 0)
        return false;
    HostPostFunction postFunction = m_hostPost.load();
    if (postFunction == nullptr)
        return false;
    return postFunction(window, message, code, lParam) != 0;
}

void HostNotifier::post(int code, const char* path) {
    post(static_cast<uintptr_t>(code), reinterpret_cast<intptr_t>(path));
}

}  // namespace nexlo

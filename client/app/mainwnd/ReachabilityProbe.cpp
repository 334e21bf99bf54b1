#include "client/app/mainwnd/ReachabilityProbe.h"

#include <glib.h>
#include <netdb.h>
#include <sys/socket.h>

#include <system_error>

#include "base/text/Utf.h"
#include "client/state/ClientState.h"

std::u16string ServiceHostName(const std::u16string& website) {
    const std::string address = Utf16ToUtf8(website);
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return {};
    const char* host = g_uri_get_host(uri);
    std::u16string name = host ? Utf8ToUtf16(host) : std::u16string();
    g_uri_unref(uri);
    return name;
}

bool IsHostReachable(const std::u16string& host) {
    const std::string name = Utf16ToUtf8(host);
    if (name.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (result)
        freeaddrinfo(result);
    return rc == 0;
}

void ReachabilityProbe::Start(std::u16string host, Resolver resolve) {
    // The previous probe has finished its work (the word is 0); collect its thread.
    if (m_thread.joinable())
        m_thread.join();
    // Marked busy before the thread exists, so a slow thread start cannot let a second probe
    // begin.
    m_pBusy->store(1);
    auto busy = m_pBusy;
    if (!resolve)
        resolve = &IsHostReachable;
    try {
        m_thread = std::thread([busy, resolve = std::move(resolve), host = std::move(host)] {
            g_bNetReachable.store(resolve(host) ? 1 : 0);
            busy->store(0);
        });
    } catch (const std::system_error&) {
        // No thread: the next timer period tries again.
        m_pBusy->store(0);
    }
}

void ReachabilityProbe::Wait() {
    if (m_thread.joinable())
        m_thread.join();
}

void ReachabilityProbe::Detach() {
    if (m_thread.joinable())
        m_thread.detach();
}

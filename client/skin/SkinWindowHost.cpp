#include "client/skin/SkinWindowHost.h"

// The application's main window as a host, or null; defined where the main window is built.
ISkinWindowHost* MainWindowSkinHost();

namespace {
ISkinWindowHost* g_pSkinWindowHost = nullptr;
}  // namespace

ISkinWindowHost* GetSkinWindowHost() {
    if (g_pSkinWindowHost)
        return g_pSkinWindowHost;
    return MainWindowSkinHost();
}

void SetSkinWindowHost(ISkinWindowHost* host) {
    g_pSkinWindowHost = host;
}

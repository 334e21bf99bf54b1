#include "client/skin/SkinWindowHost.h"

#include "ui/core/Wnd.h"

namespace {
ISkinWindowHost* g_pSkinWindowHost = nullptr;
}  // namespace

ISkinWindowHost* GetSkinWindowHost() {
    if (g_pSkinWindowHost)
        return g_pSkinWindowHost;
    // Looked up at every use: the main window can change (or go) while popups live.
    return dynamic_cast<ISkinWindowHost*>(ui::AfxGetMainWnd());
}

void SetSkinWindowHost(ISkinWindowHost* host) {
    g_pSkinWindowHost = host;
}

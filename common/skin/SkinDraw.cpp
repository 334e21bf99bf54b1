#include "common/skin/SkinDraw.h"

void ApplyColorKeyLayering(ui::CWnd* pWnd) {
    if (pWnd == nullptr || pWnd->GetSafeHwnd() == 0) {
        return;
    }
    // Set rather than toggled: a second call must not switch the colour key off again.
    pWnd->ModifyStyleEx(0, ui::WS_EX_LAYERED);
    pWnd->SetLayeredWindowAttributes(kSkinColorKey, kSkinLayerAlpha, ui::LWA_COLORKEY);
}

void BeginWindowDrag(ui::CWnd* pWnd) {
    if (pWnd == nullptr || pWnd->GetSafeHwnd() == 0) {
        return;
    }
    pWnd->SendMessage(ui::WM_SYSCOMMAND, ui::SC_DRAGMOVE, 0);
}

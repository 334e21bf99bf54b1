#include "common/skin/SkinDraw.h"

ui::BOOL DrawBitmapFile(ui::Dc* pDC, std::u16string_view path, int x, int y) {
    if (pDC == nullptr) {
        return FALSE;
    }
    ui::CBitmap bitmap;
    if (!bitmap.LoadFromFile(path)) {
        return FALSE;
    }
    ui::BITMAP info;
    bitmap.GetBitmap(&info);
    ui::Dc memory;
    if (!memory.CreateCompatibleDC(pDC)) {
        return FALSE;
    }
    ui::CBitmap* previous = memory.SelectObject(&bitmap);
    pDC->BitBlt(x, y, info.bmWidth, info.bmHeight, &memory, 0, 0, ui::SRCCOPY);
    memory.SelectObject(previous);
    memory.DeleteDC();
    return TRUE;
}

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

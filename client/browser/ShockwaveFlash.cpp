/*
 * Requests a control with the Flash class identifier and reports the outcome; the movie calls have
 * empty bodies, so they need no control to be called.
 */
#include "client/browser/ShockwaveFlash.h"

#include "ui/core/WebView.h"

ui::BOOL CShockwaveflash1::Create(std::u16string_view className, std::u16string_view windowName,
                                  ui::DWORD style, const ui::CRect& rect, ui::CWnd* pParent,
                                  ui::UINT nID, void* pContext) {
    return CreateControl(ui::kFlashClsid, windowName, style, rect, pParent, nID);
}

void CShockwaveflash1::LoadMovie(int32_t layer, std::u16string_view url) {}

void CShockwaveflash1::Play() {}

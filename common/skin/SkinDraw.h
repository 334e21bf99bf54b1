// The drawing and window primitives that every skinned window and button shares: a BMP file
// drawn at its own size, the centring rule of skin pictures, the colour-keyed layered window and
// the body drag. User-interface thread only, like the windows they act on.
#pragma once

#include <string_view>

#include "common/theme/ThemeCatalog.h"
#include "ui/core/Dc.h"
#include "ui/core/Types.h"
#include "ui/core/Wnd.h"

// Pixels painted in this colour, RGB(191, 7, 251), show what lies behind a skinned window.
inline constexpr ui::COLORREF kSkinColorKey = ui::RGB(191, 7, 251);
// The alpha handed over with the colour key; with LWA_COLORKEY alone it has no effect.
inline constexpr ui::BYTE kSkinLayerAlpha = 218;

// Draws the BMP file at (x, y) at the bitmap's own width and height, reading the file anew.
// FALSE (and nothing drawn) when the file cannot be loaded. The framework's drawing, under the
// name the skinned windows use.
inline ui::BOOL DrawBitmapFile(ui::Dc* pDC, std::u16string_view path, int x, int y) {
    return ui::DrawBitmapFileAt(pDC, path, x, y);
}

// Where a picture of the theme goes inside the window's BG rectangle: ((W - w) / 2, (H - h) / 2)
// with the theme's rectangles (not the bitmap's size), truncating toward zero, so a picture one
// pixel narrower lands at 0 and a wider one at a negative position.
inline ui::CPoint CenteredPosition(const SkinRect& rcBg, const SkinRect& rcPicture) {
    return {(rcBg.Width() - rcPicture.Width()) / 2, (rcBg.Height() - rcPicture.Height()) / 2};
}

// Makes `pWnd` a layered window whose kSkinColorKey pixels are cut away. Without the layered
// function the window stays rectangular and opaque; no error is shown.
void ApplyColorKeyLayering(ui::CWnd* pWnd);

// Starts the system's interactive move of `pWnd` as if its caption were pressed; returns when
// the button is released. Callers that must see the end of the press post WM_LBUTTONUP
// themselves afterwards.
void BeginWindowDrag(ui::CWnd* pWnd);

// Small pieces of window handling that the client's main window and its skinned windows share.
// User-interface thread only.
#pragma once

#include <string_view>

#include "common/theme/ThemeCatalog.h"
#include "ui/core/Wnd.h"

// Hides a child by moving it to the empty rectangle, so a page keeps its state.
inline void HideChild(ui::CWnd& wnd) {
    if (wnd.m_hWnd)
        wnd.MoveWindow(0, 0, 0, 0, TRUE);
}

// A theme picture's rectangle; `out` is left as it was when the picture is missing.
inline int FindPictureRect(std::u16string_view aspectClass, std::u16string_view name,
                           ui::CRect& out) {
    SkinPicture picture;
    if (ThemeCatalog::FindScreenPicture(ThemeCatalog::GetThemeFilePath(), aspectClass, name,
                                        picture) != kResultOk)
        return kResultSkinMissing;
    out = ui::CRect(picture.rect.left, picture.rect.top, picture.rect.right, picture.rect.bottom);
    return kResultOk;
}

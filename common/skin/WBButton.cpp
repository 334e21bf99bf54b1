#include "common/skin/WBButton.h"

#include <algorithm>

#include "common/skin/MemDC.h"
#include "common/theme/ThemeCatalog.h"

namespace {

// Hover notifications come after 1 ms of rest; only the leave notification matters here.
constexpr ui::DWORD kHoverTimeMs = 1;

}  // namespace

CWBButton::~CWBButton() {
    for (ui::CBitmap& image : m_bmpState) {
        image.DeleteObject();
    }
}

ui::BOOL CWBButton::LoadStrip(int nStripWidth, std::u16string_view path, int nFrames,
                              int nFrameHeight) {
    // These values are stored before any check, since ExtractFrame reads them. A failed load
    // therefore changes them while the earlier images may remain.
    m_nFrameHeight = nFrameHeight;
    m_nStripWidth = nStripWidth;
    m_nFrames = nFrames;
    // A picture without a usable frame count cannot be cut into frames.
    if (nFrames <= 0) {
        return FALSE;
    }
    ui::CBitmap strip;
    if (!strip.LoadFromFile(path)) {
        return FALSE;
    }
    // Four cuts are made whatever the frame count, because DrawState indexes the images by state.
    for (int state = 0; state < kStateCount; ++state) {
        if (!ExtractFrame(strip, m_bmpState[state], state)) {
            return FALSE;
        }
    }
    strip.DeleteObject();
    return TRUE;
}

ui::BOOL CWBButton::ExtractFrame(ui::CBitmap& strip, ui::CBitmap& image, int nFrame) {
    // Without a window there is neither a screen context nor a client size to cut at.
    if (m_hWnd == 0) {
        return FALSE;
    }
    ui::Dc* screen = GetDC();
    if (screen == nullptr) {
        return FALSE;
    }
    ui::Dc source;
    ui::Dc target;
    if (!source.CreateCompatibleDC(screen) || !target.CreateCompatibleDC(screen)) {
        ReleaseDC(screen);
        return FALSE;
    }
    ui::CBitmap* oldSource = source.SelectObject(&strip);
    // Integer division gives the frame pitch: a 420-pixel strip with 4 frames has a pitch of 105,
    // so state 2 starts at 210. LoadStrip has already ruled out a zero frame count.
    const int srcX = nFrame * (strip.Width() / m_nFrames);

    ui::CRect rcClient;
    GetClientRect(&rcClient);
    image.DeleteObject();
    if (!image.CreateCompatibleBitmap(screen, rcClient.Width(), rcClient.Height())) {
        source.SelectObject(oldSource);
        ReleaseDC(screen);
        return FALSE;
    }
    ui::CBitmap* oldTarget = target.SelectObject(&image);

    // Only what lies inside the strip is copied; a frame cut from beyond its right edge (a
    // 3-frame strip's disabled state) keeps the new image's black there.
    const int width = std::min(m_nStripWidth, strip.Width() - srcX);
    const int height = std::min(m_nFrameHeight, strip.Height());
    bool copied = true;
    if (width > 0 && height > 0) {
        copied = target.BitBlt(0, 0, width, height, &source, srcX, 0, ui::SRCCOPY) != FALSE;
    }
    // Both bitmaps are deselected here because a bitmap can be selected into only one context at a
    // time, and the next cut and DrawState select them again.
    target.SelectObject(oldTarget);
    source.SelectObject(oldSource);
    ReleaseDC(screen);
    if (!copied) {
        image.DeleteObject();
        return FALSE;
    }
    // The first successful cut already sets this, so it does not prove that all four images exist;
    // DrawState checks the requested one as well.
    m_bLoaded = 1;
    return TRUE;
}

CWBButton::State CWBButton::StateFor(ui::UINT itemState) const {
    if (m_bHover) {
        return kStateHover;
    }
    if (m_bPressed) {
        return kStatePressed;
    }
    if (itemState & ui::ODS_DISABLED) {
        return kStateDisabled;
    }
    return kStateNormal;
}

void CWBButton::DrawItem(ui::LPDRAWITEMSTRUCT lpDrawItemStruct) {
    if (lpDrawItemStruct == nullptr || lpDrawItemStruct->hDC == nullptr) {
        return;
    }
    ui::CRect rcClient;
    GetClientRect(&rcClient);
    CMemDC memDC(lpDrawItemStruct->hDC, rcClient);
    DrawState(&memDC, StateFor(lpDrawItemStruct->itemState), rcClient);
    if (lpDrawItemStruct->itemState & ui::ODS_FOCUS)
        DrawFocusFrame(&memDC, rcClient);
}

void CWBButton::DrawFocusFrame(ui::Dc* pDC, const ui::CRect& rcClient) {
    // Dark outside, light inside: seen on any picture the skin gives.
    const struct {
        int inset;
        ui::COLORREF colour;
    } rings[] = {{0, ui::RGB(20, 20, 20)}, {1, ui::RGB(255, 255, 255)}};
    for (const auto& ring : rings) {
        const ui::CRect r(rcClient.left + ring.inset, rcClient.top + ring.inset,
                          rcClient.right - ring.inset, rcClient.bottom - ring.inset);
        if (r.Width() <= 2 || r.Height() <= 2)
            return;
        pDC->FillSolidRect(r.left, r.top, r.Width(), 1, ring.colour);
        pDC->FillSolidRect(r.left, r.bottom - 1, r.Width(), 1, ring.colour);
        pDC->FillSolidRect(r.left, r.top, 1, r.Height(), ring.colour);
        pDC->FillSolidRect(r.right - 1, r.top, 1, r.Height(), ring.colour);
    }
}

void CWBButton::DrawState(ui::Dc* pDC, State state, const ui::CRect& rcClient) {
    // Before any cut the button shows only the button face its CMemDC starts with.
    if (m_bLoaded <= 0 || !m_bmpState[state].IsLoaded()) {
        return;
    }
    ui::Dc memory;
    if (!memory.CreateCompatibleDC(pDC)) {
        return;
    }
    ui::CBitmap* previous = memory.SelectObject(&m_bmpState[state]);
    pDC->BitBlt(0, 0, rcClient.Width(), rcClient.Height(), &memory, 0, 0, ui::SRCCOPY);
    memory.SelectObject(previous);
}

void CWBButton::RedrawNow() {
    if (m_hWnd != 0) {
        RedrawWindow(nullptr, nullptr, ui::RDW_INVALIDATE | ui::RDW_ERASE | ui::RDW_UPDATENOW);
    }
}

CWBButton* CWBButton::ResetHoverSibling() {
    if (g_nHoverButtonId == GetDlgCtrlID()) {
        return nullptr;
    }
    ui::CWnd* parent = GetParent();
    if (parent == nullptr) {
        return nullptr;
    }
    // The search covers this button's parent only. An identifier left by another window usually
    // finds nothing here, and the cast rejects controls that are not skinned buttons.
    auto* sibling = dynamic_cast<CWBButton*>(parent->GetDlgItem(g_nHoverButtonId));
    if (sibling == nullptr || sibling == this) {
        return nullptr;
    }
    // The pointer jumped straight from the sibling onto this button, so the sibling may have
    // missed its leave notification.
    if (sibling->m_bHover || sibling->m_bPressed) {
        // The held flag is deliberately left alone, because OnMouseMove reads it from the returned
        // sibling to decide whether this button may take the hover.
        sibling->m_bHover = FALSE;
        sibling->m_bPressed = FALSE;
        sibling->RedrawNow();
    }
    return sibling;
}

ui::BOOL CWBButton::OnEraseBkgnd(ui::Dc* pDC) {
    return TRUE;
}

void CWBButton::OnMouseMove(ui::UINT nFlags, ui::CPoint point) {
    // This must run before the global identifier is overwritten, as it is the only link to the
    // previous button. When the sibling is held, the early return below also keeps the identifier
    // pointing at it.
    const CWBButton* sibling = ResetHoverSibling();
    // A button held down elsewhere keeps every other button from taking the hover.
    if (sibling != nullptr && sibling->m_bDown) {
        return;
    }
    g_nHoverButtonId = GetDlgCtrlID();
    if (!m_bHover && !m_bPressed) {
        m_bHover = TRUE;
        RedrawNow();
    } else if (m_bPressed) {
        RedrawNow();
    }
    // A leave request is used up once it fires, so it is made again only after OnMouseLeave has
    // cleared the flag, not on each move.
    if (!m_bTracking) {
        ui::TRACKMOUSEEVENT tme;
        tme.dwFlags = ui::TME_HOVER | ui::TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        tme.dwHoverTime = kHoverTimeMs;
        m_bTracking = ui::TrackMouseEvent(&tme);
    }
    ui::CButton::OnMouseMove(nFlags, point);
}

void CWBButton::OnMouseLeave() {
    m_bTracking = FALSE;
    m_bPressed = FALSE;
    m_bHover = FALSE;
    RedrawNow();
}

void CWBButton::OnLButtonDown(ui::UINT nFlags, ui::CPoint point) {
    ResetHoverSibling();
    m_bHover = FALSE;
    m_bPressed = TRUE;
    // Pressed is the look and ends when the pointer leaves; held lasts until OnLButtonUp. A button
    // dragged off while down is therefore drawn normal but still blocks its siblings.
    m_bDown = TRUE;
    RedrawNow();
    ui::CButton::OnLButtonDown(nFlags, point);
}

void CWBButton::OnLButtonUp(ui::UINT nFlags, ui::CPoint point) {
    ResetHoverSibling();
    m_bHover = TRUE;
    m_bPressed = FALSE;
    m_bDown = FALSE;
    // Redrawing before the base call shows the released look even if handling the click takes
    // long.
    RedrawNow();
    ui::CButton::OnLButtonUp(nFlags, point);
}

ui::BOOL CWBButton::PreTranslateMessage(ui::MSG* pMsg) {
    if (pMsg != nullptr && pMsg->message == ui::WM_MOUSELEAVE) {
        // Only the look is reset here; the tracking flag is left for OnMouseLeave, which allows
        // the next request.
        m_bHover = FALSE;
        m_bPressed = FALSE;
        RedrawNow();
    }
    return ui::CButton::PreTranslateMessage(pMsg);
}

int ApplyButtonSkin(std::u16string_view aspectClass, std::u16string_view themeName,
                    CWBButton* pButton, std::u16string_view pictureName) {
    const std::u16string themeFile = ThemeCatalog::GetThemeFilePath();
    SkinPicture picture;
    if (ThemeCatalog::FindScreenPicture(themeFile, aspectClass, pictureName, picture) !=
        kResultOk) {
        return kResultSkinMissing;
    }
    const SkinRect& rc = picture.rect;
    // A null button is accepted, and the call then only reports whether the picture and its image
    // exist. A real button is moved even when the image lookup below fails.
    if (pButton != nullptr) {
        pButton->MoveWindow(rc.left, rc.top, rc.Width(), rc.Height(), TRUE);
    }
    std::u16string file;
    if (ThemeCatalog::FindThemeImage(themeFile, aspectClass, themeName, pictureName, file) !=
        kResultOk) {
        return kResultSkinMissing;
    }
    if (pButton != nullptr) {
        // An unloadable strip leaves the button unskinned, which is what callers accept.
        pButton->LoadStrip(rc.Width() * picture.numPic, file, picture.numPic, rc.Height());
    }
    return kResultOk;
}

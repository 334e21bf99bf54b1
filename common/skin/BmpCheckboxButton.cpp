/*
 * Paints a check box from two or four bitmaps and flips its state when the left button is
 * released. LoadImages fills the bitmaps, the image count and the common size, which DrawItem then
 * uses to choose one image and place the label beside it. Until at least one image has loaded,
 * DrawItem paints nothing, not even the label. Objects selected into a device context are swapped
 * back out before they are released.
 */
#include "common/skin/BmpCheckboxButton.h"

#include <string>

namespace {

// Antialiased text quality of the label's font.
constexpr ui::BYTE kAntialiasedQuality = 4;
// Gap between the image and its label.
constexpr int kLabelGap = 10;

}  // namespace

CBmpCheckboxButton::~CBmpCheckboxButton() {
    for (ui::CBitmap& image : m_bmpImage) {
        image.DeleteObject();
    }
}

ui::BOOL CBmpCheckboxButton::LoadImages(std::u16string_view unchecked, std::u16string_view checked,
                                        std::u16string_view uncheckedDisabled,
                                        std::u16string_view checkedDisabled) {
    // All four slots are cleared, not just those about to be filled, so going from a set of four
    // to a pair leaves no old disabled images behind.
    for (ui::CBitmap& image : m_bmpImage) {
        image.DeleteObject();
    }
    m_nLoaded = 0;
    m_nImageCount = 0;
    m_nImageWidth = 0;
    m_nImageHeight = 0;
    // A single disabled path is ignored: with only one of the two given, the count is 2 and
    // neither is loaded.
    const bool withDisabled = !uncheckedDisabled.empty() && !checkedDisabled.empty();
    const std::u16string_view files[kImageCount] = {unchecked, checked, uncheckedDisabled,
                                                    checkedDisabled};
    m_nImageCount = withDisabled ? 4 : 2;
    for (int i = 0; i < m_nImageCount; ++i) {
        if (!files[i].empty() && m_bmpImage[i].LoadFromFile(files[i])) {
            ++m_nLoaded;
        }
    }
    // One size serves every image when drawing. The checked image supplies it only if the
    // unchecked one failed, and with neither loaded it stays 0 by 0.
    if (m_bmpImage[kUnchecked].IsLoaded()) {
        m_nImageWidth = m_bmpImage[kUnchecked].Width();
        m_nImageHeight = m_bmpImage[kUnchecked].Height();
    } else if (m_bmpImage[kChecked].IsLoaded()) {
        m_nImageWidth = m_bmpImage[kChecked].Width();
        m_nImageHeight = m_bmpImage[kChecked].Height();
    }
    if (m_hWnd != 0) {
        Invalidate(TRUE);
    }
    // A disabled image that fails to load does not change the result; DrawImage skips the empty
    // slot and only the label appears in that state.
    return m_bmpImage[kUnchecked].IsLoaded() && m_bmpImage[kChecked].IsLoaded();
}

void CBmpCheckboxButton::SetTransparent(ui::BOOL bTransparent, ui::COLORREF color) {
    m_bTransparent = bTransparent;
    m_crTransparent = color;
}

void CBmpCheckboxButton::DrawItem(ui::LPDRAWITEMSTRUCT lpDrawItemStruct) {
    if (lpDrawItemStruct == nullptr || lpDrawItemStruct->hDC == nullptr || m_nLoaded == 0) {
        return;
    }
    int state = m_bChecked ? kChecked : kUnchecked;
    if (lpDrawItemStruct->itemState == ui::ODS_DISABLED && m_nImageCount >= 4) {
        state = m_bChecked ? kCheckedDisabled : kUncheckedDisabled;
    }
    DrawImage(lpDrawItemStruct->hDC, state);
    DrawLabel(lpDrawItemStruct->hDC, state);
}

void CBmpCheckboxButton::DrawImage(ui::Dc* pDC, int nState) {
    ui::CBitmap& image = m_bmpImage[nState];
    if (!image.IsLoaded()) {
        return;
    }
    ui::Dc memory;
    if (!memory.CreateCompatibleDC(pDC)) {
        return;
    }
    ui::CBitmap* previous = memory.SelectObject(&image);
    if (m_bTransparent) {
        // The pixel is read from the memory context, so the image must already be selected there.
        // Black is also the value 0, so passing black picks the top-left pixel's colour instead.
        const ui::COLORREF key = m_crTransparent != 0 ? m_crTransparent : memory.GetPixel(0, 0);
        pDC->TransparentBlt(0, 0, m_nImageWidth, m_nImageHeight, &memory, 0, 0, m_nImageWidth,
                            m_nImageHeight, key);
    } else {
        pDC->BitBlt(0, 0, m_nImageWidth, m_nImageHeight, &memory, 0, 0, ui::SRCCOPY);
    }
    memory.SelectObject(previous);
}

void CBmpCheckboxButton::DrawLabel(ui::Dc* pDC, int nState) {
    ui::LOGFONT lf;
    // A control without a font of its own goes on with the default LOGFONT values; otherwise
    // everything but the quality is kept from its font.
    if (ui::CFont* own = GetFont(); own != nullptr) {
        own->GetLogFont(&lf);
    }
    lf.lfQuality = kAntialiasedQuality;
    ui::CFont font;
    font.CreateFontIndirect(&lf);
    ui::CFont* previousFont = pDC->SelectObject(&font);
    const int previousMode = pDC->SetBkMode(ui::TRANSPARENT);
    const ui::COLORREF previousColor = pDC->SetTextColor(m_crLabel);

    ui::CRect rcClient;
    GetClientRect(&rcClient);
    // The label rectangle is as wide as the client area but shifted right: with a 16-pixel image
    // and a 100-pixel client it runs from 26 to 126.
    ui::CRect rcLabel(m_nImageWidth + kLabelGap, 0, m_nImageWidth + kLabelGap + rcClient.Width(),
                      rcClient.Height());
    pDC->DrawText(GetWindowText(), &rcLabel, ui::DT_SINGLELINE | ui::DT_VCENTER);

    // The previous font has to be selected again before DeleteObject, since a font still selected
    // into a device context must not be deleted.
    pDC->SetTextColor(previousColor);
    pDC->SetBkMode(previousMode);
    pDC->SelectObject(previousFont);
    font.DeleteObject();
}

// Reports the background as erased without painting it, so what is already there stays visible
// around the image and behind the text.
ui::BOOL CBmpCheckboxButton::OnEraseBkgnd(ui::Dc* pDC) {
    return TRUE;
}

void CBmpCheckboxButton::OnLButtonUp(ui::UINT nFlags, ui::CPoint point) {
    // The state flips before the base handler runs, so code reached through that call already
    // reads the new value from GetChecked.
    m_bChecked = m_bChecked == 1 ? 0 : 1;
    Invalidate(TRUE);
    ui::CButton::OnLButtonUp(nFlags, point);
}

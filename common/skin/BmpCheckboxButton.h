// An owner-drawn check box drawn from images (unchecked, checked and, in a set of four, their
// disabled forms) with a text label to their right. User-interface thread only.
#pragma once

#include <string_view>

#include "ui/core/Controls.h"
#include "ui/core/Dc.h"
#include "ui/core/Types.h"

class CBmpCheckboxButton : public ui::CButton {
public:
    // Image indexes; the disabled ones are used only when the set holds all four.
    enum Image { kUnchecked = 0, kChecked = 1, kUncheckedDisabled = 2, kCheckedDisabled = 3 };
    static constexpr int kImageCount = 4;

    CBmpCheckboxButton() = default;
    ~CBmpCheckboxButton() override;

    // Loads the image set from BMP files (empty paths are left out; the disabled pair counts
    // only when both are given). The image size is the first image's. FALSE when the unchecked
    // and checked images do not both load.
    ui::BOOL LoadImages(std::u16string_view unchecked, std::u16string_view checked,
                        std::u16string_view uncheckedDisabled = {},
                        std::u16string_view checkedDisabled = {});
    // With transparent drawing on, pixels of `color` (0: the image's top-left pixel's colour)
    // leave the background visible.
    void SetTransparent(ui::BOOL bTransparent, ui::COLORREF color = 0);
    void SetLabelColor(ui::COLORREF color) { m_crLabel = color; }

    int GetChecked() const { return m_bChecked; }
    void SetChecked(int checked) { m_bChecked = checked; }

    void DrawItem(ui::LPDRAWITEMSTRUCT lpDrawItemStruct) override;
    // Draws the window text in the label colour to the right of the image.
    virtual void DrawLabel(ui::Dc* pDC, int nState);

protected:
    ui::BOOL OnEraseBkgnd(ui::Dc* pDC) override;
    void OnLButtonUp(ui::UINT nFlags, ui::CPoint point) override;

private:
    void DrawImage(ui::Dc* pDC, int nState);

    ui::CBitmap m_bmpImage[kImageCount];
    int m_bChecked = 0;
    int m_nLoaded = 0;
    int m_nImageCount = 0;
    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
    ui::BOOL m_bTransparent = FALSE;
    ui::COLORREF m_crTransparent = 0;
    ui::COLORREF m_crLabel = ui::RGB(0, 0, 0);
};

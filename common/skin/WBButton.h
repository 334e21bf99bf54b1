// Skinned push buttons. `CWBButton` is an owner-drawn button whose look comes from one
// horizontal strip bitmap with a frame per state (normal, hover, pressed, disabled) and which
// tracks hover and press itself; `ApplyButtonSkin` places a button and loads its strip from the
// theme. All of it belongs to the user-interface thread.
#pragma once

#include <string_view>

#include "ui/core/Controls.h"
#include "ui/core/Dc.h"
#include "ui/core/Types.h"

// Control identifier of the skinned button that last saw the pointer, shared by every skinned
// button of every window of the process. User-interface thread only.
inline int g_nHoverButtonId = 0;

class CWBButton : public ui::CButton {
public:
    // The visual states, which are also the frame indexes of the strip.
    enum State { kStateNormal = 0, kStateHover = 1, kStatePressed = 2, kStateDisabled = 3 };
    static constexpr int kStateCount = 4;

    CWBButton() = default;
    ~CWBButton() override;

    // Loads the strip file and cuts the four state images at the button's current client size,
    // so the button must already have its final size. FALSE when the file does not load, the
    // frame count is not positive, or a cut fails (the states cut before it keep their images).
    ui::BOOL LoadStrip(int nStripWidth, std::u16string_view path, int nFrames, int nFrameHeight);

    void DrawItem(ui::LPDRAWITEMSTRUCT lpDrawItemStruct) override;
    ui::BOOL PreTranslateMessage(ui::MSG* pMsg) override;

    // The state DrawItem shows for an item state (ODS_* bits): hover, else pressed, else
    // disabled, else normal.
    State StateFor(ui::UINT itemState) const;

    bool IsLoaded() const { return m_bLoaded > 0; }
    bool IsHover() const { return m_bHover != FALSE; }
    bool IsPressed() const { return m_bPressed != FALSE; }
    bool IsHeld() const { return m_bDown != FALSE; }
    bool IsTracking() const { return m_bTracking != FALSE; }
    int GetFrameCount() const { return m_nFrames; }
    int GetFrameHeight() const { return m_nFrameHeight; }
    int GetStripWidth() const { return m_nStripWidth; }

protected:
    ui::BOOL OnEraseBkgnd(ui::Dc* pDC) override;
    void OnMouseMove(ui::UINT nFlags, ui::CPoint point) override;
    void OnMouseLeave() override;
    void OnLButtonDown(ui::UINT nFlags, ui::CPoint point) override;
    void OnLButtonUp(ui::UINT nFlags, ui::CPoint point) override;

private:
    // One cut: frame `nFrame` of `strip` into `image`, at the button's client size.
    ui::BOOL ExtractFrame(ui::CBitmap& strip, ui::CBitmap& image, int nFrame);
    void DrawState(ui::Dc* pDC, State state, const ui::CRect& rcClient);
    // The keyboard focus: a two-pixel frame just inside the edge.
    void DrawFocusFrame(ui::Dc* pDC, const ui::CRect& rcClient);
    // Clears hover and press on the skinned sibling that last saw the pointer, when that is
    // another button; returns it (or null when there is none).
    CWBButton* ResetHoverSibling();
    void RedrawNow();

    int m_bLoaded = 0;
    int m_nFrames = 0;
    ui::CBitmap m_bmpState[kStateCount];
    int m_nFrameHeight = 50;
    int m_nStripWidth = 105;
    ui::BOOL m_bTracking = FALSE;
    ui::BOOL m_bPressed = FALSE;
    ui::BOOL m_bHover = FALSE;
    ui::BOOL m_bDown = FALSE;
};

// Places `pButton` at the theme picture `pictureName` of `aspectClass` and loads its strip from
// theme `themeName`. 0, or kResultSkinMissing when the picture or its image is not in the
// theme (the button then stays unskinned: a button-face rectangle).
int ApplyButtonSkin(std::u16string_view aspectClass, std::u16string_view themeName,
                    CWBButton* pButton, std::u16string_view pictureName);

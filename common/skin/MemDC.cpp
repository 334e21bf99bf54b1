/*
 * Pairs an off-screen bitmap with a target context and copies it over on destruction. The ready
 * flag is set only after the bitmap is selected, so a failed setup copies nothing.
 */
#include "common/skin/MemDC.h"

CMemDC::CMemDC(ui::Dc* pTarget, const ui::CRect& rect) : m_pTarget(pTarget), m_rect(rect) {
    if (m_pTarget == nullptr || !CreateCompatibleDC(m_pTarget)) {
        return;
    }
    if (!m_bitmap.CreateCompatibleBitmap(m_pTarget, m_rect.Width(), m_rect.Height())) {
        return;
    }
    m_pOldBitmap = SelectObject(&m_bitmap);
    m_bReady = true;
    FillSolidRect(m_rect, ui::GetSysColor(ui::COLOR_BTNFACE));
}

CMemDC::~CMemDC() {
    if (m_bReady) {
        m_pTarget->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this,
                          m_rect.left, m_rect.top, ui::SRCCOPY);
        // The bitmap must be deselected before it can be deleted.
        SelectObject(m_pOldBitmap);
        m_bitmap.DeleteObject();
    }
}

// An off-screen drawing surface for one paint: everything drawn into it between construction
// and destruction reaches the target in a single copy, so an owner-drawn control never shows a
// half-drawn state. Lives on the stack of a paint handler on the user-interface thread.
#pragma once

#include "ui/core/Dc.h"
#include "ui/core/Types.h"

class CMemDC : public ui::Dc {
public:
    // Starts filled with the system button-face colour. `rect` is the target area; its top-left
    // corner is the memory surface's origin as well, so callers pass the client rectangle.
    CMemDC(ui::Dc* pTarget, const ui::CRect& rect);
    // Copies the surface to the target at the rectangle and frees the off-screen bitmap.
    ~CMemDC() override;
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

private:
    ui::CBitmap m_bitmap;
    ui::CBitmap* m_pOldBitmap = nullptr;
    ui::Dc* m_pTarget = nullptr;
    ui::CRect m_rect;
    bool m_bReady = false;
};

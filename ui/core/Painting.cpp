// Painting: the update areas of windows, WM_ERASEBKGND and WM_PAINT in a loop turn or at once,
// the top-level windows whose pixels changed and must be presented again, and the brushes of
// WM_CTLCOLOR* results. User-interface thread only.
#include <unordered_map>
#include <vector>

#include "ui/core/Model.h"

namespace ui::detail {

namespace {

struct PaintState {
    // Top-level windows whose pixels changed since the backend was last told, and where
    // (client coordinates of the top-level window).
    std::unordered_map<HWND, CRect> dirtyTops;
};

// Created on first use and never deleted, so it stays usable while the process ends.
PaintState& P() {
    static PaintState* p = new PaintState();
    return *p;
}

// Paints the part of the update area that lies inside the client area. A pending area wholly
// outside it is dropped without a message.
void PaintOne(WindowRecord* rec) {
    CRect area;
    area.IntersectRect(rec->update, ClientRectOf(rec));
    const bool erase = rec->eraseNeeded;
    // Cleared before the sends, so what a handler invalidates while painting stays pending for a
    // later pass.
    rec->update = CRect();
    rec->eraseNeeded = false;
    if (area.IsRectEmpty())
        return;
    // A handler may destroy the window, so the handle is kept and looked up again after each send.
    const HWND hwnd = rec->hwnd;
    rec->paintRect = area;
    // Without a surface the erase is skipped, but WM_PAINT still goes out. The Dc behind wParam
    // lives only for this send.
    if (EnsureSurface(rec) && erase) {
        Dc dc(rec->surface, area);
        Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
    }
    if (!Find(hwnd))
        return;
    Send(hwnd, WM_PAINT, 0, 0);
    // Erase and paint are clipped to the area: nothing else of the window changed.
    if (WindowRecord* again = Find(hwnd))
        SurfaceChanged(again, &area);
}

void PaintTree(HWND hwnd, bool children, bool& painted) {
    WindowRecord* rec = Find(hwnd);
    // A window that isn't shown keeps its update area, which waits until it is.
    if (!rec || !IsShown(rec))
        return;
    if (!rec->update.IsRectEmpty()) {
        PaintOne(rec);
        painted = true;
    }
    if (!children)
        return;
    rec = Find(hwnd);
    if (!rec)
        return;
    // Copied because handlers may change the list, and reversed because it runs top first: lower
    // siblings paint before those above them.
    std::vector<HWND> kids(rec->children.rbegin(), rec->children.rend());
    for (HWND c : kids)
        PaintTree(c, true, painted);
}

}  // namespace

cairo_surface_t* EnsureSurface(WindowRecord* rec) {
    if (!rec->surface && rec->kind != WindowKind::Browser)
        rec->surface = MakeSurface(rec->rect.Width(), rec->rect.Height());
    return rec->surface;
}

void FlushDirty() {
    PaintState& s = P();
    Backend* backend = GetBackend();
    if (!backend) {
        s.dirtyTops.clear();
        return;
    }
    // Taken out before the backend is called, so an area marked during these calls waits for the
    // next flush.
    std::vector<std::pair<HWND, CRect>> tops(s.dirtyTops.begin(), s.dirtyTops.end());
    s.dirtyTops.clear();
    for (const auto& [h, area] : tops)
        if (Find(h))
            backend->InvalidateTopLevel(h, area);
}

bool PaintPending() {
    bool painted = false;
    std::vector<HWND> tops = TopLevelOrder();
    for (HWND h : tops)
        PaintTree(h, true, painted);
    return painted;
}

// Shifts the area by the distance between the two client origins: with the child at (110, 70) and
// its top-level at (100, 50), a change at (0, 0) lands at (10, 20).
void SurfaceChanged(WindowRecord* rec, const CRect* area) {
    WindowRecord* top = TopLevelOf(rec);
    if (!top)
        return;
    CRect changed = area ? *area : ClientRectOf(rec);
    const CPoint origin = ClientOriginOnScreen(rec), topOrigin = ClientOriginOnScreen(top);
    changed.OffsetRect(origin.x - topOrigin.x, origin.y - topOrigin.y);
    changed.IntersectRect(changed, ClientRectOf(top));
    if (changed.IsRectEmpty())
        return;
    CRect& dirty = P().dirtyTops[top->hwnd];
    // One bounding rectangle per top-level window, so two distant changes also present what lies
    // between them.
    dirty.UnionRect(dirty, changed);
}

void ForgetDirtyOf(HWND hwnd) {
    P().dirtyTops.erase(hwnd);
}

void ClearDirty() {
    P().dirtyTops.clear();
}

// Only records the area; painting happens in PaintTree. A pending erase request survives later
// calls that ask for none.
void Invalidate(WindowRecord* rec, const CRect* rect, bool erase) {
    CRect area = ClientRectOf(rec);
    if (rect)
        area.IntersectRect(area, *rect);
    if (area.IsRectEmpty())
        return;
    rec->update.UnionRect(rec->update, area);
    if (erase)
        rec->eraseNeeded = true;
}

void PaintNow(WindowRecord* rec, bool children) {
    bool painted = false;
    PaintTree(rec->hwnd, children, painted);
    // Presents at once instead of at the end of the loop turn. `rec` may be gone by now, so it
    // isn't touched.
    FlushDirty();
}

// The kind sits in bits 24 to 31 and the colour below: a solid 0x0000FF becomes 0x020000FF. Zero
// stands for no encoded brush, and DecodeBrush then returns a default one.
LRESULT EncodeBrush(const HBRUSH& brush) {
    switch (brush.kind) {
        case HBRUSH::kNull:
            return LRESULT(1) << 24;
        case HBRUSH::kSolid:
            return (LRESULT(2) << 24) | (brush.color & 0xFFFFFF);
        default:
            return 0;
    }
}

HBRUSH DecodeBrush(LRESULT result) {
    HBRUSH b;
    switch ((result >> 24) & 0xFF) {
        case 1:
            b.kind = HBRUSH::kNull;
            break;
        case 2:
            b.kind = HBRUSH::kSolid;
            b.color = static_cast<COLORREF>(result & 0xFFFFFF);
            break;
        default:
            break;
    }
    return b;
}

}  // namespace ui::detail

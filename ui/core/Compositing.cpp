// Compositing: a window's pixels with its children drawn over them, and for a layered
// top-level window its colour key and alpha applied, as the backends present and tests read.
// User-interface thread only.
#include <cairo.h>

#include "ui/core/Model.h"

namespace ui::detail {

namespace {

void DrawTree(cairo_t* cr, const WindowRecord* rec, int ox, int oy) {
    if (rec->surface) {
        cairo_set_source_surface(cr, rec->surface, ox, oy);
        cairo_paint(cr);
    }
    for (auto it = rec->children.rbegin(); it != rec->children.rend(); ++it) {
        const WindowRecord* c = Find(*it);
        if (!c || !(c->style & WS_VISIBLE) || c->rect.IsRectEmpty())
            continue;
        cairo_save(cr);
        cairo_rectangle(cr, ox + c->rect.left, oy + c->rect.top, c->rect.Width(), c->rect.Height());
        cairo_clip(cr);
        DrawTree(cr, c, ox + c->rect.left, oy + c->rect.top);
        cairo_restore(cr);
    }
}

// Within `area` of `image` only.
void ApplyLayering(const WindowRecord* rec, Image& image, const CRect& area) {
    if (!(rec->exStyle & WS_EX_LAYERED) || !rec->layeredSet)
        return;
    const bool keyed = rec->layeredFlags & LWA_COLORKEY;
    const bool alpha = rec->layeredFlags & LWA_ALPHA;
    const uint32_t key = (static_cast<uint32_t>(GetRValue(rec->colorKey)) << 16) |
                         (static_cast<uint32_t>(GetGValue(rec->colorKey)) << 8) |
                         GetBValue(rec->colorKey);
    for (int y = area.top; y < area.bottom; ++y) {
        uint32_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width;
        for (int x = area.left; x < area.right; ++x) {
            uint32_t& p = row[x];
            if (keyed && (p >> 24) != 0 && (p & 0xFFFFFF) == key) {
                p = 0;
                continue;
            }
            if (alpha) {
                const uint32_t a = ((p >> 24) * rec->alpha + 127) / 255;
                p = (a << 24) | (p & 0xFFFFFF);
            }
        }
    }
}

}  // namespace

}  // namespace ui::detail

namespace ui::host {

using namespace ui::detail;

bool RenderWindow(HWND hwnd, Image& out) {
    AssertUiThread();
    out = Image();
    WindowRecord* rec = Find(hwnd);
    if (!rec)
        return false;
    const int w = rec->rect.Width(), h = rec->rect.Height();
    if (w <= 0 || h <= 0)
        return true;
    cairo_surface_t* target = MakeSurface(w, h);
    if (!target)
        return false;
    cairo_t* cr = cairo_create(target);
    DrawTree(cr, rec, 0, 0);
    cairo_destroy(cr);
    SurfaceToImage(target, out);
    cairo_surface_destroy(target);
    if (IsTopLevel(rec))
        ApplyLayering(rec, out, CRect(0, 0, out.width, out.height));
    return true;
}

bool RenderTopLevel(HWND hwnd, Image& out) {
    WindowRecord* rec = Find(hwnd);
    if (!IsTopLevel(rec))
        return false;
    return RenderWindow(hwnd, out);
}

bool RenderTopLevelArea(HWND hwnd, const CRect& area, Image& inout) {
    AssertUiThread();
    WindowRecord* rec = Find(hwnd);
    if (!IsTopLevel(rec))
        return false;
    const CRect client = ClientRectOf(rec);
    if (inout.width != client.Width() || inout.height != client.Height() ||
        inout.pixels.size() != static_cast<size_t>(inout.width) * inout.height)
        return RenderWindow(hwnd, inout);
    CRect part;
    if (!part.IntersectRect(area, client))
        return true;
    // A surface of the area alone: the cost follows what changed, not the window's size.
    cairo_surface_t* target = MakeSurface(part.Width(), part.Height());
    if (!target)
        return false;
    cairo_t* cr = cairo_create(target);
    DrawTree(cr, rec, -part.left, -part.top);
    cairo_destroy(cr);
    SurfaceToImageAt(target, inout, part.TopLeft());
    cairo_surface_destroy(target);
    ApplyLayering(rec, inout, part);
    return true;
}

}  // namespace ui::host

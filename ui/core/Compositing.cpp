// Compositing: a window's pixels with its children drawn over them, and for a layered
// top-level window its colour key and alpha applied, as the backends present and tests read.
// User-interface thread only.
#include <cairo.h>

#include "ui/core/Model.h"

namespace ui::detail {

namespace {

void DrawTree(cairo_t* cr, const WindowRecord* rec, int ox, int oy) {
    if (rec->kind == WindowKind::Browser) {
        // Where the web view is not drawn (off screen), the control shows a blank page; it keeps
        // no pixels for that.
        cairo_save(cr);
        cairo_rectangle(cr, ox, oy, rec->rect.Width(), rec->rect.Height());
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        cairo_restore(cr);
    } else if (rec->surface) {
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

void ApplyLayering(const WindowRecord* rec, Image& image) {
    if (!(rec->exStyle & WS_EX_LAYERED) || !rec->layeredSet)
        return;
    const bool keyed = rec->layeredFlags & LWA_COLORKEY;
    const bool alpha = rec->layeredFlags & LWA_ALPHA;
    const uint32_t key = (static_cast<uint32_t>(GetRValue(rec->colorKey)) << 16) |
                         (static_cast<uint32_t>(GetGValue(rec->colorKey)) << 8) |
                         GetBValue(rec->colorKey);
    for (uint32_t& p : image.pixels) {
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

// The pixels of `part` (within the client area) of `rec` with its children drawn over them,
// and for a top-level window its layering: a surface of the part alone, so the cost follows
// the part, not the window's size.
bool RenderPart(const WindowRecord* rec, const CRect& part, Image& out) {
    cairo_surface_t* target = MakeSurface(part.Width(), part.Height());
    if (!target)
        return false;
    cairo_t* cr = cairo_create(target);
    DrawTree(cr, rec, -part.left, -part.top);
    cairo_destroy(cr);
    SurfaceToImage(target, out);
    cairo_surface_destroy(target);
    if (IsTopLevel(rec))
        ApplyLayering(rec, out);
    return true;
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
    const CRect client = ClientRectOf(rec);
    return client.IsRectEmpty() || RenderPart(rec, client, out);
}

bool RenderTopLevel(HWND hwnd, Image& out) {
    WindowRecord* rec = Find(hwnd);
    if (!IsTopLevel(rec))
        return false;
    return RenderWindow(hwnd, out);
}

bool RenderTopLevelArea(HWND hwnd, const CRect& area, Image& out) {
    AssertUiThread();
    out = Image();
    WindowRecord* rec = Find(hwnd);
    if (!IsTopLevel(rec))
        return false;
    CRect part;
    return !part.IntersectRect(area, ClientRectOf(rec)) || RenderPart(rec, part, out);
}

}  // namespace ui::host

/*
 * Draws in logical coordinates onto cairo image surfaces that may hold several pixels per logical
 * pixel. A file's pixels go through LoadPicture into a bitmap or a cached surface, and a Dc copies
 * them to its target through cairo or pixel by pixel. Cairo drawing runs between Begin, which
 * opens a context and applies m_clip, and End, which closes and flushes it, so that code reading
 * the raw pixels sees finished drawing. The pixel scale, the picture cache and the decoded files
 * are shared state with no locking. Surfaces are reference counted, and each Dc and bitmap holds
 * its own reference.
 */
#include "ui/core/Dc.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/text/Utf.h"
#include "ui/core/Bmp.h"
#include "ui/core/Model.h"

namespace ui {

namespace {

// Read when a surface is made or a skin picture is loaded. Code working on an existing surface
// asks ScaleOf instead, since that surface may date from another scale.
int g_pixelScale = 1;

}  // namespace

void SetPixelScale(int scale) {
    // Values outside 1 to 4 are pulled to the nearest end, so 0 becomes 1 and 8 becomes 4. The
    // scale can therefore be used as a multiplier and divisor without a zero check.
    g_pixelScale = std::clamp(scale, 1, 4);
}

int PixelScale() {
    return g_pixelScale;
}

cairo_surface_t* detail::MakeSurface(int width, int height) {
    return MakeSurface(width, height, g_pixelScale);
}

// Takes a logical size and returns a surface the caller must destroy, or null for an empty size, a
// scale below 1 or a cairo failure. A width of 100 at scale 2 allocates 200 pixels.
cairo_surface_t* detail::MakeSurface(int width, int height, int scale) {
    if (width <= 0 || height <= 0 || scale < 1)
        return nullptr;
    cairo_surface_t* s =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    // Cairo reports failure through an error surface rather than a null pointer, so the status has
    // to be asked, and the error surface is released like any other.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // With the device scale set, cairo multiplies user coordinates itself: callers go on drawing
    // from 0 to 100 on a surface 200 pixels wide. Code that touches the pixel data must multiply
    // by hand.
    cairo_surface_set_device_scale(s, scale, scale);
    return s;
}

// Reads back the scale MakeSurface stored, rounded to a whole number and at least 1. Only the
// horizontal scale is used, because both directions are set alike here. A null surface counts as
// scale 1.
int detail::ScaleOf(cairo_surface_t* surface) {
    if (!surface)
        return 1;
    double x = 1, y = 1;
    cairo_surface_get_device_scale(surface, &x, &y);
    return std::max(1, static_cast<int>(x + 0.5));
}

namespace {

// The decoded picture of a skin file to draw at `scale`: its sharper file when that holds
// exactly `scale` times the pixels of the file each way (a sharper file of another size would
// change the layout the theme was made for), else the file itself. Null when neither loads.
std::shared_ptr<const Image> LoadPicture(const std::string& path, int scale, int& pictureScale) {
    // The plain file is loaded at every scale, because its size is the layout size the sharper
    // file is measured against. A 20 by 10 picture at scale 2 accepts only a sharper file of 40 by
    // 20.
    std::shared_ptr<const Image> plain = LoadBmpFileCached(path);
    pictureScale = 1;
    if (!plain || scale == 1)
        return plain;
    std::shared_ptr<const Image> sharp = LoadPngFileCached(ScaledPicturePath(path, scale));
    if (!sharp || sharp->width != plain->width * scale || sharp->height != plain->height * scale)
        return plain;
    // Changes only together with the picture returned, so the caller can divide the pixel size by
    // it and get the same logical size from either file.
    pictureScale = scale;
    return sharp;
}

void SetSourceColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Cairo's ARGB32 wants each colour channel already multiplied by alpha. 0x80FF0000 has alpha 128,
// so red becomes 255 * 128 / 255 = 128 and the result is 0x80800000. Opaque pixels pass unchanged.
uint32_t ToPremultiplied(uint32_t argb) {
    const uint32_t a = argb >> 24;
    if (a == 255)
        return argb;
    const uint32_t r = ((argb >> 16) & 0xFF) * a / 255, g = ((argb >> 8) & 0xFF) * a / 255,
                   b = (argb & 0xFF) * a / 255;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// The text as drawn: "&x" shows as "x", "&&" as "&".
std::string VisibleText(std::u16string_view text, bool prefix) {
    std::u16string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A single ampersand is dropped, also at the end of the text. A pair yields one and skips
        // the second, so "A&&B" shows as "A&B" and "&File" as "File".
        if (prefix && text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                shown.push_back(u'&');
                ++i;
            }
            continue;
        }
        shown.push_back(text[i]);
    }
    return Utf16ToUtf8(shown);
}

}  // namespace

// ---- Brushes and colours ----
HBRUSH GetStockBrush(int stockObject) {
    switch (stockObject) {
        case WHITE_BRUSH:
            return CreateSolidBrush(RGB(255, 255, 255));
        case BLACK_BRUSH:
            return CreateSolidBrush(RGB(0, 0, 0));
        case NULL_BRUSH: {
            HBRUSH b;
            b.kind = HBRUSH::kNull;
            return b;
        }
        default:
            // Any other number gives a brush of kind kNone, which tests false, unlike the null
            // brush, which tests true although both paint nothing.
            return HBRUSH();
    }
}

HBRUSH CreateSolidBrush(COLORREF color) {
    HBRUSH b;
    b.kind = HBRUSH::kSolid;
    // The high byte is cleared so that brushes of the same visible colour compare equal, as HBRUSH
    // compares its fields one by one.
    b.color = color & 0xFFFFFF;
    return b;
}

HBRUSH GetSysColorBrush(int index) {
    return CreateSolidBrush(GetSysColor(index));
}

COLORREF GetSysColor(int index) {
    switch (index) {
        case COLOR_BTNFACE:
            return RGB(240, 240, 240);
        case COLOR_WINDOW:
            return RGB(255, 255, 255);
        case COLOR_BTNTEXT:
            return RGB(0, 0, 0);
        default:
            return RGB(0, 0, 0);
    }
}

// ---- CBitmap ----
CBitmap::~CBitmap() {
    DeleteObject();
}

// Drops only the bitmap's own reference. A Dc that has this bitmap selected holds another, so its
// surface stays valid until that Dc is retargeted or deleted.
BOOL CBitmap::DeleteObject() {
    if (!m_surface)
        return FALSE;
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    m_width = m_height = 0;
    return TRUE;
}

BOOL CBitmap::LoadFromFile(const std::string& path) {
    // The old picture goes first, so after a failed load the bitmap is empty rather than still
    // showing the previous file.
    DeleteObject();
    // Skins load their pictures at every paint; the decoded file is kept until it changes.
    int scale = 1;
    const std::shared_ptr<const Image> image = LoadPicture(path, g_pixelScale, scale);
    if (!image)
        return FALSE;
    return CreateFromPixels(*image, scale);
}

BOOL CBitmap::LoadFromFile(std::u16string_view path) {
    return LoadFromFile(Utf16ToUtf8(path));
}

BOOL CBitmap::CreateCompatibleBitmap(Dc*, int width, int height) {
    DeleteObject();
    m_surface = detail::MakeSurface(width, height);
    if (!m_surface)
        return FALSE;
    m_width = width;
    m_height = height;
    // A new ARGB32 surface starts fully transparent, so black is painted over it to make every
    // pixel opaque.
    cairo_t* cr = cairo_create(m_surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return TRUE;
}

BOOL CBitmap::CreateFromImage(const Image& image) {
    return CreateFromPixels(image, image.scale);
}

// Takes the size in real pixels and stores it in logical ones: an image 64 pixels wide at scale 2
// becomes a bitmap of width 32. A width of 65 is refused, since it would leave half a logical
// pixel. The pixel count is checked too, because the copy below reads width times height entries.
BOOL CBitmap::CreateFromPixels(const Image& image, int scale) {
    DeleteObject();
    if (image.Empty() || image.pixels.size() != size_t(image.width) * size_t(image.height) ||
        scale < 1 || image.width % scale != 0 || image.height % scale != 0)
        return FALSE;
    m_surface = detail::MakeSurface(image.width / scale, image.height / scale, scale);
    if (!m_surface)
        return FALSE;
    m_width = image.width / scale;
    m_height = image.height / scale;
    // Cairo needs a flush before its pixels are written directly and a dirty mark afterwards, or
    // it may work from stale content.
    cairo_surface_flush(m_surface);
    unsigned char* data = cairo_image_surface_get_data(m_surface);
    const int stride = cairo_image_surface_get_stride(m_surface);
    for (int y = 0; y < image.height; ++y) {
        // The stride is in bytes and may exceed the row's pixels, so each row starts from the byte
        // pointer and only then is treated as 32-bit pixels.
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < image.width; ++x)
            row[x] = ToPremultiplied(image.At(x, y));
    }
    cairo_surface_mark_dirty(m_surface);
    return TRUE;
}

BOOL CBitmap::GetBitmap(BITMAP* out) const {
    if (!out || !m_surface)
        return FALSE;
    // The size reported is logical, so at a scale above 1 the surface holds more pixels than these
    // numbers say. The depth is 32 whatever the file had.
    out->bmWidth = m_width;
    out->bmHeight = m_height;
    out->bmBitsPixel = 32;
    return TRUE;
}

// ---- CFont ----
BOOL CFont::CreateFontIndirect(const LOGFONT* lf) {
    if (!lf)
        return FALSE;
    m_lf = *lf;
    m_created = true;
    return TRUE;
}

// The size is in tenths of a point: 90 gives 90 * 96 / 720 = 12, stored as -12. Very small sizes
// end at one pixel, and an empty face keeps the default name of LOGFONT.
BOOL CFont::CreatePointFont(int pointSizeTenths, std::u16string_view face) {
    m_lf = LOGFONT();
    // Points to pixels at 96 dots per inch.
    m_lf.lfHeight = -std::max(1, pointSizeTenths * 96 / 720);
    if (!face.empty())
        m_lf.lfFaceName = std::u16string(face);
    m_created = true;
    return TRUE;
}

BOOL CFont::GetLogFont(LOGFONT* out) const {
    if (!out || !m_created)
        return FALSE;
    *out = m_lf;
    return TRUE;
}

// Only the flag is cleared. A Dc that still has this font selected then draws with the LOGFONT
// defaults, because GetLogFont fails and leaves its output untouched.
BOOL CFont::DeleteObject() {
    const bool was = m_created;
    m_created = false;
    return was ? TRUE : FALSE;
}

// ---- Dc ----
Dc::Dc(cairo_surface_t* surface, const CRect& clip) : m_surface(surface), m_clip(clip) {
    // The extra reference keeps the surface alive for as long as this Dc does, even if its owner
    // lets go of it in the meantime.
    if (m_surface)
        cairo_surface_reference(m_surface);
}

Dc::~Dc() {
    DeleteDC();
}

// Leaves the Dc without a target, so drawing calls fail until another is set. The selected font,
// the colours and the background mode survive.
BOOL Dc::DeleteDC() {
    End();
    if (m_surface)
        cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    m_selected = nullptr;
    return TRUE;
}

void Dc::Retarget(cairo_surface_t* surface) {
    // The open context belongs to the old surface and must be closed before the switch, or Begin
    // would go on drawing into that one.
    End();
    if (m_surface)
        cairo_surface_destroy(m_surface);
    m_surface = surface;
    if (m_surface)
        cairo_surface_reference(m_surface);
}

bool Dc::Begin() {
    if (!m_surface)
        return false;
    if (!m_cr)
        m_cr = cairo_create(m_surface);
    // Begin may meet a context that is already open, so the clip is rebuilt from m_clip each time
    // instead of narrowing the one left there. An empty m_clip means no clipping at all, not that
    // nothing may be drawn.
    cairo_reset_clip(m_cr);
    if (!m_clip.IsRectEmpty()) {
        cairo_rectangle(m_cr, m_clip.left, m_clip.top, m_clip.Width(), m_clip.Height());
        cairo_clip(m_cr);
    }
    // The copies and fills switch to the SOURCE operator. Text needs OVER, so that the soft edges
    // of its glyphs blend with what lies beneath.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_OVER);
    return true;
}

// Works with or without an open context. The flush lets the methods that read or write raw pixels
// see what cairo has drawn.
void Dc::End() {
    if (m_cr) {
        cairo_destroy(m_cr);
        m_cr = nullptr;
    }
    if (m_surface)
        cairo_surface_flush(m_surface);
}

BOOL Dc::CreateCompatibleDC(Dc*) {
    DeleteDC();
    m_memory = true;
    return TRUE;
}

// The bitmap stays the caller's and must outlive its selection, since the pointer is handed back
// by the next call. The surface is taken at this moment: a bitmap loaded again afterwards has a
// new surface and must be selected again.
CBitmap* Dc::SelectObject(CBitmap* bitmap) {
    CBitmap* previous = m_selected;
    m_selected = bitmap;
    Retarget(bitmap ? bitmap->Surface() : nullptr);
    return previous;
}

CFont* Dc::SelectObject(CFont* font) {
    CFont* previous = m_font;
    m_font = font;
    return previous;
}

BOOL Dc::BitBlt(int x, int y, int width, int height, Dc* src, int xSrc, int ySrc, DWORD) {
    // Equal source and target sizes make the stretch factor 1. The raster operation is ignored,
    // and the plain copy is made.
    return StretchBlt(x, y, width, height, src, xSrc, ySrc, width, height, SRCCOPY);
}

BOOL Dc::StretchBlt(int x, int y, int width, int height, Dc* src, int xSrc, int ySrc, int srcWidth,
                    int srcHeight, DWORD) {
    if (!src || !src->m_surface || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return FALSE;
    if (!Begin())
        return FALSE;
    cairo_surface_t* source = src->m_surface;
    cairo_surface_flush(source);
    // Compares surfaces rather than contexts, so two Dcs on the same window or bitmap also count
    // as copying onto themselves.
    const bool self = source == m_surface;
    if (self) {
        // Copying within one surface goes through a snapshot of the source.
        const int scale = detail::ScaleOf(source);
        const int w = cairo_image_surface_get_width(source) / scale,
                  h = cairo_image_surface_get_height(source) / scale;
        // The snapshot takes the source's own scale, so it keeps every pixel and not just one per
        // logical pixel.
        cairo_surface_t* copy = detail::MakeSurface(w, h, scale);
        if (!copy)
            return FALSE;
        cairo_t* c = cairo_create(copy);
        cairo_set_source_surface(c, source, 0, 0);
        cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
        cairo_paint(c);
        cairo_destroy(c);
        source = copy;
    }
    cairo_save(m_cr);
    cairo_rectangle(m_cr, x, y, width, height);
    // Painting covers everything inside the clip, so without this the copy would spill over the
    // whole surface.
    cairo_clip(m_cr);
    cairo_translate(m_cr, x, y);
    cairo_scale(m_cr, double(width) / srcWidth, double(height) / srcHeight);
    // The offset is negative and in source units, as the context is already moved and scaled: it
    // brings the source point (xSrc, ySrc) onto (x, y). Stretching 10 units to 20 makes each
    // source unit 2 wide.
    cairo_set_source_surface(m_cr, source, -xSrc, -ySrc);
    cairo_pattern_set_filter(cairo_get_source(m_cr), CAIRO_FILTER_NEAREST);
    // SOURCE replaces the target pixels, alpha included, instead of blending. Where the requested
    // area reaches beyond the source, the target becomes transparent.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
    if (self)
        cairo_surface_destroy(source);
    End();
    return TRUE;
}

BOOL Dc::TransparentBlt(int x, int y, int width, int height, Dc* src, int xSrc, int ySrc,
                        int srcWidth, int srcHeight, COLORREF transparent) {
    if (!src || !src->m_surface || !m_surface || width <= 0 || height <= 0 || srcWidth <= 0 ||
        srcHeight <= 0)
        return FALSE;
    // Any open cairo context is closed first, because this method writes to the pixel memory
    // directly.
    End();
    cairo_surface_flush(src->m_surface);
    cairo_surface_flush(m_surface);
    const int sw = cairo_image_surface_get_width(src->m_surface);
    const int sh = cairo_image_surface_get_height(src->m_surface);
    const int sstride = cairo_image_surface_get_stride(src->m_surface);
    const unsigned char* sdata = cairo_image_surface_get_data(src->m_surface);
    const int dw = cairo_image_surface_get_width(m_surface);
    const int dh = cairo_image_surface_get_height(m_surface);
    const int dstride = cairo_image_surface_get_stride(m_surface);
    unsigned char* ddata = cairo_image_surface_get_data(m_surface);
    if (!sdata || !ddata)
        return FALSE;
    // A COLORREF keeps red in its lowest byte, the pixels keep it above green and blue, so the key
    // is put together in pixel order. RGB(255, 0, 0) gives 0xFF0000.
    const uint32_t key = (uint32_t(GetRValue(transparent)) << 16) |
                         (uint32_t(GetGValue(transparent)) << 8) | GetBValue(transparent);
    // The copy runs over pixels: both rectangles (and the clip) at their surface's scale.
    const int ds = detail::ScaleOf(m_surface), ss = detail::ScaleOf(src->m_surface);
    x *= ds, y *= ds, width *= ds, height *= ds;
    xSrc *= ss, ySrc *= ss, srcWidth *= ss, srcHeight *= ss;
    CRect area(x, y, x + width, y + height);
    area.IntersectRect(area, CRect(0, 0, dw, dh));
    // Direct writes bypass cairo's clip, so the limits Begin would set are applied here by hand,
    // after the surface bounds have cut the area.
    if (!m_clip.IsRectEmpty())
        area.IntersectRect(
            area, CRect(m_clip.left * ds, m_clip.top * ds, m_clip.right * ds, m_clip.bottom * ds));
    for (int dy = area.top; dy < area.bottom; ++dy) {
        // Measured from the unclipped y, so clipping hides rows without shifting the picture.
        // Stretching 2 source rows to 4 makes the offsets 0, 1, 2, 3 read rows 0, 0, 1, 1. Columns
        // work the same way.
        const int sy = ySrc + (dy - y) * srcHeight / height;
        if (sy < 0 || sy >= sh)
            continue;
        auto* drow = reinterpret_cast<uint32_t*>(ddata + size_t(dy) * dstride);
        const auto* srow = reinterpret_cast<const uint32_t*>(sdata + size_t(sy) * sstride);
        for (int dx = area.left; dx < area.right; ++dx) {
            const int sx = xSrc + (dx - x) * srcWidth / width;
            if (sx < 0 || sx >= sw)
                continue;
            const uint32_t p = srow[sx];
            // Alpha is left out of the comparison, so a pixel of the key colour is skipped however
            // transparent it is. Other pixels are copied whole, without blending.
            if ((p & 0xFFFFFF) == key)
                continue;
            drow[dx] = p;
        }
    }
    cairo_surface_mark_dirty(m_surface);
    return TRUE;
}

void Dc::FillSolidRect(const CRect& rect, COLORREF color) {
    // The classic FillSolidRect leaves the colour behind as the background colour.
    m_bkColor = color;
    if (rect.IsRectEmpty() || !Begin())
        return;
    cairo_rectangle(m_cr, rect.left, rect.top, rect.Width(), rect.Height());
    SetSourceColor(m_cr, color);
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    cairo_fill(m_cr);
    End();
}

void Dc::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    FillSolidRect(CRect(x, y, x + cx, y + cy), color);
}

void Dc::FillRect(const CRect* rect, HBRUSH brush) {
    if (!rect || brush.kind != HBRUSH::kSolid)
        return;
    // FillSolidRect changes the background colour as a side effect. Filling with a brush must not,
    // so the old one is put back.
    const COLORREF keep = m_bkColor;
    FillSolidRect(*rect, brush.color);
    m_bkColor = keep;
}

COLORREF Dc::SetTextColor(COLORREF color) {
    const COLORREF previous = m_textColor;
    m_textColor = color;
    return previous;
}

COLORREF Dc::SetBkColor(COLORREF color) {
    const COLORREF previous = m_bkColor;
    m_bkColor = color;
    return previous;
}

int Dc::SetBkMode(int mode) {
    const int previous = m_bkMode;
    m_bkMode = mode;
    return previous;
}

namespace {

// Text laid out with Pango on a cairo context: one line in the selected font, with Pango's
// per-glyph font fallback (characters the face lacks come from another installed font).
class TextLine {
public:
    TextLine(cairo_t* cr, const CFont* font, std::u16string_view text)
        : m_layout(pango_cairo_create_layout(cr)) {
        // Starts with the LOGFONT defaults, which stay in force when no font is selected or the
        // selected one was never created.
        LOGFONT lf;
        if (font)
            font->GetLogFont(&lf);
        PangoFontDescription* desc = pango_font_description_new();
        const std::string face = Utf16ToUtf8(lf.lfFaceName);
        pango_font_description_set_family(desc, face.c_str());
        pango_font_description_set_style(desc, PANGO_STYLE_NORMAL);
        pango_font_description_set_weight(
            desc, lf.lfWeight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        // Takes the height as pixels, whatever its sign, in Pango units of 1/1024: -12 becomes 12
        // * 1024 = 12288. Zero is raised to one pixel.
        pango_font_description_set_absolute_size(
            desc, double(std::max(1, std::abs(lf.lfHeight))) * PANGO_SCALE);
        pango_layout_set_font_description(m_layout, desc);
        // One line: line breaks are not interpreted, as with the text drawn before.
        pango_layout_set_single_paragraph_mode(m_layout, TRUE);
        const std::string utf8 = Utf16ToUtf8(text);
        pango_layout_set_text(m_layout, utf8.c_str(), static_cast<int>(utf8.size()));
        // The line's height and baseline come from the selected font, not from fallback fonts.
        PangoFontMetrics* metrics =
            pango_context_get_metrics(pango_layout_get_context(m_layout), desc, nullptr);
        m_ascent = double(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
        const double descent = double(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
        const int height = pango_font_metrics_get_height(metrics);
        // Pango reports a height of 0 when the font gives none, and then ascent plus descent
        // stands in.
        m_height = height > 0 ? double(height) / PANGO_SCALE : m_ascent + descent;
        pango_font_metrics_unref(metrics);
        pango_font_description_free(desc);
        PangoRectangle logical;
        pango_layout_line_get_extents(Line(), nullptr, &logical);
        m_width = double(logical.width) / PANGO_SCALE;
    }
    ~TextLine() { g_object_unref(m_layout); }
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;

    double Width() const { return m_width; }
    double Height() const { return m_height; }
    double Ascent() const { return m_ascent; }
    // Draws the line with its baseline at the current point.
    void Show(cairo_t* cr) const { pango_cairo_show_layout_line(cr, Line()); }

private:
    // The line belongs to the layout and is not released here, so it may be used only while this
    // object lives.
    PangoLayoutLine* Line() const { return pango_layout_get_line_readonly(m_layout, 0); }

    PangoLayout* m_layout;
    double m_width = 0;
    double m_height = 0;
    double m_ascent = 0;
};

}  // namespace

CSize Dc::GetTextExtent(std::u16string_view text) {
    cairo_surface_t* scratch = nullptr;
    cairo_t* cr = nullptr;
    if (m_surface) {
        cr = cairo_create(m_surface);
    } else {
        // A memory context without a bitmap can still measure text, on a throwaway surface of one
        // logical pixel.
        scratch = detail::MakeSurface(1, 1);
        if (!scratch)
            return CSize();
        cr = cairo_create(scratch);
    }
    CSize size;
    {
        // The inner block releases the layout before the context it was made from is destroyed.
        // Sizes round to the nearest unit, so a width of 20.5 counts as 21.
        const TextLine line(cr, m_font, text);
        size = CSize(static_cast<int>(line.Width() + 0.5), static_cast<int>(line.Height() + 0.5));
    }
    cairo_destroy(cr);
    if (scratch)
        cairo_surface_destroy(scratch);
    return size;
}

BOOL Dc::TextOut(int x, int y, std::u16string_view text) {
    if (!Begin())
        return FALSE;
    {
        const TextLine line(m_cr, m_font, text);
        if (m_bkMode == OPAQUE) {
            // The box is as high as the font's line and as wide as the text, so an empty text
            // paints no background.
            cairo_rectangle(m_cr, x, y, line.Width(), line.Height());
            SetSourceColor(m_cr, m_bkColor);
            cairo_fill(m_cr);
        }
        SetSourceColor(m_cr, m_textColor);
        // Callers give the top left corner, but Pango draws from the baseline, which lies one
        // ascent lower.
        cairo_move_to(m_cr, x, y + line.Ascent());
        line.Show(m_cr);
    }
    End();
    return TRUE;
}

int Dc::DrawText(std::u16string_view text, CRect* rect, UINT format) {
    if (!rect)
        return 0;
    // Measuring and drawing both use the text with its prefix marks removed, or centred text would
    // sit off by the width of the hidden ampersands.
    const std::string shown = VisibleText(text, !(format & DT_NOPREFIX));
    const std::u16string shown16 = Utf8ToUtf16(shown);
    const CSize extent = GetTextExtent(shown16);
    int x = rect->left, y = rect->top;
    // Centring wins when both flags are given. In a rectangle from 10 with width 100, a text 40
    // wide starts at 10 + 60 / 2 = 40. A wider text starts left of the rectangle and is cut on
    // both sides.
    if (format & DT_CENTER)
        x = rect->left + (rect->Width() - extent.cx) / 2;
    else if (format & DT_RIGHT)
        x = rect->right - extent.cx;
    // The vertical flags count only together with DT_SINGLELINE. Without it the text stays at the
    // top.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect->top + (rect->Height() - extent.cy) / 2;
        else if (format & DT_BOTTOM)
            y = rect->bottom - extent.cy;
    }
    const CRect keep = m_clip;
    CRect clip = *rect;
    if (!keep.IsRectEmpty())
        clip.IntersectRect(clip, keep);
    // An empty m_clip would switch clipping off in Begin and draw the text in full, so nothing may
    // be drawn here. The height is still returned for callers that only measure.
    if (clip.IsRectEmpty())
        return extent.cy;
    // TextOut has no clip parameter and takes its limits from m_clip, so the rectangle is put
    // there for one call and the old clip restored after it.
    m_clip = clip;
    TextOut(x, y, shown16);
    m_clip = keep;
    return extent.cy;
}

COLORREF Dc::GetPixel(int x, int y) const {
    if (!m_surface)
        return 0xFFFFFFFF;
    cairo_surface_flush(m_surface);
    // A logical pixel reads as the first of the pixels it covers.
    const int scale = detail::ScaleOf(m_surface);
    const int w = cairo_image_surface_get_width(m_surface) / scale,
              h = cairo_image_surface_get_height(m_surface) / scale;
    if (x < 0 || y < 0 || x >= w || y >= h)
        return 0xFFFFFFFF;
    const unsigned char* data = cairo_image_surface_get_data(m_surface);
    // At scale 2 the logical pixel (3, 1) is read from pixel row 2, column 6. The alpha is dropped
    // from the result.
    const uint32_t p = reinterpret_cast<const uint32_t*>(
        data + size_t(y) * scale * cairo_image_surface_get_stride(m_surface))[x * scale];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

COLORREF Dc::SetPixel(int x, int y, COLORREF color) {
    if (!m_surface)
        return 0xFFFFFFFF;
    End();
    const int scale = detail::ScaleOf(m_surface);
    const int w = cairo_image_surface_get_width(m_surface) / scale,
              h = cairo_image_surface_get_height(m_surface) / scale;
    if (x < 0 || y < 0 || x >= w || y >= h)
        return 0xFFFFFFFF;
    if (!m_clip.IsRectEmpty() && !m_clip.PtInRect(CPoint(x, y)))
        return 0xFFFFFFFF;
    unsigned char* data = cairo_image_surface_get_data(m_surface);
    const int stride = cairo_image_surface_get_stride(m_surface);
    // Full alpha makes the premultiplied and the plain form of the colour the same, so no
    // conversion is needed.
    const uint32_t pixel = 0xFF000000u | (uint32_t(GetRValue(color)) << 16) |
                           (uint32_t(GetGValue(color)) << 8) | GetBValue(color);
    // Fills the whole block one logical pixel covers: at scale 2, (3, 1) sets rows 2 and 3 in
    // columns 6 and 7.
    for (int dy = 0; dy < scale; ++dy) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y * scale + dy) * stride);
        std::fill(row + x * scale, row + (x + 1) * scale, pixel);
    }
    cairo_surface_mark_dirty(m_surface);
    return color;
}

// ---- Window contexts ----
CClientDC::CClientDC(CWnd* wnd) : Dc(detail::SurfaceOf(wnd)), m_hWnd(wnd ? wnd->m_hWnd : 0) {}
CClientDC::~CClientDC() {
    // Reports the whole surface as changed. The window is named by the handle saved at
    // construction, so the destructor does not touch the CWnd object, which drawing code may have
    // outlived.
    detail::SurfaceChangedFor(m_hWnd);
}

// The same rectangle serves as the clip of the base class and as m_rcPaint, so the area reported
// as changed at the end matches the area that could be drawn.
CPaintDC::CPaintDC(CWnd* wnd)
    : Dc(detail::SurfaceOf(wnd), detail::PaintRectOf(wnd)),
      m_rcPaint(detail::PaintRectOf(wnd)),
      m_hWnd(wnd ? wnd->m_hWnd : 0) {}
CPaintDC::~CPaintDC() {
    // Drawing was clipped to the area being painted, when there is one.
    detail::SurfaceChangedFor(m_hWnd, m_rcPaint.IsRectEmpty() ? nullptr : &m_rcPaint);
}

namespace {

// Skin pictures as cairo surfaces over their decoded files: a paint copies the part it needs
// from the surface and converts nothing. Bounded like the file cache beneath it.
class PictureSurfaces {
public:
    // A new reference to the surface of the file at `path` (decoded once until the file
    // changes), read from its sharper file at a pixel scale above 1 where that exists; null
    // when it does not load.
    cairo_surface_t* Get(const std::string& path) {
        int scale = 1;
        std::shared_ptr<const Image> image = LoadPicture(path, PixelScale(), scale);
        auto it = m_pictures.find(path);
        if (!image) {
            // A file that no longer loads loses its surface too, which would otherwise hold the
            // old pixels in memory.
            if (it != m_pictures.end())
                m_pictures.erase(it);
            return nullptr;
        }
        // The same image object means that neither the file nor the chosen scale has changed, so
        // the surface is reused. The caller gets a reference of its own and must destroy it.
        if (it != m_pictures.end() && it->second.image == image)
            return cairo_surface_reference(it->second.surface.get());
        // Only a new path can make the map grow, so replacing a changed picture evicts nothing.
        // The entry dropped is whichever the map lists first, not the oldest.
        if (it == m_pictures.end() && m_pictures.size() >= kPictures)
            m_pictures.erase(m_pictures.begin());
        cairo_surface_t* surface = SurfaceOver(image);
        if (!surface)
            return nullptr;
        cairo_surface_set_device_scale(surface, scale, scale);
        m_pictures[path] = Picture{image, Surface(surface, cairo_surface_destroy)};
        return cairo_surface_reference(surface);
    }
    void Clear() { m_pictures.clear(); }

private:
    static constexpr size_t kPictures = 64;
    using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
    // Holding the image keeps its address from being reused by a later decode, which the pointer
    // comparison in Get relies on.
    struct Picture {
        std::shared_ptr<const Image> image;
        Surface surface{nullptr, cairo_surface_destroy};
    };

    // Decoded files are opaque, and opaque 0xAARRGGBB pixels are already what cairo's
    // premultiplied ARGB32 holds: the surface reads the image's own pixels, which it keeps
    // alive. Anything else is converted once.
    static cairo_surface_t* SurfaceOver(const std::shared_ptr<const Image>& image) {
        const bool opaque = std::all_of(image->pixels.begin(), image->pixels.end(),
                                        [](uint32_t p) { return (p >> 24) == 0xFF; });
        const int stride = image->width * 4;
        if (!opaque || image->pixels.size() != size_t(image->width) * size_t(image->height) ||
            cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image->width) != stride) {
            CBitmap converted;
            if (!converted.CreateFromImage(*image))
                return nullptr;
            // The local bitmap gives up its reference on return, so a second one is taken for the
            // caller.
            return cairo_surface_reference(converted.Surface());
        }
        // Only ever a source of copies, never drawn into.
        auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image->pixels.data()));
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            data, CAIRO_FORMAT_ARGB32, image->width, image->height, stride);
        // Cairo identifies attached data by the address of this key, so it must be static. The
        // attached shared pointer is deleted with the surface, and until then it keeps the pixels
        // in place.
        static cairo_user_data_key_t kImageKey;
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
            cairo_surface_set_user_data(surface, &kImageKey,
                                        new std::shared_ptr<const Image>(image), [](void* held) {
                                            delete static_cast<std::shared_ptr<const Image>*>(held);
                                        }) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return nullptr;
        }
        return surface;
    }

    std::unordered_map<std::string, Picture> m_pictures;
};

PictureSurfaces& Pictures() {
    static PictureSurfaces* pictures = new PictureSurfaces();  // for late painters too
    return *pictures;
}

// Hands the picture at `path`, as a source context, with its size to `draw`; FALSE when the
// file does not load.
template <typename Draw>
BOOL WithBitmapFile(Dc* dc, std::u16string_view path, Draw draw) {
    if (!dc)
        return FALSE;
    cairo_surface_t* picture = Pictures().Get(Utf16ToUtf8(path));
    if (!picture)
        return FALSE;
    {
        // The inner block ends this context before the reference from Get is released. That
        // reference keeps the surface alive during the draw even if the cache drops its entry.
        Dc source(picture);
        const int scale = detail::ScaleOf(picture);
        draw(source, cairo_image_surface_get_width(picture) / scale,
             cairo_image_surface_get_height(picture) / scale);
    }
    cairo_surface_destroy(picture);
    return TRUE;
}

}  // namespace

// Both caches have to be emptied: the surfaces hold shared pointers to the decoded images, so
// forgetting the files alone would free none of those pixels.
void ReleaseSkinPictures() {
    Pictures().Clear();
    ForgetCachedPictureFiles();
}

BOOL DrawBitmapFileAt(Dc* dc, std::u16string_view path, int x, int y) {
    return WithBitmapFile(dc, path, [&](Dc& source, int width, int height) {
        dc->BitBlt(x, y, width, height, &source, 0, 0, SRCCOPY);
    });
}

BOOL DrawBitmapFileStretched(Dc* dc, std::u16string_view path, const CRect& to) {
    return WithBitmapFile(dc, path, [&](Dc& source, int width, int height) {
        dc->StretchBlt(to.left, to.top, to.Width(), to.Height(), &source, 0, 0, width, height,
                       SRCCOPY);
    });
}

// The inverse of ToPremultiplied, at full pixel size: a surface 100 logical units wide at scale 2
// gives a width of 200 and a scale of 2. The output is left empty for a null or unreadable
// surface.
void SurfaceToImage(cairo_surface_t* surface, Image& out) {
    out = Image();
    if (!surface)
        return;
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface),
              h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data || w <= 0 || h <= 0)
        return;
    out.width = w;
    out.height = h;
    out.scale = detail::ScaleOf(surface);
    out.pixels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            const uint32_t a = p >> 24;
            uint32_t q = p;
            // Colour cannot be recovered at alpha 0, and the division below would be by zero, so
            // such pixels become 0.
            if (a == 0) {
                q = 0;
            } else if (a < 255) {
                // 0x80800000 gives 128 * 255 / 128 = 255 and so 0x80FF0000 again. The limit of 255
                // keeps a channel larger than its alpha from running into the neighbouring one.
                const uint32_t r = std::min(255u, ((p >> 16) & 0xFF) * 255 / a);
                const uint32_t g = std::min(255u, ((p >> 8) & 0xFF) * 255 / a);
                const uint32_t b = std::min(255u, (p & 0xFF) * 255 / a);
                q = (a << 24) | (r << 16) | (g << 8) | b;
            }
            out.pixels[size_t(y) * w + x] = q;
        }
    }
}

bool WritePng(const Image& image, const std::string& path) {
    CBitmap bitmap;
    // Going through a bitmap premultiplies the pixels as cairo's PNG writer expects, and refuses
    // an image that is empty or whose size does not divide by its scale.
    if (!bitmap.CreateFromImage(image))
        return false;
    return cairo_surface_write_to_png(bitmap.Surface(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace ui

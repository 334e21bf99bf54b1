// Drawing: a device context (`Dc`, also named CDC) over a cairo image surface, bitmaps
// (`CBitmap`, loaded from BMP files through the decoded-file cache of Bmp.h, which reads a file
// again only when it changed, or made compatible with a context), fonts and brushes. A window's Dc
// draws into the window's own surface in client coordinates; a memory Dc draws into the bitmap
// selected into it. User-interface thread only (not thread-safe).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/core/Types.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace ui {

struct Image;

// The screen's pixels per logical pixel: 1, or 2 on a screen of double density. Window surfaces
// and the bitmaps made for them hold that many pixels per logical pixel, and skin pictures are
// read from their sharper files where those exist (ScaledPicturePath), so what is drawn in
// logical coordinates is sharp on the screen; every size, position and hit test stays logical.
// The backend sets it before any window exists; surfaces made before keep their own scale.
void SetPixelScale(int scale);
int PixelScale();

// Raster operations of BitBlt and StretchBlt (only the plain copy is drawn).
inline constexpr DWORD SRCCOPY = 0x00CC0020;

// DrawText formats.
inline constexpr UINT DT_LEFT = 0x0;
inline constexpr UINT DT_CENTER = 0x1;
inline constexpr UINT DT_RIGHT = 0x2;
inline constexpr UINT DT_VCENTER = 0x4;
inline constexpr UINT DT_BOTTOM = 0x8;
inline constexpr UINT DT_SINGLELINE = 0x20;
inline constexpr UINT DT_NOPREFIX = 0x800;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;

// A brush as a value: none (the caller's default), the null brush (paints nothing), or a colour.
struct HBRUSH {
    enum Kind : uint8_t { kNone, kNull, kSolid };
    Kind kind = kNone;
    COLORREF color = 0;
    explicit operator bool() const { return kind != kNone; }
    friend bool operator==(const HBRUSH&, const HBRUSH&) = default;
};
HBRUSH GetStockBrush(int stockObject);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH GetSysColorBrush(int index);
COLORREF GetSysColor(int index);  // COLOR_BTNFACE is 0xF0F0F0

struct BITMAP {
    int bmWidth = 0;
    int bmHeight = 0;
    int bmBitsPixel = 32;
};

// A bitmap: 32-bit pixels in a cairo image surface.
class CBitmap {
public:
    CBitmap() = default;
    ~CBitmap();
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    // Reads the BMP file at `path` (UTF-8 or UTF-16 path), or at a pixel scale above 1 its
    // sharper file when that has exactly the scaled size; false when it cannot be read or is
    // not a BMP the loader accepts. Replaces what the bitmap held.
    BOOL LoadFromFile(const std::string& path);
    BOOL LoadFromFile(std::u16string_view path);
    // A black, opaque bitmap of the given size (the context is only used for its kind).
    BOOL CreateCompatibleBitmap(class Dc* pDC, int width, int height);
    // The image's pixels at its own scale (image.scale pixels per logical pixel).
    BOOL CreateFromImage(const Image& image);
    BOOL GetBitmap(BITMAP* out) const;
    // Logical size, whatever the pixel scale.
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool IsLoaded() const { return m_surface != nullptr; }
    BOOL DeleteObject();
    cairo_surface_t* Surface() const { return m_surface; }

private:
    BOOL CreateFromPixels(const Image& image, int scale);

    cairo_surface_t* m_surface = nullptr;
    int m_width = 0;
    int m_height = 0;
};

struct LOGFONT {
    int lfHeight = -12;  // pixels; negative: character height
    int lfWeight = 400;
    BYTE lfQuality = 0;
    std::u16string lfFaceName = u"Sans";
};

class CFont {
public:
    BOOL CreateFontIndirect(const LOGFONT* lf);
    BOOL CreatePointFont(int pointSizeTenths, std::u16string_view face);
    BOOL GetLogFont(LOGFONT* out) const;
    BOOL DeleteObject();
    bool IsCreated() const { return m_created; }

private:
    LOGFONT m_lf;
    bool m_created = false;
};

// A device context. Either attached to a surface it does not own (a window's surface while it
// paints, or a caller's surface), or a memory context created with CreateCompatibleDC that draws
// into the CBitmap selected into it.
class Dc {
public:
    Dc() = default;
    // Draws into `surface` (not owned), clipped to `clip` when it is not empty.
    explicit Dc(cairo_surface_t* surface, const CRect& clip = CRect());
    virtual ~Dc();
    Dc(const Dc&) = delete;
    Dc& operator=(const Dc&) = delete;

    static Dc* FromHandle(Dc* dc) { return dc; }

    BOOL CreateCompatibleDC(Dc* pDC);
    BOOL DeleteDC();
    // Selects a bitmap into a memory context; returns the previously selected one (may be
    // null). Selecting null deselects.
    CBitmap* SelectObject(CBitmap* bitmap);
    CFont* SelectObject(CFont* font);

    BOOL BitBlt(int x, int y, int width, int height, Dc* src, int xSrc, int ySrc, DWORD rop);
    BOOL StretchBlt(int x, int y, int width, int height, Dc* src, int xSrc, int ySrc, int srcWidth,
                    int srcHeight, DWORD rop);
    // Copies all but the pixels of colour `transparent`.
    BOOL TransparentBlt(int x, int y, int width, int height, Dc* src, int xSrc, int ySrc,
                        int srcWidth, int srcHeight, COLORREF transparent);
    void FillSolidRect(const CRect& rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    // The null brush paints nothing; kNone paints nothing either.
    void FillRect(const CRect* rect, HBRUSH brush);

    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_textColor; }
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const { return m_bkColor; }
    int SetBkMode(int mode);
    int GetBkMode() const { return m_bkMode; }
    BOOL TextOut(int x, int y, std::u16string_view text);
    // Draws `text` in `rect` with DT_* `format`; returns the text height.
    int DrawText(std::u16string_view text, CRect* rect, UINT format);
    CSize GetTextExtent(std::u16string_view text);

    COLORREF GetPixel(int x, int y) const;
    COLORREF SetPixel(int x, int y, COLORREF color);

    // The surface drawn into (null for a memory context without a bitmap).
    cairo_surface_t* Surface() const { return m_surface; }

private:
    bool Begin();  // makes m_cr for the current surface; false when there is none
    void End();
    void Retarget(cairo_surface_t* surface);

    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
    CRect m_clip;
    bool m_memory = false;
    CBitmap* m_selected = nullptr;
    CFont* m_font = nullptr;
    COLORREF m_textColor = RGB(0, 0, 0);
    COLORREF m_bkColor = RGB(255, 255, 255);
    int m_bkMode = OPAQUE;
};
using CDC = Dc;

class CWnd;

// The window's surface for painting outside WM_PAINT (whole client area).
class CClientDC : public Dc {
public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

private:
    HWND m_hWnd = 0;
};

// The window's surface during WM_PAINT, clipped to the area being painted.
class CPaintDC : public Dc {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;
    CRect m_rcPaint;  // the area being painted, client coordinates

private:
    HWND m_hWnd = 0;
};

// Draws a BMP file into `dc` at (x, y) at its own size; false when it cannot be loaded. The
// file is decoded once until it changes (LoadBmpFileCached), and drawn without a copy of it.
BOOL DrawBitmapFileAt(Dc* dc, std::u16string_view path, int x, int y);
// The same, scaled to fill `to`.
BOOL DrawBitmapFileStretched(Dc* dc, std::u16string_view path, const CRect& to);
// Lets go of every decoded picture those two keep (while nothing is on screen to paint); the
// next draw of each reads its file again.
void ReleaseSkinPictures();

// Converts a cairo ARGB32 surface (premultiplied) to an Image (not premultiplied), with every
// pixel of the surface and its scale.
void SurfaceToImage(cairo_surface_t* surface, Image& out);
// Writes `image` as a PNG file (for debugging tests); false on failure.
bool WritePng(const Image& image, const std::string& path);

}  // namespace ui

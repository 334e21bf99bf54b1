// Drawing helpers of the default skin: the palette, shapes, text, icons and the button look,
// all on a cairo context. Pure drawing; no state outside the context.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skingen {

// A colour with components from 0 to 1.
struct Colour {
    double r = 0;
    double g = 0;
    double b = 0;
};

constexpr Colour Hex(std::uint32_t rgb) {
    return Colour{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

namespace palette {
inline constexpr Colour kRed = Hex(0xE4402B);      // the brand colour
inline constexpr Colour kOrange = Hex(0xF5822F);   // the warm end of the brand gradient
inline constexpr Colour kDeepRed = Hex(0xB5301F);  // pressed buttons, borders
inline constexpr Colour kCream = Hex(0xFFFAF6);    // page background, top
inline constexpr Colour kBlush = Hex(0xFCEBE0);    // page background, bottom
inline constexpr Colour kLine = Hex(0xF0D6C8);     // hairlines on cream
inline constexpr Colour kInk = Hex(0x3A2A25);      // headings
inline constexpr Colour kInkSoft = Hex(0x8C7A73);  // body text
inline constexpr Colour kMist = Hex(0xB9AAA3);     // text on black
inline constexpr Colour kGold = Hex(0xFFC53D);     // accents
inline constexpr Colour kGrey = Hex(0xD6CECA);     // disabled fills
inline constexpr Colour kWhite = Hex(0xFFFFFF);
inline constexpr Colour kBlack = Hex(0x000000);
}  // namespace palette

void SetColour(cairo_t* cr, Colour c, double alpha = 1.0);

// Path of a rectangle with rounded corners; `topOnly` keeps the bottom corners square.
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r,
                     bool topOnly = false);

// Fills the current path with a linear gradient from (x0, y0) in `from` to (x1, y1) in `to`.
void FillGradient(cairo_t* cr, double x0, double y0, Colour from, double x1, double y1, Colour to);

// A soft shadow under a rounded rectangle, made of stacked translucent outlines.
void SoftShadow(cairo_t* cr, double x, double y, double w, double h, double r, double spread,
                double alpha);

enum class Weight { kNormal, kBold };
enum class Align { kLeft, kCentre, kRight };

// Draws one line of UTF-8 text with its baseline at `y`; `x` is the left edge, centre or right
// edge depending on `align`. Returns the advance width. Characters the Latin face lacks come
// from the CJK one.
double DrawText(cairo_t* cr, const std::string& text, double size, Weight weight, Colour colour,
                double x, double y, Align align = Align::kLeft, double alpha = 1.0);
double TextWidth(cairo_t* cr, const std::string& text, double size, Weight weight);
// The characters DrawText has drawn as boxes since the program started: skingen refuses to
// ship a skin with any. Single-threaded, like the rest of the drawing.
int MissingGlyphsDrawn();
// The families of the faces that draw `text`, sorted, each once.
std::vector<std::string> FontFamiliesOf(cairo_t* cr, const std::string& text, double size,
                                        Weight weight);
// Breaks `text` of `language` ("en", "zh", ...) into lines no wider than `maxWidth` where its
// script allows a break (spaces in English, between words in Chinese); a single word too long
// for a line stays whole.
std::vector<std::string> WrapText(cairo_t* cr, const std::string& text, double size, Weight weight,
                                  double maxWidth, std::string_view language);

// A coupon ticket (notched sides, perforation and a "%" mark) centred on (cx, cy).
void CouponIcon(cairo_t* cr, double cx, double cy, double w, double h, Colour body, Colour mark);
// The brand badge: a rounded square in the brand gradient with a white coupon, and a shadow.
void BrandBadge(cairo_t* cr, double cx, double cy, double size);
// A ring of dots whose every other dot is lit; `phase` 0 or 1 swaps the lit ones, so two
// pictures drawn with both phases make a two-frame chasing-lights animation.
void DotRing(cairo_t* cr, double cx, double cy, double radius, int dots, double dotRadius,
             int phase, Colour lit, Colour dim);
// Wireless waves with a slash through them (no connection).
void OfflineGlyph(cairo_t* cr, double cx, double cy, double size, Colour colour);
// A circular arrow (try again).
void RetryGlyph(cairo_t* cr, double cx, double cy, double radius, Colour colour);
// A power symbol (start with the computer).
void PowerGlyph(cairo_t* cr, double cx, double cy, double radius, Colour colour);
// An arrow into a tray (download and install).
void DownloadGlyph(cairo_t* cr, double cx, double cy, double size, Colour colour);
// An exclamation mark in a circle of the brand gradient.
void AlertBadge(cairo_t* cr, double cx, double cy, double radius);
// The minimise bar and the close cross of title strips.
void MinimiseGlyph(cairo_t* cr, double cx, double cy, double size, Colour colour, double alpha);
void CloseGlyph(cairo_t* cr, double cx, double cy, double size, Colour colour, double alpha);

// The warm gradient strip at the top of the skinned windows with the coupon mark and the
// product name; `radius` rounds its top corners (0 for a square window).
void TitleStrip(cairo_t* cr, double w, double h, double radius, const std::string& title);
// The cream page background with two faint brand circles.
void PageBackground(cairo_t* cr, double x, double y, double w, double h);

// The frames of a button strip, in strip order.
enum class ButtonState { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };
inline constexpr int kButtonFrames = 4;

enum class ButtonKind {
    kPrimary,    // brand gradient, white label
    kSecondary,  // white with a brand outline and label
};

// A pill-shaped labelled button filling (0, 0, w, h); `glyph` draws an optional icon left of
// the label (called with the icon's centre, radius and colour).
using GlyphFn = void (*)(cairo_t*, double, double, double, Colour);
void PillButton(cairo_t* cr, double w, double h, ButtonKind kind, ButtonState state,
                const std::string& label, GlyphFn glyph = nullptr);
// A glyph button of a title strip: the glyph alone, a light plate on hover, a dark one when
// pressed, a faded glyph when disabled.
enum class TitleGlyph { kMinimise, kClose };
void TitleButton(cairo_t* cr, double w, double h, TitleGlyph glyph, ButtonState state);

}  // namespace skingen

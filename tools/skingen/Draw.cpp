/*
 * Paints the parts of a skin's pictures onto a cairo context: text, icons, badges, buttons and
 * backgrounds. Text passes through one Pango layout helper, so measuring, wrapping and drawing
 * agree on font and hinting. Shapes are built as a path which the next fill or stroke consumes,
 * and larger pieces are layered from back to front, so the order of calls decides what stays
 * visible. Colours replace the context's source and, outside a save and restore pair, remain set
 * afterwards. The one state kept between calls is a count of missing glyphs, which grows as text
 * is drawn.
 */
#include "tools/skingen/Draw.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include <pango/pangocairo.h>

#include "tools/skingen/Words.h"

namespace skingen {
namespace {

constexpr double kPi = std::numbers::pi;
// DejaVu Sans draws the Latin texts (fonts-dejavu-core is on every Debian desktop); the Han
// characters it lacks come from Droid Sans Fallback (fonts-droid-fallback, a dependency of the
// package), named after it so that no other installed CJK face changes the pictures.
constexpr const char* kFontFamilies = "DejaVu Sans, Droid Sans Fallback";

// Glyphs drawn as missing-glyph boxes since the program started.
int g_missingGlyphs = 0;

// One line of `text` laid out in the skin's font for `cr`; the caller unrefs it.
PangoLayout* LayOut(cairo_t* cr, const std::string& text, double size, Weight weight) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(kFontFamilies);
    pango_font_description_set_weight(
        font, weight == Weight::kBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // An absolute size is in device units, not points, so the text does not depend on a screen
    // resolution setting. Pango counts in units of 1/PANGO_SCALE.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so ours can go.
    pango_font_description_free(font);
    // Grey antialiasing: the pictures are shown on any panel, so no sub-pixel colour fringes.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    // The layout has to be told that its context changed, or it could go on using results computed
    // with the earlier font options.
    pango_layout_context_changed(layout);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

// Uses the logical rectangle, not the inked one, so side bearings and spaces count. With 1024
// Pango units to the pixel, a width of 20480 gives 20.0.
double AdvanceOf(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

// Linear per channel: t = 0 gives a, t = 1 gives b. t is not clamped, so callers keep it between 0
// and 1.
Colour Mix(Colour a, Colour b, double t) {
    return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace

// Replaces the current source, including a gradient left by FillGradient. Channels and alpha run
// from 0 to 1.
void SetColour(cairo_t* cr, Colour c, double alpha) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Adds the outline to the path and leaves filling or stroking to the caller. The corners run
// clockwise from the top right, and cairo_arc draws the straight edges itself by joining from the
// current point. With topOnly the lower corners are square.
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r, bool topOnly) {
    // A radius above half the shorter side would make the corner arcs overlap: a 20 by 10 box
    // asked for radius 8 gets 5.
    r = std::min({r, w / 2, h / 2});
    // Without a new sub-path the first arc would be joined by a line to whatever point was current
    // before.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    if (topOnly) {
        cairo_line_to(cr, x + w, y + h);
        cairo_line_to(cr, x, y + h);
    } else {
        cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
        cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    }
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// Fills and consumes the path the caller has prepared. The two points are in the same coordinates
// as the path and set the direction: equal x values give a vertical gradient. The gradient stays
// the context's source afterwards.
void FillGradient(cairo_t* cr, double x0, double y0, Colour from, double x1, double y1, Colour to) {
    cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
    cairo_pattern_add_color_stop_rgb(p, 0, from.r, from.g, from.b);
    cairo_pattern_add_color_stop_rgb(p, 1, to.r, to.g, to.b);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    // The context holds its own reference, so this releases just ours.
    cairo_pattern_destroy(p);
}

// Imitates a blur by stacking translucent rounded boxes from the largest to the smallest, so the
// colour builds up towards the middle. The stack sits spread / 2 lower than the box, as if lit
// from above. Call it before painting the object, which must cover the centre.
void SoftShadow(cairo_t* cr, double x, double y, double w, double h, double r, double spread,
                double alpha) {
    const int steps = std::max(1, static_cast<int>(spread));
    for (int i = steps; i >= 1; --i) {
        const double grow = i;
        RoundedRectPath(cr, x - grow, y - grow + spread / 2, w + 2 * grow, h + 2 * grow, r + grow);
        // The outermost box is the faintest. With spread 4, t runs from 0.2 to 0.8, so the opacity
        // of a layer rises from 0.022 to 0.352 times alpha. Dividing by steps keeps a wide shadow
        // from becoming darker merely by having more layers.
        const double t = 1.0 - static_cast<double>(i) / (steps + 1);
        cairo_set_source_rgba(cr, 0.35, 0.12, 0.05, alpha * t * t / steps * 2.2);
        cairo_fill(cr);
    }
}

// Measures with the layout DrawText would use, so a caller can place text before drawing it. It
// paints nothing and does not touch the missing-glyph count.
double TextWidth(cairo_t* cr, const std::string& text, double size, Weight weight) {
    PangoLayout* layout = LayOut(cr, text, size, weight);
    const double width = AdvanceOf(layout);
    g_object_unref(layout);
    return width;
}

// The total grows with each DrawText call, so text drawn twice, such as a title and its shadow,
// counts its missing glyphs twice. To judge one picture, compare the values before and after it.
int MissingGlyphsDrawn() {
    return g_missingGlyphs;
}

// Lays the text out without drawing and collects the family of the font chosen for each run, which
// reveals fallback fonts. The set makes the result sorted and free of duplicates.
std::vector<std::string> FontFamiliesOf(cairo_t* cr, const std::string& text, double size,
                                        Weight weight) {
    PangoLayout* layout = LayOut(cr, text, size, weight);
    std::set<std::string> families;
    PangoLayoutIter* runs = pango_layout_get_iter(layout);
    do {
        const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(runs);
        // A null run marks the end of a line. In a do-while loop, continue jumps to the condition,
        // so the iterator still moves on.
        if (run == nullptr)
            continue;
        PangoFontDescription* face = pango_font_describe(run->item->analysis.font);
        // The name belongs to the description, so it is copied into the set before the description
        // is freed.
        families.insert(pango_font_description_get_family(face));
        pango_font_description_free(face);
    } while (pango_layout_iter_next_run(runs));
    pango_layout_iter_free(runs);
    g_object_unref(layout);
    return {families.begin(), families.end()};
}

// y is the baseline, and x is the left edge, the middle or the right end depending on align.
// Returns the advance, so a caller can continue after the text. Save and restore keep the text
// colour from leaking into later drawing.
double DrawText(cairo_t* cr, const std::string& text, double size, Weight weight, Colour colour,
                double x, double y, Align align, double alpha) {
    cairo_save(cr);
    PangoLayout* layout = LayOut(cr, text, size, weight);
    g_missingGlyphs += pango_layout_get_unknown_glyphs_count(layout);
    const double advance = AdvanceOf(layout);
    // With x = 100 and an advance of 40, the text starts at 100, at 80 when centred or at 60 when
    // right-aligned.
    double left = x;
    if (align == Align::kCentre)
        left = x - advance / 2;
    if (align == Align::kRight)
        left = x - advance;
    // Whole-pixel baselines keep the hinted glyphs sharp; the layout is placed by its top.
    const double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    // cairo is given the layout's top, so the baseline offset is subtracted after rounding y. For
    // y = 20.6 and an offset of 11.25 the top is 9.75, which puts the baseline exactly on 21.
    cairo_move_to(cr, std::round(left), std::round(y) - baseline);
    SetColour(cr, colour, alpha);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
    return advance;
}

// Lets Pango choose the breaks and returns the text of the lines, without drawing. Lines that are
// empty once trailing spaces are removed are left out, so empty text gives an empty list.
std::vector<std::string> WrapText(cairo_t* cr, const std::string& text, double size, Weight weight,
                                  double maxWidth, std::string_view language) {
    // Pango breaks where the script allows: at spaces in English, and in Chinese, which has
    // none, between any two characters unless told where the words are.
    PangoLayout* layout = LayOut(cr, text, size, weight);
    PangoAttrList* attributes = pango_attr_list_new();
    // A new attribute spans the whole text by default, so no range is set. The list takes
    // ownership of the attributes inserted here and below, which is why they are not freed singly.
    pango_attr_list_insert(
        attributes,
        pango_attr_language_new(pango_language_from_string(std::string(language).c_str())));
    for (const WordRange& word : WordsOf(text, language)) {
        // Forbids breaks inside the word, leaving its edges as the places to wrap. The indexes are
        // byte offsets into the UTF-8 text, with the end exclusive.
        PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
        whole->start_index = static_cast<guint>(word.begin);
        whole->end_index = static_cast<guint>(word.end);
        pango_attr_list_insert(attributes, whole);
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    // Setting a width is what turns wrapping on. In word mode, a word wider than maxWidth stays
    // whole and its line runs over the limit.
    pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    std::vector<std::string> lines;
    // The list and its lines belong to the layout, so the pieces are copied out before it is
    // released.
    for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
        const auto* line = static_cast<const PangoLayoutLine*>(l->data);
        // Start and length are in bytes, as substr expects, so multi-byte characters are cut at
        // their proper boundaries.
        std::string piece =
            text.substr(static_cast<size_t>(line->start_index), static_cast<size_t>(line->length));
        // The space at which a line was broken still belongs to it and would shift centred or
        // right-aligned text.
        while (!piece.empty() && piece.back() == ' ')
            piece.pop_back();
        if (!piece.empty())
            lines.push_back(std::move(piece));
    }
    g_object_unref(layout);
    return lines;
}

// Draws a ticket centred on (cx, cy). Its details are fractions of h, with minimum widths for the
// fine lines so that they remain visible on small icons.
void CouponIcon(cairo_t* cr, double cx, double cy, double w, double h, Colour body, Colour mark) {
    const double x = cx - w / 2;
    const double y = cy - h / 2;
    const double notch = h * 0.2;
    cairo_save(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    RoundedRectPath(cr, x, y, w, h, h * 0.16);
    // Starts the circle separately; otherwise cairo would draw a line to it from the rounded box.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, cy, notch, 0, 2 * kPi);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w, cy, notch, 0, 2 * kPi);
    SetColour(cr, body);
    cairo_fill(cr);
    cairo_restore(cr);

    // Perforation between the stub and the body of the ticket.
    const double stubX = x + w * 0.34;
    cairo_save(cr);
    SetColour(cr, mark, 0.55);
    const double dot = std::max(0.8, h * 0.05);
    // The dashes are gathered in one path and filled together. With h = 20, dot is 1 and the step
    // 3.2, giving five dashes at 3.2, 6.4, 9.6, 12.8 and 16 below the top.
    for (double dy = y + h * 0.16; dy < y + h * 0.86; dy += dot * 3.2) {
        cairo_rectangle(cr, stubX - dot / 2, dy, dot, dot * 1.6);
    }
    cairo_fill(cr);
    cairo_restore(cr);

    // The "%" mark on the body: two rings and a slash.
    const double mx = x + w * 0.67;
    // Half the height of the slash. The rings sit at 0.55 of it from the centre, one on each side
    // of the slash. Their centre line mx lies midway between the perforation at 0.34 of the width
    // and the right edge.
    const double s = h * 0.3;
    cairo_save(cr);
    SetColour(cr, mark);
    cairo_set_line_width(cr, std::max(1.0, h * 0.09));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, mx + s * 0.75, cy - s);
    cairo_line_to(cr, mx - s * 0.75, cy + s);
    cairo_stroke(cr);
    cairo_arc(cr, mx - s * 0.55, cy - s * 0.55, s * 0.32, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_arc(cr, mx + s * 0.55, cy + s * 0.55, s * 0.32, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Layers a shadow, a diagonal gradient tile, a gloss and the ticket, in that order. The dimensions
// are fractions of size, so the badge scales as a whole, but its shadow reaches beyond the square
// and needs a margin around it.
void BrandBadge(cairo_t* cr, double cx, double cy, double size) {
    const double x = cx - size / 2;
    const double y = cy - size / 2;
    const double r = size * 0.26;
    SoftShadow(cr, x, y, size, size, r, size * 0.14, 0.55);
    RoundedRectPath(cr, x, y, size, size, r);
    FillGradient(cr, x, y, palette::kOrange, x + size, y + size, palette::kRed);
    // A gloss over the upper half.
    RoundedRectPath(cr, x, y, size, size * 0.5, r, true);
    cairo_pattern_t* gloss = cairo_pattern_create_linear(0, y, 0, y + size * 0.5);
    cairo_pattern_add_color_stop_rgba(gloss, 0, 1, 1, 1, 0.22);
    cairo_pattern_add_color_stop_rgba(gloss, 1, 1, 1, 1, 0.0);
    cairo_set_source(cr, gloss);
    cairo_fill(cr);
    cairo_pattern_destroy(gloss);
    CouponIcon(cr, cx, cy, size * 0.62, size * 0.4, palette::kWhite, palette::kRed);
}

// Dots alternate between lit and dim, and raising phase by one swaps them, which gives the frames
// of an animation. Use an even number of dots, or the first and last will match where the ring
// closes. phase must not be negative: an odd negative one lights no dot.
void DotRing(cairo_t* cr, double cx, double cy, double radius, int dots, double dotRadius,
             int phase, Colour lit, Colour dim) {
    for (int i = 0; i < dots; ++i) {
        // Starts at the top and goes clockwise, since y grows downwards. With 8 dots, dot 2 sits
        // at the right.
        const double a = -kPi / 2 + 2 * kPi * i / dots;
        const bool on = (i % 2) == (phase % 2);
        cairo_arc(cr, cx + radius * std::cos(a), cy + radius * std::sin(a),
                  on ? dotRadius : dotRadius * 0.62, 0, 2 * kPi);
        SetColour(cr, on ? lit : dim);
        cairo_fill(cr);
    }
}

// Draws three signal arcs over a dot, then a diagonal stroke across them. The stroke comes last so
// that it lies on top.
void OfflineGlyph(cairo_t* cr, double cx, double cy, double size, Colour colour) {
    cairo_save(cr);
    SetColour(cr, colour);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, size * 0.09);
    const double base = cy + size * 0.32;
    for (int i = 1; i <= 3; ++i) {
        // The radii are 0.2, 0.4 and 0.6 of size around a point below the centre, so the outermost
        // arc peaks 0.28 of size above cy. The angles from 225 to 315 degrees cover the quarter
        // circle facing up.
        const double r = size * 0.2 * i;
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, base, r, kPi * 1.25, kPi * 1.75);
        cairo_stroke(cr);
    }
    cairo_arc(cr, cx, base, size * 0.07, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_move_to(cr, cx - size * 0.42, cy - size * 0.42);
    cairo_line_to(cr, cx + size * 0.42, cy + size * 0.42);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Draws an open circle with an arrow head. The head extends past the radius, so the glyph needs
// some room around it.
void RetryGlyph(cairo_t* cr, double cx, double cy, double radius, Colour colour) {
    cairo_save(cr);
    SetColour(cr, colour);
    cairo_set_line_width(cr, std::max(1.6, radius * 0.28));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Angles grow clockwise on screen; the arc leaves a gap at the upper right.
    const double from = -kPi * 0.25;
    const double to = kPi * 1.3;
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius, from, to);
    cairo_stroke(cr);
    // Arrow head at the end of the arc, pointing along the direction of travel.
    const double ex = cx + radius * std::cos(to);
    const double ey = cy + radius * std::sin(to);
    // The tangent at the arc's end, in the clockwise direction; the pair after it is the outward
    // radius. At 234 degrees the tangent is about (0.81, -0.59), so the arrow points right and up.
    const double tx = -std::sin(to);
    const double ty = std::cos(to);
    const double nx = std::cos(to);
    const double ny = std::sin(to);
    // The tip lies this far ahead along the tangent, and the base corners 0.8 of it to either side
    // along the radius. A radius of 10 gives 6.2 and 4.96.
    const double head = radius * 0.62;
    cairo_move_to(cr, ex + tx * head, ey + ty * head);
    cairo_line_to(cr, ex + nx * head * 0.8, ey + ny * head * 0.8);
    cairo_line_to(cr, ex - nx * head * 0.8, ey - ny * head * 0.8);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Draws an open ring with a bar through its opening.
void PowerGlyph(cairo_t* cr, double cx, double cy, double radius, Colour colour) {
    cairo_save(cr);
    SetColour(cr, colour);
    cairo_set_line_width(cr, radius * 0.24);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_new_sub_path(cr);
    // The arc runs from -57.6 to 237.6 degrees, leaving a gap of 64.8 degrees centred on the top
    // for the bar. Changing one angle alone would push the gap off centre. The ring sits slightly
    // low to balance the bar rising above it.
    cairo_arc(cr, cx, cy + radius * 0.08, radius, -kPi * 0.32, kPi * 1.32);
    cairo_stroke(cr);
    cairo_move_to(cr, cx, cy - radius * 1.05);
    cairo_line_to(cr, cx, cy - radius * 0.05);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Draws a shaft, an arrow head and an open tray as three separate strokes. The round joins soften
// the corners of the head and the tray.
void DownloadGlyph(cairo_t* cr, double cx, double cy, double size, Colour colour) {
    cairo_save(cr);
    SetColour(cr, colour);
    cairo_set_line_width(cr, size * 0.11);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, cx, cy - size * 0.45);
    cairo_line_to(cr, cx, cy + size * 0.12);
    cairo_stroke(cr);
    cairo_move_to(cr, cx - size * 0.25, cy - size * 0.12);
    // The tip lies just below the end of the shaft, so the two strokes overlap and leave no gap.
    cairo_line_to(cr, cx, cy + size * 0.14);
    cairo_line_to(cr, cx + size * 0.25, cy - size * 0.12);
    cairo_stroke(cr);
    cairo_move_to(cr, cx - size * 0.42, cy + size * 0.12);
    cairo_line_to(cr, cx - size * 0.42, cy + size * 0.42);
    cairo_line_to(cr, cx + size * 0.42, cy + size * 0.42);
    cairo_line_to(cr, cx + size * 0.42, cy + size * 0.12);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Draws an exclamation mark on a gradient disc. No path may be pending on entry, since the first
// arc would be joined to its current point.
void AlertBadge(cairo_t* cr, double cx, double cy, double radius) {
    cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
    FillGradient(cr, cx - radius, cy - radius, palette::kOrange, cx + radius, cy + radius,
                 palette::kRed);
    // Saved after the disc, so the white colour and line settings are undone while the gradient
    // remains the source.
    cairo_save(cr);
    SetColour(cr, palette::kWhite);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, radius * 0.2);
    cairo_move_to(cr, cx, cy - radius * 0.5);
    cairo_line_to(cr, cx, cy + radius * 0.12);
    cairo_stroke(cr);
    cairo_arc(cr, cx, cy + radius * 0.48, radius * 0.12, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_restore(cr);
}

void MinimiseGlyph(cairo_t* cr, double cx, double cy, double size, Colour colour, double alpha) {
    cairo_save(cr);
    SetColour(cr, colour, alpha);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const double y = std::round(cy + size * 0.3) + 0.0;
    cairo_move_to(cr, cx - size / 2, y);
    cairo_line_to(cr, cx + size / 2, y);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void CloseGlyph(cairo_t* cr, double cx, double cy, double size, Colour colour, double alpha) {
    cairo_save(cr);
    SetColour(cr, colour, alpha);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const double h = size / 2;
    // Both diagonals go into one path and one stroke, so with alpha below 1 the crossing is not
    // painted twice and does not look brighter.
    cairo_move_to(cr, cx - h, cy - h);
    cairo_line_to(cr, cx + h, cy + h);
    cairo_move_to(cr, cx + h, cy - h);
    cairo_line_to(cr, cx - h, cy + h);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Paints the strip from the context's origin: gradient, gloss, lower hairline, icon and title. The
// lower corners are square so that it meets the window body. The title is not shortened, so the
// caller must choose one that fits.
void TitleStrip(cairo_t* cr, double w, double h, double radius, const std::string& title) {
    RoundedRectPath(cr, 0, 0, w, h, radius, true);
    FillGradient(cr, 0, 0, palette::kRed, w, 0, palette::kOrange);
    // Soft light from above.
    RoundedRectPath(cr, 0, 0, w, h * 0.55, radius, true);
    cairo_pattern_t* gloss = cairo_pattern_create_linear(0, 0, 0, h * 0.55);
    cairo_pattern_add_color_stop_rgba(gloss, 0, 1, 1, 1, 0.20);
    cairo_pattern_add_color_stop_rgba(gloss, 1, 1, 1, 1, 0.0);
    cairo_set_source(cr, gloss);
    cairo_fill(cr);
    cairo_pattern_destroy(gloss);
    // A darker hairline where the strip meets the body.
    cairo_rectangle(cr, 0, h - 1, w, 1);
    SetColour(cr, palette::kDeepRed, 0.45);
    cairo_fill(cr);

    // For h = 40 the icon is 17 high and 26 wide and centred at x = 25. The title is then 16 in
    // size, starts at x = 46 and has its baseline at 25.76, which DrawText rounds to 26.
    const double iconH = std::round(h * 0.42);
    const double iconW = std::round(iconH * 1.5);
    const double iconX = 12 + iconW / 2;
    CouponIcon(cr, iconX, h / 2, iconW, iconH, palette::kWhite, palette::kRed);
    const double size = std::round(h * 0.4);
    const double baseline = h / 2 + size * 0.36;
    // A one-pixel shadow lifts the name off the gradient.
    DrawText(cr, title, size, Weight::kBold, palette::kDeepRed, iconX + iconW / 2 + 9, baseline + 1,
             Align::kLeft, 0.45);
    DrawText(cr, title, size, Weight::kBold, palette::kWhite, iconX + iconW / 2 + 8, baseline);
}

// Fills the area with a vertical gradient and lays two large, faint circles over its corners. The
// gradient uses the area's own y range, so a page placed lower shows the same colours.
void PageBackground(cairo_t* cr, double x, double y, double w, double h) {
    cairo_rectangle(cr, x, y, w, h);
    FillGradient(cr, 0, y, palette::kCream, 0, y + h, palette::kBlush);
    cairo_save(cr);
    // The circles reach far outside the area, and the clip keeps them off its neighbours. The
    // restore at the end removes the clip again.
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_arc(cr, x + w * 0.95, y + h * 0.08, w * 0.42, 0, 2 * kPi);
    SetColour(cr, palette::kOrange, 0.06);
    cairo_fill(cr);
    cairo_arc(cr, x + w * 0.02, y + h * 0.95, w * 0.55, 0, 2 * kPi);
    SetColour(cr, palette::kRed, 0.05);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Paints the button from the context's origin in the order shadow, body, gloss, glyph and label.
// kind chooses filled or outlined, and state changes colours and depth. Without a glyph the label
// is centred alone.
void PillButton(cairo_t* cr, double w, double h, ButtonKind kind, ButtonState state,
                const std::string& label, GlyphFn glyph) {
    // Leave one pixel at the bottom for the shadow that seats the button.
    const double bx = 0.5;
    // The half-pixel offset puts the one-pixel outline on pixel centres, which keeps it crisp. For
    // h = 32 the body runs from 0.5 to 30.5; its shadow ends at 32 and a pressed body at 31.5, so
    // both stay inside the picture.
    const double by = 0.5;
    const double bw = w - 1;
    const double bh = h - 2;
    const double r = bh / 2;
    const bool pressed = state == ButtonState::kPressed;
    const bool disabled = state == ButtonState::kDisabled;
    const double shift = pressed ? 1 : 0;

    // Painted before the body, which covers all but its lower rim. Pressed and disabled buttons
    // have none, so they look flat.
    if (!pressed && !disabled) {
        RoundedRectPath(cr, bx, by + 1.5, bw, bh, r);
        cairo_set_source_rgba(cr, 0.45, 0.12, 0.05, kind == ButtonKind::kPrimary ? 0.28 : 0.12);
        cairo_fill(cr);
    }

    Colour text = palette::kWhite;
    RoundedRectPath(cr, bx, by + shift, bw, bh, r);
    if (kind == ButtonKind::kPrimary) {
        if (disabled) {
            SetColour(cr, palette::kGrey);
            cairo_fill(cr);
        } else {
            Colour top = Mix(palette::kOrange, palette::kRed, 0.25);
            Colour bottom = palette::kRed;
            if (state == ButtonState::kHover) {
                top = Mix(palette::kOrange, palette::kWhite, 0.12);
                bottom = Mix(palette::kRed, palette::kOrange, 0.3);
            } else if (pressed) {
                top = palette::kDeepRed;
                bottom = Mix(palette::kDeepRed, palette::kRed, 0.5);
            }
            FillGradient(cr, 0, by, top, 0, by + bh, bottom);
        }
    } else {
        Colour fill = palette::kWhite;
        Colour edge = Mix(palette::kRed, palette::kWhite, 0.35);
        text = palette::kRed;
        if (state == ButtonState::kHover) {
            fill = Hex(0xFFF1EA);
            edge = palette::kRed;
        } else if (pressed) {
            fill = Hex(0xFCDFD2);
            edge = palette::kDeepRed;
            text = palette::kDeepRed;
        } else if (disabled) {
            fill = Hex(0xF4F0EE);
            edge = palette::kGrey;
            text = Hex(0xB3A9A4);
        }
        SetColour(cr, fill);
        // The path is kept for the outline; a plain fill would consume it and leave nothing to
        // stroke.
        cairo_fill_preserve(cr);
        SetColour(cr, edge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    if (kind == ButtonKind::kPrimary && !disabled && !pressed) {
        // Inner highlight along the top edge.
        RoundedRectPath(cr, bx + 1, by + 1, bw - 2, bh * 0.5, r - 1, true);
        cairo_pattern_t* gloss = cairo_pattern_create_linear(0, by, 0, by + bh * 0.5);
        cairo_pattern_add_color_stop_rgba(gloss, 0, 1, 1, 1, 0.22);
        cairo_pattern_add_color_stop_rgba(gloss, 1, 1, 1, 1, 0.0);
        cairo_set_source(cr, gloss);
        cairo_fill(cr);
        cairo_pattern_destroy(gloss);
    }

    // The text grows with the button up to 14: h = 32 gives 13, and h = 40 reaches the limit.
    const double size = std::round(std::min(14.0, bh * 0.42));
    const double labelW = TextWidth(cr, label, size, Weight::kBold);
    const double glyphR = glyph ? size * 0.42 : 0;
    const double gap = glyph ? 7 : 0;
    // Glyph, gap and label are centred as one group. With w = 120, a 50 wide label and size 13 the
    // total is 67.92, so the group starts at 26, the glyph is centred at 31.46 and the label
    // starts at 43.92.
    const double total = labelW + (glyph ? glyphR * 2 + gap : 0);
    const double left = std::round((w - total) / 2);
    // Includes the shift, so glyph and label move down with a pressed body.
    const double mid = by + bh / 2 + shift;
    if (glyph)
        glyph(cr, left + glyphR, mid, glyphR, text);
    // The baseline lies about half a capital's height below the middle, which centres the letters
    // by eye.
    DrawText(cr, label, size, Weight::kBold, text, left + (glyph ? glyphR * 2 + gap : 0),
             mid + size * 0.36);
}

// Paints just an overlay and the glyph, so whatever lies underneath, such as a title strip, shows
// through. Without hover or press there is no overlay at all.
void TitleButton(cairo_t* cr, double w, double h, TitleGlyph glyph, ButtonState state) {
    double alpha = 0.92;
    double shift = 0;
    if (state == ButtonState::kHover || state == ButtonState::kPressed) {
        RoundedRectPath(cr, 2, 2, w - 4, h - 4, 6);
        if (state == ButtonState::kHover) {
            cairo_set_source_rgba(cr, 1, 1, 1, 0.24);
        } else {
            // A dark tint instead of the light hover one. The glyph also moves down by one pixel,
            // while the overlay stays in place.
            cairo_set_source_rgba(cr, 0.35, 0.05, 0.0, 0.22);
            shift = 1;
        }
        cairo_fill(cr);
        alpha = 1.0;
    } else if (state == ButtonState::kDisabled) {
        alpha = 0.38;
    }
    // The shorter side decides, so a wide button does not stretch the glyph: 46 by 28 gives 10.
    const double size = std::round(std::min(w, h) * 0.36);
    const double cx = w / 2;
    const double cy = h / 2 + shift;
    if (glyph == TitleGlyph::kMinimise) {
        MinimiseGlyph(cr, cx, cy, size, palette::kWhite, alpha);
    } else {
        CloseGlyph(cr, cx, cy, size, palette::kWhite, alpha);
    }
}

}  // namespace skingen

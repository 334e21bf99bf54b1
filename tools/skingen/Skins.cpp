#include "tools/skingen/Skins.h"

#include <cmath>
#include <numbers>

#include "tools/skingen/Draw.h"
#include "tools/skingen/HtmlWindowSkins.h"

namespace skingen {
namespace {

using Scene = std::function<void(cairo_t*)>;
using Overlay = std::function<void(cairo_t*, int frame)>;

constexpr const char* kProductName = "Pinvo";
constexpr double kPi = std::numbers::pi;

// Paints the part of `scene` (drawn in window coordinates) that lies under `rect`, then the
// picture's own content. Buttons and status pictures are copied opaquely over their window, so
// each carries the exact background it covers.
std::function<void(cairo_t*, int)> Over(Scene scene, PicRect rect, Overlay overlay) {
    return [scene = std::move(scene), rect, overlay = std::move(overlay)](cairo_t* cr, int frame) {
        cairo_save(cr);
        cairo_translate(cr, -rect.x, -rect.y);
        scene(cr);
        cairo_restore(cr);
        if (overlay)
            overlay(cr, frame);
    };
}

PictureSpec Place(std::string name, PicRect rect) {
    PictureSpec p;
    p.name = std::move(name);
    p.rect = rect;
    return p;
}

PictureSpec Bitmap(std::string name, PicRect rect, std::string file,
                   std::function<void(cairo_t*, int)> paint, int frames = 1) {
    PictureSpec p = Place(std::move(name), rect);
    p.kind = ImageKind::kBitmap;
    p.numPic = frames;
    p.file = std::move(file);
    p.paint = std::move(paint);
    return p;
}

PictureSpec ButtonStrip(std::string name, PicRect rect, std::string file, Scene scene,
                        std::function<void(cairo_t*, ButtonState)> button) {
    return Bitmap(std::move(name), rect, std::move(file),
                  Over(std::move(scene), rect,
                       [button = std::move(button)](cairo_t* cr, int frame) {
                           button(cr, static_cast<ButtonState>(frame));
                       }),
                  kButtonFrames);
}

std::function<void(cairo_t*, ButtonState)> Pill(PicRect rect, ButtonKind kind, std::string label,
                                                GlyphFn glyph = nullptr) {
    return [rect, kind, label = std::move(label), glyph](cairo_t* cr, ButtonState state) {
        PillButton(cr, rect.w, rect.h, kind, state, label, glyph);
    };
}

std::function<void(cairo_t*, ButtonState)> TitleGlyphButton(PicRect rect, TitleGlyph glyph) {
    return [rect, glyph](cairo_t* cr, ButtonState state) {
        TitleButton(cr, rect.w, rect.h, glyph, state);
    };
}

void DrawCentredLines(cairo_t* cr, const std::vector<std::string>& lines, double size, Colour c,
                      double cx, double firstBaseline, double lineHeight) {
    double y = firstBaseline;
    for (const std::string& line : lines) {
        DrawText(cr, line, size, Weight::kNormal, c, cx, y, Align::kCentre);
        y += lineHeight;
    }
}

// ---- The main window -------------------------------------------------------------------

struct MainLayout {
    MainWindowGeometry g;
    PicRect body;         // below the title strip
    PicRect html;         // the page; shown 2 pixels wider on each side
    PicRect spinner;      // the part of the loading pictures that differs between the two
    PicRect offlineText;  // the "(offline)" label
    PicRect retry;
    PicRect minimise;
    PicRect close;
};

MainLayout MainLayoutFor(std::string_view aspectClass) {
    MainLayout m;
    m.g = MainWindowFor(aspectClass);
    const int w = m.g.width;
    const int t = m.g.titleHeight;
    m.body = {0, t, w, m.g.height - t};
    m.html = {2, t, w - 4, m.g.height - t};
    m.spinner = {w / 2 - 24, 374, 48, 48};
    m.offlineText = {w / 2 - 40, 370, 80, 24};
    m.retry = {w / 2 - 62, 412, 124, 36};
    m.close = {w - 36, 6, 28, 28};
    m.minimise = {w - 66, 6, 28, 28};
    return m;
}

void MainTitle(cairo_t* cr, const MainLayout& m) {
    TitleStrip(cr, m.g.width, m.g.titleHeight, 10, kProductName);
}

// Three faded tickets fanned out under the loading animation; they stay within the rows a
// shortened window keeps.
void CouponFan(cairo_t* cr, double cx, double cy) {
    const Colour body = Hex(0xF9D5C5);
    const Colour mark = Hex(0xFDF1EA);
    for (int i = -1; i <= 1; ++i) {
        cairo_save(cr);
        cairo_translate(cr, cx + i * 58, cy + (i == 0 ? -6 : 0));
        cairo_rotate(cr, i * 0.16);
        CouponIcon(cr, 0, 0, 50, 30, i == 0 ? Hex(0xF6BFA8) : body, mark);
        cairo_restore(cr);
    }
}

void MainLoading(cairo_t* cr, const MainLayout& m, int phase) {
    const PicRect& b = m.body;
    const double cx = m.g.width / 2.0;
    PageBackground(cr, b.x, b.y, b.w, b.h);
    BrandBadge(cr, cx, 226, 84);
    DrawText(cr, kProductName, 26, Weight::kBold, palette::kInk, cx, 310, Align::kCentre);
    DrawText(cr, "Coupons for every shop you love", 12, Weight::kNormal, palette::kInkSoft, cx, 334,
             Align::kCentre);
    DotRing(cr, cx, m.spinner.y + m.spinner.h / 2.0, 17, 12, 3.4, phase, palette::kOrange,
            palette::kLine);
    DrawText(cr, "Loading\u2026", 12, Weight::kNormal, palette::kInkSoft, cx, 446, Align::kCentre);
    CouponFan(cr, cx, 520);
}

void MainOffline(cairo_t* cr, const MainLayout& m) {
    const PicRect& b = m.body;
    const double cx = m.g.width / 2.0;
    PageBackground(cr, b.x, b.y, b.w, b.h);
    cairo_arc(cr, cx, 226, 50, 0, 2 * kPi);
    SetColour(cr, palette::kRed, 0.07);
    cairo_fill(cr);
    cairo_arc(cr, cx, 226, 37, 0, 2 * kPi);
    SetColour(cr, palette::kRed, 0.11);
    cairo_fill(cr);
    OfflineGlyph(cr, cx, 228, 40, palette::kRed);
    DrawText(cr, "You\u2019re offline", 18, Weight::kBold, palette::kInk, cx, 310, Align::kCentre);
    DrawCentredLines(cr, {"Pinvo can\u2019t reach its service.", "Check your connection."}, 12,
                     palette::kInkSoft, cx, 334, 18);
    const PicRect& t = m.offlineText;
    RoundedRectPath(cr, t.x, t.y, t.w, t.h, t.h / 2.0);
    FillGradient(cr, 0, t.y, palette::kOrange, 0, t.y + t.h, palette::kRed);
}

void MainPage(cairo_t* cr, const MainLayout& m) {
    PageBackground(cr, m.body.x, m.body.y, m.body.w, m.body.h);
}

void AddMainWindow(std::vector<PictureSpec>& out, std::string_view aspectClass) {
    const MainLayout m = MainLayoutFor(aspectClass);
    const int w = m.g.width;
    const PicRect title{0, 0, w, m.g.titleHeight};
    const Scene titleScene = [m](cairo_t* cr) { MainTitle(cr, m); };
    const Scene offlineScene = [m](cairo_t* cr) { MainOffline(cr, m); };

    out.push_back(Place("BG", {0, 0, w, m.g.height}));
    out.push_back(Bitmap("BGTITLE", title, "title.bmp", Over(titleScene, title, nullptr)));
    out.push_back(Bitmap("BGOFFLINE", m.body, "offline.bmp", Over(offlineScene, m.body, nullptr)));
    out.push_back(Place("TXTOFFLINE", m.offlineText));
    out.push_back(Bitmap("HTML", m.html, "page.bmp",
                         Over([m](cairo_t* cr) { MainPage(cr, m); }, m.html, nullptr)));
    out.push_back(Bitmap("PICLOADINGPIC", m.body, "loading1.bmp",
                         Over([m](cairo_t* cr) { MainLoading(cr, m, 0); }, m.body, nullptr)));
    out.push_back(Place("PICLOADINGPICDRAW", m.spinner));
    out.push_back(Bitmap("PICLOADINGPIC2", m.body, "loading2.bmp",
                         Over([m](cairo_t* cr) { MainLoading(cr, m, 1); }, m.body, nullptr)));
    out.push_back(ButtonStrip("MIN", m.minimise, "min.bmp", titleScene,
                              TitleGlyphButton(m.minimise, TitleGlyph::kMinimise)));
    out.push_back(ButtonStrip("CLOSE", m.close, "close.bmp", titleScene,
                              TitleGlyphButton(m.close, TitleGlyph::kClose)));
    out.push_back(ButtonStrip("ONLINE", m.retry, "retry.bmp", offlineScene,
                              Pill(m.retry, ButtonKind::kPrimary, "Retry", RetryGlyph)));
}

// ---- HTML windows ----------------------------------------------------------------------

// The HTML windows paint black under their status pictures, so these sit on black.
const PicRect kErrorPicture{0, 0, 260, 84};
const PicRect kErrorButton{0, 0, 96, 30};
const PicRect kSmallLoading{0, 0, 140, 64};

void BlackScene(cairo_t* cr) {
    SetColour(cr, palette::kBlack);
    cairo_paint(cr);
}

void ErrorPicture(cairo_t* cr) {
    BlackScene(cr);
    const double cy = kErrorPicture.h / 2.0;
    AlertBadge(cr, 30, cy, 20);
    DrawText(cr, "Page not available", 14, Weight::kBold, palette::kWhite, 62, cy - 4);
    DrawText(cr, "Please try again in a moment.", 11.5, Weight::kNormal, palette::kMist, 62,
             cy + 15);
}

void SmallLoadingPicture(cairo_t* cr) {
    BlackScene(cr);
    DotRing(cr, kSmallLoading.w / 2.0, 24, 12, 10, 2.6, 0, palette::kOrange, Hex(0x4A3A35));
    DrawText(cr, "Loading\u2026", 12, Weight::kNormal, palette::kMist, kSmallLoading.w / 2.0, 56,
             Align::kCentre);
}

void AddHtmlWindows(std::vector<PictureSpec>& out) {
    out.push_back(
        Bitmap("ERRORMSG", kErrorPicture, "error.bmp", [](cairo_t* cr, int) { ErrorPicture(cr); }));
    out.push_back(ButtonStrip("ERRORMSGOK", kErrorButton, "error_ok.bmp", BlackScene,
                              Pill(kErrorButton, ButtonKind::kPrimary, "OK")));
    out.push_back(Bitmap("SMALLLOADINGPIC", kSmallLoading, "small_loading.bmp",
                         [](cairo_t* cr, int) { SmallLoadingPicture(cr); }));
    for (const HtmlWindowSkin& skin : kHtmlWindowSkins) {
        const std::string prefix(skin.prefix);
        const PicRect window{0, 0, skin.width, skin.height};
        out.push_back(Place(prefix + "BG", window));
        out.push_back(Place(prefix + "HTML", window));
        PictureSpec movie = Place(prefix + "SWFLOADING", {(skin.width - kSmallLoading.w) / 2,
                                                          (skin.height - kSmallLoading.h) / 2,
                                                          kSmallLoading.w, kSmallLoading.h});
        movie.kind = ImageKind::kMovie;
        movie.file = "loading.swf";
        out.push_back(std::move(movie));
    }
}

// ---- The start-with-the-computer prompt ------------------------------------------------

const PicRect kAutoRunWindow{0, 0, 380, 220};
const PicRect kAutoRunOk{252, 172, 112, 32};
const PicRect kAutoRunCancel{130, 172, 112, 32};
const PicRect kAutoRunClose{348, 6, 24, 24};
constexpr int kAutoRunTitle = 36;
constexpr double kAutoRunRadius = 12;

void AutoRunScene(cairo_t* cr) {
    const PicRect& w = kAutoRunWindow;
    cairo_save(cr);
    RoundedRectPath(cr, 0, 0, w.w, w.h, kAutoRunRadius);
    cairo_clip(cr);
    PageBackground(cr, 0, 0, w.w, w.h);
    TitleStrip(cr, w.w, kAutoRunTitle, kAutoRunRadius, kProductName);
    cairo_restore(cr);
    RoundedRectPath(cr, 0.5, 0.5, w.w - 1, w.h - 1, kAutoRunRadius - 0.5);
    SetColour(cr, palette::kDeepRed, 0.35);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    cairo_arc(cr, 52, 104, 27, 0, 2 * kPi);
    SetColour(cr, palette::kRed, 0.10);
    cairo_fill(cr);
    PowerGlyph(cr, 52, 104, 12, palette::kRed);
    const double textX = 94;
    DrawText(cr, "Start Pinvo with your computer?", 13.5, Weight::kBold, palette::kInk, textX, 82);
    const auto lines = WrapText(cr,
                                "Pinvo waits quietly at the edge of your screen with today\u2019s "
                                "best coupons.",
                                12, Weight::kNormal, w.w - textX - 18);
    double y = 106;
    for (const std::string& line : lines) {
        DrawText(cr, line, 12, Weight::kNormal, palette::kInkSoft, textX, y);
        y += 18;
    }
}

void AddAutoRunPrompt(std::vector<PictureSpec>& out) {
    out.push_back(Bitmap("AUTORUNBG", kAutoRunWindow, "autorun.bmp",
                         [](cairo_t* cr, int) { AutoRunScene(cr); }));
    out.push_back(ButtonStrip("AUTORUNOK", kAutoRunOk, "autorun_ok.bmp", AutoRunScene,
                              Pill(kAutoRunOk, ButtonKind::kPrimary, "Yes, start")));
    out.push_back(ButtonStrip("AUTORUNCANCEL", kAutoRunCancel, "autorun_cancel.bmp", AutoRunScene,
                              Pill(kAutoRunCancel, ButtonKind::kSecondary, "Not now")));
    out.push_back(ButtonStrip("AUTORUNCLOSE", kAutoRunClose, "autorun_close.bmp", AutoRunScene,
                              TitleGlyphButton(kAutoRunClose, TitleGlyph::kClose)));
}

// ---- The updater prompt ----------------------------------------------------------------

// The updater's window has no colour key, so its picture is square and fully painted.
const PicRect kUpdaterWindow{0, 0, 420, 240};
const PicRect kSetupNow{286, 186, 116, 34};
const PicRect kAskLater{172, 186, 104, 34};

void UpdaterScene(cairo_t* cr) {
    const PicRect& w = kUpdaterWindow;
    PageBackground(cr, 0, 0, w.w, w.h);
    TitleStrip(cr, w.w, 40, 0, "Pinvo Update");
    cairo_rectangle(cr, 0.5, 0.5, w.w - 1, w.h - 1);
    SetColour(cr, palette::kDeepRed, 0.5);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    SoftShadow(cr, 34, 86, 60, 60, 30, 6, 0.5);
    cairo_arc(cr, 64, 116, 30, 0, 2 * kPi);
    FillGradient(cr, 34, 86, palette::kOrange, 94, 146, palette::kRed);
    DownloadGlyph(cr, 64, 114, 28, palette::kWhite);
    const double textX = 112;
    DrawText(cr, "A new version is ready", 16, Weight::kBold, palette::kInk, textX, 102);
    const auto lines =
        WrapText(cr, "Install the update now to get the newest coupons and a faster Pinvo.", 12,
                 Weight::kNormal, w.w - textX - 20);
    double y = 126;
    for (const std::string& line : lines) {
        DrawText(cr, line, 12, Weight::kNormal, palette::kInkSoft, textX, y);
        y += 18;
    }
}

void AddUpdaterPrompt(std::vector<PictureSpec>& out) {
    PictureSpec bg =
        Bitmap("MAINBG", kUpdaterWindow, "update.bmp", [](cairo_t* cr, int) { UpdaterScene(cr); });
    PictureSpec setup = ButtonStrip("SETUPNOW", kSetupNow, "setup_now.bmp", UpdaterScene,
                                    Pill(kSetupNow, ButtonKind::kPrimary, "Set up now",
                                         [](cairo_t* cr, double cx, double cy, double r, Colour c) {
                                             DownloadGlyph(cr, cx, cy, r * 2, c);
                                         }));
    PictureSpec later = ButtonStrip("ASKLATER", kAskLater, "ask_later.bmp", UpdaterScene,
                                    Pill(kAskLater, ButtonKind::kSecondary, "Later"));
    for (PictureSpec* p : {&bg, &setup, &later}) {
        p->keyed = false;
        out.push_back(std::move(*p));
    }
}

std::string FolderFor(std::string_view aspectClass) {
    return aspectClass == "4:3" ? "/skin/4x3" : "/skin/16x9";
}

constexpr std::string_view kAspectClasses[] = {"4:3", "16:9"};

}  // namespace

MainWindowGeometry MainWindowFor(std::string_view aspectClass) {
    MainWindowGeometry g;
    // 4:3 screens are narrower for their height, so their strip is narrower too.
    g.width = aspectClass == "4:3" ? 260 : 288;
    return g;
}

std::vector<ThemeSection> ClientTheme() {
    std::vector<ThemeSection> sections;
    for (std::string_view aspect : kAspectClasses) {
        ThemeSection s;
        s.aspectClass = std::string(aspect);
        s.folder = FolderFor(aspect);
        AddMainWindow(s.pictures, aspect);
        AddHtmlWindows(s.pictures);
        AddAutoRunPrompt(s.pictures);
        sections.push_back(std::move(s));
    }
    return sections;
}

std::vector<ThemeSection> UpdaterTheme() {
    std::vector<ThemeSection> sections;
    for (std::string_view aspect : kAspectClasses) {
        ThemeSection s;
        s.aspectClass = std::string(aspect);
        s.folder = FolderFor(aspect);
        AddUpdaterPrompt(s.pictures);
        sections.push_back(std::move(s));
    }
    return sections;
}

}  // namespace skingen

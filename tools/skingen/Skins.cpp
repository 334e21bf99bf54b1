/*
 * Builds the default skin as data: for the 4:3 and 16:9 shapes, a list of picture specs that give
 * places, file names and paint functions. ClientTheme and UpdaterTheme walk the shapes and let the
 * Add functions append to a section, whose order of pictures is the order they are added in.
 * Nothing is drawn at that point; the paint functions run later, so they hold copies of the layout
 * and texts they need. A window's full drawing is a scene in window coordinates, and Over cuts
 * from it the background that a button or partial picture covers. Moving something in a scene
 * therefore moves it in the buttons lying over it as well.
 */
#include "tools/skingen/Skins.h"

#include <cmath>
#include <numbers>

#include "base/text/Translate.h"
#include "tools/skingen/Draw.h"
#include "tools/skingen/HtmlWindowSkins.h"

namespace skingen {
namespace {

using Scene = std::function<void(cairo_t*)>;
using Overlay = std::function<void(cairo_t*, int frame)>;

// Drawn as it stands in every language. The translated texts carry the name inside their own
// message ids, so a change here does not reach them.
constexpr const char* kProductName = "Pinvo";
// The language of the folder's own theme.xml, which every other language falls back to.
constexpr std::string_view kFallbackLanguage = "en";
constexpr double kPi = std::numbers::pi;

// Paints the part of `scene` (drawn in window coordinates) that lies under `rect`, then the
// picture's own content. Buttons and status pictures are copied opaquely over their window, so
// each carries the exact background it covers.
std::function<void(cairo_t*, int)> Over(Scene scene, PicRect rect, Overlay overlay) {
    // The scene and overlay are moved into the returned function, which can then outlive the
    // caller's locals.
    return [scene = std::move(scene), rect, overlay = std::move(overlay)](cairo_t* cr, int frame) {
        cairo_save(cr);
        // Shifts the window so that the rectangle's corner lands on the picture's origin: for a
        // close button at 252, 6 the scene's pixel 252, 6 is drawn at 0, 0.
        cairo_translate(cr, -rect.x, -rect.y);
        scene(cr);
        // Undoes the shift before the overlay runs, so overlays draw from 0, 0 of their own
        // picture and need just its width and height.
        cairo_restore(cr);
        if (overlay)
            overlay(cr, frame);
    };
}

// The kind stays kNone and file and paint stay empty, so the result describes a rectangle without
// an image until a caller fills in more.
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

// A strip of kButtonFrames frames. Every frame repaints the scene under the button first and then
// the button in that frame's state.
PictureSpec ButtonStrip(std::string name, PicRect rect, std::string file, Scene scene,
                        std::function<void(cairo_t*, ButtonState)> button) {
    return Bitmap(std::move(name), rect, std::move(file),
                  Over(std::move(scene), rect,
                       [button = std::move(button)](cairo_t* cr, int frame) {
                           // The frame number is used as the enumerator's value, so the order of
                           // ButtonState decides the order of the frames in the strip.
                           button(cr, static_cast<ButtonState>(frame));
                       }),
                  kButtonFrames);
}

// Uses the size of the rectangle and ignores its corner, since Over has already put the origin
// there. The label must be translated beforehand; the function keeps its own copy.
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

// Here y is the baseline of the text, not its top: a first baseline of 334 with a line height of
// 18 puts two lines at 334 and 352.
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
    // The rectangles below are in window coordinates, with the title strip included in y.
    MainWindowGeometry g;
    PicRect body;         // below the title strip
    PicRect html;         // the page; shown 2 pixels wider on each side
    PicRect spinner;      // the part of the loading pictures that differs between the two
    PicRect offlineText;  // the "(offline)" label
    PicRect retry;
    PicRect minimise;
    PicRect close;
};

// Places everything from the window's width, so both shapes share one set of rows. At 288 wide the
// spinner starts at x 120, the retry button at 82, the minimise button at 222 and the close button
// at 252; at 260 wide they start at 106, 68, 194 and 224.
MainLayout MainLayoutFor(std::string_view aspectClass) {
    MainLayout m;
    m.g = MainWindowFor(aspectClass);
    const int w = m.g.width;
    const int t = m.g.titleHeight;
    m.body = {0, t, w, m.g.height - t};
    m.html = {2, t, w - 4, m.g.height - t};
    // These rows are fixed numbers that fit the fixed rows in MainLoading and MainOffline. The
    // spinner covers 374 to 422, between the slogan's baseline at 334 and the loading text's at
    // 446.
    m.spinner = {w / 2 - 24, 374, 48, 48};
    // Covers rows 370 to 394, which leaves 18 rows free above the retry button at 412.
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
    // The middle ticket gets a stronger colour, sits 6 pixels higher and is not turned; the outer
    // two lean 0.16 radians (about 9 degrees) in opposite directions. In a 288 pixel window the
    // centres are at x 86, 144 and 202.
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

// Draws the body in window coordinates and leaves the title strip out, as that is a picture of its
// own. With a title of 40 rows, the badge at row 226 ends up at row 186 of the picture.
void MainLoading(cairo_t* cr, const MainLayout& m, const SkinTexts& t, int phase) {
    const PicRect& b = m.body;
    const double cx = m.g.width / 2.0;
    PageBackground(cr, b.x, b.y, b.w, b.h);
    BrandBadge(cr, cx, 226, 84);
    DrawText(cr, kProductName, 26, Weight::kBold, palette::kInk, cx, 310, Align::kCentre);
    DrawText(cr, t.Translate("心仪店铺的优惠券，一应俱全"), 12, Weight::kNormal, palette::kInkSoft,
             cx, 334, Align::kCentre);
    // The phase is used here and nowhere else, so phases 0 and 1 give pictures that differ just in
    // the ring. The ring has to stay inside m.spinner, because that rectangle is handed to the
    // theme as the part that differs.
    DotRing(cr, cx, m.spinner.y + m.spinner.h / 2.0, 17, 12, 3.4, phase, palette::kOrange,
            palette::kLine);
    DrawText(cr, t.Translate("正在加载…"), 12, Weight::kNormal, palette::kInkSoft, cx, 446,
             Align::kCentre);
    CouponFan(cr, cx, 520);
}

// Serves both as the offline picture and as the background of the retry button, so the two join
// without a seam.
void MainOffline(cairo_t* cr, const MainLayout& m, const SkinTexts& t) {
    const PicRect& b = m.body;
    const double cx = m.g.width / 2.0;
    PageBackground(cr, b.x, b.y, b.w, b.h);
    cairo_arc(cr, cx, 226, 50, 0, 2 * kPi);
    SetColour(cr, palette::kRed, 0.07);
    cairo_fill(cr);
    // The fill before this cleared the path, so the circle starts afresh and is not joined to the
    // larger one. The two tints add up in the middle: 1 - 0.93 x 0.89 is about 17 percent red.
    cairo_arc(cr, cx, 226, 37, 0, 2 * kPi);
    SetColour(cr, palette::kRed, 0.11);
    cairo_fill(cr);
    OfflineGlyph(cr, cx, 228, 40, palette::kRed);
    DrawText(cr, t.Translate("网络已断开"), 18, Weight::kBold, palette::kInk, cx, 310,
             Align::kCentre);
    DrawCentredLines(cr, {t.Translate("Pinvo 无法连接到服务。"), t.Translate("请检查网络连接。")},
                     12, palette::kInkSoft, cx, 334, 18);
    // Paints just the pill behind the label. No text is drawn on it here; its rectangle goes into
    // the theme as TXTOFFLINE, a place without an image.
    const PicRect& label = m.offlineText;
    RoundedRectPath(cr, label.x, label.y, label.w, label.h, label.h / 2.0);
    FillGradient(cr, 0, label.y, palette::kOrange, 0, label.y + label.h, palette::kRed);
}

// Painted over the whole body although the page picture starts 2 pixels further in, so the
// background falls where it does in the loading and offline pictures.
void MainPage(cairo_t* cr, const MainLayout& m) {
    PageBackground(cr, m.body.x, m.body.y, m.body.w, m.body.h);
}

// Appends the main window's pictures for one shape.
void AddMainWindow(std::vector<PictureSpec>& out, std::string_view aspectClass,
                   const SkinTexts& t) {
    const MainLayout m = MainLayoutFor(aspectClass);
    const int w = m.g.width;
    const PicRect title{0, 0, w, m.g.titleHeight};
    // The scenes capture by value because they run after this function has returned. Copying the
    // texts is cheap, as the copies share one message map.
    const Scene titleScene = [m](cairo_t* cr) { MainTitle(cr, m); };
    const Scene offlineScene = [m, t](cairo_t* cr) { MainOffline(cr, m, t); };

    out.push_back(Place("BG", {0, 0, w, m.g.height}));
    out.push_back(Bitmap("BGTITLE", title, "title.bmp", Over(titleScene, title, nullptr)));
    out.push_back(Bitmap("BGOFFLINE", m.body, "offline.bmp", Over(offlineScene, m.body, nullptr)));
    out.push_back(Place("TXTOFFLINE", m.offlineText));
    out.push_back(Bitmap("HTML", m.html, "page.bmp",
                         Over([m](cairo_t* cr) { MainPage(cr, m); }, m.html, nullptr)));
    out.push_back(Bitmap("PICLOADINGPIC", m.body, "loading1.bmp",
                         Over([m, t](cairo_t* cr) { MainLoading(cr, m, t, 0); }, m.body, nullptr)));
    out.push_back(Place("PICLOADINGPICDRAW", m.spinner));
    out.push_back(Bitmap("PICLOADINGPIC2", m.body, "loading2.bmp",
                         Over([m, t](cairo_t* cr) { MainLoading(cr, m, t, 1); }, m.body, nullptr)));
    out.push_back(ButtonStrip("MIN", m.minimise, "min.bmp", titleScene,
                              TitleGlyphButton(m.minimise, TitleGlyph::kMinimise)));
    out.push_back(ButtonStrip("CLOSE", m.close, "close.bmp", titleScene,
                              TitleGlyphButton(m.close, TitleGlyph::kClose)));
    // The button lies in the body, so its background is the offline scene; the minimise and close
    // buttons lie in the title strip and take the title scene.
    out.push_back(
        ButtonStrip("ONLINE", m.retry, "retry.bmp", offlineScene,
                    Pill(m.retry, ButtonKind::kPrimary, t.Translate("重试"), RetryGlyph)));
}

// ---- HTML windows ----------------------------------------------------------------------

// The HTML windows paint black under their status pictures, so these sit on black.
const PicRect kErrorPicture{0, 0, 260, 84};
const PicRect kErrorButton{0, 0, 96, 30};
// The loading movies take this size too, so a change here also moves and resizes them in
// AddHtmlWindows.
const PicRect kSmallLoading{0, 0, 140, 64};

// cairo_paint fills the whole surface whatever the current shift, so this scene suits a picture at
// any place.
void BlackScene(cairo_t* cr) {
    SetColour(cr, palette::kBlack);
    cairo_paint(cr);
}

// Covers its own background and starts at 0, 0, so it is used without Over. The picture is 84
// high, which makes cy 42 and the two baselines 38 and 57.
void ErrorPicture(cairo_t* cr, const SkinTexts& t) {
    BlackScene(cr);
    const double cy = kErrorPicture.h / 2.0;
    AlertBadge(cr, 30, cy, 20);
    DrawText(cr, t.Translate("页面无法显示"), 14, Weight::kBold, palette::kWhite, 62, cy - 4);
    DrawText(cr, t.Translate("请稍后再试。"), 11.5, Weight::kNormal, palette::kMist, 62, cy + 15);
}

void SmallLoadingPicture(cairo_t* cr, const SkinTexts& t) {
    BlackScene(cr);
    DotRing(cr, kSmallLoading.w / 2.0, 24, 12, 10, 2.6, 0, palette::kOrange, Hex(0x4A3A35));
    DrawText(cr, t.Translate("正在加载…"), 12, Weight::kNormal, palette::kMist,
             kSmallLoading.w / 2.0, 56, Align::kCentre);
}

// Adds the pictures the HTML windows share, then three entries for each row of kHtmlWindowSkins. A
// row's prefix is joined directly to the suffix, as in "shopBG", "shopHTML" and "shopSWFLOADING".
void AddHtmlWindows(std::vector<PictureSpec>& out, const SkinTexts& t) {
    out.push_back(Bitmap("ERRORMSG", kErrorPicture, "error.bmp",
                         [t](cairo_t* cr, int) { ErrorPicture(cr, t); }));
    out.push_back(ButtonStrip("ERRORMSGOK", kErrorButton, "error_ok.bmp", BlackScene,
                              Pill(kErrorButton, ButtonKind::kPrimary, t.Translate("确定"))));
    out.push_back(Bitmap("SMALLLOADINGPIC", kSmallLoading, "small_loading.bmp",
                         [t](cairo_t* cr, int) { SmallLoadingPicture(cr, t); }));
    for (const HtmlWindowSkin& skin : kHtmlWindowSkins) {
        const std::string prefix(skin.prefix);
        const PicRect window{0, 0, skin.width, skin.height};
        out.push_back(Place(prefix + "BG", window));
        out.push_back(Place(prefix + "HTML", window));
        // Centres the movie in the window: for 420 x 320 the corner is at (420 - 140) / 2 = 140
        // and (320 - 64) / 2 = 128. An odd difference would round down by half a pixel.
        PictureSpec movie = Place(prefix + "SWFLOADING", {(skin.width - kSmallLoading.w) / 2,
                                                          (skin.height - kSmallLoading.h) / 2,
                                                          kSmallLoading.w, kSmallLoading.h});
        movie.kind = ImageKind::kMovie;
        // The windows can name the same file because their movies have the same size; a size per
        // window would need a file per window.
        movie.file = "loading.swf";
        out.push_back(std::move(movie));
    }
}

// ---- The start-with-the-computer prompt ------------------------------------------------

const PicRect kAutoRunWindow{0, 0, 380, 220};
// The two buttons share a row, 10 pixels apart, and end 16 pixels from the window's right and
// bottom edges (252 + 112 = 364 of 380, 172 + 32 = 204 of 220).
const PicRect kAutoRunOk{252, 172, 112, 32};
const PicRect kAutoRunCancel{130, 172, 112, 32};
const PicRect kAutoRunClose{348, 6, 24, 24};
constexpr int kAutoRunTitle = 36;
constexpr double kAutoRunRadius = 12;

void AutoRunScene(cairo_t* cr, const SkinTexts& t) {
    const PicRect& w = kAutoRunWindow;
    cairo_save(cr);
    // Clipping to the rounded shape leaves the corners unpainted. The picture is keyed, so they
    // turn into the colour key and the window shows what lies behind it there.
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
    DrawText(cr, t.Translate("开机时启动 Pinvo？"), 13.5, Weight::kBold, palette::kInk, textX, 82);
    // The text may be 380 - 94 - 18 = 268 pixels wide; the number of lines depends on the
    // language.
    const auto lines =
        WrapText(cr, t.Translate("Pinvo 会安静地待在屏幕边缘，为您送上今日最划算的优惠券。"), 12,
                 Weight::kNormal, w.w - textX - 18, t.Language());
    // Baselines run 106, 124, 142, 160. A fifth line, at 178, would fall into the button row that
    // starts at 172, so a longer translation needs a new layout.
    double y = 106;
    for (const std::string& line : lines) {
        DrawText(cr, line, 12, Weight::kNormal, palette::kInkSoft, textX, y);
        y += 18;
    }
}

// The window picture uses the scene directly, as its corner is the origin; the buttons take the
// same scene through Over.
void AddAutoRunPrompt(std::vector<PictureSpec>& out, const SkinTexts& t) {
    const Scene scene = [t](cairo_t* cr) { AutoRunScene(cr, t); };
    out.push_back(Bitmap("AUTORUNBG", kAutoRunWindow, "autorun.bmp",
                         [scene](cairo_t* cr, int) { scene(cr); }));
    out.push_back(ButtonStrip("AUTORUNOK", kAutoRunOk, "autorun_ok.bmp", scene,
                              Pill(kAutoRunOk, ButtonKind::kPrimary, t.Translate("开机启动"))));
    out.push_back(ButtonStrip("AUTORUNCANCEL", kAutoRunCancel, "autorun_cancel.bmp", scene,
                              Pill(kAutoRunCancel, ButtonKind::kSecondary, t.Translate("暂不"))));
    out.push_back(ButtonStrip("AUTORUNCLOSE", kAutoRunClose, "autorun_close.bmp", scene,
                              TitleGlyphButton(kAutoRunClose, TitleGlyph::kClose)));
}

// ---- The updater prompt ----------------------------------------------------------------

// The updater's window has no colour key, so its picture is square and fully painted.
const PicRect kUpdaterWindow{0, 0, 420, 240};
// The same arrangement as in the other prompt: one row, 10 pixels between the buttons, here 18
// pixels from the right edge and 20 from the bottom.
const PicRect kSetupNow{286, 186, 116, 34};
const PicRect kAskLater{172, 186, 104, 34};

// Covers the full rectangle, with a title strip of radius 0 and a square outline, because these
// pictures are not keyed and an uncovered pixel would come out black.
void UpdaterScene(cairo_t* cr, const SkinTexts& t) {
    const PicRect& w = kUpdaterWindow;
    PageBackground(cr, 0, 0, w.w, w.h);
    TitleStrip(cr, w.w, 40, 0, t.Translate("Pinvo 升级"));
    cairo_rectangle(cr, 0.5, 0.5, w.w - 1, w.h - 1);
    SetColour(cr, palette::kDeepRed, 0.5);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    SoftShadow(cr, 34, 86, 60, 60, 30, 6, 0.5);
    cairo_arc(cr, 64, 116, 30, 0, 2 * kPi);
    // The gradient runs from corner to corner of the circle's bounding box: centre 64, 116 and
    // radius 30 give 34, 86 to 94, 146.
    FillGradient(cr, 34, 86, palette::kOrange, 94, 146, palette::kRed);
    DownloadGlyph(cr, 64, 114, 28, palette::kWhite);
    const double textX = 112;
    DrawText(cr, t.Translate("新版本已准备好"), 16, Weight::kBold, palette::kInk, textX, 102);
    const auto lines = WrapText(cr, t.Translate("现在安装升级，获取最新的优惠券和更快的 Pinvo。"),
                                12, Weight::kNormal, w.w - textX - 20, t.Language());
    // Lines are at most 420 - 112 - 20 = 288 pixels wide, with baselines at 126, 144, 162 and 180.
    // A fifth, at 198, would run into the buttons, which start at row 186.
    double y = 126;
    for (const std::string& line : lines) {
        DrawText(cr, line, 12, Weight::kNormal, palette::kInkSoft, textX, y);
        y += 18;
    }
}

void AddUpdaterPrompt(std::vector<PictureSpec>& out, const SkinTexts& t) {
    const Scene scene = [t](cairo_t* cr) { UpdaterScene(cr, t); };
    PictureSpec bg =
        Bitmap("MAINBG", kUpdaterWindow, "update.bmp", [scene](cairo_t* cr, int) { scene(cr); });
    PictureSpec setup = ButtonStrip("SETUPNOW", kSetupNow, "setup_now.bmp", scene,
                                    Pill(kSetupNow, ButtonKind::kPrimary, t.Translate("立即安装"),
                                         [](cairo_t* cr, double cx, double cy, double r, Colour c) {
                                             // DownloadGlyph is given twice the button's r as its
                                             // size, which is why it is wrapped here and not
                                             // passed directly as RetryGlyph is.
                                             DownloadGlyph(cr, cx, cy, r * 2, c);
                                         }));
    PictureSpec later =
        ButtonStrip("ASKLATER", kAskLater, "ask_later.bmp", scene,
                    Pill(kAskLater, ButtonKind::kSecondary, t.Translate("以后再说")));
    // The list holds pointers because the elements of a braced list are const: specs listed by
    // value would be copied, and could not be changed or moved from. After the loop the three
    // locals are moved-from.
    for (PictureSpec* p : {&bg, &setup, &later}) {
        p->keyed = false;
        out.push_back(std::move(*p));
    }
}

// The image folder of a language's pictures for a screen shape, beside its theme file.
std::string FolderFor(std::string_view aspectClass, std::string_view language) {
    // Any class other than "4:3" counts as 16:9. English gives "/skin/16x9", Chinese
    // "/skin/zh/16x9".
    const std::string shape = aspectClass == "4:3" ? "4x3" : "16x9";
    return language == kFallbackLanguage ? "/skin/" + shape
                                         : "/skin/" + std::string(language) + "/" + shape;
}

// The order of the sections in a theme. The spelling "4:3" has to match the comparisons in
// FolderFor and MainWindowFor, which would otherwise take the 16:9 branch without an error.
constexpr std::string_view kAspectClasses[] = {"4:3", "16:9"};

}  // namespace

// Just the width depends on the shape; the height of 700 and the title height of 40 are the
// defaults of the struct. An unknown class gets 288.
MainWindowGeometry MainWindowFor(std::string_view aspectClass) {
    MainWindowGeometry g;
    // 4:3 screens are narrower for their height, so their strip is narrower too.
    g.width = aspectClass == "4:3" ? 260 : 288;
    return g;
}

SkinTexts::SkinTexts() : SkinTexts("zh", {}) {}

// The map is kept behind a shared pointer to const, so the copies held by the paint functions
// refer to one catalogue that none of them can alter.
SkinTexts::SkinTexts(std::string language, std::map<std::string, std::string> messages)
    : language_(std::move(language)),
      messages_(std::make_shared<const std::map<std::string, std::string>>(std::move(messages))) {}

std::optional<SkinTexts> SkinTexts::Load(const std::string& catalogueFolder,
                                         std::string_view language) {
    // An empty map is the sole sign of failure, so a catalogue without messages counts as a
    // missing one. Chinese is let through, since its message ids are already the texts.
    std::map<std::string, std::string> messages = text::ReadCatalogue(catalogueFolder, language);
    if (language != "zh" && messages.empty())
        return std::nullopt;
    return SkinTexts(std::string(language), std::move(messages));
}

std::string SkinTexts::Translate(std::string_view msgid) const {
    return text::TranslateIn(*messages_, msgid);
}

// Uses the same fallback test as FolderFor, so a theme file and its pictures stay together:
// "/skin/zh/theme.xml" beside "/skin/zh/4x3". Change the two together.
std::string ThemeFileFor(std::string_view language) {
    return language == kFallbackLanguage ? "/theme.xml"
                                         : "/skin/" + std::string(language) + "/theme.xml";
}

// The main window is the one part that depends on the shape. The HTML windows and the prompt are
// the same in both sections, but are listed in each because every section has its own folder.
std::vector<ThemeSection> ClientTheme(const SkinTexts& texts) {
    std::vector<ThemeSection> sections;
    for (std::string_view aspect : kAspectClasses) {
        ThemeSection s;
        s.aspectClass = std::string(aspect);
        s.folder = FolderFor(aspect, texts.Language());
        AddMainWindow(s.pictures, aspect, texts);
        AddHtmlWindows(s.pictures, texts);
        AddAutoRunPrompt(s.pictures, texts);
        sections.push_back(std::move(s));
    }
    return sections;
}

// The folders are the same relative paths as the client's, and ThemeFileFor gives both the same
// theme file name, so the two themes have to be written to different program folders.
std::vector<ThemeSection> UpdaterTheme(const SkinTexts& texts) {
    std::vector<ThemeSection> sections;
    for (std::string_view aspect : kAspectClasses) {
        ThemeSection s;
        s.aspectClass = std::string(aspect);
        s.folder = FolderFor(aspect, texts.Language());
        AddUpdaterPrompt(s.pictures, texts);
        sections.push_back(std::move(s));
    }
    return sections;
}

}  // namespace skingen

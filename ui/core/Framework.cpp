// The window model: records, the message queue, dispatch, timers, the loop, painting,
// compositing, input and z-order.
#include <cairo.h>

#include <algorithm>
#include <cassert>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "ui/core/Controls.h"
#include "ui/core/CookieStore.h"
#include "ui/core/Dialog.h"
#include "ui/core/Model.h"

namespace ui::detail {

// Hands a web view's events to the virtual handlers of the control's parent window. Looks the
// control up again for every event, so a window destroyed by an earlier handler ends the chain.
class BrowserSite : public WebViewEvents {
public:
    explicit BrowserSite(HWND control) : m_control(control) {}

    void NavigateComplete2(DispatchPtr disp, const std::u16string& url) override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnNavigateComplete2(id, disp, url);
    }
    void DocumentComplete(DispatchPtr disp, const std::u16string& url) override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnDocumentComplete(id, disp, url);
    }
    void NavigateError(DispatchPtr disp, const std::u16string& url, const std::u16string& frame,
                       int32_t status, bool& cancel) override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnNavigateError(id, disp, url, frame, status, cancel);
    }
    void NewWindow3(WebView*& app, bool& cancel, uint32_t flags, const std::u16string& urlContext,
                    const std::u16string& url) override {
        UINT id = 0;
        CWnd* owner = Owner(id);
        if (!owner)
            return;
        owner->OnNewWindow2(id, app, cancel);
        if (cancel || app)
            return;
        if ((owner = Owner(id)))
            owner->OnNewWindow3(id, app, cancel, flags, urlContext, url);
    }
    void TitleChange(const std::u16string& title) override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnTitleChange(id, title);
    }
    void WindowClosing(bool isChildWindow, bool& cancel) override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnWindowClosing(id, isChildWindow, cancel);
    }
    void DownloadComplete() override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnDownloadComplete(id);
    }

private:
    CWnd* Owner(UINT& id) {
        WindowRecord* rec = Find(m_control);
        if (!rec || rec->destroying)
            return nullptr;
        id = rec->id;
        WindowRecord* parent = Find(rec->parent);
        return parent ? parent->object : nullptr;
    }
    HWND m_control = 0;
};

WindowRecord::~WindowRecord() {
    webView.reset();
    site.reset();
    if (surface)
        cairo_surface_destroy(surface);
}

namespace {

struct Timer {
    HWND hwnd = 0;
    UINT_PTR id = 0;
    UINT period = 0;
    int64_t due = 0;
    uint64_t seq = 0;
};

constexpr UINT kMinimumTimerPeriod = 10;  // repeats of a 0 ms timer, as the platform does
constexpr DWORD kDefaultHoverTime = 400;

struct Globals {
    Backend* backend = nullptr;
    std::thread::id uiThread;
    std::unordered_map<HWND, std::unique_ptr<WindowRecord>> records;
    std::vector<HWND> zorder;  // top-level windows, top first
    HWND lastHandle = 0x10000;
    std::vector<Timer> timers;
    uint64_t timerSeq = 0;
    HWND capture = 0;
    HWND focus = 0;
    HWND foreground = 0;
    HWND hover = 0;  // the window under the pointer
    CPoint cursorPos;
    HCURSOR cursor = IDC_ARROW;
    std::unordered_set<HWND> dirtyTops;
    int dispatchDepth = 0;
    std::vector<std::unique_ptr<WindowRecord>> graveyard;  // freed when no dispatch runs
    CWnd* mainWnd = nullptr;
    bool quit = false;
    int quitCode = 0;

    // Guarded by queueMutex: what other threads may touch.
    std::mutex queueMutex;
    bool running = false;
    std::unordered_set<HWND> live;
    std::deque<MSG> queue;
};

Globals& G() {
    // Never destroyed: the engine's threads may post while the process ends.
    static Globals* g = new Globals();
    return *g;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char16_t>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char16_t>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

WindowKind KindOf(std::u16string_view className) {
    if (EqualsNoCase(className, kButtonClassName))
        return WindowKind::Button;
    if (EqualsNoCase(className, kStaticClassName))
        return WindowKind::Static;
    if (EqualsNoCase(className, kDialogClassName))
        return WindowKind::Dialog;
    if (EqualsNoCase(className, kBrowserClassName) || EqualsNoCase(className, kBrowserClsid))
        return WindowKind::Browser;
    return WindowKind::Plain;
}

std::unique_ptr<CWnd> MakeDefaultObject(WindowKind kind) {
    switch (kind) {
        case WindowKind::Button:
            return std::make_unique<CButton>();
        case WindowKind::Static:
            return std::make_unique<CStatic>();
        default:
            return std::make_unique<CWnd>();
    }
}

CRect ClientRectOf(const WindowRecord* rec) {
    return CRect(0, 0, rec->rect.Width(), rec->rect.Height());
}

TopLevelState MakeState(const WindowRecord* rec) {
    TopLevelState s;
    s.hwnd = rec->hwnd;
    s.owner = rec->owner;
    s.rect = rec->rect;
    s.visible = (rec->style & WS_VISIBLE) != 0;
    s.minimized = rec->iconic;
    s.topmost = (rec->exStyle & WS_EX_TOPMOST) != 0;
    s.appWindow = (rec->exStyle & WS_EX_APPWINDOW) != 0;
    s.enabled = (rec->style & WS_DISABLED) == 0;
    s.text = rec->text;
    s.style = rec->style;
    s.exStyle = rec->exStyle;
    s.layered = (rec->exStyle & WS_EX_LAYERED) && rec->layeredSet;
    s.layeredFlags = rec->layeredFlags;
    s.colorKey = rec->colorKey;
    s.alpha = rec->alpha;
    return s;
}

void Restack() {
    Globals& g = G();
    if (!g.backend)
        return;
    std::vector<HWND> bottomToTop(g.zorder.rbegin(), g.zorder.rend());
    g.backend->RestackTopLevels(bottomToTop);
}

size_t FirstNonTopmost() {
    Globals& g = G();
    size_t i = 0;
    while (i < g.zorder.size()) {
        WindowRecord* r = Find(g.zorder[i]);
        if (!r || !(r->exStyle & WS_EX_TOPMOST))
            break;
        ++i;
    }
    return i;
}

// Owned windows always lie above their owners.
void KeepOwnedAboveOwners() {
    Globals& g = G();
    for (size_t pass = 0; pass < g.zorder.size() + 1; ++pass) {
        bool moved = false;
        for (size_t i = 0; i < g.zorder.size() && !moved; ++i) {
            WindowRecord* r = Find(g.zorder[i]);
            if (!r || !r->owner)
                continue;
            auto it = std::find(g.zorder.begin(), g.zorder.end(), r->owner);
            if (it == g.zorder.end())
                continue;
            size_t j = static_cast<size_t>(it - g.zorder.begin());
            if (j < i) {
                HWND h = g.zorder[i];
                g.zorder.erase(g.zorder.begin() + static_cast<long>(i));
                g.zorder.insert(g.zorder.begin() + static_cast<long>(j), h);
                moved = true;
            }
        }
        if (!moved)
            break;
    }
}

void ForgetWindow(HWND hwnd) {
    Globals& g = G();
    g.timers.erase(std::remove_if(g.timers.begin(), g.timers.end(),
                                  [&](const Timer& t) { return t.hwnd == hwnd; }),
                   g.timers.end());
    {
        std::lock_guard<std::mutex> lock(g.queueMutex);
        g.live.erase(hwnd);
        g.queue.erase(std::remove_if(g.queue.begin(), g.queue.end(),
                                     [&](const MSG& m) { return m.hwnd == hwnd; }),
                      g.queue.end());
    }
    if (g.capture == hwnd)
        g.capture = 0;
    if (g.focus == hwnd)
        g.focus = 0;
    if (g.foreground == hwnd)
        g.foreground = 0;
    if (g.hover == hwnd)
        g.hover = 0;
    g.dirtyTops.erase(hwnd);
}

bool PopQueued(MSG& out) {
    Globals& g = G();
    std::lock_guard<std::mutex> lock(g.queueMutex);
    if (g.queue.empty())
        return false;
    out = g.queue.front();
    g.queue.pop_front();
    return true;
}

void FlushDirty() {
    Globals& g = G();
    if (!g.backend) {
        g.dirtyTops.clear();
        return;
    }
    std::vector<HWND> tops(g.dirtyTops.begin(), g.dirtyTops.end());
    g.dirtyTops.clear();
    for (HWND h : tops)
        if (Find(h))
            g.backend->InvalidateTopLevel(h);
}

void PaintOne(WindowRecord* rec) {
    CRect area;
    area.IntersectRect(rec->update, ClientRectOf(rec));
    const bool erase = rec->eraseNeeded;
    rec->update = CRect();
    rec->eraseNeeded = false;
    if (area.IsRectEmpty())
        return;
    const HWND hwnd = rec->hwnd;
    rec->paintRect = area;
    if (erase && rec->surface) {
        Dc dc(rec->surface, area);
        Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
    }
    if (!Find(hwnd))
        return;
    Send(hwnd, WM_PAINT, 0, 0);
    if (WindowRecord* again = Find(hwnd))
        SurfaceChanged(again);
}

void PaintTree(HWND hwnd, bool children, bool& painted) {
    WindowRecord* rec = Find(hwnd);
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
    std::vector<HWND> kids(rec->children.rbegin(), rec->children.rend());
    for (HWND c : kids)
        PaintTree(c, true, painted);
}

bool PaintPending() {
    bool painted = false;
    std::vector<HWND> tops = G().zorder;
    for (HWND h : tops)
        PaintTree(h, true, painted);
    return painted;
}

bool FireOneDueTimer() {
    Globals& g = G();
    const int64_t now = Now();
    Timer* best = nullptr;
    for (Timer& t : g.timers)
        if (t.due <= now &&
            (!best || t.due < best->due || (t.due == best->due && t.seq < best->seq)))
            best = &t;
    if (!best)
        return false;
    const UINT period = best->period ? best->period : kMinimumTimerPeriod;
    best->due = now + period;
    best->seq = ++g.timerSeq;
    MSG m;
    m.hwnd = best->hwnd;
    m.message = WM_TIMER;
    m.wParam = best->id;
    m.time = static_cast<DWORD>(now);
    m.pt = g.cursorPos;
    DispatchQueued(m);
    return true;
}

bool FireDueHover() {
    Globals& g = G();
    const int64_t now = Now();
    for (auto& [h, rec] : g.records) {
        if (!rec->trackHover || rec->hoverDue < 0 || rec->hoverDue > now)
            continue;
        rec->trackHover = false;
        rec->hoverDue = -1;
        if (g.hover != h)
            continue;
        CPoint pt = g.cursorPos;
        CPoint origin = ClientOriginOnScreen(rec.get());
        pt.x -= origin.x;
        pt.y -= origin.y;
        PostMessage(h, WM_MOUSEHOVER, 0, pt.ToLParam());
        return true;
    }
    return false;
}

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

WindowRecord* DeepestAt(WindowRecord* rec, CPoint pt) {
    for (HWND c : rec->children) {
        WindowRecord* child = Find(c);
        if (!child || !(child->style & WS_VISIBLE) || (child->style & WS_DISABLED))
            continue;
        if (!child->rect.PtInRect(pt))
            continue;
        return DeepestAt(child, CPoint(pt.x - child->rect.left, pt.y - child->rect.top));
    }
    return rec;
}

bool HitsTopLevel(WindowRecord* rec, CPoint screen) {
    if (!IsShown(rec) || !rec->rect.PtInRect(screen))
        return false;
    if ((rec->exStyle & WS_EX_LAYERED) && rec->layeredSet) {
        // A keyed-out (or unpainted) pixel lets the pointer through, as the input shape does.
        Image image;
        if (host::RenderTopLevel(rec->hwnd, image) && !image.Empty()) {
            const int x = screen.x - rec->rect.left, y = screen.y - rec->rect.top;
            if (x < image.width && y < image.height && (image.At(x, y) >> 24) == 0)
                return false;
        }
    }
    return true;
}

void UpdateHover(HWND under) {
    Globals& g = G();
    const HWND prev = g.hover;
    g.hover = under;
    if (prev == under || !prev)
        return;
    if (WindowRecord* p = Find(prev)) {
        p->trackHover = false;
        p->hoverDue = -1;
        if (p->trackLeave) {
            p->trackLeave = false;
            PostMessage(prev, WM_MOUSELEAVE, 0, 0);
        }
    }
}

bool IsButtonDown(UINT message) {
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
           message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK;
}

}  // namespace

void AssertUiThread() {
    assert(!G().backend || std::this_thread::get_id() == G().uiThread);
}

WindowRecord* Find(HWND hwnd) {
    if (!hwnd)
        return nullptr;
    Globals& g = G();
    auto it = g.records.find(hwnd);
    return it == g.records.end() ? nullptr : it->second.get();
}

WindowRecord* FindByObject(const CWnd* wnd) {
    if (!wnd)
        return nullptr;
    WindowRecord* rec = Find(wnd->m_hWnd);
    return rec && rec->object == wnd ? rec : nullptr;
}

bool IsTopLevel(const WindowRecord* rec) {
    // Whether a window is a child is fixed when it is made; later style changes do not move it.
    return rec && !rec->parent;
}

WindowRecord* TopLevelOf(WindowRecord* rec) {
    while (rec && rec->parent)
        rec = Find(rec->parent);
    return rec;
}

CPoint ClientOriginOnScreen(const WindowRecord* rec) {
    CPoint p;
    while (rec) {
        p.x += rec->rect.left;
        p.y += rec->rect.top;
        rec = rec->parent ? Find(rec->parent) : nullptr;
    }
    return p;
}

bool IsShown(const WindowRecord* rec) {
    while (rec) {
        if (!(rec->style & WS_VISIBLE))
            return false;
        if (!rec->parent)
            return !rec->iconic;
        rec = Find(rec->parent);
    }
    return false;
}

int64_t Now() {
    Backend* b = G().backend;
    return b ? b->NowMs() : 0;
}

void NotifyTopLevel(WindowRecord* rec, uint32_t changes) {
    Globals& g = G();
    if (g.backend && IsTopLevel(rec))
        g.backend->UpdateTopLevel(MakeState(rec), changes);
}

void SurfaceChanged(WindowRecord* rec) {
    if (WindowRecord* top = TopLevelOf(rec))
        G().dirtyTops.insert(top->hwnd);
}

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
    FlushDirty();
}

void PlaceWebViews() {
    Globals& g = G();
    // Placed after the walk, so that a backend reacting to a move cannot disturb it.
    std::vector<std::pair<HWND, std::pair<CRect, bool>>> moves;
    for (auto& [h, rec] : g.records) {
        if (!rec->webView)
            continue;
        WindowRecord* top = TopLevelOf(rec.get());
        CRect r = ClientRectOf(rec.get());
        // Into top-level client coordinates, clipped by every ancestor's client area.
        for (const WindowRecord* w = rec.get(); w && w->parent; w = Find(w->parent)) {
            r.OffsetRect(w->rect.left, w->rect.top);
            if (const WindowRecord* p = Find(w->parent)) {
                CRect pc = ClientRectOf(p);
                const CPoint po = ClientOriginOnScreen(p);
                const CPoint to = top ? ClientOriginOnScreen(top) : CPoint();
                pc.OffsetRect(po.x - to.x, po.y - to.y);
                CRect clipped;
                clipped.IntersectRect(r, pc);
                if (clipped.IsRectEmpty())
                    r = CRect(r.left, r.top, r.left, r.top);
            }
        }
        const bool visible = IsShown(rec.get()) && !r.IsRectEmpty();
        if (rec->placedOnce && rec->placedRect == r && rec->placedVisible == visible)
            continue;
        rec->placedOnce = true;
        rec->placedRect = r;
        rec->placedVisible = visible;
        moves.push_back({h, {r, visible}});
    }
    for (const auto& [h, place] : moves)
        if (WindowRecord* rec = Find(h); rec && rec->webView)
            rec->webView->Place(place.first, place.second);
}

HWND CreateWindowRecord(DWORD exStyle, std::u16string_view className,
                        std::u16string_view windowName, DWORD style, const CRect& rect,
                        HWND parentOrOwner, UINT id, CWnd* object, void* createParams,
                        bool appendAtBottom) {
    AssertUiThread();
    Globals& g = G();
    if (!g.backend)
        return 0;
    const bool child = style & WS_CHILD;
    WindowRecord* parentRec = Find(parentOrOwner);
    if (child && !parentRec)
        return 0;
    if (object && object->m_hWnd)
        return 0;

    auto holder = std::make_unique<WindowRecord>();
    WindowRecord* rec = holder.get();
    const HWND hwnd = ++g.lastHandle;
    rec->hwnd = hwnd;
    rec->kind = KindOf(className);
    rec->className = rec->kind == WindowKind::Browser ? std::u16string(kBrowserClassName)
                                                      : std::u16string(className);
    rec->text = std::u16string(windowName);
    rec->style = style & ~WS_VISIBLE;
    rec->exStyle = exStyle;
    rec->id = child ? id : 0;
    rec->rect = CRect(rect.left, rect.top, std::max(rect.left, rect.right),
                      std::max(rect.top, rect.bottom));
    if (child) {
        rec->parent = parentOrOwner;
    } else if (parentRec) {
        rec->owner = TopLevelOf(parentRec)->hwnd;
    }
    if (!object) {
        rec->ownedObject = MakeDefaultObject(rec->kind);
        object = rec->ownedObject.get();
    }
    object->m_hWnd = hwnd;
    rec->object = object;
    rec->surface = MakeSurface(rec->rect.Width(), rec->rect.Height());
    Invalidate(rec, nullptr, true);

    g.records.emplace(hwnd, std::move(holder));
    {
        std::lock_guard<std::mutex> lock(g.queueMutex);
        g.live.insert(hwnd);
    }
    if (child) {
        if (appendAtBottom)
            parentRec->children.push_back(hwnd);
        else
            parentRec->children.insert(parentRec->children.begin(), hwnd);
    } else {
        const size_t at = (exStyle & WS_EX_TOPMOST) ? 0 : FirstNonTopmost();
        g.zorder.insert(g.zorder.begin() + static_cast<long>(at), hwnd);
        KeepOwnedAboveOwners();
        if (!g.backend->CreateTopLevel(MakeState(rec))) {
            DestroyWindowRecord(hwnd);
            return 0;
        }
        Restack();
    }

    CREATESTRUCT cs;
    cs.lpszClass = rec->className;
    cs.lpszName = rec->text;
    cs.style = style;
    cs.dwExStyle = exStyle;
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.Width();
    cs.cy = rect.Height();
    cs.hwndParent = parentOrOwner;
    cs.id = id;
    cs.lpCreateParams = createParams;
    if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1 || !Find(hwnd)) {
        DestroyWindowRecord(hwnd);
        return 0;
    }
    rec = Find(hwnd);
    if (rec->kind == WindowKind::Browser) {
        rec->site = std::make_unique<BrowserSite>(hwnd);
        rec->webView = g.backend->CreateWebView(hwnd, TopLevelOf(rec)->hwnd, rec->site.get());
        if (!rec->webView) {
            DestroyWindowRecord(hwnd);
            return 0;
        }
    }
    if (style & WS_VISIBLE)
        ShowRecord(rec, child ? SW_SHOWNA : SW_SHOW);
    PlaceWebViews();
    return hwnd;
}

bool DestroyWindowRecord(HWND hwnd) {
    AssertUiThread();
    Globals& g = G();
    WindowRecord* rec = Find(hwnd);
    if (!rec || rec->destroying)
        return false;
    rec->destroying = true;

    std::vector<HWND> owned;
    for (HWND t : g.zorder)
        if (WindowRecord* r = Find(t); r && r->owner == hwnd)
            owned.push_back(t);
    for (HWND t : owned)
        DestroyWindowRecord(t);

    rec = Find(hwnd);
    if (rec->style & WS_VISIBLE) {
        rec->style &= ~WS_VISIBLE;
        if (IsTopLevel(rec))
            NotifyTopLevel(rec, kChangeVisible);
        else if (WindowRecord* p = Find(rec->parent)) {
            Invalidate(p, &rec->rect, true);
            SurfaceChanged(p);
        }
    }
    Send(hwnd, WM_DESTROY, 0, 0);
    rec = Find(hwnd);
    std::vector<HWND> kids = rec->children;
    for (HWND c : kids)
        DestroyWindowRecord(c);
    Send(hwnd, WM_NCDESTROY, 0, 0);

    rec = Find(hwnd);
    ForgetWindow(hwnd);
    if (WindowRecord* p = Find(rec->parent)) {
        auto& siblings = p->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    } else if (!rec->parent) {
        g.zorder.erase(std::remove(g.zorder.begin(), g.zorder.end(), hwnd), g.zorder.end());
        if (g.backend)
            g.backend->DestroyTopLevel(hwnd);
    }
    for (auto& [h, r] : g.records)
        if (r->lastActivePopup == hwnd)
            r->lastActivePopup = 0;
    CWnd* object = rec->object;
    object->m_hWnd = 0;
    auto it = g.records.find(hwnd);
    std::unique_ptr<WindowRecord> holder = std::move(it->second);
    g.records.erase(it);
    const bool userObject = holder->ownedObject == nullptr;
    // The framework's own object may still be running the handler that destroyed it.
    g.graveyard.push_back(std::move(holder));
    if (g.dispatchDepth == 0)
        g.graveyard.clear();
    if (userObject)
        object->PostNcDestroy();
    PlaceWebViews();
    return true;
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    AssertUiThread();
    Globals& g = G();
    WindowRecord* rec = Find(hwnd);
    if (!rec)
        return 0;
    MSG m;
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.pt = g.cursorPos;
    const MSG* previous = rec->current;
    rec->current = &m;
    CWnd* object = rec->object;
    ++g.dispatchDepth;
    const LRESULT result = object->WindowProc(message, wParam, lParam);
    --g.dispatchDepth;
    if ((rec = Find(hwnd)))
        rec->current = previous;
    if (g.dispatchDepth == 0)
        g.graveyard.clear();
    return result;
}

void DispatchQueued(MSG& msg) {
    Globals& g = G();
    ++g.dispatchDepth;
    bool swallowed = false;
    for (HWND h = msg.hwnd; h;) {
        WindowRecord* rec = Find(h);
        if (!rec)
            break;
        if (rec->object->PreTranslateMessage(&msg)) {
            swallowed = true;
            break;
        }
        if (!(rec = Find(h)) || !(rec->style & WS_CHILD))
            break;
        h = rec->parent;
    }
    if (!swallowed && Find(msg.hwnd))
        Send(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    --g.dispatchDepth;
    if (g.dispatchDepth == 0)
        g.graveyard.clear();
}

void SetStyle(WindowRecord* rec, DWORD style) {
    if (rec->style == style)
        return;
    const DWORD changed = rec->style ^ style;
    rec->style = style;
    uint32_t changes = kChangeStyle;
    if (changed & WS_VISIBLE)
        changes |= kChangeVisible;
    if (changed & WS_DISABLED)
        changes |= kChangeEnabled;
    NotifyTopLevel(rec, changes);
    if (rec->kind == WindowKind::Button || rec->kind == WindowKind::Static)
        Invalidate(rec, nullptr, true);
    if (changed & WS_VISIBLE)
        PlaceWebViews();
}

void SetExStyle(WindowRecord* rec, DWORD exStyle) {
    if (rec->exStyle == exStyle)
        return;
    const DWORD changed = rec->exStyle ^ exStyle;
    rec->exStyle = exStyle;
    uint32_t changes = kChangeStyle;
    if (changed & WS_EX_LAYERED) {
        changes |= kChangeLayered;
        SurfaceChanged(rec);
    }
    NotifyTopLevel(rec, changes);
}

void SetText(WindowRecord* rec, std::u16string_view text) {
    if (rec->text == text)
        return;
    rec->text = std::u16string(text);
    NotifyTopLevel(rec, kChangeText);
    if (rec->kind == WindowKind::Button || rec->kind == WindowKind::Static)
        Invalidate(rec, nullptr, true);
}

void SetRect(WindowRecord* rec, const CRect& wanted, bool repaint) {
    const CRect r(wanted.left, wanted.top, std::max(wanted.left, wanted.right),
                  std::max(wanted.top, wanted.bottom));
    const CRect old = rec->rect;
    if (old == r)
        return;
    const HWND hwnd = rec->hwnd;
    const bool moved = old.TopLeft() != r.TopLeft();
    const bool sized = old.Size() != r.Size();
    rec->rect = r;
    if (sized) {
        if (rec->surface)
            cairo_surface_destroy(rec->surface);
        rec->surface = MakeSurface(r.Width(), r.Height());
        rec->update = CRect();
        Invalidate(rec, nullptr, true);
    }
    if (IsTopLevel(rec)) {
        NotifyTopLevel(rec, kChangeRect);
        if (sized)
            SurfaceChanged(rec);
    } else if (WindowRecord* p = Find(rec->parent)) {
        if (repaint && (rec->style & WS_VISIBLE)) {
            Invalidate(p, &old, true);
            Invalidate(rec, nullptr, true);
        }
        SurfaceChanged(p);
    }
    if (moved)
        Send(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
    if (sized && Find(hwnd))
        Send(hwnd, WM_SIZE, 0, MAKELPARAM(r.Width(), r.Height()));
    PlaceWebViews();
}

void Activate(WindowRecord* rec) {
    Globals& g = G();
    WindowRecord* top = TopLevelOf(rec);
    if (!top)
        return;
    g.foreground = top->hwnd;
    top->lastActivePopup = 0;
    for (WindowRecord* o = Find(top->owner); o; o = Find(o->owner))
        o->lastActivePopup = top->hwnd;
    SetZOrder(top, HWND_TOP);
    if (g.backend)
        g.backend->ActivateTopLevel(top->hwnd);
}

void ShowRecord(WindowRecord* rec, int nCmdShow) {
    Globals& g = G();
    const HWND hwnd = rec->hwnd;
    const bool top = IsTopLevel(rec);
    const bool wasVisible = rec->style & WS_VISIBLE;
    const bool wasIconic = rec->iconic;
    bool show = true, activate = false;
    switch (nCmdShow) {
        case SW_HIDE:
            show = false;
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            if (top)
                rec->iconic = false;
            activate = true;
            break;
        case SW_SHOW:
        case SW_SHOWMAXIMIZED:
            activate = true;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            if (top)
                rec->iconic = true;
            if (g.foreground == hwnd)
                g.foreground = 0;
            break;
        default:
            break;  // SW_SHOWNA, SW_SHOWNOACTIVATE
    }
    if (show != wasVisible) {
        Send(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        if (!(rec = Find(hwnd)))
            return;
        if (show)
            rec->style |= WS_VISIBLE;
        else
            rec->style &= ~WS_VISIBLE;
        if (show)
            Invalidate(rec, nullptr, true);
        if (!top) {
            if (WindowRecord* p = Find(rec->parent)) {
                if (!show)
                    Invalidate(p, &rec->rect, true);
                SurfaceChanged(p);
            }
        }
        if (!show) {
            // Hidden windows give up the pointer and the keyboard.
            if (g.capture == hwnd)
                g.capture = 0;
            if (g.focus == hwnd)
                g.focus = 0;
        }
    }
    if (top && (show != wasVisible || rec->iconic != wasIconic)) {
        if (!rec->iconic && wasIconic)
            Invalidate(rec, nullptr, true);
        NotifyTopLevel(rec, kChangeVisible | kChangeMinimized);
    }
    if (top && show && activate && !rec->iconic)
        Activate(rec);
    PlaceWebViews();
}

void SetZOrder(WindowRecord* rec, HWND after) {
    Globals& g = G();
    if (!IsTopLevel(rec)) {
        WindowRecord* p = Find(rec->parent);
        if (!p)
            return;
        auto& v = p->children;
        v.erase(std::remove(v.begin(), v.end(), rec->hwnd), v.end());
        if (after == HWND_BOTTOM) {
            v.push_back(rec->hwnd);
        } else {
            auto it = std::find(v.begin(), v.end(), after);
            v.insert(it == v.end() ? v.begin() : it + 1, rec->hwnd);
        }
        SurfaceChanged(p);
        return;
    }
    const DWORD oldEx = rec->exStyle;
    auto& z = g.zorder;
    z.erase(std::remove(z.begin(), z.end(), rec->hwnd), z.end());
    size_t at = 0;
    if (after == HWND_TOPMOST) {
        rec->exStyle |= WS_EX_TOPMOST;
        at = 0;
    } else if (after == HWND_NOTOPMOST) {
        rec->exStyle &= ~WS_EX_TOPMOST;
        at = FirstNonTopmost();
    } else if (after == HWND_TOP) {
        at = (rec->exStyle & WS_EX_TOPMOST) ? 0 : FirstNonTopmost();
    } else if (after == HWND_BOTTOM) {
        rec->exStyle &= ~WS_EX_TOPMOST;
        at = z.size();
    } else {
        auto it = std::find(z.begin(), z.end(), after);
        at = it == z.end() ? 0 : static_cast<size_t>(it - z.begin()) + 1;
        const size_t band = FirstNonTopmost();
        at = (rec->exStyle & WS_EX_TOPMOST) ? std::min(at, band) : std::max(at, band);
    }
    z.insert(z.begin() + static_cast<long>(std::min(at, z.size())), rec->hwnd);
    KeepOwnedAboveOwners();
    if (oldEx != rec->exStyle)
        NotifyTopLevel(rec, kChangeTopmost | kChangeStyle);
    Restack();
}

void EnableRecord(WindowRecord* rec, bool enable) {
    Globals& g = G();
    const bool enabled = !(rec->style & WS_DISABLED);
    if (enabled == enable)
        return;
    const HWND hwnd = rec->hwnd;
    if (enable)
        rec->style &= ~WS_DISABLED;
    else
        rec->style |= WS_DISABLED;
    if (!enable) {
        if (g.capture == hwnd)
            g.capture = 0;
        if (g.focus == hwnd)
            g.focus = 0;
    }
    NotifyTopLevel(rec, kChangeEnabled);
    if (rec->kind == WindowKind::Button || rec->kind == WindowKind::Static)
        Invalidate(rec, nullptr, true);
    Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
}

bool PumpUntil(const std::function<bool()>* done) {
    Globals& g = G();
    bool any = false;
    for (int guard = 0; guard < 100000; ++guard) {
        if (done && (*done)())
            break;
        MSG m;
        if (PopQueued(m)) {
            m.time = static_cast<DWORD>(Now());
            m.pt = g.cursorPos;
            DispatchQueued(m);
            any = true;
            continue;
        }
        // Paints come before timers, as on the platform.
        if (PaintPending() || FireDueHover() || FireOneDueTimer()) {
            any = true;
            continue;
        }
        break;
    }
    FlushDirty();
    return any;
}

bool RunLoopUntil(const std::function<bool()>& done) {
    Globals& g = G();
    while (!done()) {
        PumpUntil(&done);
        if (done())
            break;
        if (!g.backend)
            return false;
        if (!g.backend->WaitAndDispatch(host::NextTimerDue()))
            return done();
    }
    return true;
}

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

namespace ui {

using namespace detail;

bool InstallBackend(Backend* backend) {
    Globals& g = G();
    if (!backend || g.backend)
        return false;
    g.uiThread = std::this_thread::get_id();
    g.quit = false;
    {
        std::lock_guard<std::mutex> lock(g.queueMutex);
        g.backend = backend;
        g.running = true;
    }
    SetCookieStore(backend->GetCookieStore());
    return true;
}

void UninstallBackend() {
    Globals& g = G();
    if (!g.backend)
        return;
    AssertUiThread();
    for (int guard = 0; guard < 10000 && !g.zorder.empty(); ++guard)
        DestroyWindowRecord(g.zorder.front());
    std::vector<HWND> rest;
    for (auto& [h, r] : g.records)
        rest.push_back(h);
    for (HWND h : rest)
        DestroyWindowRecord(h);
    g.timers.clear();
    g.graveyard.clear();
    g.dirtyTops.clear();
    g.capture = g.focus = g.foreground = g.hover = 0;
    g.cursor = IDC_ARROW;
    g.mainWnd = nullptr;
    {
        std::lock_guard<std::mutex> lock(g.queueMutex);
        g.queue.clear();
        g.live.clear();
        g.running = false;
        g.backend = nullptr;
    }
    SetCookieStore(nullptr);
    ResetTrayIcons();
}

Backend* GetBackend() {
    return G().backend;
}

bool IsUiThread() {
    return G().backend && std::this_thread::get_id() == G().uiThread;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Globals& g = G();
    std::lock_guard<std::mutex> lock(g.queueMutex);
    if (!g.running || !hwnd || !g.live.count(hwnd))
        return FALSE;
    MSG m;
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    g.queue.push_back(m);
    g.backend->WakeUp();
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    Globals& g = G();
    std::lock_guard<std::mutex> lock(g.queueMutex);
    return hwnd && g.live.count(hwnd) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(hwnd, message, wParam, lParam);
}

HWND FindWindow(std::u16string_view className, std::u16string_view windowName) {
    AssertUiThread();
    for (HWND h : G().zorder) {
        WindowRecord* r = Find(h);
        if (!r)
            continue;
        if (!className.empty() && !EqualsNoCase(className, r->className))
            continue;
        if (!windowName.empty() && windowName != r->text)
            continue;
        return h;
    }
    return 0;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
    AssertUiThread();
    if (!tme)
        return FALSE;
    WindowRecord* rec = Find(tme->hwndTrack);
    if (!rec)
        return FALSE;
    if (tme->dwFlags & TME_CANCEL) {
        if (tme->dwFlags & TME_LEAVE)
            rec->trackLeave = false;
        if (tme->dwFlags & TME_HOVER) {
            rec->trackHover = false;
            rec->hoverDue = -1;
        }
        return TRUE;
    }
    if (tme->dwFlags & TME_LEAVE) {
        if (G().hover != rec->hwnd)
            PostMessage(rec->hwnd, WM_MOUSELEAVE, 0, 0);
        else
            rec->trackLeave = true;
    }
    if (tme->dwFlags & TME_HOVER) {
        rec->trackHover = true;
        const DWORD t = tme->dwHoverTime == HOVER_DEFAULT ? kDefaultHoverTime : tme->dwHoverTime;
        rec->hoverDue = Now() + t;
    }
    return TRUE;
}

HCURSOR LoadCursor(void*, HCURSOR id) {
    return id;
}

HCURSOR SetCursor(HCURSOR cursor) {
    Globals& g = G();
    const HCURSOR previous = g.cursor;
    g.cursor = cursor;
    if (g.backend)
        g.backend->SetCursor(cursor == IDC_HAND ? CursorShape::Hand : CursorShape::Arrow);
    return previous;
}

HCURSOR GetCursor() {
    return G().cursor;
}

BOOL GetCursorPos(CPoint* pt) {
    if (!pt)
        return FALSE;
    // The backend knows the pointer outside our windows too (over a panel's tray icon).
    Globals& g = G();
    if (!g.backend || !g.backend->PointerPosition(*pt))
        *pt = g.cursorPos;
    return TRUE;
}

BOOL ReleaseCapture() {
    Globals& g = G();
    const HWND previous = g.capture;
    g.capture = 0;
    if (previous)
        Send(previous, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

DWORD GetTickCount() {
    return static_cast<DWORD>(Now());
}

CWnd* AfxGetMainWnd() {
    return G().mainWnd;
}
void SetMainWnd(CWnd* wnd) {
    G().mainWnd = wnd;
}

int RunMessageLoop() {
    Globals& g = G();
    g.quit = false;
    if (!RunLoopUntil([&] { return g.quit; }))
        return -1;
    g.quit = false;
    return g.quitCode;
}

void PostQuitMessage(int exitCode) {
    Globals& g = G();
    g.quitCode = exitCode;
    g.quit = true;
}

// ---- Internal services used by Wnd.cpp ----
namespace detail {

HWND GetCaptureHwnd() {
    return G().capture;
}
void SetCaptureHwnd(HWND h) {
    G().capture = h;
}
HWND GetFocusHwnd() {
    return G().focus;
}
void SetFocusHwnd(HWND h) {
    G().focus = h;
}
HWND GetForegroundHwnd() {
    return G().foreground;
}

UINT_PTR SetTimerFor(HWND hwnd, UINT_PTR id, UINT elapse) {
    Globals& g = G();
    if (!Find(hwnd))
        return 0;
    const int64_t due = Now() + elapse;
    for (Timer& t : g.timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.period = elapse;
            t.due = due;
            t.seq = ++g.timerSeq;
            return id ? id : 1;
        }
    }
    Timer t;
    t.hwnd = hwnd;
    t.id = id;
    t.period = elapse;
    t.due = due;
    t.seq = ++g.timerSeq;
    g.timers.push_back(t);
    if (g.backend)
        g.backend->WakeUp();
    return id ? id : 1;
}

bool KillTimerFor(HWND hwnd, UINT_PTR id) {
    Globals& g = G();
    auto it = std::find_if(g.timers.begin(), g.timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == g.timers.end())
        return false;
    g.timers.erase(it);
    return true;
}

const std::vector<HWND>& TopLevelOrder() {
    return G().zorder;
}

}  // namespace detail

// ---- What backends call ----
namespace host {

void MouseOn(HWND topLevel, UINT message, CPoint clientPt, UINT keyFlags) {
    AssertUiThread();
    Globals& g = G();
    WindowRecord* top = Find(topLevel);
    if (!top)
        return;
    const CPoint origin = ClientOriginOnScreen(top);
    const CPoint screen(origin.x + clientPt.x, origin.y + clientPt.y);
    g.cursorPos = screen;
    WindowRecord* under = DeepestAt(top, clientPt);
    UpdateHover(under->hwnd);
    // A disabled window (the owner of a modal dialog) takes no input.
    if (top->style & WS_DISABLED)
        return;
    if (IsButtonDown(message) && g.foreground != topLevel) {
        Activate(top);
        if (!(top = Find(topLevel)))
            return;
    }
    const HWND underHwnd = under->hwnd;
    if (!g.capture) {
        Send(underHwnd, WM_SETCURSOR, underHwnd, MAKELPARAM(HTCLIENT, message));
        if (!Find(underHwnd))
            return;
    }
    const HWND target = Find(g.capture) ? g.capture : underHwnd;
    WindowRecord* t = Find(target);
    if (!t)
        return;
    const CPoint to = ClientOriginOnScreen(t);
    MSG m;
    m.hwnd = target;
    m.message = message;
    m.wParam = keyFlags;
    m.lParam = MAKELPARAM(screen.x - to.x, screen.y - to.y);
    m.time = static_cast<DWORD>(Now());
    m.pt = screen;
    DispatchQueued(m);
    if (message == WM_MOUSEMOVE) {
        if (WindowRecord* h = Find(g.hover); h && h->trackHover) {
            // Hover means resting: every move restarts the wait.
            h->hoverDue = Now() + kDefaultHoverTime;
        }
    }
    FlushDirty();
}

void MouseAt(UINT message, CPoint screenPt, UINT keyFlags) {
    AssertUiThread();
    Globals& g = G();
    if (HWND cap = g.capture; Find(cap)) {
        WindowRecord* top = TopLevelOf(Find(cap));
        const CPoint o = ClientOriginOnScreen(top);
        MouseOn(top->hwnd, message, CPoint(screenPt.x - o.x, screenPt.y - o.y), keyFlags);
        return;
    }
    std::vector<HWND> tops = g.zorder;
    for (HWND h : tops) {
        WindowRecord* r = Find(h);
        if (!r || !HitsTopLevel(r, screenPt))
            continue;
        MouseOn(h, message, CPoint(screenPt.x - r->rect.left, screenPt.y - r->rect.top), keyFlags);
        return;
    }
    g.cursorPos = screenPt;
    UpdateHover(0);
}

void MouseLeftAll() {
    AssertUiThread();
    UpdateHover(0);
}

void Key(UINT message, UINT vk) {
    AssertUiThread();
    Globals& g = G();
    HWND target = 0;
    if (WindowRecord* f = Find(g.focus); f && TopLevelOf(f) && TopLevelOf(f)->hwnd == g.foreground)
        target = g.focus;
    else if (Find(g.foreground))
        target = g.foreground;
    if (!target)
        return;
    WindowRecord* top = TopLevelOf(Find(target));
    if (top && (top->style & WS_DISABLED))
        return;
    MSG m;
    m.hwnd = target;
    m.message = message;
    m.wParam = vk;
    m.lParam = 1;
    m.time = static_cast<DWORD>(Now());
    m.pt = g.cursorPos;
    DispatchQueued(m);
    FlushDirty();
}

void WindowMoved(HWND hwnd, CPoint topLeft) {
    AssertUiThread();
    WindowRecord* rec = Find(hwnd);
    if (!IsTopLevel(rec))
        return;
    CRect r = rec->rect;
    r.MoveToXY(topLeft.x, topLeft.y);
    SetRect(rec, r, false);
    FlushDirty();
}

void CloseRequested(HWND hwnd) {
    AssertUiThread();
    if (Find(hwnd))
        Send(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    FlushDirty();
}

void MinimizedByDesktop(HWND hwnd, bool minimized) {
    AssertUiThread();
    if (WindowRecord* rec = Find(hwnd); IsTopLevel(rec) && rec->iconic != minimized)
        ShowRecord(rec, minimized ? SW_SHOWMINNOACTIVE : SW_RESTORE);
    FlushDirty();
}

void Activated(HWND hwnd) {
    AssertUiThread();
    Globals& g = G();
    WindowRecord* rec = Find(hwnd);
    if (!rec || g.foreground == hwnd)
        return;
    g.foreground = hwnd;
    rec->lastActivePopup = 0;
    for (WindowRecord* o = Find(rec->owner); o; o = Find(o->owner))
        o->lastActivePopup = hwnd;
}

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
        ApplyLayering(rec, out);
    return true;
}

bool RenderTopLevel(HWND hwnd, Image& out) {
    WindowRecord* rec = Find(hwnd);
    if (!IsTopLevel(rec))
        return false;
    return RenderWindow(hwnd, out);
}

bool PumpPending() {
    AssertUiThread();
    return PumpUntil(nullptr);
}

int64_t NextTimerDue() {
    Globals& g = G();
    int64_t next = -1;
    for (const Timer& t : g.timers)
        if (next < 0 || t.due < next)
            next = t.due;
    for (auto& [h, rec] : g.records)
        if (rec->trackHover && rec->hoverDue >= 0 && (next < 0 || rec->hoverDue < next))
            next = rec->hoverDue;
    {
        std::lock_guard<std::mutex> lock(g.queueMutex);
        if (!g.queue.empty())
            return Now();
    }
    return next;
}

}  // namespace host

}  // namespace ui

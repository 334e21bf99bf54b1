// The window tree: the records of every window (handle, class, parent and children, owner,
// rectangle, styles, text), their creation and destruction, and the changes of style, text,
// position and visibility with the messages and notifications they cause.
// User-interface thread only.
#include <cairo.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/text/AsciiCase.h"
#include "ui/core/Controls.h"
#include "ui/core/Dialog.h"
#include "ui/core/Model.h"

namespace ui::detail {

// The view goes before the site because the view was created with a bare pointer to the site.
// Resetting the two here in this order keeps the site alive while the view is torn down, whatever
// order the members are declared in.
WindowRecord::~WindowRecord() {
    webView.reset();
    site.reset();
    if (surface)
        cairo_surface_destroy(surface);
}

namespace {

// Owns the records. A record lives on the heap behind its unique_ptr, so a WindowRecord pointer
// stays good when the map grows and dies only with its window.
struct TreeState {
    std::unordered_map<HWND, std::unique_ptr<WindowRecord>> records;
    HWND lastHandle = 0x10000;  // handles count up and are never reused
};

// Allocated once and not deleted, so a look-up made late, while static objects are being
// destroyed, still meets a valid map.
TreeState& Tree() {
    static TreeState* t = new TreeState();
    return *t;
}

// Both the class name and the CLSID lead to the browser kind. An unknown class is not an error: it
// becomes Plain, with no built-in drawing or behaviour of a control.
WindowKind KindOf(std::u16string_view className) {
    if (EqualsIgnoringAsciiCase(className, kButtonClassName))
        return WindowKind::Button;
    if (EqualsIgnoringAsciiCase(className, kStaticClassName))
        return WindowKind::Static;
    if (EqualsIgnoringAsciiCase(className, kDialogClassName))
        return WindowKind::Dialog;
    if (EqualsIgnoringAsciiCase(className, kBrowserClassName) ||
        EqualsIgnoringAsciiCase(className, kBrowserClsid))
        return WindowKind::Browser;
    return WindowKind::Plain;
}

// Stands in when a window is created without a caller's object, so that a record has an object to
// receive its messages. Dialog and browser kinds get a bare CWnd here.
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

// A full copy of what the backend is told about a top-level window. Visible and minimised are
// separate facts: a minimised window keeps WS_VISIBLE, so both can be true.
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
    s.description = rec->accessibleDescription;
    s.style = rec->style;
    s.exStyle = rec->exStyle;
    // The style bit alone is not enough: until SetLayeredWindowAttributes has supplied a key and
    // alpha, the window is reported as not layered.
    s.layered = (rec->exStyle & WS_EX_LAYERED) && rec->layeredSet;
    s.layeredFlags = rec->layeredFlags;
    s.colorKey = rec->colorKey;
    s.alpha = rec->alpha;
    return s;
}

// Everything the other parts keep about a window that is going away.
void ForgetWindow(HWND hwnd) {
    ForgetTimersOf(hwnd);
    ForgetPosted(hwnd);
    ForgetInputOf(hwnd);
    ForgetDirtyOf(hwnd);
}

}  // namespace

// A window has no frame of its own here, so its client area is as large as its rectangle, moved to
// the origin: (10, 20, 110, 70) gives (0, 0, 100, 50).
CRect ClientRectOf(const WindowRecord* rec) {
    return CRect(0, 0, rec->rect.Width(), rec->rect.Height());
}

// Null for 0 and for a handle that is gone. A window in the middle of its destruction is still
// found, so callers that must not touch one check `destroying` as well. The pointer is good only
// until a handler destroys the window, hence the repeated look-ups after a Send.
WindowRecord* Find(HWND hwnd) {
    // Every window operation finds its window here first, so this one check holds them all to
    // the user-interface thread.
    AssertUiThread();
    if (!hwnd)
        return nullptr;
    TreeState& t = Tree();
    auto it = t.records.find(hwnd);
    return it == t.records.end() ? nullptr : it->second.get();
}

// Checks the link both ways: the object names a window, and that window must name the same object.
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

// Climbs parents, not owners: a button in a popup gives the popup, not the window that owns the
// popup.
WindowRecord* TopLevelOf(WindowRecord* rec) {
    while (rec && rec->parent)
        rec = Find(rec->parent);
    return rec;
}

// A child's rectangle is relative to its parent, a top-level one to the screen, so the sum up the
// chain is the screen position. A child at (5, 7) in a window at (100, 200) gives (105, 207).
CPoint ClientOriginOnScreen(const WindowRecord* rec) {
    CPoint p;
    while (rec) {
        p.x += rec->rect.left;
        p.y += rec->rect.top;
        rec = rec->parent ? Find(rec->parent) : nullptr;
    }
    return p;
}

// True only when the window and its ancestors all have WS_VISIBLE and the top-level window is not
// minimised. CWnd::IsWindowVisible differs in ignoring the minimised state.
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

// This is the live map: creating or destroying a window while walking it can invalidate the
// iterator, so collect handles first if handlers may run.
std::unordered_map<HWND, std::unique_ptr<WindowRecord>>& AllRecords() {
    return Tree().records;
}

// Sends a snapshot of the whole state with a mask of what changed, so it must be called after the
// record is updated. For a child window it does nothing.
void NotifyTopLevel(WindowRecord* rec, uint32_t changes) {
    Backend* backend = GetBackend();
    if (backend && IsTopLevel(rec))
        backend->UpdateTopLevel(MakeState(rec), changes);
}

// Tells the backend only which top-level window has changed controls, not which control or how.
void NotifyControls(WindowRecord* rec) {
    Backend* backend = GetBackend();
    if (WindowRecord* top = TopLevelOf(rec); backend && top)
        backend->ControlsChanged(top->hwnd);
}

// Makes the record, links it into the tree, then sends WM_CREATE, creates a browser's view and
// finally shows the window. Returns 0 on failure, with whatever was built taken down again. During
// WM_CREATE the window can be looked up but is still hidden.
HWND CreateWindowRecord(DWORD exStyle, std::u16string_view className,
                        std::u16string_view windowName, DWORD style, const CRect& rect,
                        HWND parentOrOwner, UINT id, CWnd* object, void* createParams,
                        bool appendAtBottom) {
    AssertUiThread();
    TreeState& t = Tree();
    Backend* backend = GetBackend();
    if (!backend)
        return 0;
    const bool child = style & WS_CHILD;
    WindowRecord* parentRec = Find(parentOrOwner);
    // A child needs a living parent. For other windows the handle means the owner, and an unknown
    // one merely leaves the window without an owner.
    if (child && !parentRec)
        return 0;
    // An object stands for one window at a time; attaching it again would leave its first window
    // pointing at an object with another handle.
    if (object && object->m_hWnd)
        return 0;

    auto holder = std::make_unique<WindowRecord>();
    WindowRecord* rec = holder.get();
    // Incremented before use, so the first window gets 0x10001.
    const HWND hwnd = ++t.lastHandle;
    rec->hwnd = hwnd;
    rec->kind = KindOf(className);
    // A browser asked for by its CLSID is stored under the class name, so GetClassName answers the
    // same for both spellings.
    rec->className = rec->kind == WindowKind::Browser ? std::u16string(kBrowserClassName)
                                                      : std::u16string(className);
    rec->text = std::u16string(windowName);
    // The record starts hidden even if WS_VISIBLE was asked for. ShowRecord at the end then sees a
    // real change and sends WM_SHOWWINDOW; with the bit already set it would not.
    rec->style = style & ~WS_VISIBLE;
    rec->exStyle = exStyle;
    rec->id = child ? id : 0;
    // An inverted rectangle is made empty: left 50 and right 30 are stored as 50 and 50.
    rec->rect = CRect(rect.left, rect.top, std::max(rect.left, rect.right),
                      std::max(rect.top, rect.bottom));
    if (child) {
        rec->parent = parentOrOwner;
    } else if (parentRec) {
        // An owner is kept as a top-level window: given a button, the dialog that contains it
        // becomes the owner.
        rec->owner = TopLevelOf(parentRec)->hwnd;
    }
    if (!object) {
        // The record owns only an object made here. DestroyWindowRecord later tells a caller's
        // object by `ownedObject` being null.
        rec->ownedObject = MakeDefaultObject(rec->kind);
        object = rec->ownedObject.get();
    }
    object->m_hWnd = hwnd;
    rec->object = object;
    Invalidate(rec, nullptr, true);

    // Moving the holder does not move the record, so `rec` remains valid.
    t.records.emplace(hwnd, std::move(holder));
    AddLiveHandle(hwnd);
    if (child) {
        // GetDlgItem searches from the front, so without `appendAtBottom` the newest of two
        // children with the same identifier is the one found.
        if (appendAtBottom)
            parentRec->children.push_back(hwnd);
        else
            parentRec->children.insert(parentRec->children.begin(), hwnd);
    } else {
        InsertTopLevel(rec);
        // A refused window is taken down the ordinary way, so it is sent WM_DESTROY and
        // WM_NCDESTROY although WM_CREATE was never sent, and a caller's object gets
        // PostNcDestroy.
        if (!backend->CreateTopLevel(MakeState(rec))) {
            DestroyWindowRecord(hwnd);
            return 0;
        }
        PresentTopLevelOrder();
    }

    CREATESTRUCT cs;
    cs.lpszClass = rec->className;
    cs.lpszName = rec->text;
    // The style as the caller gave it: WS_VISIBLE may be set here while the record, still hidden,
    // does not have it.
    cs.style = style;
    cs.dwExStyle = exStyle;
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.Width();
    cs.cy = rect.Height();
    cs.hwndParent = parentOrOwner;
    cs.id = id;
    cs.lpCreateParams = createParams;
    // Creation fails when the handler answers -1, and also when it destroyed the window itself; in
    // that case the destroy call finds nothing and returns false.
    if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1 || !Find(hwnd)) {
        DestroyWindowRecord(hwnd);
        return 0;
    }
    rec = Find(hwnd);
    // The view is made after WM_CREATE, so GetWebView gives null inside OnCreate. The site comes
    // first because the view is handed a pointer to it.
    if (rec->kind == WindowKind::Browser) {
        rec->site = MakeBrowserSite(hwnd);
        rec->webView = backend->CreateWebView(hwnd, TopLevelOf(rec)->hwnd, rec->site.get());
        if (!rec->webView) {
            DestroyWindowRecord(hwnd);
            return 0;
        }
    }
    // A child is shown without activation, while a top-level window is also activated. This waits
    // until the web view exists.
    if (style & WS_VISIBLE)
        ShowRecord(rec, child ? SW_SHOWNA : SW_SHOW);
    // ShowRecord places the views itself; this call covers a window created hidden.
    PlaceWebViews();
    return hwnd;
}

// Takes down owned windows, hides the window, sends WM_DESTROY, destroys the children, sends
// WM_NCDESTROY and only then unlinks the record. False means the handle is unknown or its
// destruction is already under way.
bool DestroyWindowRecord(HWND hwnd) {
    AssertUiThread();
    TreeState& tree = Tree();
    WindowRecord* rec = Find(hwnd);
    if (!rec || rec->destroying)
        return false;
    // Every send below may run handlers that destroy more windows; this record stays in the
    // tree until the end, so each look-up after a send finds it, and the flag turns away a
    // second destroy and the browser site's events meanwhile.
    rec->destroying = true;

    // Collected first, because each destruction removes entries from the list being walked.
    std::vector<HWND> owned;
    for (HWND t : TopLevelOrder())
        if (WindowRecord* r = Find(t); r && r->owner == hwnd)
            owned.push_back(t);
    for (HWND t : owned)
        DestroyWindowRecord(t);

    rec = Find(hwnd);
    // The bit is cleared directly, not through ShowRecord, so a window being destroyed gets no
    // WM_SHOWWINDOW.
    if (rec->style & WS_VISIBLE) {
        rec->style &= ~WS_VISIBLE;
        NotifyControls(rec);
        if (IsTopLevel(rec))
            NotifyTopLevel(rec, kChangeVisible);
        else if (WindowRecord* p = Find(rec->parent)) {
            Invalidate(p, &rec->rect, true);
            SurfaceChanged(p);
        }
    }
    // The children still exist at this point, so an OnDestroy handler can still read its controls.
    Send(hwnd, WM_DESTROY, 0, 0);
    rec = Find(hwnd);
    // A copy, since each child erases itself from `rec->children` as it goes.
    std::vector<HWND> kids = rec->children;
    for (HWND c : kids)
        DestroyWindowRecord(c);
    Send(hwnd, WM_NCDESTROY, 0, 0);

    rec = Find(hwnd);
    // After the last send, so that timers, posted messages and input state set up by the handlers
    // above are dropped too.
    ForgetWindow(hwnd);
    if (WindowRecord* p = Find(rec->parent)) {
        auto& siblings = p->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    } else if (!rec->parent) {
        RemoveTopLevel(hwnd);
        if (Backend* backend = GetBackend())
            backend->DestroyTopLevel(hwnd);
    }
    for (auto& [h, r] : tree.records)
        if (r->lastActivePopup == hwnd)
            r->lastActivePopup = 0;
    // Read only now: a handler may have called SubclassWindow or UnsubclassWindow and changed the
    // object.
    CWnd* object = rec->object;
    // With the handle cleared, the object's destructor finds no window and does not start a second
    // destruction.
    object->m_hWnd = 0;
    auto it = tree.records.find(hwnd);
    std::unique_ptr<WindowRecord> holder = std::move(it->second);
    tree.records.erase(it);
    // Must be read before the holder is handed to Bury.
    const bool userObject = holder->ownedObject == nullptr;
    // The framework's own object may still be running the handler that destroyed it.
    Bury(std::move(holder));
    // The last use of the object: an override of PostNcDestroy may delete it, so nothing after
    // this may touch it.
    if (userObject)
        object->PostNcDestroy();
    PlaceWebViews();
    return true;
}

// Starts again from the front each time, since one destruction can also remove owned windows. The
// guard ends the loop if handlers keep creating windows or the front one is already being
// destroyed and so stays in the list.
void DestroyAllWindows() {
    const std::vector<HWND>& z = TopLevelOrder();
    for (int guard = 0; guard < 10000 && !z.empty(); ++guard)
        DestroyWindowRecord(z.front());
    // Handles are copied because destruction changes the map. One that went along with an earlier
    // window is simply not found.
    std::vector<HWND> rest;
    for (auto& [h, r] : Tree().records)
        rest.push_back(h);
    for (HWND h : rest)
        DestroyWindowRecord(h);
}

// Changes the bits and reports them, but sends no WM_SHOWWINDOW or WM_ENABLE and leaves input
// alone; ShowRecord and EnableRecord do that.
void SetStyle(WindowRecord* rec, DWORD style) {
    if (rec->style == style)
        return;
    // The exclusive-or keeps just the bits that differ: adding WS_DISABLED to a visible window
    // reports kChangeStyle and kChangeEnabled, but not kChangeVisible.
    const DWORD changed = rec->style ^ style;
    rec->style = style;
    uint32_t changes = kChangeStyle;
    if (changed & WS_VISIBLE)
        changes |= kChangeVisible;
    if (changed & WS_DISABLED)
        changes |= kChangeEnabled;
    NotifyTopLevel(rec, changes);
    NotifyControls(rec);
    if (rec->kind == WindowKind::Button || rec->kind == WindowKind::Static)
        Invalidate(rec, nullptr, true);
    if (changed & WS_VISIBLE)
        PlaceWebViews();
}

// Leaves `layeredSet` as it is, so attributes set earlier apply again if the layered bit is taken
// away and put back.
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
    NotifyControls(rec);
    if (rec->kind == WindowKind::Button || rec->kind == WindowKind::Static)
        Invalidate(rec, nullptr, true);
}

// Top-level rectangles are on the screen, child ones in the parent's client area. The record, the
// surface and the backend are brought up to date first; the messages go last because their
// handlers may destroy the window.
void SetRect(WindowRecord* rec, const CRect& wanted, bool repaint) {
    const CRect r(wanted.left, wanted.top, std::max(wanted.left, wanted.right),
                  std::max(wanted.top, wanted.bottom));
    const CRect old = rec->rect;
    if (old == r)
        return;
    const HWND hwnd = rec->hwnd;
    // Compares the top-left corner only, so dragging the right edge from 100 to 150 is a change of
    // size and sends WM_SIZE without WM_MOVE.
    const bool moved = old.TopLeft() != r.TopLeft();
    const bool sized = old.Size() != r.Size();
    rec->rect = r;
    // A surface has a fixed size, so the old one is dropped. The pending update area belonged to
    // the old size and is replaced by the whole window. A window that only moves keeps its pixels.
    if (sized) {
        if (rec->surface)
            cairo_surface_destroy(rec->surface);
        rec->surface = nullptr;
        rec->update = CRect();
        Invalidate(rec, nullptr, true);
    }
    if (IsTopLevel(rec)) {
        NotifyTopLevel(rec, kChangeRect);
        if (sized)
            SurfaceChanged(rec);
    } else if (WindowRecord* p = Find(rec->parent)) {
        if (repaint && (rec->style & WS_VISIBLE)) {
            // The old rectangle is in the parent's coordinates: it is the area the child has
            // uncovered.
            Invalidate(p, &old, true);
            Invalidate(rec, nullptr, true);
        }
        SurfaceChanged(p);
    }
    // Uses the saved handle, as `rec` may be gone once a handler has run. MAKELPARAM keeps 16 bits
    // of each coordinate; -5 travels as 0xFFFB and is read back with its sign in OnWndMsg.
    if (moved)
        Send(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
    if (sized && Find(hwnd))
        Send(hwnd, WM_SIZE, 0, MAKELPARAM(r.Width(), r.Height()));
    PlaceWebViews();
}

// Works out the wanted visibility, minimised state and activation from the command, then applies
// them in that order. Handlers run on the way, so a caller must find its record again afterwards.
void ShowRecord(WindowRecord* rec, int nCmdShow) {
    const HWND hwnd = rec->hwnd;
    const bool top = IsTopLevel(rec);
    const bool wasVisible = rec->style & WS_VISIBLE;
    const bool wasIconic = rec->iconic;
    // Any show or hide decides for itself; only an owner's restore brings back what its
    // minimise took away.
    rec->hiddenWithOwner = false;
    bool show = true, activate = false;
    switch (nCmdShow) {
        case SW_HIDE:
            show = false;
            break;
        // These two end the minimised state; SW_SHOW does not. A minimised window given SW_SHOW
        // therefore stays minimised, and the last test below keeps it from being activated.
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
        // Minimising is not hiding: `show` stays true, so WS_VISIBLE is kept, or even set if the
        // window was hidden.
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            if (top)
                rec->iconic = true;
            if (GetForegroundHwnd() == hwnd)
                SetForegroundHwnd(0);
            break;
        default:
            break;  // SW_SHOWNA, SW_SHOWNOACTIVATE
    }
    if (show != wasVisible) {
        // Sent before the bit changes, so the handler still sees the old visibility.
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
            DropInputOf(hwnd);
        }
        NotifyControls(rec);
    }
    if (top && (show != wasVisible || rec->iconic != wasIconic)) {
        if (!rec->iconic && wasIconic)
            Invalidate(rec, nullptr, true);
        NotifyTopLevel(rec, kChangeVisible | kChangeMinimized);
    }
    // Follows a change of the minimised state only; hiding an owner leaves its owned windows as
    // they are.
    if (top && rec->iconic != wasIconic)
        ShowOwnedWithOwner(hwnd, !rec->iconic);
    if (!(rec = Find(hwnd)))
        return;
    if (top && show && activate && !rec->iconic)
        Activate(rec);
    PlaceWebViews();
}

// Reaches only the windows owned directly, because SW_HIDE and SW_SHOWNA do not change an owned
// window's own minimised state.
void ShowOwnedWithOwner(HWND owner, bool shown) {
    // As the classic desktop does: an owner's minimise takes its visible owned windows (a veil,
    // popups) off the screen, and its restore brings back exactly those.
    std::vector<HWND> owned;
    for (HWND h : TopLevelOrder())
        if (WindowRecord* r = Find(h); r && r->owner == owner)
            owned.push_back(h);
    for (HWND h : owned) {
        WindowRecord* r = Find(h);
        if (!r)
            continue;
        if (!shown && (r->style & WS_VISIBLE)) {
            ShowRecord(r, SW_HIDE);
            // Set after the hide, because ShowRecord clears the mark on entry. A window that was
            // hidden already gets no mark and so stays hidden on restore.
            if ((r = Find(h)))
                r->hiddenWithOwner = true;
        } else if (shown && r->hiddenWithOwner) {
            // Without activation, so that the popups coming back do not take it from their owner.
            ShowRecord(r, SW_SHOWNA);
        }
    }
}

// Changes this window's own bit and not those of its children. A disabled window also loses
// pointer and keyboard input, and WM_ENABLE goes last because its handler may destroy the window.
void EnableRecord(WindowRecord* rec, bool enable) {
    const bool enabled = !(rec->style & WS_DISABLED);
    if (enabled == enable)
        return;
    const HWND hwnd = rec->hwnd;
    if (enable)
        rec->style &= ~WS_DISABLED;
    else
        rec->style |= WS_DISABLED;
    if (!enable) {
        DropInputOf(hwnd);
    }
    NotifyTopLevel(rec, kChangeEnabled);
    NotifyControls(rec);
    if (rec->kind == WindowKind::Button || rec->kind == WindowKind::Static)
        Invalidate(rec, nullptr, true);
    Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
}

}  // namespace ui::detail

namespace ui {

using namespace detail;

// An empty argument matches anything. The class is compared without regard to ASCII case, the
// title exactly, and the first match in the top-level order wins. Child windows are not searched.
HWND FindWindow(std::u16string_view className, std::u16string_view windowName) {
    AssertUiThread();
    for (HWND h : TopLevelOrder()) {
        WindowRecord* r = Find(h);
        if (!r)
            continue;
        if (!className.empty() && !EqualsIgnoringAsciiCase(className, r->className))
            continue;
        if (!windowName.empty() && windowName != r->text)
            continue;
        return h;
    }
    return 0;
}

namespace {

// Lists each control ahead of its own children and adds up positions on the way down: a control at
// (10, 20) with a child at (3, 4) reports the child at (13, 24). Hidden controls are listed too,
// with `visible` false, and so are their descendants.
void CollectControls(const WindowRecord* parent, CPoint origin, bool shown,
                     std::vector<ControlInfo>& out) {
    for (HWND c : parent->children) {
        const WindowRecord* rec = Find(c);
        if (!rec || rec->destroying)
            continue;
        ControlInfo info;
        info.hwnd = c;
        info.id = rec->id;
        info.className = rec->className;
        // A name set for accessibility takes precedence over the window text.
        info.name = rec->accessibleName.empty() ? rec->text : rec->accessibleName;
        info.description = rec->accessibleDescription;
        info.style = rec->style;
        info.rect = rec->rect;
        info.rect.OffsetRect(origin.x, origin.y);
        info.visible = shown && (rec->style & WS_VISIBLE);
        info.enabled = !(rec->style & WS_DISABLED);
        info.focused = c == GetFocusHwnd();
        info.isDefault =
            rec->kind == WindowKind::Button && (rec->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        // Taken before the push, which moves `info` away.
        const CPoint inner = info.rect.TopLeft();
        const bool childrenShown = info.visible;
        out.push_back(std::move(info));
        CollectControls(rec, inner, childrenShown, out);
    }
}

}  // namespace

namespace host {

// Positions are in the top-level window's client coordinates, and that window itself is not in the
// list. An unknown or dying window gives an empty list.
std::vector<ControlInfo> Controls(HWND topLevel) {
    AssertUiThread();
    std::vector<ControlInfo> out;
    if (const WindowRecord* top = Find(topLevel); top && !top->destroying)
        CollectControls(top, CPoint(0, 0), (top->style & WS_VISIBLE) != 0, out);
    return out;
}

// False when the control is no button, is hidden or disabled, or the message could not be posted.
// No mouse messages are involved.
bool ClickControl(HWND control) {
    AssertUiThread();
    const WindowRecord* rec = Find(control);
    if (!rec || rec->destroying || rec->kind != WindowKind::Button || !rec->parent ||
        !(rec->style & WS_VISIBLE) || (rec->style & WS_DISABLED))
        return false;
    // What a click ends in: the parent's BN_CLICKED. Posted, since the answer may open a modal
    // window and the caller (a screen reader's request) waits for this call to return.
    return PostMessage(rec->parent, WM_COMMAND, MAKEWPARAM(rec->id, BN_CLICKED),
                       static_cast<LPARAM>(control)) != FALSE;
}

// The desktop has already moved the window; only the corner is taken and the size is kept. A
// repeated report of the same position ends early in SetRect.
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

// Goes through WM_SYSCOMMAND and, by default, WM_CLOSE, so a window can refuse to close in
// OnSysCommand or OnClose.
void CloseRequested(HWND hwnd) {
    AssertUiThread();
    if (Find(hwnd))
        Send(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    FlushDirty();
}

// A report that matches the record is ignored, so a minimise the framework began itself is not
// carried out twice.
void MinimizedByDesktop(HWND hwnd, bool minimized) {
    AssertUiThread();
    // A hidden window is not on the desktop: a report about it is one the hide overtook (the
    // desktop minimising the owned windows along with their owner, which hid them already).
    // Acted on, it would show the window again, and its restore would bring the owner back.
    if (WindowRecord* rec = Find(hwnd);
        IsTopLevel(rec) && (rec->style & WS_VISIBLE) && rec->iconic != minimized)
        ShowRecord(rec, minimized ? SW_SHOWMINNOACTIVE : SW_RESTORE);
    FlushDirty();
}

}  // namespace host

}  // namespace ui

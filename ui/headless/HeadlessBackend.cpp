/*
 * Stands in for a browser and a desktop in memory, with a virtual clock, so that window code can
 * run and be tested without a screen. Web views look their pages up in a table and post each load
 * as a task; pumping runs host messages and tasks in turn, and Advance moves the clock from one
 * timer to the next. Input helpers send messages through the host and then pump, while menus,
 * message boxes and started programs are recorded and answered from prepared values. Views and
 * backend point at each other, and whichever is destroyed first detaches itself from the other.
 */
#include "ui/headless/HeadlessBackend.h"

#include <algorithm>

namespace ui::headless {

// ---- HeadlessWebView ----
HeadlessWebView::HeadlessWebView(HeadlessBackend* backend, HWND control, WebViewEvents* events)
    : m_backend(backend), m_control(control), m_events(events) {}

// Clearing the flag stops queued loads as well as a Load that is still on the stack. The latter
// holds its own share of the flag, so the value must be cleared; the pointer expiring is not
// enough.
HeadlessWebView::~HeadlessWebView() {
    *m_alive = false;
    if (m_backend)
        m_backend->Forget(this);
}

void HeadlessWebView::Navigate(std::u16string_view url) {
    m_released = false;
    m_navigations.emplace_back(url);
    // Load compares its number with the current one between events. If a handler called by load 4
    // navigates again, the number becomes 5 and load 4 reports nothing more.
    const uint64_t generation = ++m_generation;
    std::weak_ptr<bool> alive = m_alive;
    // The task runs after the caller has returned, so it needs its own copy of the text behind the
    // view.
    std::u16string target(url);
    // Loads finish later, when the test pumps, as the real view loads asynchronously.
    m_backend->Post([this, alive, target, generation] {
        if (auto a = alive.lock(); a && *a)
            Load(target, generation);
    });
}

// Queues the current address again like Navigate, but doesn't add it to the recorded navigations.
// Before a first load there is no address and nothing happens.
void HeadlessWebView::Refresh() {
    if (m_location.empty())
        return;
    m_released = false;
    const uint64_t generation = ++m_generation;
    std::weak_ptr<bool> alive = m_alive;
    std::u16string target = m_location;
    m_backend->Post([this, alive, target, generation] {
        if (auto a = alive.lock(); a && *a)
            Load(target, generation);
    });
}

// A page marked asksToStay refuses; an address without a page can't object. The location and title
// are kept, which is what Restore relies on. Releasing twice succeeds without asking again.
bool HeadlessWebView::Release() {
    if (m_released)
        return true;
    const Page* page = m_backend->FindPage(m_location);
    if (page && page->asksToStay)
        return false;
    ++m_generation;  // a load under way goes with the page
    m_released = true;
    return true;
}

bool HeadlessWebView::Restore() {
    if (!m_released)
        return false;
    // Navigate clears the released state, and the restored address is recorded as one more
    // navigation.
    Navigate(m_location);
    return true;
}

void HeadlessWebView::Stop() {
    ++m_generation;
}

void HeadlessWebView::SetHostFlags(bool threeDBorder, bool scrollBars) {
    m_threeDBorder = threeDBorder;
    m_scrollBars = scrollBars;
}

void HeadlessWebView::Place(const CRect& rcInTopLevel, bool visible) {
    m_placed = rcInTopLevel;
    m_visible = visible;
}

// The address of a one-byte allocation serves as the frame's identity. Each byte is allocated
// separately, so growing the vector doesn't change addresses already handed out, and an index gets
// the same one on every load.
DispatchPtr HeadlessWebView::FrameDispatch(size_t index) {
    while (m_frames.size() <= index)
        m_frames.push_back(std::make_unique<char>(0));
    return m_frames[index].get();
}

void HeadlessWebView::Load(const std::u16string& url, uint64_t generation) {
    // A share of the flag that outlives the view. The check reads it before m_generation, because
    // that member is gone once a handler has destroyed the view.
    std::shared_ptr<bool> alive = m_alive;
    // Every event may close the window that owns this view; stop as soon as it is gone.
    auto going = [&] { return *alive && generation == m_generation; };
    const Page* page = m_backend->FindPage(url);
    bool cancel = false;
    if (!page || page->status >= 400) {
        // An error doesn't end the load unless the handler cancels it. A page with status 404
        // reports NavigateError and then completes like any other, while cancelling leaves the old
        // location in place.
        m_events->NavigateError(GetDispatch(), url, std::u16string(),
                                page ? page->status : kNavigateErrorNotFound, cancel);
        if (!going() || cancel)
            return;
    }
    m_location = url;
    if (page)
        for (const auto& [name, data] : page->cookies)
            m_backend->Cookies().SetCookie(url, name, data);
    m_events->NavigateComplete2(GetDispatch(), url);
    if (!going())
        return;
    if (page) {
        // Copied so that the loop doesn't depend on what handlers do to the page in the meantime.
        const std::vector<std::u16string> frames = page->frames;
        for (size_t i = 0; i < frames.size(); ++i) {
            const DispatchPtr frame = FrameDispatch(i);
            const Page* framePage = m_backend->FindPage(frames[i]);
            // A failed frame reports only its error; the remaining frames and the main document
            // still go on.
            if (!framePage || framePage->status >= 400) {
                bool frameCancel = false;
                m_events->NavigateError(frame, frames[i], frames[i],
                                        framePage ? framePage->status : kNavigateErrorNotFound,
                                        frameCancel);
                if (!going())
                    return;
                continue;
            }
            m_events->NavigateComplete2(frame, frames[i]);
            if (!going())
                return;
            m_events->DocumentComplete(frame, frames[i]);
            if (!going())
                return;
        }
    }
    const std::u16string title = page ? page->title : url;
    // Reported only when it differs from the last title, and stored first so that a handler asking
    // the view gets the new one.
    if (title != m_title) {
        m_title = title;
        m_events->TitleChange(title);
        if (!going())
            return;
    }
    m_events->DownloadComplete();
    if (!going())
        return;
    // Comes after all the frames, as the last step. Nothing of the view is touched afterwards, so
    // no check is needed.
    m_events->DocumentComplete(GetDispatch(), url);
}

// ---- HeadlessBackend ----
HeadlessBackend::HeadlessBackend() {
    // Cookie expiry follows the virtual clock, counted from a fixed day (2026-01-01).
    m_cookies.SetClock([this] { return int64_t(1767225600) + m_now / 1000; });
}

HeadlessBackend::~HeadlessBackend() {
    for (HeadlessWebView* v : m_views)
        v->m_backend = nullptr;
}

bool HeadlessBackend::RunOneTask() {
    if (m_tasks.empty())
        return false;
    // Taken off the queue before it runs, because a task may post others or pump the queue itself.
    auto task = std::move(m_tasks.front());
    m_tasks.pop_front();
    task();
    return true;
}

// Each round pumps the host and runs at most one task, until a round finds nothing to do. The cap
// ends the loop even if tasks keep posting new ones.
void HeadlessBackend::RunPending() {
    for (int guard = 0; guard < 100000; ++guard) {
        m_woken = false;
        bool did = host::PumpPending();
        if (RunOneTask())
            did = true;
        if (!did)
            break;
    }
    m_idleSince = m_now;
}

// From 1000, Advance(500) with timers due at 1200 and 1700 stops at 1200 to run the first, leaves
// the second, and ends at 1500. The next due time is read anew each round, since a handler may set
// timers. A negative amount counts as 0.
void HeadlessBackend::Advance(int64_t ms) {
    const int64_t target = m_now + std::max<int64_t>(ms, 0);
    RunPending();
    for (int guard = 0; guard < 10000000; ++guard) {
        const int64_t next = host::NextTimerDue();
        if (next < 0 || next > target)
            break;
        // A timer that is already overdue must not turn the clock back.
        m_now = std::max(m_now, next);
        RunPending();
    }
    m_now = target;
    RunPending();
}

void HeadlessBackend::Script(std::function<void()> action) {
    m_script.push_back(std::move(action));
}

// Does one thing per call: answers a wake-up, runs a task, runs a scripted action, or else jumps
// the clock to the deadline. False means that nothing is left to wait for.
bool HeadlessBackend::WaitAndDispatch(int64_t deadlineMs) {
    if (m_woken.exchange(false))
        return true;
    if (RunOneTask()) {
        m_idleSince = m_now;
        return true;
    }
    if (!m_script.empty()) {
        auto action = std::move(m_script.front());
        m_script.pop_front();
        action();
        m_idleSince = m_now;
        return true;
    }
    if (deadlineMs >= 0) {
        // Jumping to a deadline doesn't renew m_idleSince, so a repeating timer can't keep a loop
        // going for ever. Idle since 1000 with a limit of 5000, a deadline at 7000 is refused.
        if (deadlineMs - m_idleSince > m_idleLimit)
            return false;
        m_now = std::max(m_now, deadlineMs);
        return true;
    }
    return false;
}

// ---- Input ----
void HeadlessBackend::MoveTo(CPoint screen) {
    host::MouseAt(WM_MOUSEMOVE, screen, 0);
    RunPending();
}

void HeadlessBackend::LeftDown(CPoint screen) {
    host::MouseAt(WM_MOUSEMOVE, screen, 0);
    host::MouseAt(WM_LBUTTONDOWN, screen, MK_LBUTTON);
    RunPending();
}

void HeadlessBackend::LeftUp(CPoint screen) {
    if (m_releaseTaken) {
        // The desktop's move loop already took this release.
        m_releaseTaken = false;
        RunPending();
        return;
    }
    host::MouseAt(WM_LBUTTONUP, screen, 0);
    RunPending();
}

void HeadlessBackend::Click(CPoint screen) {
    LeftDown(screen);
    LeftUp(screen);
}

void HeadlessBackend::DoubleClick(CPoint screen) {
    // The second press arrives as a double-click message instead of another button-down, as on
    // Windows.
    Click(screen);
    host::MouseAt(WM_LBUTTONDBLCLK, screen, MK_LBUTTON);
    RunPending();
    LeftUp(screen);
}

void HeadlessBackend::RightClick(CPoint screen) {
    host::MouseAt(WM_MOUSEMOVE, screen, 0);
    host::MouseAt(WM_RBUTTONDOWN, screen, MK_RBUTTON);
    RunPending();
    host::MouseAt(WM_RBUTTONUP, screen, 0);
    RunPending();
}

void HeadlessBackend::Drag(CPoint from, CPoint to) {
    // Set before the press, because handling it may call SystemMove, which then carries out the
    // whole drag and clears this. If it is still set afterwards, the window handles the drag
    // itself and gets an ordinary move with the button held.
    m_dragPending = true;
    m_dragFrom = from;
    m_dragTo = to;
    LeftDown(from);
    if (m_dragPending) {
        m_dragPending = false;
        host::MouseAt(WM_MOUSEMOVE, to, MK_LBUTTON);
        RunPending();
    }
    LeftUp(to);
}

void HeadlessBackend::KeyDown(UINT vk) {
    host::Key(WM_KEYDOWN, vk);
    RunPending();
}

void HeadlessBackend::KeyUp(UINT vk) {
    host::Key(WM_KEYUP, vk);
    RunPending();
}

void HeadlessBackend::KeyPress(UINT vk) {
    KeyDown(vk);
    KeyUp(vk);
}

void HeadlessBackend::AltF4() {
    host::Key(WM_SYSKEYDOWN, VK_F4);
    RunPending();
    host::Key(WM_SYSKEYUP, VK_F4);
    RunPending();
}

void HeadlessBackend::PointerLeaves() {
    host::MouseLeftAll();
    RunPending();
}

CPoint HeadlessBackend::ScreenPoint(const CWnd& wnd, CPoint client) {
    CPoint p = client;
    wnd.ClientToScreen(&p);
    return p;
}

void HeadlessBackend::CloseFromDesktop(HWND hwnd) {
    host::CloseRequested(hwnd);
    RunPending();
}

void HeadlessBackend::SystemMove(HWND hwnd, CPoint screenPt) {
    m_moves.push_back({hwnd, screenPt});
    // The desktop's move loop swallows the button release, so the next LeftUp only pumps.
    m_releaseTaken = true;
    if (!m_dragPending)
        return;
    m_dragPending = false;
    CWnd* wnd = CWnd::FromHandle(hwnd);
    if (!wnd)
        return;
    CRect r;
    wnd->GetWindowRect(&r);
    // The window moves by the pointer's path: at (100, 50), dragged from (110, 60) to (160, 90),
    // it lands at (150, 80).
    host::WindowMoved(
        hwnd, CPoint(r.left + m_dragTo.x - m_dragFrom.x, r.top + m_dragTo.y - m_dragFrom.y));
}

// ---- Desktop services ----
UINT HeadlessBackend::TrackPopupMenu(HWND owner, const std::vector<MenuItem>& items,
                                     CPoint screenPt) {
    MenuCall call;
    call.owner = owner;
    call.items = items;
    call.at = screenPt;
    // Answers are used up in order; with none prepared, the choice stays at the default in
    // MenuCall.
    if (!m_menuAnswers.empty()) {
        call.chosen = m_menuAnswers.front();
        m_menuAnswers.pop_front();
    }
    m_menus.push_back(call);
    return call.chosen;
}

bool HeadlessBackend::TrayAdd(const TrayIconState& icon) {
    m_tray[{icon.owner, icon.id}] = icon;
    return true;
}

// Unlike TrayAdd, which inserts or replaces, this fails for an icon that isn't there.
bool HeadlessBackend::TrayModify(const TrayIconState& icon) {
    auto it = m_tray.find({icon.owner, icon.id});
    if (it == m_tray.end())
        return false;
    it->second = icon;
    return true;
}

bool HeadlessBackend::TrayDelete(HWND owner, UINT id) {
    return m_tray.erase({owner, id}) != 0;
}

void HeadlessBackend::TrayMouse(HWND owner, UINT id, UINT mouseMessage) {
    host::TrayEvent(owner, id, mouseMessage);
    RunPending();
}

void HeadlessBackend::TrayMenuChoice(HWND owner, UINT id, UINT command) {
    host::TrayCommand(owner, id, command);
    RunPending();
}

int HeadlessBackend::MessageBox(HWND owner, const std::u16string& text,
                                const std::u16string& caption, UINT type) {
    MessageBoxCall call;
    call.owner = owner;
    call.text = text;
    call.caption = caption;
    call.type = type;
    if (!m_boxAnswers.empty()) {
        call.answer = m_boxAnswers.front();
        m_boxAnswers.pop_front();
    } else {
        // Without a prepared answer the button set decides. The mask drops icon and default-button
        // bits, so MB_YESNO with a question icon still gives IDYES.
        switch (type & MB_TYPEMASK) {
            case MB_ABORTRETRYIGNORE:
                call.answer = IDABORT;
                break;
            case MB_YESNOCANCEL:
            case MB_YESNO:
                call.answer = IDYES;
                break;
            case MB_RETRYCANCEL:
                call.answer = IDRETRY;
                break;
            default:
                call.answer = IDOK;
                break;
        }
    }
    m_boxes.push_back(call);
    return call.answer;
}

void HeadlessBackend::ShowToolTip(HWND tool, const std::u16string& text, CPoint) {
    // An empty text means that no tip is shown, so no tool owns it.
    m_tipTool = text.empty() ? 0 : tool;
    m_tipText = text;
}

// Nothing is started; the call is recorded and the configured result returned.
bool HeadlessBackend::StartProgram(const std::string& path, const std::vector<std::string>& args) {
    m_programs.push_back({path, args});
    return m_shellResult;
}

bool HeadlessBackend::OpenDocument(const std::string& path) {
    m_documents.push_back(path);
    return m_shellResult;
}

// ---- Top-level windows ----
bool HeadlessBackend::CreateTopLevel(const TopLevelState& state) {
    m_tops[state.hwnd] = state;
    return true;
}

void HeadlessBackend::UpdateTopLevel(const TopLevelState& state, uint32_t) {
    m_tops[state.hwnd] = state;
}

void HeadlessBackend::DestroyTopLevel(HWND hwnd) {
    m_tops.erase(hwnd);
    m_stacking.erase(std::remove(m_stacking.begin(), m_stacking.end(), hwnd), m_stacking.end());
}

// The pointer leads into the table, where updates overwrite the entry in place. It must not be
// kept past DestroyTopLevel.
const TopLevelState* HeadlessBackend::Presented(HWND hwnd) const {
    auto it = m_tops.find(hwnd);
    return it == m_tops.end() ? nullptr : &it->second;
}

int HeadlessBackend::Invalidations(HWND hwnd) const {
    auto it = m_invalidations.find(hwnd);
    return it == m_invalidations.end() ? 0 : it->second;
}

CRect HeadlessBackend::TakeInvalidatedArea(HWND hwnd) {
    // Reading also resets, so each call returns the area gathered since the one before, or a
    // default rectangle if there was none.
    CRect area = m_invalidated[hwnd];
    m_invalidated.erase(hwnd);
    return area;
}

bool HeadlessBackend::Render(HWND hwnd, Image& out) {
    return host::RenderWindow(hwnd, out);
}

// ---- Browser ----
std::unique_ptr<WebView> HeadlessBackend::CreateWebView(HWND control, HWND, WebViewEvents* events) {
    auto view = std::make_unique<HeadlessWebView>(this, control, events);
    // The caller owns the view; this plain pointer stays until the view's destructor calls Forget.
    m_views.push_back(view.get());
    return view;
}

void HeadlessBackend::Forget(HeadlessWebView* view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

const Page* HeadlessBackend::FindPage(const std::u16string& url) const {
    auto it = m_pages.find(url);
    return it == m_pages.end() ? nullptr : &it->second;
}

HeadlessWebView* HeadlessBackend::ViewOf(HWND control) const {
    for (HeadlessWebView* v : m_views)
        if (v->Control() == control)
            return v;
    return nullptr;
}

// The views are searched by address alone, so a pointer to a view already destroyed gives Gone
// without being followed. Cancelling wins over a view handed back, and a view counts as delivered
// only if it belongs to this backend.
HeadlessBackend::NewWindowOutcome HeadlessBackend::RequestNewWindow(HeadlessWebView* from,
                                                                    const std::u16string& url,
                                                                    uint32_t flags) {
    if (!from || std::find(m_views.begin(), m_views.end(), from) == m_views.end())
        return NewWindowOutcome::Gone;
    WebView* app = nullptr;
    bool cancel = false;
    // Copied before the event, whose handler may close the asking view.
    const std::u16string context = from->GetLocationURL();
    from->Events()->NewWindow3(app, cancel, flags, context, url);
    if (cancel)
        return NewWindowOutcome::Cancelled;
    if (app) {
        auto* target = dynamic_cast<HeadlessWebView*>(app);
        if (target && std::find(m_views.begin(), m_views.end(), target) != m_views.end()) {
            target->Navigate(url);
            RunPending();
            return NewWindowOutcome::Delivered;
        }
    }
    m_defaultWindows.push_back(url);
    return NewWindowOutcome::DefaultWindow;
}

bool HeadlessBackend::RequestClose(HeadlessWebView* view) {
    if (!view || std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        return false;
    bool cancel = false;
    view->Events()->WindowClosing(false, cancel);
    RunPending();
    // Returns whether the owner let the close go ahead. The view isn't used after the event, since
    // the handler may have destroyed it.
    return !cancel;
}

}  // namespace ui::headless

// The backend of the tests: no display. A virtual clock the test advances (timers fire in
// order), scripted input delivered to the window under the point, message boxes and menus
// answered by the test, a scripted browser (pages by URL with title, status, frames and
// cookies), an in-memory cookie store, and off-screen rendering of any window to pixels.
// Everything belongs to the test's thread, which is the user-interface thread; only WakeUp
// may be called from other threads.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/core/Backend.h"
#include "ui/core/Wnd.h"
#include "ui/headless/HeadlessCookieStore.h"

namespace ui::headless {

// The loader's "resource not found" code (INET_E_RESOURCE_NOT_FOUND), the status of a
// navigation to a URL that no page answers.
inline constexpr int32_t kNavigateErrorNotFound = static_cast<int32_t>(0x800C0005);

// A page of the scripted browser.
struct Page {
    Page() = default;
    explicit Page(std::u16string pageTitle, int httpStatus = 200)
        : title(std::move(pageTitle)), status(httpStatus) {}

    std::u16string title;
    int status = 200;                    // 400 or more: NavigateError, then the page's body
    std::vector<std::u16string> frames;  // frame URLs (each looked up as a page too)
    // Cookies the page sets when it loads: name and data ("value; expires=...").
    std::vector<std::pair<std::u16string, std::u16string>> cookies;
    // The page asks the user before it is left (a "beforeunload" handler that asks to stay).
    bool asksToStay = false;
};

class HeadlessBackend;

// The scripted web view of one browser control.
class HeadlessWebView : public WebView {
public:
    HeadlessWebView(HeadlessBackend* backend, HWND control, WebViewEvents* events);
    ~HeadlessWebView() override;

    void Navigate(std::u16string_view url) override;
    std::u16string GetLocationURL() const override { return m_location; }
    std::u16string GetTitle() const override { return m_title; }
    void Refresh() override;
    void Stop() override;
    void SetRegisterAsBrowser(bool on) override { m_registered = on; }
    bool GetRegisterAsBrowser() const override { return m_registered; }
    DispatchPtr GetDispatch() const override { return this; }
    void SetHostFlags(bool threeDBorder, bool scrollBars) override;
    void Place(const CRect& rcInTopLevel, bool visible) override;
    // A released view keeps its address; Restore or Navigate loads again.
    bool Release() override;
    bool IsReleased() const override { return m_released; }
    bool Restore() override;

    HWND Control() const { return m_control; }
    // The identity of the view's frame number `index` (as its frame events carry it).
    DispatchPtr FrameDispatch(size_t index);
    const std::vector<std::u16string>& Navigations() const { return m_navigations; }
    const CRect& PlacedRect() const { return m_placed; }
    bool PlacedVisible() const { return m_visible; }
    bool ThreeDBorder() const { return m_threeDBorder; }
    bool ScrollBars() const { return m_scrollBars; }
    WebViewEvents* Events() const { return m_events; }

private:
    friend class HeadlessBackend;
    void Load(const std::u16string& url, uint64_t generation);

    HeadlessBackend* m_backend = nullptr;
    HWND m_control = 0;
    WebViewEvents* m_events = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    uint64_t m_generation = 0;
    std::u16string m_location;
    std::u16string m_title;
    bool m_registered = false;
    bool m_threeDBorder = true;
    bool m_scrollBars = true;
    bool m_released = false;
    CRect m_placed;
    bool m_visible = false;
    std::vector<std::u16string> m_navigations;
    std::vector<std::unique_ptr<char>> m_frames;
};

class HeadlessBackend : public Backend {
public:
    HeadlessBackend();
    ~HeadlessBackend() override;

    // ---- The clock ----
    // Runs what is due now: posted messages, paints, due timers, browser loads.
    void RunPending();
    // Moves the clock forward by `ms`, firing every timer at its due time, in order.
    void Advance(int64_t ms);
    // Actions a waiting nested loop (DoModal) runs, one per wait, before time passes.
    void Script(std::function<void()> action);
    // A nested loop that waits this long (virtual) with nothing scripted gives up.
    void SetIdleLimit(int64_t ms) { m_idleLimit = ms; }

    // ---- Input (screen coordinates; each runs what it causes) ----
    void MoveTo(CPoint screen);
    void LeftDown(CPoint screen);
    void LeftUp(CPoint screen);
    void Click(CPoint screen);
    void DoubleClick(CPoint screen);
    void RightClick(CPoint screen);
    // Press at `from`, move to `to`, release. A system move started by the press moves the
    // window by the difference and takes the release, as the desktop's move loop does.
    void Drag(CPoint from, CPoint to);
    void KeyDown(UINT vk);
    void KeyUp(UINT vk);
    void KeyPress(UINT vk);
    // Alt+F4 on the active window.
    void AltF4();
    void PointerLeaves();
    // A client point of `wnd` in screen coordinates.
    static CPoint ScreenPoint(const CWnd& wnd, CPoint client);
    // The desktop's close button of a top-level window.
    void CloseFromDesktop(HWND hwnd);

    // ---- Message boxes, menus, tray, tool tips, cursor ----
    struct MessageBoxCall {
        HWND owner = 0;
        std::u16string text;
        std::u16string caption;
        UINT type = 0;
        int answer = 0;
    };
    // The answer of the next message box; without one the first button is pressed.
    void AnswerMessageBox(int answer) { m_boxAnswers.push_back(answer); }
    const std::vector<MessageBoxCall>& MessageBoxes() const { return m_boxes; }

    struct MenuCall {
        HWND owner = 0;
        std::vector<MenuItem> items;
        CPoint at;
        UINT chosen = 0;
    };
    // The command chosen from the next menu; without one the menu is dismissed (0).
    void ChooseMenuItem(UINT command) { m_menuAnswers.push_back(command); }
    const std::vector<MenuCall>& Menus() const { return m_menus; }

    const std::map<std::pair<HWND, UINT>, TrayIconState>& TrayIcons() const { return m_tray; }
    // A mouse message on a tray icon (WM_LBUTTONUP, WM_RBUTTONUP, ...), then what it causes.
    void TrayMouse(HWND owner, UINT id, UINT mouseMessage);
    // The user chose `command` in the menu a notification host drew from the icon's menu.
    void TrayMenuChoice(HWND owner, UINT id, UINT command);

    const std::u16string& ToolTipText() const { return m_tipText; }
    HWND ToolTipTool() const { return m_tipTool; }
    CursorShape Cursor() const { return m_cursor; }

    void SetScreen(CSize size) { m_screen = size; }
    // The work area a panel leaves; empty (the default) means the whole screen.
    void SetWorkArea(CRect area) { m_workArea = area; }
    // Always-on-top windows of other programs, as a window manager would report them.
    void SetOtherProgramsWindowsAbove(std::vector<CRect> windows) {
        m_otherAbove = std::move(windows);
    }

    // ---- Shell ----
    struct ProgramStart {
        std::string path;
        std::vector<std::string> args;
    };
    const std::vector<ProgramStart>& StartedPrograms() const { return m_programs; }
    const std::vector<std::string>& OpenedDocuments() const { return m_documents; }
    void SetShellResult(bool ok) { m_shellResult = ok; }

    // ---- Presentation ----
    struct SystemMoveCall {
        HWND hwnd = 0;
        CPoint start;
    };
    const std::vector<SystemMoveCall>& SystemMoves() const { return m_moves; }
    // What the backend was last told about a top-level window; null when it does not exist.
    const TopLevelState* Presented(HWND hwnd) const;
    std::vector<HWND> StackingBottomToTop() const { return m_stacking; }
    int Invalidations(HWND hwnd) const;
    // Every area reported changed since the last TakeInvalidatedArea, united (empty: none).
    CRect TakeInvalidatedArea(HWND hwnd);
    HWND LastActivated() const { return m_activated; }
    // The top-level windows whose controls were reported changed since the last call, in order.
    std::vector<HWND> TakeControlsChanged() { return std::exchange(m_controlsChanged, {}); }
    // Any window with its children; a top-level one with colour key and alpha.
    static bool Render(HWND hwnd, Image& out);
    static bool Render(const CWnd& wnd, Image& out) { return Render(wnd.m_hWnd, out); }

    // ---- Browser ----
    void AddPage(const std::u16string& url, Page page) { m_pages[url] = std::move(page); }
    const Page* FindPage(const std::u16string& url) const;
    HeadlessWebView* ViewOf(HWND control) const;
    HeadlessWebView* ViewOf(const CWnd& control) const { return ViewOf(control.m_hWnd); }
    enum class NewWindowOutcome { Cancelled, Delivered, DefaultWindow, Gone };
    // The page of `from` asks for a new window showing `url`.
    NewWindowOutcome RequestNewWindow(HeadlessWebView* from, const std::u16string& url,
                                      uint32_t flags = 0);
    // The page of `view` closes its window; false when the owner cancelled.
    bool RequestClose(HeadlessWebView* view);
    // Pages that opened in a plain browser window of the backend's own.
    const std::vector<std::u16string>& DefaultWindows() const { return m_defaultWindows; }
    HeadlessCookieStore& Cookies() { return m_cookies; }

    // ---- Backend ----
    int64_t NowMs() override { return m_now; }
    bool WaitAndDispatch(int64_t deadlineMs) override;
    void WakeUp() override { m_woken = true; }
    bool CreateTopLevel(const TopLevelState& state) override;
    void UpdateTopLevel(const TopLevelState& state, uint32_t changes) override;
    void DestroyTopLevel(HWND hwnd) override;
    void RestackTopLevels(const std::vector<HWND>& bottomToTop) override {
        m_stacking = bottomToTop;
    }
    void InvalidateTopLevel(HWND hwnd, const CRect& area) override {
        ++m_invalidations[hwnd];
        m_invalidated[hwnd].UnionRect(m_invalidated[hwnd], area);
    }
    void ActivateTopLevel(HWND hwnd) override { m_activated = hwnd; }
    void ControlsChanged(HWND topLevel) override { m_controlsChanged.push_back(topLevel); }
    void SystemMove(HWND hwnd, CPoint screenPt) override;
    void SetCursor(CursorShape shape) override { m_cursor = shape; }
    UINT TrackPopupMenu(HWND owner, const std::vector<MenuItem>& items, CPoint screenPt) override;
    bool TrayAdd(const TrayIconState& icon) override;
    bool TrayModify(const TrayIconState& icon) override;
    bool TrayDelete(HWND owner, UINT id) override;
    int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   UINT type) override;
    void ShowToolTip(HWND tool, const std::u16string& text, CPoint screenPt) override;
    CSize GetScreenSize() override { return m_screen; }
    CRect GetWorkArea() override {
        return m_workArea.IsRectEmpty() ? CRect(0, 0, m_screen.cx, m_screen.cy) : m_workArea;
    }
    std::vector<CRect> OtherProgramsWindowsAbove() override { return m_otherAbove; }
    bool StartProgram(const std::string& path, const std::vector<std::string>& args) override;
    bool OpenDocument(const std::string& path) override;
    std::unique_ptr<WebView> CreateWebView(HWND control, HWND topLevel,
                                           WebViewEvents* events) override;
    CookieStore* GetCookieStore() override { return &m_cookies; }

private:
    friend class HeadlessWebView;
    void Post(std::function<void()> task) { m_tasks.push_back(std::move(task)); }
    void Forget(HeadlessWebView* view);
    bool RunOneTask();

    int64_t m_now = 0;
    int64_t m_idleSince = 0;
    int64_t m_idleLimit = 600000;
    std::atomic<bool> m_woken{false};
    std::deque<std::function<void()>> m_tasks;
    std::deque<std::function<void()>> m_script;

    bool m_dragPending = false;
    CPoint m_dragFrom, m_dragTo;
    bool m_releaseTaken = false;

    std::deque<int> m_boxAnswers;
    std::vector<MessageBoxCall> m_boxes;
    std::deque<UINT> m_menuAnswers;
    std::vector<MenuCall> m_menus;
    std::map<std::pair<HWND, UINT>, TrayIconState> m_tray;
    std::u16string m_tipText;
    HWND m_tipTool = 0;
    CursorShape m_cursor = CursorShape::Arrow;
    CSize m_screen{1280, 800};
    CRect m_workArea;
    std::vector<CRect> m_otherAbove;
    std::vector<ProgramStart> m_programs;
    std::vector<std::string> m_documents;
    bool m_shellResult = true;

    std::vector<SystemMoveCall> m_moves;
    std::map<HWND, TopLevelState> m_tops;
    std::vector<HWND> m_stacking;
    std::map<HWND, int> m_invalidations;
    std::map<HWND, CRect> m_invalidated;
    HWND m_activated = 0;
    std::vector<HWND> m_controlsChanged;

    std::map<std::u16string, Page> m_pages;
    std::vector<HeadlessWebView*> m_views;
    std::vector<std::u16string> m_defaultWindows;
    HeadlessCookieStore m_cookies;
};

// Installs a headless backend for the lifetime of the object (one per test).
class ScopedHeadless {
public:
    ScopedHeadless() { m_installed = InstallBackend(&backend); }
    ~ScopedHeadless() {
        if (m_installed)
            UninstallBackend();
    }
    ScopedHeadless(const ScopedHeadless&) = delete;
    ScopedHeadless& operator=(const ScopedHeadless&) = delete;
    bool Installed() const { return m_installed; }

    HeadlessBackend backend;

private:
    bool m_installed = false;
};

}  // namespace ui::headless

// The framework's session: the installed backend and the user-interface thread, the clock, the
// application's main window, and the orderly end that takes every part back to its start.
// The other parts of the window model each own their state:
//   WindowTree.cpp   window records, creation, destruction, styles, text, rectangles, showing
//   ZOrder.cpp       the z-order of top-level windows and children, activation
//   Dispatch.cpp     sending, the pre-translate walk, records kept while a dispatch runs
//   MessageLoop.cpp  the posted-message queue (the only cross-thread state), loop turns, quit
//   Timers.cpp       SetTimer / KillTimer and firing
//   Painting.cpp     update areas, erase and paint, changed top-level windows
//   Compositing.cpp  a window with its children drawn over it, colour key and alpha
//   Input.cpp        pointer, hover, capture, cursor, focus, foreground, backend input
//   BrowserSite.cpp  hosted web views: events to the owner's handlers, placement
#include <cassert>
#include <thread>

#include "ui/core/CookieStore.h"
#include "ui/core/Model.h"

namespace ui::detail {

namespace {

struct Session {
    Backend* backend = nullptr;
    std::thread::id uiThread;
    CWnd* mainWnd = nullptr;
};

Session& S() {
    // Never destroyed: the engine's threads may post while the process ends.
    static Session* s = new Session();
    return *s;
}

}  // namespace

void AssertUiThread() {
    assert(!S().backend || std::this_thread::get_id() == S().uiThread);
}

int64_t Now() {
    Backend* b = S().backend;
    return b ? b->NowMs() : 0;
}

}  // namespace ui::detail

namespace ui {

using namespace detail;

bool InstallBackend(Backend* backend) {
    Session& s = S();
    if (!backend || s.backend)
        return false;
    s.uiThread = std::this_thread::get_id();
    s.backend = backend;
    StartPostedQueue(backend);
    SetCookieStore(backend->GetCookieStore());
    return true;
}

void UninstallBackend() {
    Session& s = S();
    if (!s.backend)
        return;
    AssertUiThread();
    DestroyAllWindows();
    ClearTimers();
    ClearGraveyard();
    ClearDirty();
    ClearInput();
    s.mainWnd = nullptr;
    StopPostedQueue();
    s.backend = nullptr;
    SetCookieStore(nullptr);
    ResetTrayIcons();
}

Backend* GetBackend() {
    return S().backend;
}

bool IsUiThread() {
    return S().backend && std::this_thread::get_id() == S().uiThread;
}

DWORD GetTickCount() {
    return static_cast<DWORD>(Now());
}

CWnd* AfxGetMainWnd() {
    return S().mainWnd;
}
void SetMainWnd(CWnd* wnd) {
    S().mainWnd = wnd;
}

}  // namespace ui

// Dispatch: sending a message to a window's procedure, the pre-translate walk of queued
// messages, and the records of destroyed windows that must outlive the handlers still running.
// User-interface thread only.
#include <memory>
#include <vector>

#include "ui/core/Model.h"

namespace ui::detail {

namespace {

struct DispatchState {
    // How many Send and DispatchQueued calls are running now (nested sends included). While it
    // is above 0 some window procedure may still be running on a destroyed window's object.
    int depth = 0;
    // Records of destroyed windows, freed only when depth is back to 0: the framework's own
    // object may still be running the handler that destroyed it.
    std::vector<std::unique_ptr<WindowRecord>> graveyard;
};

DispatchState& D() {
    static DispatchState* d = new DispatchState();
    return *d;
}

void LeaveDispatch() {
    DispatchState& d = D();
    if (--d.depth == 0)
        d.graveyard.clear();
}

}  // namespace

void Bury(std::unique_ptr<WindowRecord> record) {
    DispatchState& d = D();
    d.graveyard.push_back(std::move(record));
    if (d.depth == 0)
        d.graveyard.clear();
}

void ClearGraveyard() {
    D().graveyard.clear();
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    AssertUiThread();
    WindowRecord* rec = Find(hwnd);
    if (!rec)
        return 0;
    MSG m;
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.pt = CursorPos();
    const MSG* previous = rec->current;
    rec->current = &m;
    CWnd* object = rec->object;
    ++D().depth;
    const LRESULT result = object->WindowProc(message, wParam, lParam);
    // The handler may have destroyed the window: look the record up again.
    if ((rec = Find(hwnd)))
        rec->current = previous;
    LeaveDispatch();
    return result;
}

void DispatchQueued(MSG& msg) {
    ++D().depth;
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
    LeaveDispatch();
}

}  // namespace ui::detail

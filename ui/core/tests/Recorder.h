// Test windows that record what reaches them.
#pragma once

#include <string>
#include <vector>

#include "ui/core/Controls.h"
#include "ui/core/Dialog.h"
#include "ui/core/Wnd.h"

namespace ui::test {

// What the two numbers mean depends on the kind of event, and kinds without data leave them 0.
// Equality compares all three members, so an expected event must give the numbers too.
struct Event {
    std::string what;
    uintptr_t a = 0;
    intptr_t b = 0;
    bool operator==(const Event&) const = default;
};

// A plain top-level (or child) window that records messages and typed handler calls.
class RecordingWnd : public CWnd {
public:
    // Grows until a test clears it; tests clear it after setup so that creation events do not
    // count.
    std::vector<Event> events;
    std::vector<UINT> seen;  // every message WindowProc saw, in order
    // Makes PreTranslateMessage claim key presses, which are still recorded as "pre".
    bool swallowKeys = false;

    bool Has(const std::string& what) const {
        for (const Event& e : events)
            if (e.what == what)
                return true;
        return false;
    }
    int Count(const std::string& what) const {
        int n = 0;
        for (const Event& e : events)
            if (e.what == what)
                ++n;
        return n;
    }

    // Messages from WM_USER up end here with a fixed recognisable result and never reach CWnd.
    // Lower ones go on to the base class, which calls the typed handlers below.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        seen.push_back(message);
        if (message >= WM_USER) {
            events.push_back({"user", wParam, lParam});
            return 0x1234;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    BOOL PreTranslateMessage(MSG* msg) override {
        events.push_back({"pre", msg->message, 0});
        return swallowKeys && msg->message == WM_KEYDOWN;
    }

protected:
    int OnCreate(LPCREATESTRUCT cs) override {
        // A missing create structure is recorded as style 0.
        events.push_back({"create", cs ? cs->style : 0, 0});
        return CWnd::OnCreate(cs);
    }
    void OnDestroy() override {
        events.push_back({"destroy"});
        CWnd::OnDestroy();
    }
    // Stores the tick count with the id, so tests can check when a timer fired as well as which
    // one.
    void OnTimer(UINT_PTR id) override { events.push_back({"timer", id, GetTickCount()}); }
    // Reports the command as handled without asking the base class.
    BOOL OnCommand(WPARAM w, LPARAM l) override {
        events.push_back({"command", w, l});
        return TRUE;
    }
    // Recorded first and then passed on, so the default mouse behaviour still takes place.
    void OnLButtonDown(UINT flags, CPoint pt) override {
        events.push_back({"ldown", flags, pt.ToLParam()});
        CWnd::OnLButtonDown(flags, pt);
    }
    void OnLButtonUp(UINT flags, CPoint pt) override {
        events.push_back({"lup", flags, pt.ToLParam()});
        CWnd::OnLButtonUp(flags, pt);
    }
    void OnMouseMove(UINT flags, CPoint pt) override {
        events.push_back({"move", flags, pt.ToLParam()});
        CWnd::OnMouseMove(flags, pt);
    }
    void OnMouseLeave() override { events.push_back({"leave"}); }
    void OnKeyDown(UINT ch, UINT rep, UINT flags) override { events.push_back({"key", ch, 0}); }
    void OnMove(int x, int y) override {
        // A negative x wraps to a large unsigned value, so compare it after the same cast; y keeps
        // its sign.
        events.push_back({"moved", static_cast<uintptr_t>(x), y});
    }
    void OnSize(UINT, int cx, int cy) override {
        events.push_back({"sized", static_cast<uintptr_t>(cx), cy});
    }
    void OnSysCommand(UINT id, LPARAM l) override {
        events.push_back({"syscommand", id, l});
        CWnd::OnSysCommand(id, l);
    }
};

// Takes a size where CRect takes edges: Rect(10, 10, 30, 20) gives CRect(10, 10, 40, 30).
inline CRect Rect(int x, int y, int w, int h) {
    return CRect(x, y, x + w, y + h);
}

}  // namespace ui::test

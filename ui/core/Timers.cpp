// Timers: SetTimer and KillTimer of every window and the firing of the one due first.
// User-interface thread only.
#include <algorithm>
#include <vector>

#include "ui/core/Model.h"

namespace ui::detail {

namespace {

// One entry for each pair of window and id; SetTimerFor rearms an existing pair instead of adding
// a second.
struct Timer {
    HWND hwnd = 0;
    UINT_PTR id = 0;
    UINT period = 0;
    int64_t due = 0;
    uint64_t seq = 0;  // orders timers due at the same time: the one set or fired first goes first
};

constexpr UINT kMinimumTimerPeriod = 10;  // repeats of a 0 ms timer, as the platform does

struct TimerState {
    std::vector<Timer> timers;
    uint64_t seq = 0;
};

TimerState& T() {
    static TimerState* t = new TimerState();
    return *t;
}

}  // namespace

UINT_PTR SetTimerFor(HWND hwnd, UINT_PTR id, UINT elapse) {
    TimerState& s = T();
    if (!Find(hwnd))
        return 0;
    const int64_t due = Now() + elapse;
    for (Timer& t : s.timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.period = elapse;
            t.due = due;
            t.seq = ++s.seq;
            // Zero is kept for failure, so a timer with id 0 reports 1 while staying stored under
            // 0.
            return id ? id : 1;
        }
    }
    Timer t;
    t.hwnd = hwnd;
    t.id = id;
    t.period = elapse;
    t.due = due;
    t.seq = ++s.seq;
    s.timers.push_back(t);
    if (Backend* backend = GetBackend())
        backend->WakeUp();
    return id ? id : 1;
}

bool KillTimerFor(HWND hwnd, UINT_PTR id) {
    TimerState& s = T();
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == s.timers.end())
        return false;
    s.timers.erase(it);
    return true;
}

void ForgetTimersOf(HWND hwnd) {
    TimerState& s = T();
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                  [&](const Timer& t) { return t.hwnd == hwnd; }),
                   s.timers.end());
}

void ClearTimers() {
    T().timers.clear();
}

// Sends at most one WM_TIMER per call, for the earliest due time, and returns whether it did.
bool FireOneDueTimer() {
    TimerState& s = T();
    const int64_t now = Now();
    Timer* best = nullptr;
    for (Timer& t : s.timers)
        if (t.due <= now &&
            (!best || t.due < best->due || (t.due == best->due && t.seq < best->seq)))
            best = &t;
    if (!best)
        return false;
    const UINT period = best->period ? best->period : kMinimumTimerPeriod;
    // Counted from now, not from the missed due time, so late ticks merge: a 100 ms timer due at
    // 1000 but fired at 1350 is next due at 1450.
    best->due = now + period;
    // Puts this timer behind others due at the same moment, so they get their turn.
    best->seq = ++s.seq;
    MSG m;
    m.hwnd = best->hwnd;
    m.message = WM_TIMER;
    m.wParam = best->id;
    m.time = static_cast<DWORD>(now);
    m.pt = CursorPos();
    // The handler may set or kill timers and so move the vector's elements; `best` is finished
    // with by now and must not be used after this call.
    DispatchQueued(m);
    return true;
}

// An absolute time on the Now() clock, possibly already past; -1 when no timer is set.
int64_t NextTimerDueAt() {
    int64_t next = -1;
    for (const Timer& t : T().timers)
        if (next < 0 || t.due < next)
            next = t.due;
    return next;
}

}  // namespace ui::detail

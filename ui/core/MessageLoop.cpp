// The message loop: the posted-message queue (the one part of the model other threads touch),
// the loop turn (posted messages, then paints, then hover and due timers), nested loops and the
// quit message.
#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "ui/core/Model.h"

namespace ui::detail {

namespace {

// What other threads may touch: PostMessage and IsWindow run on any thread. Every member is
// guarded by m_mutex; the user-interface thread reaches them only through these calls too.
class PostedQueue {
public:
    void Start(Backend* backend) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_backend = backend;
        m_running = true;
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
        m_live.clear();
        m_running = false;
        m_backend = nullptr;
    }
    void AddLive(HWND hwnd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live.insert(hwnd);
    }
    // The handle is gone: posts to it fail from now on, and what waits for it is dropped.
    void Forget(HWND hwnd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live.erase(hwnd);
        m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                     [&](const MSG& m) { return m.hwnd == hwnd; }),
                      m_queue.end());
    }
    bool IsLive(HWND hwnd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return hwnd && m_live.count(hwnd);
    }
    bool Post(const MSG& m) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || !m.hwnd || !m_live.count(m.hwnd))
            return false;
        m_queue.push_back(m);
        m_backend->WakeUp();
        return true;
    }
    bool Pop(MSG& out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return false;
        out = m_queue.front();
        m_queue.pop_front();
        return true;
    }
    bool Empty() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.empty();
    }

private:
    std::mutex m_mutex;
    bool m_running = false;           // guarded by m_mutex
    Backend* m_backend = nullptr;     // guarded by m_mutex; set while running
    std::unordered_set<HWND> m_live;  // guarded by m_mutex: handles that exist now
    std::deque<MSG> m_queue;          // guarded by m_mutex
};

PostedQueue& Q() {
    // Never destroyed: the engine's threads may post while the process ends.
    static PostedQueue* q = new PostedQueue();
    return *q;
}

// The quit message of the outermost loop; user-interface thread only.
struct QuitState {
    bool quit = false;
    int code = 0;
};

QuitState& QuitOf() {
    static QuitState* q = new QuitState();
    return *q;
}

}  // namespace

void StartPostedQueue(Backend* backend) {
    QuitOf().quit = false;
    Q().Start(backend);
}

void StopPostedQueue() {
    Q().Stop();
}

void AddLiveHandle(HWND hwnd) {
    Q().AddLive(hwnd);
}

void ForgetPosted(HWND hwnd) {
    Q().Forget(hwnd);
}

bool PumpUntil(const std::function<bool()>* done) {
    bool any = false;
    for (int guard = 0; guard < 100000; ++guard) {
        if (done && (*done)())
            break;
        MSG m;
        if (Q().Pop(m)) {
            m.time = static_cast<DWORD>(Now());
            m.pt = CursorPos();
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
    while (!done()) {
        PumpUntil(&done);
        if (done())
            break;
        Backend* backend = GetBackend();
        if (!backend)
            return false;
        if (!backend->WaitAndDispatch(host::NextTimerDue()))
            return done();
    }
    return true;
}

}  // namespace ui::detail

namespace ui {

using namespace detail;

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m;
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    return Q().Post(m) ? TRUE : FALSE;
}

BOOL IsWindow(HWND hwnd) {
    return Q().IsLive(hwnd) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(hwnd, message, wParam, lParam);
}

int RunMessageLoop() {
    QuitState& q = QuitOf();
    q.quit = false;
    if (!RunLoopUntil([&] { return q.quit; }))
        return -1;
    q.quit = false;
    return q.code;
}

void PostQuitMessage(int exitCode) {
    QuitState& q = QuitOf();
    q.code = exitCode;
    q.quit = true;
}

namespace host {

bool PumpPending() {
    AssertUiThread();
    return PumpUntil(nullptr);
}

int64_t NextTimerDue() {
    int64_t next = NextTimerDueAt();
    const int64_t hover = NextHoverDueAt();
    if (hover >= 0 && (next < 0 || hover < next))
        next = hover;
    if (!Q().Empty())
        return Now();
    return next;
}

}  // namespace host

}  // namespace ui

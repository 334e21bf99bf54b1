// Single instance of the client on one desktop session: a lock file held with flock for the life
// of the first process, and a local socket beside it through which a second start asks the
// first to show its main window. The lock and socket live in $XDG_RUNTIME_DIR (else a private
// folder under /tmp) and are named by the instance name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "ui/core/Types.h"

// The system-command code (wParam of WM_SYSCOMMAND, lParam 0) that asks the running main window
// to show and restore itself.
inline constexpr ui::UINT WM_SHOW_INSTANCE = 0x046C;
// The system-command code that asks the running main window to end without questions, because
// a newly installed version takes its place.
inline constexpr ui::UINT WM_QUIT_INSTANCE = 0x0470;

// The program file's name without folder and extension ("Zelvo" for the delivered program).
std::u16string GetInstanceName();

// User-interface thread. Finds this process's main window, the window that carries the property
// `instanceName` with a non-zero value, and brings it forward: when it is minimised or hidden in
// the notification area it is sent WM_SYSCOMMAND WM_SHOW_INSTANCE; otherwise it and then its
// last active popup become the foreground window. False when no window carries the property.
bool ShowInstanceWindow(std::u16string_view instanceName);

// The folder of the lock and the socket: `xdgRuntimeDir` when it is an absolute path to a
// folder, else `tmpBase` + "/zelvo-<uid>", created with mode 0700 and accepted only when it is a
// real folder of this user that no one else may enter. Empty when neither can be used.
std::string InstanceRuntimeFolder(const char* xdgRuntimeDir, const std::string& tmpBase = "/tmp");

// The single-instance lock of one instance name. Acquire, the destructor and the hand-over run on
// the user-interface thread; a listener thread of its own accepts the second starts' requests
// and only posts them to a hidden hand-over window.
class CSingleInstance {
public:
    enum class Result {
        kFirst,        // this process holds the lock and answers second starts
        kHandedOver,   // another instance runs and was asked to show itself
        kUnreachable,  // another instance runs but could not be asked
        kNoLock,       // the lock folder or file cannot be used: run without the check
    };

    // `folder` empty: InstanceRuntimeFolder of the environment.
    explicit CSingleInstance(std::u16string instanceName, std::string folder = {});
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Takes the lock once. As the first instance with the window framework running it starts
    // answering; a second start connects, asks, waits for the answer and gives the lock up.
    // With `replaceRunning` a second start asks the running instance to end instead and, once
    // it has (at most 30 s), takes the lock as the first.
    Result Acquire(bool replaceRunning = false);

    const std::string& LockPath() const { return m_strLockPath; }
    const std::string& SocketPath() const { return m_strSocketPath; }
    // The hidden window that the listener posts to (0 without a framework).
    ui::HWND HandOverWindow() const;

private:
    class CHandOverWnd;

    Result AskRunningInstance(const char* request) const;
    bool StartListening();
    void ListenLoop();
    void Answer(int connection) const;

    std::u16string m_strInstanceName;
    std::string m_strFolder;
    std::string m_strLockPath;
    std::string m_strSocketPath;
    bool m_bAcquired = false;
    int m_nLockFd = -1;
    int m_nListenFd = -1;
    int m_nWakeFds[2] = {-1, -1};  // the destructor writes to [1] to end the listener
    ui::HWND m_hHandOver = 0;      // written before the listener starts, read-only afterwards
    std::unique_ptr<CHandOverWnd> m_pHandOverWnd;
    std::thread m_listener;
};

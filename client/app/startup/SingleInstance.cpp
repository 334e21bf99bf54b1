#include "client/app/startup/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include "base/files/Executable.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/text/Utf.h"
#include "ui/core/Backend.h"
#include "ui/core/Wnd.h"

namespace {

// The request of a second start and the first instance's answer, one line each.
constexpr char kRequestShow[] = "show\n";
// A newly installed version asks the running one to end, so that it can take its place.
constexpr char kRequestQuit[] = "quit\n";
constexpr char kAnswerDone[] = "done\n";
// Neither side waits longer than this for the other; a stuck peer must not hold the listener.
constexpr int kPeerTimeoutSeconds = 5;
// Posted by the listener thread to the hand-over window.
constexpr ui::UINT kMsgShowRequest = ui::WM_USER + 0x200;
constexpr ui::UINT kMsgQuitRequest = ui::WM_USER + 0x201;
// How long a replacing start waits for the running instance to end and free the lock.
constexpr int kReplaceWaitMilliseconds = 30000;

bool IsPlainName(std::u16string_view name) {
    return !name.empty() && name != u"." && name != u".." &&
           name.find(u'/') == std::u16string_view::npos &&
           name.find(u'\0') == std::u16string_view::npos;
}

void SetPeerTimeout(int fd) {
    timeval tv{};
    tv.tv_sec = kPeerTimeoutSeconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Only a process of the same user may ask, and only the same user's instance may be asked.
bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
        return false;
    }
    return cred.uid == geteuid();
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// One line of at most 15 characters and its newline; empty on error, time-out or overlong input.
std::string ReceiveLine(int fd) {
    std::string line;
    char c = 0;
    while (line.size() < 16) {
        const ssize_t got = recv(fd, &c, 1, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return {};
        }
        line += c;
        if (c == '\n') {
            return line;
        }
    }
    return {};
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

std::u16string GetInstanceName() {
    return Utf8ToUtf16(ExecutableStem());
}

bool ShowInstanceWindow(std::u16string_view instanceName) {
    // The application's main window is the one that can carry the marker; the property decides.
    ui::CWnd* mainWnd = ui::AfxGetMainWnd();
    if (mainWnd == nullptr || !ui::IsWindow(mainWnd->m_hWnd) ||
        mainWnd->GetProp(instanceName) == 0) {
        return false;
    }
    // Hidden in the notification area counts as minimised: only the window itself can restore
    // both its state and its tray icon.
    if (mainWnd->IsIconic() || !(mainWnd->GetStyle() & ui::WS_VISIBLE)) {
        mainWnd->SendMessage(ui::WM_SYSCOMMAND, WM_SHOW_INSTANCE, 0);
        return true;
    }
    // Asked before the activation, which makes the main window its own last active popup.
    const ui::HWND mainHwnd = mainWnd->m_hWnd;
    ui::CWnd* popup = mainWnd->GetLastActivePopup();
    const ui::HWND popupHwnd = popup != nullptr ? popup->m_hWnd : 0;
    mainWnd->SetForegroundWindow();
    if (popupHwnd != 0 && popupHwnd != mainHwnd && ui::IsWindow(popupHwnd)) {
        ui::CWnd::FromHandle(popupHwnd)->SetForegroundWindow();
    }
    return true;
}

std::string InstanceRuntimeFolder(const char* xdgRuntimeDir, const std::string& tmpBase) {
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') {
        struct stat info {};
        if (stat(xdgRuntimeDir, &info) == 0 && S_ISDIR(info.st_mode)) {
            std::string folder = xdgRuntimeDir;
            while (folder.size() > 1 && folder.back() == '/') {
                folder.pop_back();
            }
            return folder;
        }
    }
    const std::string folder = tmpBase + "/zelvo-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    // /tmp is shared: a folder someone else made, or a link to one, must not hold our lock.
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        return {};
    }
    return folder;
}

// A hidden top-level window that carries the listener's requests onto the user-interface thread.
class CSingleInstance::CHandOverWnd : public ui::CWnd {
public:
    explicit CHandOverWnd(std::u16string instanceName)
        : m_strInstanceName(std::move(instanceName)) {}

    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message == kMsgShowRequest) {
            ShowInstanceWindow(m_strInstanceName);
            return 0;
        }
        if (message == kMsgQuitRequest) {
            if (ui::CWnd* mainWnd = ui::AfxGetMainWnd(); mainWnd && ui::IsWindow(mainWnd->m_hWnd))
                mainWnd->SendMessage(ui::WM_SYSCOMMAND, WM_QUIT_INSTANCE, 0);
            return 0;
        }
        return ui::CWnd::WindowProc(message, wParam, lParam);
    }

private:
    std::u16string m_strInstanceName;
};

CSingleInstance::CSingleInstance(std::u16string instanceName, std::string folder)
    : m_strInstanceName(std::move(instanceName)), m_strFolder(std::move(folder)) {}

CSingleInstance::~CSingleInstance() {
    if (m_listener.joinable()) {
        const char wake = 1;
        while (write(m_nWakeFds[1], &wake, 1) < 0 && errno == EINTR) {
        }
        m_listener.join();
    }
    if (m_nListenFd >= 0) {
        CloseFd(m_nListenFd);
        unlink(m_strSocketPath.c_str());
    }
    CloseFd(m_nWakeFds[0]);
    CloseFd(m_nWakeFds[1]);
    if (m_pHandOverWnd && m_pHandOverWnd->m_hWnd != 0) {
        m_pHandOverWnd->DestroyWindow();
    }
    // Closing the lock file releases the lock; the file stays, so no second start can lock a
    // file that a third start is about to replace.
    CloseFd(m_nLockFd);
}

ui::HWND CSingleInstance::HandOverWindow() const {
    return m_hHandOver;
}

CSingleInstance::Result CSingleInstance::Acquire(bool replaceRunning) {
    if (m_bAcquired) {
        return m_nLockFd >= 0 ? Result::kFirst : Result::kNoLock;
    }
    m_bAcquired = true;
    if (!IsPlainName(m_strInstanceName)) {
        return Result::kNoLock;
    }
    if (m_strFolder.empty()) {
        m_strFolder = InstanceRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"));
    }
    if (m_strFolder.empty()) {
        return Result::kNoLock;
    }
    const std::string base = m_strFolder + "/" + Utf16ToUtf8(m_strInstanceName);
    m_strLockPath = base + ".lock";
    m_strSocketPath = base + ".sock";

    const int fd = open(m_strLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Result::kNoLock;
    }
    int locked = -1;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK && replaceRunning &&
        AskRunningInstance(kRequestQuit) == Result::kHandedOver) {
        // The running instance ends at once; its lock goes with its process.
        for (int waited = 0; locked != 0 && waited < kReplaceWaitMilliseconds; waited += 100) {
            usleep(100 * 1000);
            locked = flock(fd, LOCK_EX | LOCK_NB);
        }
    }
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        return held ? AskRunningInstance(kRequestShow) : Result::kNoLock;
    }
    m_nLockFd = fd;
    StartListening();
    return Result::kFirst;
}

CSingleInstance::Result CSingleInstance::AskRunningInstance(const char* request) const {
    sockaddr_un address{};
    if (!MakeAddress(m_strSocketPath, address)) {
        return Result::kUnreachable;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Result::kUnreachable;
    }
    SetPeerTimeout(fd);
    Result result = Result::kUnreachable;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        PeerIsSameUser(fd) && SendAll(fd, request, std::strlen(request)) &&
        ReceiveLine(fd) == kAnswerDone) {
        result = Result::kHandedOver;
    }
    close(fd);
    return result;
}

bool CSingleInstance::StartListening() {
    // Without a running framework there is no thread to hand requests to.
    if (ui::GetBackend() == nullptr) {
        return false;
    }
    m_pHandOverWnd = std::make_unique<CHandOverWnd>(m_strInstanceName);
    if (!m_pHandOverWnd->CreateEx(0, u"ZelvoInstanceHandOver", u"", ui::WS_POPUP, ui::CRect(),
                                  nullptr, 0)) {
        m_pHandOverWnd.reset();
        return false;
    }
    m_hHandOver = m_pHandOverWnd->m_hWnd;

    sockaddr_un address{};
    if (!MakeAddress(m_strSocketPath, address)) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // A socket left by an instance that died; we hold the lock, so it is nobody's now.
    unlink(m_strSocketPath.c_str());
    // Created without group or other bits, so there is no moment in which others may connect.
    const mode_t previous = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    umask(previous);
    if (bound != 0 || chmod(m_strSocketPath.c_str(), 0600) != 0 || listen(fd, 8) != 0 ||
        pipe2(m_nWakeFds, O_CLOEXEC) != 0) {
        close(fd);
        if (bound == 0) {
            unlink(m_strSocketPath.c_str());
        }
        return false;
    }
    m_nListenFd = fd;
    m_listener = std::thread([this] { ListenLoop(); });
    return true;
}

void CSingleInstance::ListenLoop() {
    for (;;) {
        pollfd fds[2] = {{m_nListenFd, POLLIN, 0}, {m_nWakeFds[0], POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const int connection = accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        Answer(connection);
        close(connection);
    }
}

void CSingleInstance::Answer(int connection) const {
    if (!PeerIsSameUser(connection)) {
        return;
    }
    SetPeerTimeout(connection);
    const std::string request = ReceiveLine(connection);
    const ui::UINT message = request == kRequestShow   ? kMsgShowRequest
                             : request == kRequestQuit ? kMsgQuitRequest
                                                       : 0;
    if (message == 0) {
        return;
    }
    // Answered once the request is queued, so the second start ends only after its request is
    // certain to be handled.
    if (ui::PostMessage(m_hHandOver, message, 0, 0)) {
        SendAll(connection, kAnswerDone, sizeof kAnswerDone - 1);
    }
}

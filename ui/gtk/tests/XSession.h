// A private X server (Xvfb), optionally a window manager and a private session bus, started for
// one test process and stopped with it. Test thread only.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace ui::gtk::test {

class XSession {
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    static bool XvfbInstalled();

    // Starts Xvfb on a free display (black desktop, given screen size) and points DISPLAY at it.
    bool Start(int width = 1024, int height = 768);
    // Starts openbox on the display and waits until it manages the screen.
    bool StartWindowManager();
    // Starts a private dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it.
    bool StartSessionBus();
    // Starts any helper program on the display (a tray host); stopped with the session.
    bool StartHelper(const std::vector<std::string>& argv);

    const std::string& display() const { return m_display; }
    // HOME of the session's programs; made by Start.
    const std::string& tempDir() const { return m_dir->Path(); }

private:
    std::string m_display;
    std::optional<zelvo::test::TempDir> m_dir;
    std::vector<pid_t> m_children;  // stopped last-started first
};

// Runs a program and waits for it; its exit status, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& argv);

// A screenshot of the whole screen of the current DISPLAY, taken by an outside program.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<unsigned> pixels;  // 0xRRGGBB, row-major
    unsigned At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
bool TakeScreenshot(const std::string& folder, Screenshot& out);

}  // namespace ui::gtk::test

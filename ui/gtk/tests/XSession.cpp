/*
 * Starts outside programs with fork and exec and builds a throwaway X display from them. Start
 * comes first: it makes the temporary folder and sets DISPLAY, HOME and other variables in this
 * process, and programs spawned later inherit them. Servers that choose their own address report
 * it as one line on a pipe. The pids of long-running programs collect in m_children, which the
 * destructor works through backwards, while RunProgram waits for its program at once.
 */
#include "ui/gtk/tests/XSession.h"

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

namespace ui::gtk::test {
namespace {

// Starts argv with `fd` (when >= 0) left open in the child; the child's pid or -1.
pid_t Spawn(const std::vector<std::string>& argv, int keepFd = -1, bool quiet = true) {
    // These pointers borrow from argv, and the array is complete before fork, so the child need
    // not allocate memory between fork and exec.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // A test that dies without cleaning up takes its servers with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
        }
        // Stray descriptors must not leak into long-lived servers: a copied pipe write end would
        // keep the reader from seeing end of file.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd)
                close(fd);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. The caller still
        // gets a valid pid, so a missing program shows up only as exit status 127.
        _exit(127);
    }
    return pid;
}

// Reads one line from `fd` within `timeoutMs`; empty on time-out or end of file.
std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    for (int waited = 0; waited < timeoutMs;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r == 0) {
            waited += 100;
            continue;
        }
        char c;
        if (r < 0 || read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

// Replaces @FD@ with the number of the pipe's write end: with descriptor 6, "--print-address=@FD@"
// becomes "--print-address=6". pid is set even when no line arrives, and the caller must still
// record it so that the child gets stopped.
std::string PipeLine(const std::vector<std::string>& argvWithFdMarker, pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::vector<std::string> argv;
    for (std::string a : argvWithFdMarker) {
        size_t at = a.find("@FD@");
        if (at != std::string::npos)
            a.replace(at, 4, std::to_string(fds[1]));
        argv.push_back(a);
    }
    pid = Spawn(argv, fds[1]);
    // With the parent's copy open, a child that dies early would never produce end of file, and
    // ReadLine would wait out its full time.
    close(fds[1]);
    std::string line = pid > 0 ? ReadLine(fds[0], 20000) : std::string();
    close(fds[0]);
    return line;
}

}  // namespace

XSession::~XSession() {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        kill(*it, SIGTERM);
        int status = 0;
        waitpid(*it, &status, 0);
    }
    // The folder goes after the programs that may still write into it.
}

bool XSession::XvfbInstalled() {
    return RunProgram({"sh", "-c", "command -v Xvfb"}) == 0;
}

bool XSession::Start(int width, int height) {
    try {
        m_dir.emplace("zelvo-gtk-test");
    } catch (const std::exception&) {
        return false;
    }
    const std::string& home = m_dir->Path();
    pid_t pid = -1;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string number = PipeLine({"Xvfb", "-displayfd", "@FD@", "-screen", "0", screen,
                                   "-nolisten", "tcp", "-br", "-noreset"},
                                  pid);
    // Recorded before the number is checked, so a server that never reported is stopped too.
    if (pid > 0)
        m_children.push_back(pid);
    if (number.empty())
        return false;
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    // Keep the desktop's accessibility bus and settings out of a private test display.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    std::string runtime = home + "/runtime";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    return true;
}

bool XSession::StartWindowManager() {
    pid_t pid = Spawn({"openbox", "--sm-disable"});
    if (pid <= 0)
        return false;
    m_children.push_back(pid);
    // 200 tries with 100 ms pauses give at least 20 seconds. The grep matches once a window
    // manager has set this property on the root window.
    for (int i = 0; i < 200; ++i) {
        if (RunProgram({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"}) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool XSession::StartSessionBus() {
    pid_t pid = -1;
    std::string address =
        PipeLine({"dbus-daemon", "--session", "--nofork", "--print-address=@FD@"}, pid);
    if (pid > 0)
        m_children.push_back(pid);
    if (address.empty())
        return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
}

bool XSession::StartHelper(const std::vector<std::string>& argv) {
    pid_t pid = Spawn(argv);
    if (pid <= 0)
        return false;
    m_children.push_back(pid);
    return true;
}

int RunProgram(const std::vector<std::string>& argv) {
    pid_t pid = Spawn(argv);
    if (pid <= 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TakeScreenshot(const std::string& folder, Screenshot& out) {
    std::string file = folder + "/screen.png";
    if (RunProgram({"import", "-window", "root", file}) != 0)
        return false;
    cairo_surface_t* png = cairo_image_surface_create_from_png(file.c_str());
    // cairo returns an error surface rather than null, so the status tells of failure and the
    // surface is destroyed either way.
    bool ok = cairo_surface_status(png) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        // Repaint into a known format whatever depth the file was written in.
        out.width = cairo_image_surface_get_width(png);
        out.height = cairo_image_surface_get_height(png);
        cairo_surface_t* rgb =
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, out.width, out.height);
        cairo_t* cr = cairo_create(rgb);
        cairo_set_source_surface(cr, png, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(rgb);
        const unsigned char* data = cairo_image_surface_get_data(rgb);
        int stride = cairo_image_surface_get_stride(rgb);
        out.pixels.resize(static_cast<size_t>(out.width) * out.height);
        for (int y = 0; y < out.height; ++y) {
            // Rows are stride bytes apart, which may exceed width * 4. The top byte of an RGB24
            // pixel is unused, so 0xFF336699 is stored as 0x336699.
            const auto* row =
                reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
            for (int x = 0; x < out.width; ++x)
                out.pixels[static_cast<size_t>(y) * out.width + x] = row[x] & 0xFFFFFF;
        }
        cairo_surface_destroy(rgb);
    }
    cairo_surface_destroy(png);
    return ok;
}

}  // namespace ui::gtk::test

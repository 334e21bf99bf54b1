// The common ground of the main window's tests: a headless framework, a temporary installation
// (program folder with theme.xml, its bitmaps, Configure.ini and configureUrl.ini; user and
// shared data folders; the installed-version file), a test-controlled reachability probe and
// update binding, and pixel reads of the rendered window.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/Utf.h"
#include "client/app/mainwnd/MainWndIds.h"
#include "client/app/mainwnd/ZelvoDlg.h"
#include "client/state/ClientSettings.h"
#include "client/state/ClientState.h"
#include "common/theme/ThemeCatalog.h"
#include "tests/support/Bmp.h"
#include "tests/support/SkinTheme.h"
#include "tests/support/TempDir.h"
#include "ui/core/Backend.h"
#include "ui/headless/HeadlessBackend.h"

namespace mainwndtest {

// The fill colours differ between pictures, so a single pixel read from the rendered window tells
// which one is showing there.
inline constexpr ui::COLORREF kTitleColour = ui::RGB(200, 30, 30);
inline constexpr ui::COLORREF kOfflineColour = ui::RGB(30, 30, 200);
inline constexpr ui::COLORREF kLoading1Colour = ui::RGB(30, 200, 30);
inline constexpr ui::COLORREF kLoading2Colour = ui::RGB(200, 200, 30);
inline constexpr ui::COLORREF kButtonColour = ui::RGB(90, 90, 90);

// These addresses go both into configureUrl.ini and into the scripted browser's pages, so the two
// must agree. Their common host, svc.test, is also what the probe is expected to ask for.
inline const std::u16string kWebsite = u"http://svc.test/";
inline const std::u16string kIndex = u"http://svc.test/index.html";
inline const std::u16string kGetTicket = u"http://svc.test/getTicket.html";
inline const std::u16string kLogout = u"http://svc.test/logout";

// A page of the scripted browser.
inline ui::headless::Page MakePage(
    std::u16string title, int status = 200, std::vector<std::u16string> frames = {},
    std::vector<std::pair<std::u16string, std::u16string>> cookies = {}) {
    // A status such as 503 makes a page that loads as a failure. A URL in frames needs a page of
    // its own, or that frame fails and takes the whole window into its failed state.
    ui::headless::Page page(std::move(title), status);
    page.frames = std::move(frames);
    page.cookies = std::move(cookies);
    return page;
}

using TestPicture = zelvo::test::SkinPicture;

// The main window's skin with a BG of 288 x 740, the popups' skins and the autorun prompt.
inline std::vector<TestPicture> DefaultPictures() {
    // The title strip is 40 pixels high, and the body pictures start at y 40 and run for 700,
    // which fills the 740 of BG. MainWndPageFlow::ExpectedMaskRect repeats that 40, and the retry
    // test clicks inside ONLINE (x 82 to 206, y 412 to 448), so moving either picture means
    // changing those tests.
    std::vector<TestPicture> p = {
        {"BG", 0, 0, 288, 740, 1, "", 0},
        {"BGTITLE", 0, 0, 288, 40, 1, "title.bmp", kTitleColour},
        {"BGOFFLINE", 0, 40, 288, 700, 1, "offline.bmp", kOfflineColour},
        {"TXTOFFLINE", 104, 370, 80, 24, 1, "", 0},
        {"HTML", 2, 40, 284, 700, 1, "page.bmp", ui::RGB(250, 250, 250)},
        {"PICLOADINGPIC", 0, 40, 288, 700, 1, "loading1.bmp", kLoading1Colour},
        {"PICLOADINGPIC2", 0, 40, 288, 700, 1, "loading2.bmp", kLoading2Colour},
        {"PICLOADINGPICDRAW", 120, 374, 48, 48, 1, "", 0},
        {"MIN", 222, 6, 28, 28, 4, "min.bmp", kButtonColour},
        {"CLOSE", 252, 6, 28, 28, 4, "close.bmp", kButtonColour},
        {"ONLINE", 82, 412, 124, 36, 4, "online.bmp", kButtonColour},
        {"ERRORMSG", 0, 0, 260, 84, 1, "error.bmp", ui::RGB(60, 0, 0)},
        {"ERRORMSGOK", 0, 0, 96, 30, 4, "error_ok.bmp", kButtonColour},
        {"SMALLLOADINGPIC", 0, 0, 140, 64, 1, "small_loading.bmp", ui::RGB(0, 60, 0)},
        {"AUTORUNBG", 0, 0, 380, 220, 1, "autorun.bmp", ui::RGB(240, 240, 240)},
        {"AUTORUNOK", 252, 172, 112, 32, 4, "autorun_ok.bmp", kButtonColour},
        {"AUTORUNCANCEL", 130, 172, 112, 32, 4, "autorun_cancel.bmp", kButtonColour},
        {"AUTORUNCLOSE", 348, 6, 24, 24, 4, "autorun_close.bmp", kButtonColour},
    };
    // Popups find their skin by prefix. Apart from getTicket, the prefixes here are the pattern
    // names that tests pass to WriteServerConfig, so a new pattern name that opens a popup needs
    // an entry in this table too.
    const struct {
        const char* prefix;
        int w, h;
    } popups[] = {
        {"getTicket", 420, 320}, {"error", 360, 260}, {"coupon", 380, 320}, {"shop", 460, 360}};
    for (const auto& s : popups)
        zelvo::test::AddHtmlWindowSkin(p, s.prefix, s.w, s.h);
    return p;
}

class MainWndTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(ui.Installed());
        for (const char* sub : {"prog", "local", "common", "appdata", "etc"})
            std::filesystem::create_directories(m_root + "/" + sub);
        // The final 1 overwrites a value left by an earlier test in the same process, so the paths
        // follow this fixture's own temporary folder.
        setenv("ZELVO_PROGRAM_DIR", (m_root + "/prog").c_str(), 1);
        setenv("ZELVO_LOCAL_APPDATA", (m_root + "/local").c_str(), 1);
        setenv("ZELVO_COMMON_DOCUMENTS", (m_root + "/common").c_str(), 1);
        setenv("ZELVO_COMMON_APPDATA", (m_root + "/appdata").c_str(), 1);
        setenv("ZELVO_VERSION_FILE", (m_root + "/etc/version.ini").c_str(), 1);
        // The start at logon also writes the desktop's autostart override: keep it in here.
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        WriteFile("etc/version.ini", "[Zelvo]\nVersion=1.0.3.0\n");
        WriteFile("prog/Configure.ini", "[Configure]\nTime=300\nAutoRunDefault=1\n");
        WriteServerConfig({{"error", "/error.html"}, {"coupon", "/coupon/"}});
        // WriteTheme writes out whatever the pictures member holds, so the list has to be filled
        // first.
        pictures = DefaultPictures();
        WriteTheme();
        SetScreen(1280, 800);
        // These globals outlive a window, so a value left by the previous test would otherwise
        // leak into this one.
        g_bAutoStart = 0;
        g_bAutoRunUnset = 0;
        g_bNetReachable.store(1);
        g_strLastNewWindowUrl.clear();
        reachable->store(true);
    }

    void TearDown() override {
        // The probe runs on another thread, so it is waited for before the window goes. The
        // pointer is null when a test made no window or has already reset it.
        if (dlg) {
            dlg->WaitForProbe();
            dlg.reset();
        }
        // The application must not keep a pointer to the window just destroyed, nor the catalogue
        // a screen size chosen by this test.
        ui::SetMainWnd(nullptr);
        ThemeCatalog::SetScreenSizeSource(nullptr);
    }

    void WriteFile(const std::string& relative, const std::string& text) const {
        m_temp.Write(relative, text);
    }
    std::string ReadFile(const std::string& relative) const { return m_temp.Read(relative); }
    bool Exists(const std::string& relative) const { return m_temp.Exists(relative); }

    void WriteServerConfig(const std::vector<std::pair<std::string, std::string>>& patterns,
                           bool withIndex = true) const {
        // Patterns are added to [HtmlUrl] by name, and [ArrayHtmlUrl] then lists those names in
        // order. With error and coupon given, the file gets error=/error.html and coupon=/coupon/,
        // then count=2, 0=error and 1=coupon. The order matters, since the first matching pattern
        // names the popup.
        std::string ini = "[configureUrl]\nVersion=1.0.0.0\n[HtmlUrl]\n";
        ini += "website=" + Utf16ToUtf8(kWebsite) + "\n";
        if (withIndex)
            ini += "index=" + Utf16ToUtf8(kIndex) + "\n";
        ini += "logout=" + Utf16ToUtf8(kLogout) + "\n";
        ini += "getTicket=" + Utf16ToUtf8(kGetTicket) + "\n";
        ini += "pcSerial=http://svc.test/report?serial=\n";
        ini += "clientVersion=http://svc.test/clientVersion.html\n";
        for (const auto& [name, pattern] : patterns)
            ini += name + "=" + pattern + "\n";
        ini += "[ArrayHtmlUrl]\ncount=" + std::to_string(patterns.size()) + "\n";
        for (size_t i = 0; i < patterns.size(); ++i)
            ini += std::to_string(i) + "=" + patterns[i].first + "\n";
        WriteFile("prog/configureUrl.ini", ini);
    }

    void WriteTheme() const { zelvo::test::WriteSkinTheme(m_root + "/prog", pictures); }
    void RemovePicture(const std::string& name) {
        // A name that is not in the list removes nothing, but the theme is still written again.
        std::erase_if(pictures, [&](const TestPicture& p) { return p.name == name; });
        WriteTheme();
    }

    void SetScreen(int width, int height) {
        ui.backend.SetScreen({width, height});
        ThemeCatalog::SetScreenSizeSource([width, height] { return ScreenSize{width, height}; });
        ui.backend.SetWorkArea({});
    }
    // A screen with a panel's strut: what the panel leaves in screen coordinates.
    void SetScreen(int width, int height, ui::CRect workArea) {
        SetScreen(width, height);
        ui.backend.SetWorkArea(workArea);
    }

    // What the window's engine hooks saw.
    struct BindingLog {
        int starts = 0;
        int updaterRuns = 0;
        int stops = 0;
    };
    // The window owns its binding, so the counts live in a shared log that a test can still read
    // once the window and the binding are gone.
    class RecordingBinding : public IUpdateBinding {
    public:
        explicit RecordingBinding(std::shared_ptr<BindingLog> log) : m_log(std::move(log)) {}
        int StartUpdateEngine(ui::HWND) override {
            ++m_log->starts;
            return 0;
        }
        void RunUpdater() override { ++m_log->updaterRuns; }
        void StopAtQuit() override { ++m_log->stops; }

    private:
        std::shared_ptr<BindingLog> m_log;
    };

    ZelvoDlgServices Services() {
        ZelvoDlgServices s;
        // The callbacks capture shared pointers rather than the fixture, and the probe's flag and
        // counter are atomic because isHostReachable is called from the probe's thread.
        auto flag = reachable;
        auto probes = probeHosts;
        s.isHostReachable = [flag, probes](const std::u16string& host) {
            probes->fetch_add(1);
            return flag->load();
        };
        s.diskSerial = [] { return std::u16string(u"SER123"); };
        auto reports = reportUrls;
        // emplace_back builds a string of its own from the view, so the recorded URL does not
        // depend on the caller's buffer.
        s.submitDiskSerial = [reports](const ClientSettings&, std::u16string_view url) {
            reports->emplace_back(url);
            return true;
        };
        return s;
    }

    // Makes the main window (modeless, so the test drives it) as the application's window.
    bool CreateWindow() {
        // The assignment builds the new window before it destroys an old one, so a test that makes
        // several windows waits for the probe and resets dlg in between.
        dlg = std::make_unique<CZelvoDlg>(std::make_unique<RecordingBinding>(log), Services());
        ui::SetMainWnd(dlg.get());
        return dlg->Create(mainwnd::IDD_ZELVO_DIALOG, nullptr) != FALSE;
    }
    // The window with the index page shown.
    void CreateWithPage(ui::headless::Page page = MakePage(u"Pinvo")) {
        // The page is registered before the window exists because creating the window starts the
        // navigation to it. RunPending then lets the load finish. A failed assertion here ends
        // only this helper, not the calling test.
        ui.backend.AddPage(kIndex, std::move(page));
        ASSERT_TRUE(CreateWindow());
        ui.backend.RunPending();
    }

    ui::headless::HeadlessWebView* MainView() const { return ui.backend.ViewOf(dlg->GetBrowser()); }
    ui::CRect WindowRect(const ui::CWnd& wnd) const {
        ui::CRect rc;
        wnd.GetWindowRect(&rc);
        return rc;
    }
    // Gives the child's place relative to the main window's top left corner. With the window at
    // (982, 10), a child at (1064, 422) on the screen comes out at (82, 412), which compares
    // directly with the numbers in the theme. A missing child gives a default rectangle.
    ui::CRect ChildRect(int id) const {
        ui::CRect rc;
        if (ui::CWnd* child = dlg->GetDlgItem(id)) {
            child->GetWindowRect(&rc);
            ui::CRect top = WindowRect(*dlg);
            rc.OffsetRect(-top.left, -top.top);
        }
        return rc;
    }
    // Reads the child's own style bit, so the answer does not depend on whether the main window is
    // showing. A missing child counts as hidden.
    bool ChildVisible(int id) const {
        ui::CWnd* child = dlg->GetDlgItem(id);
        return child && (child->GetStyle() & ui::WS_VISIBLE) != 0;
    }
    ui::Image Render() {
        ui.backend.RunPending();
        ui::Image image;
        EXPECT_TRUE(ui::headless::HeadlessBackend::Render(*dlg, image));
        return image;
    }
    static ui::COLORREF Pixel(const ui::Image& image, int x, int y) {
        return zelvo::test::ToColorRef(image.At(x, y));
    }
    // Runs the probe of the next timer period to its end, then the period after it, which
    // acts on the answer.
    void ProbeAndApply(bool hostResolves) {
        // The answer is stored before the clock moves, because the probe started by the timer
        // reads it. The last wait ends the probe which the second period may have started, so none
        // is left running when the caller goes on.
        reachable->store(hostResolves);
        ui.backend.Advance(2000);
        dlg->WaitForProbe();
        ui.backend.Advance(2000);
        dlg->WaitForProbe();
    }
    int MessageBoxCount(const std::u16string& text) const {
        // Text and caption must both match exactly, so boxes with other wording do not count.
        int n = 0;
        for (const auto& box : ui.backend.MessageBoxes())
            if (box.text == text && box.caption == u"Pinvo")
                ++n;
        return n;
    }

    // The installation, removed after everything else has gone.
    zelvo::test::TempDir m_temp{"mainwnd-test"};
    // Members are destroyed in reverse order, so the window goes before the headless framework,
    // and that goes before the folder. The member shares its name with the namespace without a
    // clash: lookup before "::" ignores objects.
    ui::headless::ScopedHeadless ui;
    std::string m_root = m_temp.Path();
    std::vector<TestPicture> pictures;
    std::shared_ptr<std::atomic<bool>> reachable = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<int>> probeHosts = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::vector<std::u16string>> reportUrls =
        std::make_shared<std::vector<std::u16string>>();
    std::shared_ptr<BindingLog> log = std::make_shared<BindingLog>();
    std::unique_ptr<CZelvoDlg> dlg;
};

}  // namespace mainwndtest

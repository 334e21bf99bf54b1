// The common ground of the skinned windows' tests: the framework on the headless backend, a
// temporary program folder with theme.xml and its bitmaps, a stand-in for the client's main
// window (which records WM_HTMLWND_CLOSED and the presses it gets), a host that records what the
// windows ask of the main window, and pixel reads of rendered windows.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/mainwnd/PageFlowGlobals.h"
#include "client/browser/Explorer2.h"
#include "client/services/config/ServerConfig.h"
#include "client/skin/MaskDlg.h"
#include "client/skin/PopupDlg.h"
#include "client/skin/SkinWindowHost.h"
#include "client/skin/WindowBase.h"
#include "common/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Backend.h"
#include "ui/core/Controls.h"
#include "ui/core/Dialog.h"
#include "ui/headless/HeadlessBackend.h"

namespace skinwnd {

inline constexpr ui::COLORREF kErrorColour = ui::RGB(200, 20, 20);
inline constexpr ui::COLORREF kLoadingColour = ui::RGB(20, 200, 20);
inline constexpr ui::COLORREF kButtonColour = ui::RGB(90, 90, 90);
inline constexpr ui::COLORREF kAutoRunColour = ui::RGB(240, 240, 240);
inline constexpr ui::COLORREF kWhite = ui::RGB(255, 255, 255);
inline constexpr ui::COLORREF kBlack = ui::RGB(0, 0, 0);

// The main window's place on the 1280 x 800 screen, and the height of its title strip.
inline constexpr ui::CRect kMainRect(900, 20, 1188, 760);
inline constexpr int kTitleStrip = 40;

inline const std::u16string kSite = u"http://svc.test/";

// A 24-bit bottom-up BMP whose pixel (x, y) is `colour(x, y)`.
inline bool WriteBmp(const std::string& path, int width, int height,
                     const std::function<ui::COLORREF(int, int)>& colour) {
    const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t pixelBytes = stride * static_cast<uint32_t>(height);
    std::string out = "BM";
    auto put16 = [&out](uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto put32 = [&put16](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put32(54 + pixelBytes);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<uint32_t>(width));
    put32(static_cast<uint32_t>(height));
    put16(1);
    put16(24);
    put32(0);
    put32(pixelBytes);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int y = height - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const ui::COLORREF c = colour(x, y);
            row.push_back(static_cast<char>(ui::GetBValue(c)));
            row.push_back(static_cast<char>(ui::GetGValue(c)));
            row.push_back(static_cast<char>(ui::GetRValue(c)));
        }
        row.resize(stride, '\0');
        out += row;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    return static_cast<bool>(file);
}

struct Picture {
    std::string name;
    int left, top, width, height, numPic;
    std::string file;  // empty: a place only
    ui::COLORREF colour = 0;
};

// The status pictures, the autorun prompt and the HTML windows' skins.
inline std::vector<Picture> DefaultPictures() {
    std::vector<Picture> p = {
        {"ERRORMSG", 0, 0, 260, 84, 1, "error.bmp", kErrorColour},
        {"ERRORMSGOK", 0, 0, 96, 30, 4, "error_ok.bmp", kButtonColour},
        {"SMALLLOADINGPIC", 0, 0, 140, 64, 1, "small_loading.bmp", kLoadingColour},
        {"AUTORUNBG", 0, 0, 380, 220, 1, "autorun.bmp", kAutoRunColour},
        {"AUTORUNOK", 252, 172, 112, 32, 4, "autorun_ok.bmp", kButtonColour},
        {"AUTORUNCANCEL", 130, 172, 112, 32, 4, "autorun_cancel.bmp", kButtonColour},
        {"AUTORUNCLOSE", 348, 6, 24, 24, 4, "autorun_close.bmp", kButtonColour},
    };
    const struct {
        const char* prefix;
        int w, h;
    } skins[] = {{"getTicket", 420, 320}, {"error", 360, 260}, {"clientVersion", 400, 300},
                 {"coupon", 380, 320},    {"shop", 460, 360},  {"abc", 400, 300}};
    for (const auto& s : skins) {
        const std::string prefix = s.prefix;
        p.push_back({prefix + "BG", 0, 0, s.w, s.h, 1, "", 0});
        p.push_back({prefix + "HTML", 0, 0, s.w, s.h, 1, "", 0});
        p.push_back(
            {prefix + "SWFLOADING", (s.w - 140) / 2, (s.h - 64) / 2, 140, 64, 1, "loading.swf", 0});
    }
    return p;
}

// Records what the windows ask of the main window.
class RecordingHost : public ISkinWindowHost {
public:
    CMaskDlg* GetMaskDlg() const override { return mask; }
    void SetPopupOpen(bool open) override { popupOpenCalls.push_back(open); }
    const ServerConfig& GetServerConfig() const override { return config; }
    void MarkTicketRegistered() override { ++registrations; }
    void SetAutoRun(bool on) override { autoRun.push_back(on); }

    void SetPatterns(const std::vector<std::pair<std::u16string, std::u16string>>& patterns) {
        config = ServerConfig();
        for (size_t i = 0; i < patterns.size(); ++i)
            config.pagePatterns[i] = {patterns[i].first, patterns[i].second};
        config.count = static_cast<int>(patterns.size());
    }

    CMaskDlg* mask = nullptr;
    ServerConfig config;
    std::vector<bool> popupOpenCalls;
    int registrations = 0;
    std::vector<bool> autoRun;
};

// The application's main window as the skinned windows see it: white, with a browser, and a
// record of the close messages and presses it gets. A page's new-window request is answered
// as the client's main window does: with a "coupon" popup whose browser takes the page.
class CTestMainWnd : public ui::CDialog {
public:
    static constexpr ui::UINT kTemplateId = 950;
    static constexpr ui::UINT kBrowserId = 1002;

    CTestMainWnd() : CDialog(kTemplateId, nullptr) {
        if (!ui::FindDialogTemplate(kTemplateId)) {
            ui::DialogTemplate t;
            t.style = ui::WS_POPUP | ui::WS_VISIBLE;
            RegisterDialogTemplate(kTemplateId, t);
        }
    }

    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message == CWindowBase::WM_HTMLWND_CLOSED) {
            closed.push_back(wParam);
            closedLParams.push_back(lParam);
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
    void OnNewWindow3(ui::UINT nID, ui::WebView*& ppDisp, bool&, uint32_t, const std::u16string&,
                      const std::u16string&) override {
        if (nID != kBrowserId)
            return;
        popup = std::make_unique<CPopupDlg>(u"coupon", this);
        if (!popup->Create(CWindowBase::kTemplateId, this))
            return;
        popup->ShowWindow(ui::SW_SHOW);
        popup->m_wndBrowser.SetRegisterAsBrowser(TRUE);
        ppDisp = popup->m_wndBrowser.GetApplication();
    }

    std::vector<ui::WPARAM> closed;
    std::vector<ui::LPARAM> closedLParams;
    std::vector<ui::CPoint> presses;
    CExplorer2 m_wndBrowser;
    std::unique_ptr<CPopupDlg> popup;

protected:
    ui::BOOL OnEraseBkgnd(ui::Dc* pDC) override {
        ui::CRect rc;
        GetClientRect(&rc);
        pDC->FillSolidRect(rc, kWhite);
        return TRUE;
    }
    void OnLButtonDown(ui::UINT nFlags, ui::CPoint point) override {
        presses.push_back(point);
        CDialog::OnLButtonDown(nFlags, point);
    }
};

class SkinWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_headless.Installed());
        char pattern[] = "/tmp/skinwnd-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        ThemeCatalog::SetProgramFolder(Utf8ToUtf16(m_root));
        pictures = DefaultPictures();
        WriteTheme();
        Backend().SetScreen({1280, 800});
        g_bNetReachable.store(1);
        g_strLastNewWindowUrl.clear();
        g_bFlashAvailable = FALSE;

        ASSERT_TRUE(main.Create(CTestMainWnd::kTemplateId, nullptr));
        main.MoveWindow(kMainRect, TRUE);
        ASSERT_TRUE(main.m_wndBrowser.Create(u"", u"", ui::WS_CHILD | ui::WS_VISIBLE,
                                             ui::CRect(0, kTitleStrip, 288, 600), &main,
                                             CTestMainWnd::kBrowserId));
        ui::SetMainWnd(&main);
        ASSERT_TRUE(mask.Create(CMaskDlg::kTemplateId, &main));
        host.mask = &mask;
        SetSkinWindowHost(&host);
        Backend().RunPending();
    }

    void TearDown() override {
        SetSkinWindowHost(nullptr);
        ui::SetMainWnd(nullptr);
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
    }

    ui::headless::HeadlessBackend& Backend() { return m_headless.backend; }

    void WriteTheme() const {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resolution>\n";
        for (const char* aspect : {"4:3", "16:9"}) {
            xml += std::string("<resolution1 type=\"") + aspect + "\">\n<themeList>\n";
            xml += "<theme name=\"Default\"";
            for (const Picture& p : pictures)
                if (!p.file.empty())
                    xml += " " + p.name + "=\"/skin/" + p.file + "\"";
            xml += "/>\n</themeList>\n<picList>\n";
            for (const Picture& p : pictures) {
                xml += "<pic name=\"" + p.name + "\" posL=\"" + std::to_string(p.left) +
                       "\" posT=\"" + std::to_string(p.top) + "\" width=\"" +
                       std::to_string(p.width) + "\" height=\"" + std::to_string(p.height) +
                       "\" numPic=\"" + std::to_string(p.numPic) + "\"/>\n";
            }
            xml += "</picList>\n</resolution1>\n";
        }
        xml += "</resolution>\n";
        std::ofstream(m_root + "/theme.xml", std::ios::binary | std::ios::trunc) << xml;
        std::filesystem::create_directories(m_root + "/skin");
        for (const Picture& p : pictures) {
            if (p.file.empty() || p.file.ends_with(".swf"))
                continue;
            const ui::COLORREF colour = p.colour;
            WriteBmp(m_root + "/skin/" + p.file, p.width * p.numPic, p.height,
                     [colour](int, int) { return colour; });
        }
    }
    void RemovePicture(const std::string& name) {
        std::erase_if(pictures, [&](const Picture& p) { return p.name == name; });
        WriteTheme();
    }
    std::string SkinFile(const std::string& name) const { return m_root + "/skin/" + name; }

    // A popup created, shown and started loading as the main window does it.
    std::unique_ptr<CPopupDlg> OpenPopup(const std::u16string& prefix) {
        auto popup = std::make_unique<CPopupDlg>(prefix, &main);
        EXPECT_TRUE(popup->Create(CWindowBase::kTemplateId, &main));
        popup->ShowWindow(ui::SW_SHOW);
        popup->m_wndBrowser.MoveWindow(0, 0, 0, 0, TRUE);
        popup->SetTimer(CWindowBase::kTimerOffline, CWindowBase::kOfflinePeriod);
        Backend().RunPending();
        return popup;
    }

    ui::headless::HeadlessWebView* ViewOf(const CWindowBase& wnd) const {
        return m_headless.backend.ViewOf(wnd.m_wndBrowser);
    }

    // A child's rectangle in its parent's client coordinates.
    static ui::CRect ChildRect(const ui::CWnd& child) {
        ui::CRect rc;
        child.GetWindowRect(&rc);
        if (ui::CWnd* parent = child.GetParent())
            parent->ScreenToClient(&rc);
        return rc;
    }
    static ui::CRect WindowRect(const ui::CWnd& wnd) {
        ui::CRect rc;
        wnd.GetWindowRect(&rc);
        return rc;
    }
    static ui::CPoint Centre(const ui::CRect& rc) {
        return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    }
    // A point of `wnd`'s client area in screen coordinates: its centre by default.
    static ui::CPoint ScreenCentre(const ui::CWnd& wnd) {
        ui::CRect rc;
        wnd.GetClientRect(&rc);
        return ui::headless::HeadlessBackend::ScreenPoint(wnd, Centre(rc));
    }

    ui::Image Render(const ui::CWnd& wnd) {
        Backend().RunPending();
        ui::Image image;
        EXPECT_TRUE(ui::headless::HeadlessBackend::Render(wnd, image));
        return image;
    }
    static ui::COLORREF Rgb(uint32_t argb) {
        return ui::RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
    }
    static int Alpha(uint32_t argb) { return static_cast<int>(argb >> 24); }

    // Declared first, so that it goes after every window.
    ui::headless::ScopedHeadless m_headless;
    std::string m_root;
    std::vector<Picture> pictures;
    RecordingHost host;
    CTestMainWnd main;
    CMaskDlg mask;
};

}  // namespace skinwnd

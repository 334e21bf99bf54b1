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

#include "base/text/Utf.h"
#include "client/browser/Explorer2.h"
#include "client/services/config/ServerConfig.h"
#include "client/skin/MaskDlg.h"
#include "client/skin/PopupDlg.h"
#include "client/skin/SkinWindowHost.h"
#include "client/skin/WindowBase.h"
#include "client/state/ClientState.h"
#include "common/theme/ThemeCatalog.h"
#include "tests/support/Bmp.h"
#include "tests/support/SkinTheme.h"
#include "tests/support/TempDir.h"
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

using zelvo::test::WriteBmp;
using Picture = zelvo::test::SkinPicture;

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
    for (const auto& s : skins)
        zelvo::test::AddHtmlWindowSkin(p, s.prefix, s.w, s.h);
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
    }

    ui::headless::HeadlessBackend& Backend() { return m_headless.backend; }

    void WriteTheme() const { zelvo::test::WriteSkinTheme(m_root, pictures); }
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
    static ui::COLORREF Rgb(uint32_t argb) { return zelvo::test::ToColorRef(argb); }
    static int Alpha(uint32_t argb) { return static_cast<int>(argb >> 24); }

    // The program folder, removed after everything else has gone.
    zelvo::test::TempDir m_temp{"skinwnd-test"};
    // Declared before the windows, so that it goes after every window.
    ui::headless::ScopedHeadless m_headless;
    std::string m_root = m_temp.Path();
    std::vector<Picture> pictures;
    RecordingHost host;
    CTestMainWnd main;
    CMaskDlg mask;
};

}  // namespace skinwnd

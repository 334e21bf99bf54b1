#include "client/browser/Explorer2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/browser/BrowserEvents.h"
#include "client/browser/ShockwaveFlash.h"
#include "client/browser/WebUIController.h"
#include "common/skin/tests/FakeBackend.h"
#include "ui/core/Backend.h"
#include "ui/core/Dialog.h"
#include "ui/core/Wnd.h"

namespace {

using skintest::FakeBackend;
using skintest::FakeWebView;

constexpr ui::CPoint kOwnerOrigin(200, 100);
// The browser sits inside its owner, so its client coordinates differ from the owner's.
constexpr ui::CRect kBrowserRect(10, 40, 310, 440);
constexpr int kBrowserWidth = 300;

// An owner window that records the system commands and the button releases it receives.
class OwnerWindow : public ui::CWnd {
public:
    std::vector<ui::WPARAM> sysCommands;
    std::vector<ui::LPARAM> buttonUps;

    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message == ui::WM_SYSCOMMAND) {
            sysCommands.push_back(wParam);
        } else if (message == ui::WM_LBUTTONUP) {
            buttonUps.push_back(lParam);
        }
        return ui::CWnd::WindowProc(message, wParam, lParam);
    }
};

// Records which presses reached the browser control itself.
class RecordingExplorer : public CExplorer2 {
public:
    int presses = 0;

    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message == ui::WM_LBUTTONDOWN) {
            ++presses;
        }
        return CExplorer2::WindowProc(message, wParam, lParam);
    }
};

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ui::InstallBackend(&m_backend));
        ASSERT_TRUE(m_owner.CreateEx(0, u"Owner", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                                     ui::CRect(kOwnerOrigin, ui::CSize(320, 460)), nullptr, 0));
    }
    void TearDown() override { ui::UninstallBackend(); }

    // A left press at a point of the browser's client area.
    void PressOnBrowser(ui::CPoint ptInBrowser) {
        const ui::CPoint screen(kOwnerOrigin.x + kBrowserRect.left + ptInBrowser.x,
                                kOwnerOrigin.y + kBrowserRect.top + ptInBrowser.y);
        ui::host::MouseAt(ui::WM_MOUSEMOVE, screen, 0);
        ui::host::MouseAt(ui::WM_LBUTTONDOWN, screen, ui::MK_LBUTTON);
        ui::host::PumpPending();
        ui::host::MouseAt(ui::WM_LBUTTONUP, screen, 0);
        ui::host::PumpPending();
    }
    FakeWebView* ViewOf(const CExplorer2& browser) {
        return static_cast<FakeWebView*>(browser.GetBrowser());
    }

    FakeBackend m_backend;
    OwnerWindow m_owner;
};

constexpr ui::DWORD kChildStyle = ui::WS_CHILD | ui::WS_VISIBLE;

TEST_F(BrowserTest, DragStripHitPoints) {
    struct Case {
        ui::CPoint pt;
        bool moves;
    };
    const Case cases[] = {
        {{kBrowserWidth - 26, 29}, true}, {{0, 0}, true},
        {{kBrowserWidth - 25, 0}, false}, {{10, 30}, false},
        {{kBrowserWidth - 1, 10}, false}, {{150, 200}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pt.x << "," << c.pt.y);
        RecordingExplorer browser;
        ASSERT_TRUE(browser.Create(u"", u"WindowBase", kChildStyle, kBrowserRect, &m_owner, 1324));
        EXPECT_EQ(browser.GetDlgCtrlID(), 1324);
        m_owner.sysCommands.clear();
        m_owner.buttonUps.clear();
        m_backend.moves.clear();
        PressOnBrowser(c.pt);
        EXPECT_EQ(m_backend.moves.size(), c.moves ? 1u : 0u);
        EXPECT_EQ(m_owner.sysCommands,
                  c.moves ? std::vector<ui::WPARAM>{0xF012} : std::vector<ui::WPARAM>{});
        if (c.moves) {
            EXPECT_EQ(m_backend.moves[0].hwnd, m_owner.GetSafeHwnd());
        }
        // The press is never swallowed: the page still gets it.
        EXPECT_EQ(browser.presses, 1);
        browser.DestroyWindow();
    }
}

TEST_F(BrowserTest, OneButtonReleaseWithThePressPointAfterADrag) {
    RecordingExplorer browser;
    ASSERT_TRUE(browser.Create(u"", u"WindowBase", kChildStyle, kBrowserRect, &m_owner, 1324));
    PressOnBrowser({17, 12});
    ASSERT_EQ(m_owner.buttonUps.size(), 1u);
    EXPECT_EQ(ui::GET_X_LPARAM(m_owner.buttonUps[0]), 17);
    EXPECT_EQ(ui::GET_Y_LPARAM(m_owner.buttonUps[0]), 12);
    // Nothing else arrives later.
    ui::host::PumpPending();
    EXPECT_EQ(m_owner.buttonUps.size(), 1u);
}

TEST_F(BrowserTest, OnlyAWindowBaseBrowserHasADragStrip) {
    for (const std::u16string name : {u"", u"windowbase", u"WindowBase2", u"Main"}) {
        RecordingExplorer browser;
        ASSERT_TRUE(browser.Create(u"", name, kChildStyle, kBrowserRect, &m_owner, 1002));
        m_backend.moves.clear();
        m_owner.sysCommands.clear();
        PressOnBrowser({5, 5});
        EXPECT_TRUE(m_backend.moves.empty());
        EXPECT_TRUE(m_owner.sysCommands.empty());
        EXPECT_EQ(browser.presses, 1);
        browser.DestroyWindow();
    }
}

// A main-window browser bound from a dialog template has no window name.
TEST_F(BrowserTest, TemplateBoundBrowserNeverStartsAMove) {
    ui::DialogTemplate t;
    t.style = ui::WS_POPUP | ui::WS_VISIBLE;
    t.cx = 200;
    t.cy = 300;
    ui::DialogItem item;
    item.id = 1002;
    item.className = ui::kBrowserClassName;
    item.cx = 150;
    item.cy = 200;
    t.items.push_back(item);

    class MainDialog : public ui::CDialog {
    public:
        using ui::CDialog::CDialog;
        RecordingExplorer m_wndBrowser;
        void DoDataExchange(ui::CDataExchange* pDX) override {
            ui::CDialog::DoDataExchange(pDX);
            ui::DDX_Control(pDX, 1002, m_wndBrowser);
        }
    } dlg(t);
    ASSERT_TRUE(dlg.Create(t));
    ASSERT_NE(dlg.m_wndBrowser.GetSafeHwnd(), 0u);
    EXPECT_TRUE(dlg.m_wndBrowser.GetWindowName().empty());
    ui::CRect rc;
    dlg.m_wndBrowser.GetWindowRect(&rc);
    ui::host::MouseAt(ui::WM_LBUTTONDOWN, ui::CPoint(rc.left + 5, rc.top + 5), ui::MK_LBUTTON);
    ui::host::PumpPending();
    EXPECT_EQ(dlg.m_wndBrowser.presses, 1);
    EXPECT_TRUE(m_backend.moves.empty());
    dlg.DestroyWindow();
}

TEST_F(BrowserTest, OperationsReachTheControl) {
    CExplorer2 browser;
    // Without a control everything is a harmless no-op.
    browser.Navigate(u"http://a.test/");
    EXPECT_TRUE(browser.GetLocationURL().empty());
    browser.Refresh();
    browser.SetRegisterAsBrowser(TRUE);
    EXPECT_EQ(browser.GetApplication(), nullptr);
    EXPECT_EQ(browser.GetDispatch(), nullptr);

    ASSERT_TRUE(
        browser.Create(u"ignored", u"WindowBase", kChildStyle, kBrowserRect, &m_owner, 1324));
    FakeWebView* view = ViewOf(browser);
    ASSERT_NE(view, nullptr);
    browser.Navigate(u"http://a.test/index");
    EXPECT_EQ(browser.GetLocationURL(), u"http://a.test/index");
    browser.Refresh();
    EXPECT_EQ(view->refreshes, 1);
    browser.SetRegisterAsBrowser(TRUE);
    EXPECT_TRUE(view->registerAsBrowser);
    EXPECT_EQ(browser.GetApplication(), view);
    EXPECT_EQ(browser.GetDispatch(), view->GetDispatch());
}

// ---- Event routing: most derived first, by control identifier ----

struct EventLog {
    std::vector<std::string> entries;
};

// Stands for the HTML window base: handles its browser's errors and documents.
class BaseOwner : public ui::CWnd {
public:
    explicit BaseOwner(EventLog& log) : m_log(log) {}
    void OnNavigateError(ui::UINT nID, ui::DispatchPtr pDisp, const std::u16string& url,
                         const std::u16string& frame, int32_t statusCode, bool& cancel) override {
        if (nID != kHtmlWindowBrowserId) {
            ui::CWnd::OnNavigateError(nID, pDisp, url, frame, statusCode, cancel);
            return;
        }
        m_log.entries.push_back("base error " + std::to_string(statusCode));
    }
    void OnDocumentComplete(ui::UINT nID, ui::DispatchPtr pDisp,
                            const std::u16string& url) override {
        if (nID != kHtmlWindowBrowserId) {
            ui::CWnd::OnDocumentComplete(nID, pDisp, url);
            return;
        }
        m_log.entries.push_back("base document");
    }
    void OnNavigateComplete2(ui::UINT nID, ui::DispatchPtr pDisp,
                             const std::u16string& url) override {
        m_uiController.OnNavigateComplete2(pDisp, url);
    }

    CWebUIController m_uiController;

protected:
    EventLog& m_log;
};

// Stands for the popup: its own title handling, and an error entry that runs the base's.
class PopupOwner : public BaseOwner {
public:
    using BaseOwner::BaseOwner;
    void OnNavigateError(ui::UINT nID, ui::DispatchPtr pDisp, const std::u16string& url,
                         const std::u16string& frame, int32_t statusCode, bool& cancel) override {
        if (nID == kHtmlWindowBrowserId) {
            m_log.entries.push_back("popup error");
        }
        BaseOwner::OnNavigateError(nID, pDisp, url, frame, statusCode, cancel);
    }
    void OnTitleChange(ui::UINT nID, const std::u16string& text) override {
        if (nID == kHtmlWindowBrowserId) {
            m_log.entries.push_back("popup title");
        }
    }
};

TEST_F(BrowserTest, APopupsNavigateErrorIsHandledOnce) {
    EventLog log;
    PopupOwner popup(log);
    ASSERT_TRUE(popup.CreateEx(0, u"Popup", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                               ui::CRect(0, 0, 400, 500), nullptr, 0));
    CExplorer2 browser;
    ASSERT_TRUE(browser.Create(u"", u"WindowBase", kChildStyle, kBrowserRect, &popup,
                               kHtmlWindowBrowserId));
    FakeWebView* view = ViewOf(browser);
    ASSERT_NE(view, nullptr);

    bool cancel = false;
    view->events->NavigateError(view, u"http://a.test/", u"", 404, cancel);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"popup error", "base error 404"}));
    EXPECT_FALSE(cancel);

    // Entries the popup does not repeat still apply to it; its own run in place of none.
    log.entries.clear();
    view->events->DocumentComplete(view, u"http://a.test/");
    view->events->TitleChange(u"t");
    EXPECT_EQ(log.entries, (std::vector<std::string>{"base document", "popup title"}));
}

TEST_F(BrowserTest, EventsOfAnotherControlDoNotReachTheHandlers) {
    EventLog log;
    PopupOwner popup(log);
    ASSERT_TRUE(popup.CreateEx(0, u"Popup", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                               ui::CRect(0, 0, 400, 500), nullptr, 0));
    CExplorer2 other;
    ASSERT_TRUE(other.Create(u"", u"", kChildStyle, ui::CRect(0, 0, 50, 50), &popup, 1002));
    FakeWebView* view = ViewOf(other);
    ASSERT_NE(view, nullptr);
    bool cancel = false;
    view->events->NavigateError(view, u"http://a.test/", u"", 500, cancel);
    view->events->DocumentComplete(view, u"http://a.test/");
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(BrowserTest, HostSettingsReachEveryDocumentOfTheAttachedBrowser) {
    EventLog log;
    BaseOwner owner(log);
    ASSERT_TRUE(owner.CreateEx(0, u"Html", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                               ui::CRect(0, 0, 400, 500), nullptr, 0));
    CExplorer2 browser;
    ASSERT_TRUE(browser.Create(u"", u"WindowBase", kChildStyle, kBrowserRect, &owner,
                               kHtmlWindowBrowserId));
    FakeWebView* view = ViewOf(browser);
    ASSERT_NE(view, nullptr);
    owner.m_uiController.m_bShow3DBorder = FALSE;
    owner.m_uiController.m_bShowScrollBars = FALSE;
    EXPECT_EQ(owner.m_uiController.AttachBrowser(browser.GetBrowser()), S_OK);
    const int frame = 0;
    view->events->NavigateComplete2(view->GetDispatch(), u"http://a.test/");
    view->events->NavigateComplete2(&frame, u"http://a.test/frame");
    ASSERT_EQ(view->hostFlags.size(), 3u);
    for (const auto& flags : view->hostFlags) {
        EXPECT_EQ(flags, std::make_pair(false, false));
    }
}

TEST_F(BrowserTest, FlashControlCannotBeCreated) {
    CShockwaveflash1 flash;
    EXPECT_FALSE(flash.Create(u"", CShockwaveflash1::kWindowName, 0x90000000u,
                              ui::CRect(0, 0, 100, 100), &m_owner, 1500));
    EXPECT_EQ(flash.GetSafeHwnd(), 0u);
    EXPECT_EQ(m_owner.GetDlgItem(1500), nullptr);
    // Callers that play anyway do no harm.
    flash.LoadMovie(0, u"/skin/loading.swf");
    flash.Play();
    // The framework's own call fails the same way.
    ui::CWnd direct;
    EXPECT_FALSE(direct.CreateControl(ui::kFlashClsid, u"ShockwaveFlash", 0x90000000u,
                                      ui::CRect(0, 0, 100, 100), &m_owner, 1501));
    EXPECT_EQ(m_owner.GetDlgItem(1501), nullptr);
}

}  // namespace

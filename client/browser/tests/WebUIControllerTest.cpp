/*
 * Checks how the controller turns its two switches into host flags and when it installs them on a
 * browser's view. The first test needs no window and looks at the flags alone. The others attach
 * the controller to a real control on the headless backend, send it events through Invoke or
 * OnNavigateComplete2, and read the result from the view. Attaching installs the settings too, so
 * a test puts the view's defaults back before it checks what a later event does.
 */
#include "client/browser/WebUIController.h"

#include <gtest/gtest.h>

#include "client/browser/Explorer2.h"
#include "ui/headless/HeadlessBackend.h"

namespace {

using ui::headless::HeadlessWebView;

// Switching the border off adds 0x4 and switching the scroll bars off adds 0x8. Bits already there
// stay: 0x10 with both off gives 0x10 | 0x4 | 0x8 = 0x1C.
TEST(WebUIControllerTest, HostInfoOrsTheRequestedFlagsIntoWhatIsThere) {
    struct Case {
        ui::BOOL border;
        ui::BOOL scrollBars;
        uint32_t before;
        uint32_t after;
    };
    // The second row shows that a switch left on adds nothing, and the last that flags already set
    // are not changed by setting them again.
    const Case cases[] = {
        {FALSE, FALSE, 0x10, 0x1C}, {TRUE, TRUE, 0x10, 0x10}, {FALSE, TRUE, 0x0, 0x4},
        {TRUE, FALSE, 0x0, 0x8},    {FALSE, FALSE, 0xC, 0xC},
    };
    for (const Case& c : cases) {
        CWebUIController controller;
        controller.m_bShow3DBorder = c.border;
        controller.m_bShowScrollBars = c.scrollBars;
        DOCHOSTUIINFO info;
        info.dwFlags = c.before;
        EXPECT_EQ(controller.GetHostInfo(&info), S_OK);
        EXPECT_EQ(info.dwFlags, c.after) << "border " << c.border << " scroll " << c.scrollBars;
    }
    CWebUIController controller;
    controller.m_bShow3DBorder = FALSE;
    // A null structure is accepted with S_OK, not reported as an error.
    EXPECT_EQ(controller.GetHostInfo(nullptr), S_OK);
}

// An HTML window with its browser control, on the headless backend.
class WebUIControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_headless.Installed());
        ASSERT_TRUE(m_owner.CreateEx(0, u"Html", u"", ui::WS_POPUP | ui::WS_VISIBLE,
                                     ui::CRect(0, 0, 300, 300), nullptr, 0));
        ASSERT_TRUE(m_browser.Create(u"", u"WindowBase", ui::WS_CHILD | ui::WS_VISIBLE,
                                     ui::CRect(0, 0, 300, 300), &m_owner, kHtmlWindowBrowserId));
        m_view = m_headless.backend.ViewOf(m_browser);
        ASSERT_NE(m_view, nullptr);
        // Both differ from the view's defaults, so an installation can be seen at all.
        m_controller.m_bShow3DBorder = FALSE;
        m_controller.m_bShowScrollBars = FALSE;
    }
    // Puts the view's defaults back, so the next installation shows.
    void ResetView() { m_view->SetHostFlags(true, true); }
    // True only when both settings have arrived, so a half-done installation does not count.
    bool Installed() const { return !m_view->ThreeDBorder() && !m_view->ScrollBars(); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // controller goes before the browser and the backend goes last.
    ui::headless::ScopedHeadless m_headless;
    ui::CWnd m_owner;
    CExplorer2 m_browser;
    // Belongs to the control created in SetUp and does not follow the wrapper to a new one.
    HeadlessWebView* m_view = nullptr;
    CWebUIController m_controller;
};

TEST_F(WebUIControllerFixture, InvokeChecksItsArguments) {
    ASSERT_EQ(m_controller.AttachBrowser(&m_browser), S_OK);
    EXPECT_TRUE(Installed()) << "attaching installs the handler for what follows";
    ResetView();

    const EventParams valid = MakeNavigateComplete2Params(m_view, u"http://a.test/");
    // Missing parameters are refused even for an event the controller otherwise ignores.
    EXPECT_EQ(m_controller.Invoke(DISPID_DOCUMENTCOMPLETE, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_controller.Invoke(DISPID_DOCUMENTCOMPLETE, &valid), S_OK);
    EXPECT_EQ(m_controller.Invoke(DISPID_NAVIGATECOMPLETE2, nullptr), E_INVALIDARG);

    EventParams one;
    // Holds a proper browser object but only one argument, so it is the count that gets it
    // refused.
    one.rgvarg.push_back(valid.rgvarg[1]);
    EXPECT_EQ(m_controller.Invoke(DISPID_NAVIGATECOMPLETE2, &one), E_INVALIDARG);

    EventParams notDispatch = valid;
    notDispatch.rgvarg[1].vt = VT_BSTR;
    EXPECT_EQ(m_controller.Invoke(DISPID_NAVIGATECOMPLETE2, &notDispatch), E_INVALIDARG);

    // The browser object is the second stored argument; a dispatch in the first place (the
    // URL's) does not count.
    EventParams swapped = valid;
    // Now the URL sits in the second place, where the browser object is expected.
    std::swap(swapped.rgvarg[0], swapped.rgvarg[1]);
    EXPECT_EQ(m_controller.Invoke(DISPID_NAVIGATECOMPLETE2, &swapped), E_INVALIDARG);

    // One check covers the whole run of calls above, since the view was last reset before them.
    EXPECT_FALSE(Installed()) << "a rejected or ignored event installed the handler";

    EXPECT_EQ(m_controller.Invoke(DISPID_NAVIGATECOMPLETE2, &valid), S_OK);
    EXPECT_TRUE(Installed());

    // A frame's browser object installs it too; a null one does not.
    ResetView();
    m_controller.OnNavigateComplete2(m_view->FrameDispatch(0), u"http://a.test/frame");
    EXPECT_TRUE(Installed());
    ResetView();
    m_controller.OnNavigateComplete2(nullptr, u"http://a.test/");
    EXPECT_FALSE(Installed());
}

// Attaching null, or a wrapper without a control, succeeds and leaves the controller detached,
// whether or not it had a browser before.
TEST_F(WebUIControllerFixture, AttachingNullAfterABrowserDetaches) {
    EXPECT_FALSE(m_controller.IsAttached());
    EXPECT_EQ(m_controller.AttachBrowser(nullptr), S_OK);
    EXPECT_FALSE(m_controller.IsAttached());
    CExplorer2 unmade;
    EXPECT_EQ(m_controller.AttachBrowser(&unmade), S_OK);
    EXPECT_FALSE(m_controller.IsAttached());

    ASSERT_EQ(m_controller.AttachBrowser(&m_browser), S_OK);
    EXPECT_EQ(m_controller.GetBrowser(), m_view);
    EXPECT_EQ(m_controller.AttachBrowser(nullptr), S_OK);
    EXPECT_FALSE(m_controller.IsAttached());
    EXPECT_EQ(m_controller.GetBrowser(), nullptr);

    // Needed because the attach above already changed the view; without it the last check would
    // fail on old settings.
    ResetView();
    const EventParams late = MakeNavigateComplete2Params(m_view, u"http://a.test/");
    EXPECT_EQ(m_controller.Invoke(DISPID_NAVIGATECOMPLETE2, &late), S_OK);
    EXPECT_FALSE(Installed()) << "a detached controller installed a handler";
}

TEST_F(WebUIControllerFixture, AControlDestroyedBeforeItsControllerLeavesItDetached) {
    ASSERT_EQ(m_controller.AttachBrowser(&m_browser), S_OK);
    // Built while the view still exists, because the parameters are made from it.
    const EventParams params = MakeNavigateComplete2Params(m_view, u"http://a.test/");
    m_browser.DestroyWindow();
    EXPECT_FALSE(m_controller.IsAttached());
    // Nothing is left to reach: the event is accepted and changes nothing.
    EXPECT_EQ(m_controller.Invoke(DISPID_NAVIGATECOMPLETE2, &params), S_OK);

    // The wrapper gets a new control; the controller follows it once attached again.
    ASSERT_TRUE(m_browser.Create(u"", u"WindowBase", ui::WS_CHILD | ui::WS_VISIBLE,
                                 ui::CRect(0, 0, 300, 300), &m_owner, kHtmlWindowBrowserId));
    HeadlessWebView* fresh = m_headless.backend.ViewOf(m_browser);
    ASSERT_NE(fresh, nullptr);
    // The new control starts with its defaults: creating it through the same wrapper does not
    // attach it again.
    EXPECT_TRUE(fresh->ThreeDBorder());
    ASSERT_EQ(m_controller.AttachBrowser(&m_browser), S_OK);
    // The settings arrive with the attach itself, before any navigation.
    EXPECT_FALSE(fresh->ThreeDBorder());
    EXPECT_FALSE(fresh->ScrollBars());
}

}  // namespace

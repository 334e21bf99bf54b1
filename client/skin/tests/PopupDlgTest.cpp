// The popup window: the title rules that switch its skin and report the ticket registration,
// its hidden network text, and its browser as the target of a page's new-window request.
#include <gtest/gtest.h>

#include "client/skin/tests/SkinWindowFixture.h"

namespace skinwnd {
namespace {

using ui::CRect;
using ui::CSize;

TEST(FindTitlePatternTest, FirstEntryWhosePatternOccursWins) {
    const PagePattern list[] = {{u"shop", u"Shop"}, {u"coupon", u"Coupon"}, {u"any", u""}};
    struct Case {
        std::u16string_view title;
        int count;
        int expected;
    };
    const Case cases[] = {
        {u"Coupon and Shop", 2, 0},  // list order, not position in the title
        {u"My Coupon", 2, 1},
        {u"shop coupon", 2, -1},  // case-sensitive
        {u"", 2, -1},
        {u"anything", 3, 2},  // an empty pattern occurs in every title
        {u"", 3, 2},
        {u"Shop", 0, -1},
        {u"Shop", -4, -1},  // a negative count reads as none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(std::u16string(c.title)));
        EXPECT_EQ(FindTitlePattern(list, c.count, c.title), c.expected);
    }
    EXPECT_EQ(FindTitlePattern(nullptr, 3, u"Shop"), -1);

    // A count beyond the list's capacity stops at its end.
    ServerConfig config;
    for (PagePattern& entry : config.pagePatterns)
        entry = {u"other", u"Other"};
    config.pagePatterns[kMaxPagePatterns - 1] = {u"last", u"Last"};
    EXPECT_EQ(FindTitlePattern(config.pagePatterns.data(), 1000, u"Last one"),
              kMaxPagePatterns - 1);
}

class PopupDlgTest : public SkinWindowTest {
protected:
    void SetUp() override {
        SkinWindowTest::SetUp();
        host.SetPatterns({{u"shop", u"Shop"}, {u"coupon", u"Coupon"}});
    }
    void Title(CPopupDlg& popup, const std::u16string& title) {
        popup.OnTitleChange(CWindowBase::kBrowserId, title);
        Backend().RunPending();
    }
};

TEST_F(PopupDlgTest, NetworkTextIsHiddenAndTheStandardButtonsToo) {
    auto popup = OpenPopup(u"getTicket");
    ASSERT_NE(popup->GetDlgItem(CWindowBase::kNetErrorTextId), nullptr);
    EXPECT_FALSE(popup->GetDlgItem(CWindowBase::kNetErrorTextId)->IsWindowVisible());
    EXPECT_FALSE(popup->GetDlgItem(ui::IDOK)->IsWindowVisible());
    EXPECT_FALSE(popup->GetDlgItem(ui::IDCANCEL)->IsWindowVisible());
}

TEST_F(PopupDlgTest, TitlesSwitchTheSkinAndReportTheRegistration) {
    auto popup = OpenPopup(u"getTicket");
    ASSERT_EQ(WindowRect(*popup).Size(), CSize(420, 320));

    // No entry, but the registration mark: reported, and remembered as the last title.
    Title(*popup, u"Welcome RegComplete");
    EXPECT_EQ(host.registrations, 1);
    EXPECT_EQ(popup->m_strLastTitle, u"Welcome RegComplete");
    EXPECT_EQ(popup->m_strSkinName, u"");
    EXPECT_EQ(popup->GetPicPrefix(), u"getTicket");
    EXPECT_EQ(WindowRect(*popup).Size(), CSize(420, 320));

    // The same title again is handled once.
    Title(*popup, u"Welcome RegComplete");
    EXPECT_EQ(host.registrations, 1);

    // A title naming an entry takes that skin and shows the page over it.
    Title(*popup, u"Shop list");
    EXPECT_EQ(popup->m_strSkinName, u"shop");
    EXPECT_EQ(popup->GetPicPrefix(), u"shop");
    EXPECT_EQ(WindowRect(*popup).Size(), CSize(460, 360));
    EXPECT_EQ(ChildRect(popup->m_wndBrowser), CRect(0, 0, 460, 360));
    EXPECT_EQ(popup->m_strLastTitle, u"Shop list");

    // A title of the current skin's entry changes nothing, not even with the mark.
    popup->SetWindowPos(ui::HWND_TOP, 0, 0, 300, 200, ui::SWP_NOMOVE | ui::SWP_NOZORDER);
    Title(*popup, u"Shop RegComplete");
    EXPECT_EQ(host.registrations, 1);
    EXPECT_EQ(WindowRect(*popup).Size(), CSize(300, 200));
    EXPECT_EQ(popup->m_strLastTitle, u"Shop list");

    // Another entry with the mark: both the switch and the report.
    Title(*popup, u"Coupon RegComplete");
    EXPECT_EQ(popup->m_strSkinName, u"coupon");
    EXPECT_EQ(WindowRect(*popup).Size(), CSize(380, 320));
    EXPECT_EQ(host.registrations, 2);
    EXPECT_EQ(popup->m_strLastTitle, u"Coupon RegComplete");

    // The mark is case-sensitive.
    Title(*popup, u"regcomplete");
    EXPECT_EQ(host.registrations, 2);
    EXPECT_TRUE(Backend().MessageBoxes().empty());
}

TEST_F(PopupDlgTest, EmptyPatternFirstSwitchesOnceAndThenHoldsEveryTitle) {
    host.SetPatterns({{u"coupon", u""}, {u"shop", u"Shop"}});
    auto popup = OpenPopup(u"getTicket");
    Title(*popup, u"Anything");
    EXPECT_EQ(popup->m_strSkinName, u"coupon");
    EXPECT_EQ(WindowRect(*popup).Size(), CSize(380, 320));
    EXPECT_EQ(popup->m_strLastTitle, u"Anything");

    Title(*popup, u"Shop RegComplete");
    EXPECT_EQ(popup->m_strSkinName, u"coupon");
    EXPECT_EQ(host.registrations, 0);
    EXPECT_EQ(popup->m_strLastTitle, u"Anything");
}

TEST_F(PopupDlgTest, EntryWithoutSkinChangesTheNameButNotTheWindow) {
    host.SetPatterns({{u"nosuch", u"Gone"}});
    auto popup = OpenPopup(u"coupon");
    popup->m_wndBrowser.MoveWindow(0, 0, 0, 0, TRUE);
    Title(*popup, u"Gone RegComplete");
    EXPECT_EQ(popup->m_strSkinName, u"nosuch");
    EXPECT_EQ(popup->GetPicPrefix(), u"nosuch");
    EXPECT_EQ(WindowRect(*popup).Size(), CSize(380, 320));
    EXPECT_TRUE(ChildRect(popup->m_wndBrowser).IsRectNull());
    EXPECT_EQ(host.registrations, 1);
    EXPECT_TRUE(Backend().MessageBoxes().empty());
}

TEST_F(PopupDlgTest, PageTitleReachesTheRulesThroughTheBrowser) {
    const std::u16string url = u"http://svc.test/shop/done.html";
    Backend().AddPage(url, ui::headless::Page(u"Shop RegComplete"));
    auto popup = OpenPopup(u"getTicket");
    popup->m_wndBrowser.Navigate(url);
    Backend().RunPending();
    EXPECT_EQ(popup->m_strSkinName, u"shop");
    EXPECT_EQ(WindowRect(*popup).Size(), CSize(460, 360));
    EXPECT_EQ(ChildRect(popup->m_wndBrowser), CRect(0, 0, 460, 360));
    EXPECT_EQ(host.registrations, 1);
}

TEST_F(PopupDlgTest, WithoutHostTitlesChangeNothingButAreRemembered) {
    SetSkinWindowHost(nullptr);
    ui::SetMainWnd(nullptr);
    auto popup = OpenPopup(u"getTicket");
    Title(*popup, u"Shop RegComplete");
    EXPECT_EQ(popup->m_strSkinName, u"");
    EXPECT_EQ(WindowRect(*popup).Size(), CSize(420, 320));
    EXPECT_EQ(popup->m_strLastTitle, u"Shop RegComplete");
    EXPECT_EQ(host.registrations, 0);
}

TEST_F(PopupDlgTest, PageOfTheMainBrowserOpensInsideThePopup) {
    const std::u16string url = u"http://svc.test/coupon/7.html";
    Backend().AddPage(url, ui::headless::Page(u"Coupon 7"));
    auto* mainView = Backend().ViewOf(main.m_wndBrowser);
    ASSERT_NE(mainView, nullptr);
    EXPECT_EQ(Backend().RequestNewWindow(mainView, url),
              ui::headless::HeadlessBackend::NewWindowOutcome::Delivered);
    ASSERT_NE(main.popup, nullptr);
    auto* view = ViewOf(*main.popup);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Navigations(), std::vector<std::u16string>{url});
    Backend().RunPending();
    EXPECT_EQ(view->GetLocationURL(), url);
    // Its own top-level completion reveals the page over the skin.
    EXPECT_EQ(ChildRect(main.popup->m_wndBrowser), CRect(0, 0, 380, 320));
    EXPECT_TRUE(Backend().DefaultWindows().empty());
}

TEST_F(PopupDlgTest, PageOfThePopupAskingForAWindowGetsTheDefaultWindow) {
    auto popup = OpenPopup(u"coupon");
    const std::u16string url = u"http://svc.test/coupon/more.html";
    EXPECT_EQ(Backend().RequestNewWindow(ViewOf(*popup), url),
              ui::headless::HeadlessBackend::NewWindowOutcome::DefaultWindow);
    EXPECT_EQ(Backend().DefaultWindows(), std::vector<std::u16string>{url});
    EXPECT_EQ(main.popup, nullptr);
}

}  // namespace
}  // namespace skinwnd

// The tray icon, its menu and commands, the About box, log out and the quit sequence.
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/text/Translate.h"
#include "client/app/mainwnd/tests/MainWndFixture.h"
#include "client/skin/AutoRunDlg.h"
#include "client/skin/MaskDlg.h"
#include "ui/core/Menu.h"
#include "ui/core/Shell.h"

using namespace mainwndtest;
using namespace mainwnd;
using ui::CRect;
using ui::headless::HeadlessBackend;

namespace {

// Adds tray helpers to the shared window fixture. The tests act as the user through the headless
// backend (clicks on the icon, menu choices, scripted answers inside modal windows) and then read
// the result from the window, the menu object, the settings file or the backend's records. The
// window must exist before any helper here is called.
class MainWndTray : public MainWndTest {
protected:
    // The backend finds the icon by window handle and icon id together, so this reaches the icon
    // of the current window only.
    void Tray(ui::UINT mouseMessage) {
        ui.backend.TrayMouse(dlg->m_hWnd, kTrayIconId, mouseMessage);
    }
    bool Visible() const { return (dlg->GetStyle() & ui::WS_VISIBLE) != 0; }
    // Reads the mark from the tray's own menu object, so it can be checked without opening the
    // menu.
    bool AutoRunChecked() const {
        return (dlg->GetTray().Menu().GetMenuState(ID_TRAY_AUTORUN, ui::MF_BYCOMMAND) &
                ui::MF_CHECKED) != 0;
    }
    // Reads the file again on each call, so a check made after a command sees what that command
    // wrote.
    std::string UserSettings() const { return ReadFile("local/Orvex/Zelvo/LocalConfigure.ini"); }
    // Closing through the system command hides the window and leaves it iconic, and both states
    // are needed by the tests that bring it back. A failed assertion leaves only this helper, not
    // the test that called it.
    void HideToTray() {
        dlg->SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
        ui.backend.RunPending();
        ASSERT_FALSE(Visible());
        ASSERT_TRUE(dlg->IsIconic());
    }
    // The top-level window with this title that the user sees now (a modal run's), or null.
    static ui::CWnd* VisibleWindowTitled(const std::u16string& title) {
        // Only the foreground window is considered: one with the right title behind another window
        // gives null, and so does a hidden one. The title must match in full.
        ui::CWnd* fore = ui::CWnd::GetForegroundWindow();
        if (fore && fore->GetWindowText() == title && (fore->GetStyle() & ui::WS_VISIBLE))
            return fore;
        return nullptr;
    }
};

TEST_F(MainWndTray, LeftClickOrDoubleClickShowsAndRestoresAndAPressAloneDoesNothing) {
    // Each message gets a window of its own, created and hidden afresh, so the second round can't
    // pass on what the first one left behind.
    for (ui::UINT message : {ui::WM_LBUTTONUP, ui::WM_LBUTTONDBLCLK}) {
        SCOPED_TRACE(message);
        CreateWithPage();
        HideToTray();
        for (ui::UINT ignored : {ui::WM_LBUTTONDOWN, ui::WM_MOUSEMOVE, ui::WM_RBUTTONDOWN}) {
            Tray(ignored);
            EXPECT_FALSE(Visible()) << ignored;
        }
        // The right button's press was among the ignored messages: the menu belongs to its
        // release.
        EXPECT_TRUE(ui.backend.Menus().empty());
        Tray(message);
        EXPECT_TRUE(Visible());
        EXPECT_FALSE(dlg->IsIconic());
        EXPECT_EQ(ui::CWnd::GetForegroundWindow(), dlg.get());
        dlg->WaitForProbe();
        dlg.reset();
    }
}

TEST_F(MainWndTray, RightClickShowsTheMenuInItsOrder) {
    CreateWithPage();
    Tray(ui::WM_RBUTTONUP);
    ASSERT_EQ(ui.backend.Menus().size(), 1u);
    const auto& call = ui.backend.Menus().front();
    EXPECT_EQ(call.owner, dlg->m_hWnd);
    // The ids are written as numbers, so renumbering a menu constant shows up here. The separator
    // is the entry with id 0 and no text.
    const struct {
        ui::UINT id;
        const char16_t* text;
        bool separator;
    } expected[] = {{1023, u"关于", false}, {1011, u"开机自启动", false}, {1008, u"注销", false},
                    {0, u"", true},         {1007, u"打开", false},       {1009, u"退出", false}};
    // Must stop the test on a mismatch, because the loop below indexes the expected table by the
    // menu's own size.
    ASSERT_EQ(call.items.size(), std::size(expected));
    for (size_t i = 0; i < call.items.size(); ++i) {
        EXPECT_EQ(call.items[i].id, expected[i].id) << i;
        EXPECT_EQ(call.items[i].text, expected[i].text) << i;
        EXPECT_EQ(call.items[i].separator, expected[i].separator) << i;
    }
    EXPECT_TRUE(call.items[1].checked) << "AutoRunDefault=1 with no answer yet";
}

// The locale table of the menu: zh_CN shows the described texts, en_US and C the English
// catalogue the build stages beside the program.
TEST_F(MainWndTray, TheMenuFollowsTheLocale) {
    const char* stage = std::getenv("ZELVO_STAGE_DIR");
    ASSERT_NE(stage, nullptr);
    const struct {
        const char* lang;
        // Five texts for a menu of six entries: the separator is skipped when the shown texts are
        // gathered.
        std::u16string_view texts[5];
    } locales[] = {
        {"zh_CN.UTF-8", {u"关于", u"开机自启动", u"注销", u"打开", u"退出"}},
        {"en_US.UTF-8", {u"About", u"Start with the computer", u"Log out", u"Open", u"Exit"}},
        {"C", {u"About", u"Start with the computer", u"Log out", u"Open", u"Exit"}},
    };
    // The values are copied into strings because later changes to the environment may invalidate
    // the pointers getenv returns.
    const std::string savedLanguage = std::getenv("LANGUAGE") ? std::getenv("LANGUAGE") : "";
    const std::string savedLang = std::getenv("LANG") ? std::getenv("LANG") : "";
    // These three variables take precedence over LANG when messages are looked up, so LANG decides
    // the language only once they are gone.
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (const auto& locale : locales) {
        SCOPED_TRACE(locale.lang);
        setenv("LANG", locale.lang, 1);
        // Language and folder are both set before the window is created, so its menu can't be
        // built with the previous round's texts.
        text::SetCatalogueFolder(std::string(stage) + "/locale");
        CreateWithPage();
        // The backend keeps the menus of earlier rounds, so the check is relative: the count goes
        // from 0 to 1, then to 2, then to 3, and the newest menu is the last.
        const size_t before = ui.backend.Menus().size();
        Tray(ui::WM_RBUTTONUP);
        ASSERT_EQ(ui.backend.Menus().size(), before + 1);
        std::vector<std::u16string> shown;
        for (const auto& item : ui.backend.Menus().back().items) {
            if (!item.separator)
                shown.push_back(item.text);
        }
        EXPECT_EQ(shown,
                  std::vector<std::u16string>(std::begin(locale.texts), std::end(locale.texts)));
        dlg->WaitForProbe();
        dlg.reset();
    }
    text::SetCatalogueFolder({});
    setenv("LANG", savedLang.c_str(), 1);
    if (!savedLanguage.empty())
        setenv("LANGUAGE", savedLanguage.c_str(), 1);
}

TEST_F(MainWndTray, OpenFromTheMenuShowsTheWindow) {
    CreateWithPage();
    HideToTray();
    // The choice is lined up before the click, since it has to be ready when the menu opens.
    ui.backend.ChooseMenuItem(ID_TRAY_OPEN);
    Tray(ui::WM_RBUTTONUP);
    ui.backend.RunPending();
    EXPECT_TRUE(Visible());
    EXPECT_FALSE(dlg->IsIconic());
}

TEST_F(MainWndTray, RightClickWhileAPopupIsOpenBringsTheWindowForward) {
    CreateWithPage();
    // The page's request for a new window is what opens the popup. Without a delivered one the
    // right click would show the menu as usual.
    ASSERT_EQ(ui.backend.RequestNewWindow(MainView(), u"http://svc.test/coupon/1.html"),
              HeadlessBackend::NewWindowOutcome::Delivered);
    HideToTray();
    Tray(ui::WM_RBUTTONUP);
    EXPECT_TRUE(ui.backend.Menus().empty());
    EXPECT_TRUE(Visible());
    EXPECT_FALSE(dlg->IsIconic());
}

TEST_F(MainWndTray, AboutBoxShowsTheVersionAndBlocksTheMenu) {
    CreateWithPage();
    bool sawAbout = false;
    std::u16string version;
    // The script runs while the box is open. It has to be registered first, because sending the
    // About command returns only after the box has closed.
    ui.backend.Script([&] {
        EXPECT_TRUE(dlg->GetTray().IsAboutOpen());
        ui::CWnd* about = VisibleWindowTitled(u"关于 Pinvo");
        ASSERT_NE(about, nullptr);
        sawAbout = true;
        version = about->GetDlgItem(1022)->GetWindowText();
        Tray(ui::WM_RBUTTONUP);
        EXPECT_TRUE(ui.backend.Menus().empty()) << "no menu while the About box is open";
        // Closes the box from inside its own modal run, which lets the outer SendMessage return.
        about->SendMessage(ui::WM_COMMAND, ui::IDOK, 0);
    });
    dlg->SendMessage(ui::WM_COMMAND, ID_TRAY_ABOUT, 0);
    EXPECT_TRUE(sawAbout);
    EXPECT_EQ(version, u"Pinvo，1.0.3.0 版") << "one line with the installed version only";
    EXPECT_FALSE(dlg->GetTray().IsAboutOpen());
}

TEST_F(MainWndTray, AboutBoxFromTheSystemMenuNamesNoVersionWithoutTheFile) {
    std::filesystem::remove(m_root + "/etc/version.ini");
    CreateWithPage();
    // Both starting values are the opposite of what is expected, so a script that never reached
    // the box fails the checks below.
    std::u16string version = u"unset";
    bool aboutOpen = true;
    ui.backend.Script([&] {
        ui::CWnd* about = VisibleWindowTitled(u"关于 Pinvo");
        ASSERT_NE(about, nullptr);
        version = about->GetDlgItem(1022)->GetWindowText();
        aboutOpen = dlg->GetTray().IsAboutOpen();
        about->SendMessage(ui::WM_COMMAND, ui::IDOK, 0);
    });
    dlg->SendMessage(ui::WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    EXPECT_EQ(version, u"Pinvo") << "no version rather than a made-up one";
    EXPECT_FALSE(aboutOpen) << "the system menu's About does not mark the box open";
}

TEST_F(MainWndTray, TogglingStartWithWindowsTwiceRestoresTheSetting) {
    WriteFile("local/Orvex/Zelvo/LocalConfigure.ini", "[AutoRun]\nAutoRun=1\n");
    CreateWithPage();
    ASSERT_TRUE(AutoRunChecked());
    // The first toggle sends the command directly and the second goes through the opened menu, so
    // both ways are covered while the setting goes from 1 to 0 and back to 1.
    dlg->SendMessage(ui::WM_COMMAND, ID_TRAY_AUTORUN, 0);
    EXPECT_NE(UserSettings().find("AutoRun=0"), std::string::npos);
    EXPECT_FALSE(AutoRunChecked());
    ui.backend.ChooseMenuItem(ID_TRAY_AUTORUN);
    Tray(ui::WM_RBUTTONUP);
    ui.backend.RunPending();
    EXPECT_NE(UserSettings().find("AutoRun=1"), std::string::npos);
    EXPECT_TRUE(AutoRunChecked());
}

// Hosts that draw the menu themselves (a StatusNotifier host) get the same menu, check mark
// included, and their choices act as the menu's.
TEST_F(MainWndTray, TheHostDrawnMenuFollowsTheCheckMarkAndItsChoicesAct) {
    WriteFile("local/Orvex/Zelvo/LocalConfigure.ini", "[AutoRun]\nAutoRun=1\n");
    CreateWithPage();
    // Fetches a fresh copy each time, because the menu handed to the host changes with the check
    // mark. A missing icon makes the lookup throw.
    auto hostMenu = [&] { return ui.backend.TrayIcons().at({dlg->m_hWnd, kTrayIconId}).menu; };
    ASSERT_EQ(hostMenu(), dlg->GetTray().Menu().Items());
    ASSERT_EQ(hostMenu().size(), 6u);
    EXPECT_TRUE(hostMenu()[1].checkable);
    EXPECT_TRUE(hostMenu()[1].checked);
    // No pending work is run afterwards: the host's choice has taken effect by the time this call
    // returns.
    ui.backend.TrayMenuChoice(dlg->m_hWnd, kTrayIconId, ID_TRAY_AUTORUN);
    EXPECT_NE(UserSettings().find("AutoRun=0"), std::string::npos);
    EXPECT_FALSE(hostMenu()[1].checked);
    HideToTray();
    ui.backend.TrayMenuChoice(dlg->m_hWnd, kTrayIconId, ID_TRAY_OPEN);
    EXPECT_TRUE(Visible());
}

// The first run's quit asks whether to start with Windows, unless the user chose the menu's
// item during this run: that was the answer.
TEST_F(MainWndTray, AStartWithWindowsChoiceInTheMenuIsTheAnswerTheQuitDoesNotAskAgain) {
    CreateWithPage();
    ASSERT_EQ(g_bAutoRunUnset, 1);
    // With no answer stored the item starts out checked by default, so this one toggle stores 0.
    dlg->SendMessage(ui::WM_COMMAND, ID_TRAY_AUTORUN, 0);
    bool prompted = false;
    ui.backend.Script([&] {
        // The prompt isn't expected, but if it does appear it is answered, so that the test fails
        // instead of waiting in the modal run.
        if (ui::CWnd* prompt = VisibleWindowTitled(u"Pinvo-自启动窗口")) {
            prompted = true;
            prompt->SendMessage(ui::WM_COMMAND, 1017, 0);
        }
    });
    dlg->SendMessage(ui::WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_FALSE(prompted);
    EXPECT_NE(UserSettings().find("AutoRun=0"), std::string::npos) << "the menu's answer stays";
    EXPECT_FALSE(Visible());
}

TEST_F(MainWndTray, TicketFlagLeavesTheCheckMarkAlone) {
    WriteFile("local/Orvex/Zelvo/LocalConfigure.ini", "[AutoRun]\nAutoRun=0\n");
    CreateWithPage();
    ASSERT_FALSE(AutoRunChecked());
    // The test starts from an unchecked item so that a mark set by this call would be seen.
    dlg->MarkTicketRegistered();
    EXPECT_FALSE(AutoRunChecked());
}

TEST_F(MainWndTray, LogOutNavigatesToTheLogoutAddressWithATimeSeededNumber) {
    ui.backend.AddPage(kIndex, MakePage(u"Pinvo"));
    ZelvoDlgServices services = Services();
    std::time_t now = 1700000000;
    // The clock is captured by reference, so advancing the variable later moves the time the
    // window sees.
    services.now = [&now] { return now; };
    dlg = std::make_unique<CZelvoDlg>(nullptr, services);
    ui::SetMainWnd(dlg.get());
    ASSERT_TRUE(dlg->Create(IDD_ZELVO_DIALOG, nullptr));
    ui.backend.RunPending();

    dlg->SendMessage(ui::WM_COMMAND, ID_TRAY_LOGOUT, 0);
    dlg->SendMessage(ui::WM_COMMAND, ID_TRAY_LOGOUT, 0);
    now += 1;
    // Called directly, one second later, and only counted below: its number is not compared with
    // the others.
    dlg->Logout();
    const auto& navigations = MainView()->Navigations();
    ASSERT_GE(navigations.size(), 3u);
    // Counted from the end, because loading the start page may come before the three log-outs. The
    // last three entries are the two within one second and then the later one.
    const std::u16string first = navigations[navigations.size() - 3];
    const std::u16string second = navigations[navigations.size() - 2];
    EXPECT_EQ(first, second) << "two log-outs within one second";
    const std::string text = Utf16ToUtf8(first);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(http://svc\.test/logout\?(\d+))"))) << text;
    // The pattern captures digits only, so no negative number can get this far and the upper bound
    // is all that is left to check.
    EXPECT_LE(std::stoi(m[1].str()), 32767);
}

TEST_F(MainWndTray, FirstRunQuitAsksTheVeiledAutorunQuestion) {
    // No user settings file: the answer was never given.
    CreateWithPage();
    ASSERT_EQ(g_bAutoRunUnset, 1);
    bool asked = false;
    ui.backend.Script([&] {
        ui::CWnd* prompt = VisibleWindowTitled(u"Pinvo-自启动窗口");
        ASSERT_NE(prompt, nullptr);
        EXPECT_NE(prompt, dlg->GetAutoRunDlg()) << "a modal prompt of its own";
        asked = true;
        // The veil and the popup state exist only while the prompt is up, so they are checked
        // inside the script and checked again as undone after the quit.
        EXPECT_TRUE(dlg->GetMaskDlg()->GetStyle() & ui::WS_VISIBLE);
        EXPECT_TRUE(dlg->IsPopupOpen());
        EXPECT_FALSE(ui::HasTrayIcon(dlg->m_hWnd, kTrayIconId)) << "the icon goes first";
        prompt->SendMessage(ui::WM_COMMAND, 1017, 0);  // "no"
    });
    dlg->SendMessage(ui::WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_TRUE(asked);
    EXPECT_NE(UserSettings().find("AutoRun=0"), std::string::npos);
    EXPECT_FALSE(AutoRunChecked());
    EXPECT_FALSE(dlg->GetMaskDlg()->GetStyle() & ui::WS_VISIBLE);
    EXPECT_FALSE(dlg->IsPopupOpen());
    EXPECT_FALSE(Visible()) << "the run ended";
    EXPECT_EQ(log->stops, 1);
}

TEST_F(MainWndTray, LaterRunsQuitAtOnce) {
    WriteFile("local/Orvex/Zelvo/LocalConfigure.ini", "[AutoRun]\nAutoRun=1\n");
    CreateWithPage();
    // The stored answer clears the flag when the window is created, which is why this quit has
    // nothing to ask.
    ASSERT_EQ(g_bAutoRunUnset, 0);
    bool prompted = false;
    ui.backend.Script([&] { prompted = VisibleWindowTitled(u"Pinvo-自启动窗口") != nullptr; });
    dlg->SendMessage(ui::WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_FALSE(prompted);
    EXPECT_FALSE(ui::HasTrayIcon(dlg->m_hWnd, kTrayIconId));
    EXPECT_FALSE(Visible());
    EXPECT_EQ(log->stops, 1);
}

TEST_F(MainWndTray, ANewlyInstalledVersionEndsTheRunWithoutTheFirstRunQuestion) {
    CreateWithPage();
    // Even with the start-with-the-computer question still open.
    g_bAutoRunUnset = 1;
    bool prompted = false;
    ui.backend.Script([&] { prompted = VisibleWindowTitled(u"Pinvo-自启动窗口") != nullptr; });
    // This end of the run arrives as a system command, not as the tray's exit command. It skips
    // the question but still removes the icon and stops the engine once.
    dlg->SendMessage(ui::WM_SYSCOMMAND, WM_QUIT_INSTANCE, 0);
    EXPECT_FALSE(prompted);
    // Searches for the key without a value, so neither a stored 0 nor a stored 1 would pass.
    EXPECT_EQ(UserSettings().find("AutoRun="), std::string::npos) << "the question stays open";
    EXPECT_FALSE(ui::HasTrayIcon(dlg->m_hWnd, kTrayIconId));
    EXPECT_FALSE(Visible()) << "the run ended";
    EXPECT_EQ(log->stops, 1);
}

TEST_F(MainWndTray, QuitWhileTheHostDoesNotResolveLeavesTheEngineAlone) {
    WriteFile("local/Orvex/Zelvo/LocalConfigure.ini", "[AutoRun]\nAutoRun=1\n");
    CreateWithPage();
    // The only difference from the quit that stops the engine once: the window has been told that
    // the host does not resolve.
    ProbeAndApply(false);
    dlg->SendMessage(ui::WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_EQ(log->stops, 0);
    EXPECT_FALSE(Visible());
}

TEST_F(MainWndTray, DestroyingTheWindowRemovesTheIcon) {
    CreateWithPage();
    // The handle is copied first, so the check after the destruction does not depend on the
    // window's own member.
    const ui::HWND hwnd = dlg->m_hWnd;
    ASSERT_TRUE(ui::HasTrayIcon(hwnd, kTrayIconId));
    dlg->DestroyWindow();
    EXPECT_FALSE(ui::HasTrayIcon(hwnd, kTrayIconId));
}

TEST(MainWndReachability, TheProbedHostIsTheHostOfTheWebsiteAddress) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"http://svc.test/", u"svc.test"},
        {u"https://coupons.example.com:8443/path/index.html?x=1", u"coupons.example.com"},
        {u"http://127.0.0.1:8765/", u"127.0.0.1"},
        {u"http://user@shop.example/", u"shop.example"},
        {u"svc.test", u""},  // no scheme: not an address
        {u"", u""},
        {u"http://", u""},
    };
    for (const auto& [website, host] : cases)
        EXPECT_EQ(ServiceHostName(website), host) << Utf16ToUtf8(website);
}

TEST(MainWndReachability, ResolvesTheLoopbackNameAndRefusesAnEmptyOne) {
    EXPECT_TRUE(IsHostReachable(u"localhost"));
    // An empty name counts as unreachable, which matters because that is what the host lookup
    // above yields for a malformed address.
    EXPECT_FALSE(IsHostReachable(u""));
}

}  // namespace

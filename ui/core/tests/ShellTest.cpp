/*
 * Checks the shell services of the ui layer: tray icons, popup and tray menus, message boxes,
 * program starts and screen metrics. Most tests call the public function and then read what the
 * headless backend recorded, or play the user through the backend and look at the events of a
 * RecordingWnd. Answers to blocking calls, such as a menu choice or a message box button, are
 * given to the backend before the call. The spawning test does without the backend and starts real
 * processes.
 */
#include <gtest/gtest.h>

#include "ui/core/Menu.h"
#include "ui/core/Shell.h"
#include "ui/core/tests/Recorder.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using headless::ScopedHeadless;
using test::Event;
using test::RecordingWnd;
using test::Rect;

// Lies above WM_USER, so RecordingWnd logs it as a "user" event.
constexpr UINT kTrayNotify = 0x0469;

// The flags name the fields that carry data. The tip is copied without a length check or an added
// terminator, so it has to fit into szTip; the longest one used here has 127 characters.
NOTIFYICONDATA Icon(HWND owner, const std::u16string& tip) {
    NOTIFYICONDATA nid;
    nid.hWnd = owner;
    nid.uID = 136;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kTrayNotify;
    nid.hIcon = 136;
    std::copy(tip.begin(), tip.end(), nid.szTip);
    return nid;
}

TEST(Shell, TrayIconsAreAddedOnceAndReportClicksToTheirOwner) {
    ScopedHeadless ui;
    RecordingWnd main;
    ASSERT_TRUE(main.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    NOTIFYICONDATA nid = Icon(main.m_hWnd, u"Pinvo");
    EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &nid)) << "an icon that exists is not added again";
    ASSERT_EQ(ui.backend.TrayIcons().size(), 1u);
    EXPECT_EQ(ui.backend.TrayIcons().begin()->second.tip, u"Pinvo");

    main.events.clear();
    ui.backend.TrayMouse(main.m_hWnd, 136, WM_LBUTTONUP);
    ASSERT_EQ(main.Count("user"), 1);
    for (const Event& e : main.events) {
        if (e.what == "user") {
            // The owner receives the icon's id as the first parameter and the mouse message as the
            // second.
            EXPECT_EQ(e, (Event{"user", 136, WM_LBUTTONUP}));
        }
    }

    NOTIFYICONDATA tip = Icon(main.m_hWnd, u"Pinvo 2");
    // Narrows the flags to the tip, so the modification is about that field alone. Owner and id
    // still say which icon is meant.
    tip.uFlags = NIF_TIP;
    EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &tip));
    EXPECT_EQ(ui.backend.TrayIcons().begin()->second.tip, u"Pinvo 2");
    EXPECT_EQ(ui.backend.TrayIcons().begin()->second.callbackMessage, kTrayNotify);
    // Owner and id find the icon. The second delete has nothing left to remove and reports
    // failure.
    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &nid));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &nid));
    EXPECT_TRUE(ui.backend.TrayIcons().empty());
    main.events.clear();
    ui.backend.TrayMouse(main.m_hWnd, 136, WM_LBUTTONUP);
    EXPECT_FALSE(main.Has("user"));
}

TEST(Shell, TrayTipsAreCutTo127Characters) {
    ScopedHeadless ui;
    RecordingWnd main;
    ASSERT_TRUE(main.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    // Exactly the limit: a tip of this length must arrive whole, with no character lost to a
    // terminator.
    NOTIFYICONDATA nid = Icon(main.m_hWnd, std::u16string(127, u'x'));
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    EXPECT_EQ(ui.backend.TrayIcons().begin()->second.tip.size(), 127u);
}

TEST(Shell, PopupMenusReturnOrPostTheChosenCommand) {
    ScopedHeadless ui;
    RecordingWnd main;
    ASSERT_TRUE(main.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    menu.AppendMenu(MF_STRING, 1023, u"关于");
    menu.AppendMenu(MF_STRING, 1011, u"开机自启动");
    menu.AppendMenu(MF_STRING, 1008, u"注销");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, 1007, u"打开");
    menu.AppendMenu(MF_STRING, 1009, u"退出");
    // The result is the state before the call, hence unchecked although the item is now checked.
    // An unknown id gives the separate not-found value.
    EXPECT_EQ(menu.CheckMenuItem(1011, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(menu.GetMenuState(1011, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    EXPECT_EQ(menu.CheckMenuItem(4711, MF_CHECKED), kMenuStateNotFound);

    // Has to come before TrackPopupMenu, which returns only once the menu has been answered.
    ui.backend.ChooseMenuItem(1009);
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RIGHTBUTTON | TPM_RETURNCMD, 300, 400, &main), 1009);
    ASSERT_EQ(ui.backend.Menus().size(), 1u);
    const auto& shown = ui.backend.Menus()[0];
    EXPECT_EQ(shown.at, CPoint(300, 400));
    // Separators count as items and the order of appending is kept: index 1 is command 1011 and
    // index 3 the separator.
    ASSERT_EQ(shown.items.size(), 6u);
    EXPECT_TRUE(shown.items[1].checked);
    EXPECT_TRUE(shown.items[3].separator);

    main.events.clear();
    ui.backend.ChooseMenuItem(1007);
    // Without TPM_RETURNCMD the result only tells success. The command itself is posted to the
    // owner and arrives with the next pump.
    EXPECT_TRUE(menu.TrackPopupMenu(TPM_RIGHTBUTTON, 0, 0, &main));
    EXPECT_FALSE(main.Has("command")) << "the choice is posted";
    ui.backend.RunPending();
    ASSERT_EQ(main.Count("command"), 1);

    ui.backend.ChooseMenuItem(9999);  // not an item of this menu
    // An id the menu does not contain counts as no choice, so the result is 0, as it is when the
    // menu is dismissed.
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 0, 0, &main), 0);
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 0, 0, &main), 0) << "dismissed";
}

TEST(Shell, TrayMenusReachTheHostAndHostChoicesComeBackAsCommands) {
    ScopedHeadless ui;
    RecordingWnd main;
    ASSERT_TRUE(main.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    menu.AppendMenu(MF_STRING, 1011, u"开机自启动");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING | MF_GRAYED, 1008, u"注销");
    menu.AppendMenu(MF_STRING, 1009, u"退出");
    // Clearing the check changes nothing visible but marks the item as one that can be checked.
    // Item 1009 never gets a check state and so has no check box.
    menu.CheckMenuItem(1011, MF_UNCHECKED);
    // Set before the icon exists: the icon is added with it.
    ASSERT_TRUE(SetTrayIconMenu(main.m_hWnd, 136, menu.Items()));
    NOTIFYICONDATA nid = Icon(main.m_hWnd, u"Pinvo");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    const TrayIconState& icon = ui.backend.TrayIcons().begin()->second;
    ASSERT_EQ(icon.menu.size(), 4u);
    EXPECT_TRUE(icon.menu[0].checkable) << "a check state was set, so it keeps a check box";
    EXPECT_FALSE(icon.menu[0].checked);
    EXPECT_FALSE(icon.menu[3].checkable);
    EXPECT_TRUE(icon.menu[1].separator);

    menu.CheckMenuItem(1011, MF_CHECKED);
    // A second call replaces the menu of an icon that already exists.
    ASSERT_TRUE(SetTrayIconMenu(main.m_hWnd, 136, menu.Items()));
    EXPECT_TRUE(ui.backend.TrayIcons().begin()->second.menu[0].checked);

    struct Case {
        UINT command;
        bool posted;
    };
    // Only the enabled item 1009 may act. 1008 is grayed, 1010 is not in the menu and 0 is no
    // command.
    for (Case c :
         {Case{1009, true}, Case{1008, false} /* disabled */, Case{1010, false}, Case{0, false}}) {
        main.events.clear();
        ui.backend.TrayMenuChoice(main.m_hWnd, 136, c.command);
        // Read without a pump in between, so the backend must have delivered the command when
        // TrayMenuChoice returns.
        EXPECT_EQ(main.Count("command"), c.posted ? 1 : 0) << c.command;
    }
    // A modal dialog over the owner keeps the host's menu from acting behind it.
    main.EnableWindow(FALSE);
    main.events.clear();
    ui.backend.TrayMenuChoice(main.m_hWnd, 136, 1009);
    EXPECT_FALSE(main.Has("command"));
}

TEST(Shell, MessageBoxesAreRecordedAndAnsweredWithTheirOwnButtons) {
    ScopedHeadless ui;
    // No answer was prepared, and a box with only an OK button gives IDOK.
    EXPECT_EQ(MessageBox(0, u"加载配置文件失败", u"Pinvo", MB_OK), IDOK);
    ui.backend.AnswerMessageBox(IDNO);
    EXPECT_EQ(MessageBox(0, u"q", u"c", MB_YESNO), IDNO);
    ui.backend.AnswerMessageBox(IDOK);  // not a button of a yes/no box: closing means no
    EXPECT_EQ(MessageBox(0, u"q", u"c", MB_YESNO), IDNO);
    // The boxes are kept in call order, including the one whose prepared answer did not fit.
    ASSERT_EQ(ui.backend.MessageBoxes().size(), 3u);
    EXPECT_EQ(ui.backend.MessageBoxes()[0].text, u"加载配置文件失败");
    EXPECT_EQ(ui.backend.MessageBoxes()[0].caption, u"Pinvo");
    EXPECT_EQ(ui.backend.MessageBoxes()[1].type, MB_YESNO);
}

TEST(Shell, ProgramsStartOnlyByAbsolutePath) {
    ScopedHeadless ui;
    // A relative path is refused before anything reaches the backend, so no start is recorded.
    EXPECT_FALSE(StartProgram("Ravelo/Ravelo", {}));
    EXPECT_TRUE(ui.backend.StartedPrograms().empty());
    // Arguments passed as a list stay as they are: "a b" remains one argument despite its space.
    EXPECT_TRUE(StartProgram("/opt/zelvo/Ravelo/Ravelo", {"a b"}));
    ASSERT_EQ(ui.backend.StartedPrograms().size(), 1u);
    EXPECT_EQ(ui.backend.StartedPrograms()[0].args, (std::vector<std::string>{"a b"}));
    EXPECT_TRUE(ShellOpen(u"/nonexistent/UpgradeSetupFile.exe"));
    ASSERT_EQ(ui.backend.OpenedDocuments().size(), 1u) << "what is not an executable is opened";
    // ShellOpen takes its parameters as one string and splits it at the space, giving "-c" and
    // "true". /bin/sh must be executable on the test machine, or it would be opened as a document.
    EXPECT_TRUE(ShellOpen(u"/bin/sh", u"-c true"));
    ASSERT_EQ(ui.backend.StartedPrograms().size(), 2u);
    EXPECT_EQ(ui.backend.StartedPrograms()[1].args, (std::vector<std::string>{"-c", "true"}));
}

TEST(Shell, SpawningStartsRealProgramsByPath) {
    EXPECT_TRUE(SpawnProgram("/bin/true", {}));
    EXPECT_FALSE(SpawnProgram("/nonexistent/program", {}));
    // A bare name is refused, so PATH is not searched.
    EXPECT_FALSE(SpawnProgram("true", {}));
}

TEST(Shell, TheScreenSizeComesFromTheBackend) {
    ScopedHeadless ui;
    // An unusual size, so that matching results must come from the backend.
    ui.backend.SetScreen(CSize(1024, 600));
    EXPECT_EQ(GetScreenSize(), CSize(1024, 600));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
}

}  // namespace
}  // namespace ui

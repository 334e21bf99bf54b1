/*
 * Runs dialogs on the headless backend and checks how they are created, sized, ended and shown.
 * The tests share one small template and a dialog class that logs its handlers, so the order of
 * creation, initialisation and closing can be compared. For a modal test the user's actions are
 * queued with Script before DoModal, because DoModal blocks in a nested loop and the queued step
 * runs from inside it. Modeless tests call Create instead and inspect the live window afterwards.
 */
#include <gtest/gtest.h>

#include "ui/core/tests/Recorder.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using headless::ScopedHeadless;
using test::RecordingWnd;
using test::Rect;

// Sizes and positions here are dialog units, not pixels. The style is a parameter so that a test
// can leave out WS_VISIBLE and get a dialog that starts hidden.
DialogTemplate Prompt(DWORD style = WS_POPUP | WS_VISIBLE | WS_SYSMENU) {
    DialogTemplate t;
    t.style = style;
    t.cx = 150;
    t.cy = 370;
    t.items = {
        {IDOK, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 10, 10,
         50, 14},
        {IDCANCEL, u"Button", u"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 70, 10, 50, 14},
        {1003, u"Button", u"Min", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 10, 40, 20, 20},
        {1021, u"Static", u"(offline)", WS_CHILD | WS_VISIBLE, 0, 10, 70, 60, 10},
    };
    return t;
}

// Logs handler names in call order. The two flags must be set before Create or DoModal, since they
// are read while the window is being created and initialised.
class TestDialog : public CDialog {
public:
    explicit TestDialog(const DialogTemplate& t, CWnd* parent = nullptr) : CDialog(t, parent) {}
    std::vector<std::string> log;
    bool cancelInInit = false;
    bool failCreate = false;
    CButton m_btnMin;
    bool ownerEnabledDuringRun = true;

protected:
    // The entry is logged before the failure check, so a refused creation still leaves "create" in
    // the log. Returning -1 from OnCreate makes window creation fail, and OnInitDialog is then not
    // reached.
    int OnCreate(LPCREATESTRUCT cs) override {
        log.push_back("create");
        if (failCreate)
            return -1;
        return CDialog::OnCreate(cs);
    }
    // "init" is logged before the optional cancel, which keeps the log in the order init, cancel.
    // OnCancel is virtual, so this call lands in the override below and is logged like a user's
    // cancel.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        log.push_back("init");
        if (cancelInInit)
            OnCancel();
        return TRUE;
    }
    // Binds control 1003 of the template to m_btnMin, so the number must match the item in Prompt.
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_Control(pDX, 1003, m_btnMin);
    }
    // Logging comes before the base call, which ends the dialog, so the last log entry names the
    // handler that closed it.
    void OnOK() override {
        log.push_back("ok");
        CDialog::OnOK();
    }
    void OnCancel() override {
        log.push_back("cancel");
        CDialog::OnCancel();
    }
};

TEST(Dialogs, SizesComeFromDialogUnitsAndControlsKeepTheirIdentifiers) {
    ScopedHeadless ui;
    TestDialog dlg(Prompt());
    ASSERT_TRUE(dlg.Create(Prompt(), nullptr));
    CRect rc;
    dlg.GetClientRect(&rc);
    // Horizontal units are quarters of a 6 pixel base and vertical units eighths of a 13 pixel
    // base, in integer arithmetic: 150 becomes 225, and 370 becomes 4810 / 8 = 601 with the
    // fraction dropped.
    EXPECT_EQ(rc.Width(), 150 * 6 / 4);
    EXPECT_EQ(rc.Height(), 370 * 13 / 8);
    EXPECT_EQ(dlg.GetClassName(), u"#32770");
    CWnd* ok = dlg.GetDlgItem(IDOK);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->GetClassName(), u"Button");
    EXPECT_EQ(ok->GetWindowText(), u"OK");
    CRect okRect;
    ok->GetWindowRect(&okRect);
    dlg.ScreenToClient(&okRect);
    // Edges are converted, not sizes: the right edge is 10 + 50 = 60 units, giving 90 pixels, and
    // the bottom is 10 + 14 = 24 units, giving 39. The whole rectangle is (15, 16, 90, 39).
    EXPECT_EQ(okRect, CRect(10 * 6 / 4, 10 * 13 / 8, 60 * 6 / 4, 24 * 13 / 8));
    // The member bound in DoDataExchange is the control itself.
    EXPECT_EQ(dlg.GetDlgItem(1003), &dlg.m_btnMin);
    EXPECT_EQ(dlg.m_btnMin.GetDlgCtrlID(), 1003);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"create", "init"}));
    EXPECT_TRUE(dlg.IsWindowVisible());
}

TEST(Dialogs, KeysAndCloseEndTheModalRun) {
    // One way of closing the dialog, with the DoModal result it must give and the handler that
    // must have run last. A null handler means the log is not checked, as with EndDialog, which
    // sets the result without going through OnOK or OnCancel.
    struct Case {
        const char* name;
        std::function<void(ScopedHeadless&, TestDialog&)> act;
        intptr_t result;
        const char* handler;
    };
    const std::vector<Case> cases = {
        {"enter", [](ScopedHeadless& u, TestDialog&) { u.backend.KeyPress(VK_RETURN); }, IDOK,
         "ok"},
        {"escape", [](ScopedHeadless& u, TestDialog&) { u.backend.KeyPress(VK_ESCAPE); }, IDCANCEL,
         "cancel"},
        {"wm_close", [](ScopedHeadless&, TestDialog& d) { d.SendMessage(WM_CLOSE); }, IDCANCEL,
         "cancel"},
        {"system close",
         [](ScopedHeadless& u, TestDialog& d) { u.backend.CloseFromDesktop(d.m_hWnd); }, IDCANCEL,
         "cancel"},
        {"end dialog", [](ScopedHeadless&, TestDialog& d) { d.EndDialog(42); }, 42, nullptr},
        {"alt+f4", [](ScopedHeadless& u, TestDialog&) { u.backend.AltF4(); }, IDCANCEL, "cancel"},
        {"ok button",
         [](ScopedHeadless& u, TestDialog& d) {
             // GetWindowRect gives screen coordinates, which Click takes as they are. The offset
             // of 2 puts the point inside the button and off its edge.
             CRect r;
             d.GetDlgItem(IDOK)->GetWindowRect(&r);
             u.backend.Click(CPoint(r.left + 2, r.top + 2));
         },
         IDOK, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend and dialog per case keep queued input, the clock and the log of one case
        // out of the next.
        ScopedHeadless ui;
        TestDialog dlg(Prompt());
        // The step captures by reference and runs during DoModal, so ui, dlg and c must outlive
        // that call.
        ui.backend.Script([&] { c.act(ui, dlg); });
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(dlg.m_hWnd, 0u) << "the modal dialog is destroyed when its run ends";
        if (c.handler) {
            EXPECT_EQ(dlg.log.back(), c.handler);
        }
    }
}

// Without scripted input the timer is the sole source of progress. The loop has to move the
// simulated clock forward to the 300 ms deadline by itself, which is why the clock reads exactly
// 300 afterwards.
TEST(Dialogs, EndDialogFromATimerEndsTheNestedLoopAndTimePasses) {
    ScopedHeadless ui;
    struct Timed : TestDialog {
        using TestDialog::TestDialog;
        BOOL OnInitDialog() override {
            TestDialog::OnInitDialog();
            SetTimer(1, 300);
            return TRUE;
        }
        void OnTimer(UINT_PTR) override { EndDialog(7); }
    } dlg(Prompt());
    EXPECT_EQ(dlg.DoModal(), 7);
    EXPECT_EQ(ui.backend.NowMs(), 300);
}

TEST(Dialogs, TheOwnerTakesNoInputDuringTheModalRun) {
    ScopedHeadless ui;
    RecordingWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, u"Plain", u"", WS_POPUP | WS_VISIBLE, Rect(500, 500, 100, 100),
                               nullptr, 0));
    TestDialog dlg(Prompt(), &owner);
    // Starts as true so that the later EXPECT_FALSE also fails if the script did not run.
    bool enabledInside = true;
    ui.backend.Script([&] {
        enabledInside = owner.IsWindowEnabled();
        // Drops what was recorded before the click. The point (550, 550) is the centre of the
        // owner, which spans 500 to 600 both ways, so a missing "ldown" means that the owner was
        // disabled, not that the click missed.
        owner.events.clear();
        ui.backend.Click(CPoint(550, 550));
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(enabledInside);
    EXPECT_FALSE(owner.Has("ldown"));
    // The disabling lasts just for the run: the owner must be enabled again once DoModal has
    // returned.
    EXPECT_TRUE(owner.IsWindowEnabled());
}

// OnCancel runs here before the modal loop has had a chance to start. The result must be
// remembered, so that DoModal returns IDCANCEL instead of waiting for input that will not come.
TEST(Dialogs, CancelDuringInitialisationEndsTheRunWhenInitialisationReturns) {
    ScopedHeadless ui;
    TestDialog dlg(Prompt());
    dlg.cancelInInit = true;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"create", "init", "cancel"}));
}

TEST(Dialogs, AFailedCreationFailsTheModalRun) {
    ScopedHeadless ui;
    TestDialog dlg(Prompt());
    dlg.failCreate = true;
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"create"}));
}

// No script and no timer exist, so nothing could ever end this dialog. The headless loop returns
// -1 instead of hanging the test, the same value as for a failed creation.
TEST(Dialogs, ANestedLoopWithNothingToWaitForGivesUp) {
    ScopedHeadless ui;
    TestDialog dlg(Prompt());
    EXPECT_EQ(dlg.DoModal(), -1);
}

TEST(Dialogs, AWindowThatIgnoresEnterAndEscapeStaysOpen) {
    // The main window's way: Escape swallowed before the dialog manager, IDOK ignored.
    struct Main : TestDialog {
        using TestDialog::TestDialog;
        // Returning TRUE marks the message as handled, so Escape does not get as far as becoming
        // an IDCANCEL command. Other messages follow the normal path.
        BOOL PreTranslateMessage(MSG* msg) override {
            if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE)
                return TRUE;
            return TestDialog::PreTranslateMessage(msg);
        }
        // Enter is let through as a key and arrives here as an IDOK command. Handling it without
        // calling the base keeps OnOK from running.
        BOOL OnCommand(WPARAM w, LPARAM l) override {
            if (LOWORD(w) == IDOK)
                return TRUE;
            return TestDialog::OnCommand(w, l);
        }
    };
    ScopedHeadless ui;
    Main dlg(Prompt());
    bool stillOpen = false;
    ui.backend.Script([&] {
        ui.backend.KeyPress(VK_ESCAPE);
        ui.backend.KeyPress(VK_RETURN);
        stillOpen = IsWindow(dlg.m_hWnd) && dlg.IsWindowVisible();
        // Both keys are ignored, so the script must end the run itself. The result 5 differs from
        // IDOK and IDCANCEL and proves that neither key closed the dialog.
        dlg.EndDialog(5);
    });
    EXPECT_EQ(dlg.DoModal(), 5);
    EXPECT_TRUE(stillOpen);
}

// Covers the three ways a modeless dialog can end up hidden: ended after being shown, created
// without WS_VISIBLE, and cancelled during initialisation. Unlike a modal dialog, it keeps its
// window, so it can be shown again.
TEST(Dialogs, ModelessDialogsShowPerTemplateAndHideOnEnd) {
    ScopedHeadless ui;
    TestDialog shown(Prompt());
    ASSERT_TRUE(shown.Create(Prompt(), nullptr));
    EXPECT_TRUE(shown.IsWindowVisible());
    shown.EndDialog(IDCANCEL);
    EXPECT_FALSE(shown.IsWindowVisible());
    EXPECT_TRUE(IsWindow(shown.m_hWnd)) << "a modeless dialog is only hidden";

    TestDialog hidden(Prompt(WS_POPUP | WS_SYSMENU));
    ASSERT_TRUE(hidden.Create(Prompt(WS_POPUP | WS_SYSMENU), nullptr));
    EXPECT_FALSE(hidden.IsWindowVisible());

    // Cancelled while initialising: it stays hidden until its owner shows it.
    TestDialog cancelled(Prompt());
    cancelled.cancelInInit = true;
    ASSERT_TRUE(cancelled.Create(Prompt(), nullptr));
    EXPECT_FALSE(cancelled.IsWindowVisible());
    cancelled.ShowWindow(SW_SHOW);
    EXPECT_TRUE(cancelled.IsWindowVisible());
}

TEST(Dialogs, AModalPromptRunsInsideTheMainModalRun) {
    ScopedHeadless ui;
    TestDialog main(Prompt());
    SetMainWnd(&main);
    TestDialog prompt(Prompt());
    intptr_t inner = 0;
    bool mainDisabledDuringPrompt = false;
    // The order of the two scripts matters. The first runs in the main dialog's loop and blocks in
    // prompt.DoModal; the second is then picked up by the prompt's nested loop, where Escape
    // closes the prompt. Only then does the first script resume and close the main dialog.
    ui.backend.Script([&] {
        inner = prompt.DoModal();  // owned by the main window, which it disables
        main.SendMessage(WM_CLOSE);
    });
    ui.backend.Script([&] {
        mainDisabledDuringPrompt = !main.IsWindowEnabled();
        ui.backend.KeyPress(VK_ESCAPE);
    });
    EXPECT_EQ(main.DoModal(), IDCANCEL);
    EXPECT_EQ(inner, IDCANCEL);
    EXPECT_TRUE(mainDisabledDuringPrompt);
    EXPECT_EQ(prompt.log.back(), "cancel");
    // The main dialog is a local, so the global pointer to it is cleared before it goes out of
    // scope.
    SetMainWnd(nullptr);
}

TEST(Dialogs, ControlsGetTheTemplatesFont) {
    ScopedHeadless ui;
    DialogTemplate t = Prompt();
    t.fontName = u"MS Shell Dlg";
    t.fontSize = 9;
    TestDialog dlg(t);
    ASSERT_TRUE(dlg.Create(t, nullptr));
    CFont* font = dlg.GetDlgItem(1021)->GetFont();
    ASSERT_NE(font, nullptr);
    // Compares pointers: the control hands out the dialog's own font object, not an equal copy.
    EXPECT_EQ(font, dlg.GetFont());
    LOGFONT lf;
    ASSERT_TRUE(font->GetLogFont(&lf));
    EXPECT_EQ(lf.lfFaceName, u"MS Shell Dlg");
    // A negative height asks for character height in pixels. At 96 dots per inch, 9 points are 9 *
    // 96 / 72 = 12 pixels.
    EXPECT_EQ(lf.lfHeight, -12);
}

// A dialog can name its template by number instead of carrying it. The lookup needs a prior
// registration: 4242 is found and runs, while the unregistered 4243 makes DoModal return -1.
TEST(Dialogs, RegisteredTemplatesAreFoundByNumber) {
    ScopedHeadless ui;
    RegisterDialogTemplate(4242, Prompt());
    struct ById : CDialog {
        ById() : CDialog(4242u, nullptr) {}
    } dlg;
    ui.backend.Script([&] { dlg.EndDialog(3); });
    EXPECT_EQ(dlg.DoModal(), 3);
    struct Missing : CDialog {
        Missing() : CDialog(4243u, nullptr) {}
    } missing;
    EXPECT_EQ(missing.DoModal(), -1);
}

}  // namespace
}  // namespace ui

// The start-up order of the client: autostart flag, single instance, guest refusal, main window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "client/app/startup/ZelvoApp.h"
#include "client/app/startup/tests/InstanceHelperCodes.h"
#include "client/app/startup/tests/StartupTestSupport.h"
#include "client/state/ClientState.h"
#include "ui/headless/HeadlessBackend.h"

namespace {

using Result = CSingleInstance::Result;
using startuptest::RunHelper;
using startuptest::TempDir;

// Runs the real start-up with the guest check and the main window replaced by counting functions,
// so a test can tell from the counts how far a start got.
class ZelvoAppStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(headless.Installed());
        // The flag is global and would otherwise carry over from a test that set it.
        g_bAutoStart = 0;
        // The lock goes where the session's runtime folder is.
        ASSERT_EQ(setenv("XDG_RUNTIME_DIR", run.Path().c_str(), 1), 0);
        app.m_strInstanceName = u"Zelvo";
        app.m_fnIsGuestUser = [this] {
            ++guestChecks;
            return guest;
        };
        app.m_fnRunMainWindow = [this] {
            ++mainWindowRuns;
            return kExitDone;
        };
    }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    // Declared before the application, so the folder outlives whatever the application still holds
    // in it.
    TempDir run;
    ui::headless::ScopedHeadless headless;
    CZelvoApp app;
    bool guest = false;
    int guestChecks = 0;
    int mainWindowRuns = 0;
};

TEST_F(ZelvoAppStart, AStartByHandRunsTheMainWindowWhileHoldingTheInstance) {
    // Replaces the function from SetUp and therefore has to count the run itself. The helper is
    // started from inside it because the instance is certain to be held at that point.
    app.m_fnRunMainWindow = [this] {
        ++mainWindowRuns;
        // While the main window runs, a second start ends at once without reaching further.
        EXPECT_EQ(RunHelper({"app", run.Path(), "Zelvo"}),
                  kExitEnded + static_cast<int>(Result::kHandedOver));
        return kExitDone;
    };
    // FALSE even after a good start: the main window has already run to its end inside
    // InitInstance, so the outcome is read from the exit code instead.
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_EQ(app.GetInstanceResult(), Result::kFirst);
    EXPECT_EQ(g_bAutoStart, 0);
    EXPECT_EQ(guestChecks, 1);
    EXPECT_EQ(mainWindowRuns, 1);
    EXPECT_TRUE(headless.backend.MessageBoxes().empty());
}

TEST_F(ZelvoAppStart, TheLogonArgumentSetsTheAutostartFlag) {
    // Only the exact text "1" counts as a start at logon; a leading space or a further argument
    // leaves the flag at 0.
    for (const char16_t* commandLine : {u"0", u"1 1", u" 1", u""}) {
        CZelvoApp other;
        // A new application for each pass under its own name, so it does not compete with the
        // fixture's "Zelvo".
        other.m_strInstanceName = u"Other";
        other.m_lpCmdLine = commandLine;
        other.m_fnIsGuestUser = [] { return false; };
        other.m_fnRunMainWindow = [] { return kExitDone; };
        other.InitInstance();
        EXPECT_EQ(g_bAutoStart, 0);
    }
    app.m_lpCmdLine = u"1";
    app.InitInstance();
    EXPECT_EQ(g_bAutoStart, 1);
    EXPECT_EQ(mainWindowRuns, 1);
}

TEST_F(ZelvoAppStart, TheExitCodeSaysWhetherTheMainWindowCouldStart) {
    for (int windowResult : {kExitDone, kExitNotStarted}) {
        CZelvoApp other;
        other.m_strInstanceName = u"Other";
        other.m_fnIsGuestUser = [] { return false; };
        other.m_fnRunMainWindow = [windowResult] { return windowResult; };
        // Before InitInstance the code already reads as done, so only the check after it shows
        // that the window's result was taken over.
        EXPECT_EQ(other.GetExitCode(), kExitDone) << "before the start";
        other.InitInstance();
        EXPECT_EQ(other.GetExitCode(), windowResult);
    }
}

TEST_F(ZelvoAppStart, AGuestStartedByHandIsToldAndTheClientDoesNotRun) {
    guest = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app.InitInstance(), FALSE);
    // The refusal is reported twice: as a line on the error output, and as the message box checked
    // below.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Zelvo: cannot start: a guest account may not use the client\n");
    EXPECT_EQ(app.GetExitCode(), kExitNotStarted);
    EXPECT_EQ(mainWindowRuns, 0);
    const auto& boxes = headless.backend.MessageBoxes();
    // An assertion, because the lines below index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"请在标准用户或管理员用户下使用Pinvo。");
    EXPECT_EQ(boxes[0].caption, u"Pinvo");
    EXPECT_EQ(boxes[0].type, ui::MB_OK);
}

TEST_F(ZelvoAppStart, AGuestStartedAtLogonEndsSilently) {
    guest = true;
    app.m_lpCmdLine = u"1";
    EXPECT_EQ(app.InitInstance(), FALSE);
    // The flag is set although the client is refused; it is what separates this silent end from
    // the message shown to a guest who starts by hand.
    EXPECT_EQ(g_bAutoStart, 1);
    EXPECT_EQ(guestChecks, 1);
    EXPECT_EQ(app.GetExitCode(), kExitNotStarted) << "silent, yet not a successful start";
    EXPECT_EQ(mainWindowRuns, 0);
    EXPECT_TRUE(headless.backend.MessageBoxes().empty());
}

TEST_F(ZelvoAppStart, ASecondStartEndsBeforeTheGuestCheckAndShowsNothing) {
    CZelvoApp first;
    first.m_strInstanceName = u"Zelvo";
    first.m_fnIsGuestUser = [] { return false; };
    first.m_fnRunMainWindow = [this] {
        // From here on a start that got as far as the guest check would be refused with a message,
        // so a wrong order would show in the checks below.
        guest = true;
        // Started from within the first application's main window, since that is when the first
        // one holds the instance.
        EXPECT_EQ(app.InitInstance(), FALSE);
        EXPECT_EQ(app.GetInstanceResult(), Result::kHandedOver);
        EXPECT_EQ(app.GetExitCode(), kExitDone) << "a hand-over is no failure";
        return kExitDone;
    };
    first.InitInstance();
    // The first application has functions of its own, so these counts belong to the second start
    // alone.
    EXPECT_EQ(guestChecks, 0);
    EXPECT_EQ(mainWindowRuns, 0);
    EXPECT_TRUE(headless.backend.MessageBoxes().empty());
}

}  // namespace

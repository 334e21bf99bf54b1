// The single instance: the lock folder, the lock held by real processes, the hand-over through
// the local socket, and what the running main window is asked to do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/app/startup/SingleInstance.h"
#include "client/app/startup/tests/InstanceHelperCodes.h"
#include "client/app/startup/tests/StartupTestSupport.h"
#include "ui/core/Dialog.h"
#include "ui/headless/HeadlessBackend.h"

namespace {

using Result = CSingleInstance::Result;
using startuptest::LockHolder;
using startuptest::RunHelper;
using startuptest::TempDir;

// The same text as the narrow "Zelvo" given to the helper processes, so this process and the
// helpers contend for one lock file, Zelvo.lock.
constexpr char16_t kName[] = u"Zelvo";

// The result's number is added to 20, so a result of value 0 exits as 20 and cannot be mistaken
// for a plain exit code of 0.
int EndedWith(Result result) {
    return kExitEnded + static_cast<int>(result);
}

// A main window that records the system commands it receives.
class CRecordingWnd : public ui::CWnd {
public:
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        // Only the two instance commands are kept and swallowed; every other message takes its
        // normal course. Because they are swallowed, a minimised or hidden window stays as it is,
        // and a later start meets the same state again.
        if (message == ui::WM_SYSCOMMAND &&
            (wParam == WM_SHOW_INSTANCE || wParam == WM_QUIT_INSTANCE)) {
            commands.push_back({wParam, lParam});
            return 0;
        }
        return ui::CWnd::WindowProc(message, wParam, lParam);
    }
    std::vector<std::pair<ui::WPARAM, ui::LPARAM>> commands;
};

TEST(InstanceRuntimeFolder, TakesAnAbsoluteRuntimeFolderAndElseMakesAPrivateOne) {
    TempDir runtime, tmp;
    EXPECT_EQ(InstanceRuntimeFolder(runtime.Path().c_str(), tmp.Path()), runtime.Path());
    // A trailing slash is dropped, so both spellings lead to the same folder.
    EXPECT_EQ(InstanceRuntimeFolder((runtime.Path() + "/").c_str(), tmp.Path()), runtime.Path());

    const std::string own = tmp.Path() + "/zelvo-" + std::to_string(geteuid());
    // The first pass creates the folder and the later ones find it there, so this also checks that
    // an existing private folder is accepted again.
    for (const char* unusable :
         {static_cast<const char*>(nullptr), "", "relative/run", "/no/such/runtime/folder"}) {
        EXPECT_EQ(InstanceRuntimeFolder(unusable, tmp.Path()), own);
        struct stat info {};
        // lstat does not follow links, so a link to a folder would fail the directory check below.
        ASSERT_EQ(lstat(own.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

TEST(InstanceRuntimeFolder, RefusesAFallbackFolderOthersCouldEnterOrALinkToOne) {
    TempDir tmp, elsewhere;
    const std::string own = tmp.Path() + "/zelvo-" + std::to_string(geteuid());
    // With mode 0755 other users may enter the folder. It is refused with an empty result, not
    // tightened and then used.
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    EXPECT_EQ(InstanceRuntimeFolder(nullptr, tmp.Path()), "");
    ASSERT_EQ(rmdir(own.c_str()), 0);
    // The target is itself private, so the link is the only ground left for the refusal below.
    ASSERT_EQ(chmod(elsewhere.Path().c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), own.c_str()), 0);
    EXPECT_EQ(InstanceRuntimeFolder(nullptr, tmp.Path()), "");
}

TEST(SingleInstance, TheLockFollowsTheLifeOfTheProcessThatHoldsIt) {
    TempDir run;
    {
        LockHolder holder(run.Path(), "Zelvo");
        ASSERT_EQ(holder.Reply(), "ready");
        // The holder answers nobody (it has no window framework): a second start still ends.
        CSingleInstance second(kName, run.Path());
        EXPECT_EQ(second.Acquire(), Result::kUnreachable);
        // Another instance name is another lock.
        CSingleInstance other(u"Ravelo", run.Path());
        EXPECT_EQ(other.Acquire(), Result::kFirst);
        // Release waits for the helper to exit, so the lock is already free when the third start
        // tries it.
        holder.Release();
        CSingleInstance third(kName, run.Path());
        EXPECT_EQ(third.Acquire(), Result::kFirst);
    }
    // Held here, so a helper process is now the one that finds it taken.
    CSingleInstance first(kName, run.Path());
    // The instances of the block above are destroyed by now; had the third one lived on, this
    // start would find the lock taken.
    ASSERT_EQ(first.Acquire(), Result::kFirst);
    LockHolder refused(run.Path(), "Zelvo");
    EXPECT_EQ(refused.Reply(), "busy");
}

TEST(SingleInstance, UnusableNamesAndFoldersRunWithoutTheCheck) {
    TempDir run;
    // None of these can name a file inside the folder: an empty name, the folder itself, its
    // parent, and a path into a subfolder.
    for (const char16_t* name : {u"", u".", u"..", u"a/b"}) {
        CSingleInstance instance(name, run.Path());
        EXPECT_EQ(instance.Acquire(), Result::kNoLock);
    }
    CSingleInstance missing(kName, run.Path() + "/missing");
    EXPECT_EQ(missing.Acquire(), Result::kNoLock);
    // A lock file that is a link is not followed.
    ASSERT_EQ(symlink((run.Path() + "/target").c_str(), (run.Path() + "/Zelvo.lock").c_str()), 0);
    CSingleInstance linked(kName, run.Path());
    EXPECT_EQ(linked.Acquire(), Result::kNoLock);
}

class HandOver : public ::testing::Test {
protected:
    // Brings up a running client in miniature: the instance holds the lock and listens, and a
    // marked main window stands behind another foreground window. Each test changes one part of
    // this state and then makes a second start.
    void SetUp() override {
        ASSERT_TRUE(headless.Installed());
        // Held in an optional so that a test can end the instance early with reset while the
        // windows live on.
        instance.emplace(kName, run.Path());
        ASSERT_EQ(instance->Acquire(), Result::kFirst);
        struct stat info {};
        ASSERT_EQ(lstat(instance->SocketPath().c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        ASSERT_TRUE(main.CreateEx(ui::WS_EX_APPWINDOW, u"ZelvoMain", u"Pinvo",
                                  ui::WS_POPUP | ui::WS_VISIBLE, ui::CRect(900, 10, 1188, 750),
                                  nullptr, 0));
        // The property named after the instance is the marker by which the window is recognised;
        // with the value 0 it is passed over.
        main.SetProp(kName, 1);
        ui::SetMainWnd(&main);
        other.CreateEx(0, u"Other", u"other", ui::WS_POPUP | ui::WS_VISIBLE,
                       ui::CRect(0, 0, 100, 100), nullptr, 0);
        // Another window takes the foreground, so that the main window coming forward is a change
        // the tests can see.
        other.SetForegroundWindow();
        headless.backend.RunPending();
    }
    // The framework's pointer is cleared while the window it points to still exists, since the
    // members are destroyed only after this.
    void TearDown() override { ui::SetMainWnd(nullptr); }

    // A second start of the whole client against this process; it must end without a window.
    void SecondStart() {
        // RunHelper blocks this thread until the helper exits, so the hand-over must be answered
        // without it. The messages left in the queue are run afterwards.
        EXPECT_EQ(RunHelper({"app", run.Path(), "Zelvo"}), EndedWith(Result::kHandedOver));
        headless.backend.RunPending();
    }

    // Members are destroyed in reverse order: the windows and the instance go before the headless
    // backend, and the folder with the lock and the socket goes last.
    TempDir run;
    ui::headless::ScopedHeadless headless;
    std::optional<CSingleInstance> instance;
    CRecordingWnd main;
    ui::CWnd other;
};

TEST_F(HandOver, AMinimisedMainWindowIsAskedToShowItself) {
    main.ShowWindow(ui::SW_MINIMIZE);
    SecondStart();
    ASSERT_EQ(main.commands.size(), 1u);
    EXPECT_EQ(main.commands[0].first, WM_SHOW_INSTANCE);
    EXPECT_EQ(main.commands[0].second, 0);
}

TEST_F(HandOver, AWindowHiddenInTheNotificationAreaIsAskedToShowItself) {
    main.ShowWindow(ui::SW_MINIMIZE);
    main.ShowWindow(ui::SW_HIDE);
    SecondStart();
    ASSERT_EQ(main.commands.size(), 1u);
    EXPECT_EQ(main.commands[0].first, WM_SHOW_INSTANCE);
    // Every second start asks again.
    SecondStart();
    EXPECT_EQ(main.commands.size(), 2u);
}

TEST_F(HandOver, AVisibleMainWindowComesForward) {
    ASSERT_EQ(ui::CWnd::GetForegroundWindow(), &other);
    SecondStart();
    // A window that is already visible gets no command; it is only brought to the foreground.
    EXPECT_TRUE(main.commands.empty());
    EXPECT_EQ(ui::CWnd::GetForegroundWindow(), &main);
}

TEST_F(HandOver, AVisibleMainWindowComesForwardWithItsActivePopup) {
    ui::CWnd popup;
    ASSERT_TRUE(popup.CreateEx(0, u"Popup", u"getTicket", ui::WS_POPUP | ui::WS_VISIBLE,
                               ui::CRect(300, 100, 700, 500), &main, 0));
    // The popup is activated first and the unrelated window second, so the popup is the last
    // active one of the main window without being in the foreground itself.
    popup.SetForegroundWindow();
    other.SetForegroundWindow();
    headless.backend.RunPending();
    SecondStart();
    EXPECT_TRUE(main.commands.empty());
    EXPECT_EQ(ui::CWnd::GetForegroundWindow(), &popup);
}

TEST_F(HandOver, AMainWindowWithoutItsMarkerIsLeftAlone) {
    main.SetProp(kName, 0);
    main.ShowWindow(ui::SW_MINIMIZE);
    // The second start still ends as handed over, although no window is touched: the answer does
    // not depend on finding one.
    SecondStart();
    EXPECT_TRUE(main.commands.empty());
    EXPECT_FALSE(ShowInstanceWindow(kName));
    EXPECT_FALSE(ShowInstanceWindow(u"Ravelo"));
    main.SetProp(kName, 1);
    EXPECT_TRUE(ShowInstanceWindow(kName));
    // No queue is run in between, so the command has reached the window by the time
    // ShowInstanceWindow returns.
    EXPECT_EQ(main.commands.size(), 1u);
}

TEST_F(HandOver, AnotherUserIsNotAnsweredEvenWhenTheSocketIsOpenToAll) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    main.ShowWindow(ui::SW_MINIMIZE);
    // Open the way on purpose, so that only the credential check stands in it.
    ASSERT_EQ(chmod(run.Path().c_str(), 0711), 0);
    // Connecting to a Unix socket needs write permission on it, and the 0711 above lets other
    // users pass through the folder to reach it.
    ASSERT_EQ(chmod(instance->SocketPath().c_str(), 0666), 0);
    EXPECT_EQ(RunHelper({"ask-as", "65534", instance->SocketPath()}), 1);
    headless.backend.RunPending();
    EXPECT_TRUE(main.commands.empty());
    // The same request from this user is answered.
    EXPECT_EQ(RunHelper({"ask-as", std::to_string(geteuid()), instance->SocketPath()}), 0);
    headless.backend.RunPending();
    // Counting exactly one shows that the request works as such, so the empty list above came from
    // the refusal.
    EXPECT_EQ(main.commands.size(), 1u);
}

TEST_F(HandOver, AReplacingStartAsksTheRunningOneToEndAndTakesItsPlace) {
    // The new start runs on while this process answers it, as the running client would.
    std::future<int> replacing = std::async(std::launch::async, [this] {
        return RunHelper({"app", run.Path(), "Zelvo", "--replace"});
    });
    // Bounds the loop, so a request that never arrives ends in a failed check instead of endless
    // polling.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (main.commands.empty() && std::chrono::steady_clock::now() < deadline) {
        headless.backend.RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(main.commands.size(), 1u);
    EXPECT_EQ(main.commands[0].first, WM_QUIT_INSTANCE);
    // Still waiting: it takes the lock only once the running one has ended.
    EXPECT_EQ(replacing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Stands for the end of the running client: it frees the lock for which the new start is
    // waiting.
    instance.reset();
    // Reaching the guest check means that the new start got past the instance check.
    EXPECT_EQ(replacing.get(), kExitGuestCheckReached);
}

TEST_F(HandOver, EndingTheInstanceRemovesTheSocketAndFreesTheLock) {
    // Copied first, because the instance that knows the path is gone when the path is checked.
    const std::string socketPath = instance->SocketPath();
    {
        // The lock is refused even to a second object in the same process, not just to another
        // process.
        CSingleInstance second(kName, run.Path());
        EXPECT_EQ(second.Acquire(), Result::kHandedOver);
    }
    instance.reset();
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0);
    EXPECT_EQ(RunHelper({"app", run.Path(), "Zelvo"}), kExitGuestCheckReached);
}

}  // namespace

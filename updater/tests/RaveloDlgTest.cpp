// The updater prompt on the headless backend: placement from the theme, marker and text,
// background, dragging, the two buttons, Escape, the missing installer and broken themes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "common/signing/SignedFile.h"
#include "common/theme/ThemeCatalog.h"
#include "tests/support/LocaleEnvironment.h"
#include "ui/core/Dc.h"
#include "ui/headless/HeadlessBackend.h"
#include "updater/core/PackagedInstall.h"
#include "updater/core/RaveloApp.h"
#include "updater/core/RaveloDlg.h"
#include "updater/tests/RaveloTestSupport.h"

namespace {

using ravelotest::Installation;

// The three colours are far apart so one pixel tells which picture was drawn: red and blue are the
// two halves of the background, green fills both button strips.
constexpr ui::COLORREF kRed = ui::RGB(200, 0, 0);
constexpr ui::COLORREF kBlue = ui::RGB(0, 0, 200);
constexpr ui::COLORREF kGreen = ui::RGB(0, 180, 0);

// One member per fragment of theme.xml, so a test can blank or replace a single fragment and leave
// the rest valid. The defaults describe a complete theme: a 400x300 window with two 80x30 buttons
// on the row that starts at y 240.
struct ThemeParts {
    std::string themeName = "Default";
    std::string mainbg =
        R"(<pic name="MAINBG" posL="0" posT="0" width="400" height="300" numPic="1"/>)";
    std::string setupNow =
        R"(<pic name="SETUPNOW" posL="60" posT="240" width="80" height="30" numPic="4"/>)";
    std::string askLater =
        R"(<pic name="ASKLATER" posL="260" posT="240" width="80" height="30" numPic="4"/>)";
    std::string images =
        R"(MAINBG="/skin/bg.bmp" SETUPNOW="/skin/setup.bmp" ASKLATER="/skin/later.bmp")";
};

// Puts the same section under both the 4:3 and the 16:9 resolution, so a fragment changed by a
// test is changed whichever of the two is looked up. An empty fragment simply leaves its element
// out and the XML stays well formed.
std::string ThemeXml(const ThemeParts& p) {
    std::string section = "<themeList><theme name=\"" + p.themeName + "\" " + p.images +
                          "/></themeList><picList>" + p.mainbg + p.setupNow + p.askLater +
                          "</picList>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><resolution><resolution1 type=\"4:3\">" +
           section + "</resolution1><resolution1 type=\"16:9\">" + section +
           "</resolution1></resolution>";
}

// Gives each test its own installation on disk, a fake 1024x768 desktop and a prompt whose
// installer start is only recorded. Tests that build their own CRaveloDlg get none of that
// recording and must set m_fnRunInstaller themselves where it matters.
class RaveloPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(headless.Installed());
        headless.backend.SetScreen(ui::CSize(1024, 768));
        // The catalogue asks for the screen size through its own hook, apart from the backend, so
        // the two must be given the same 1024x768. The centred positions expected below are
        // computed from it.
        ThemeCatalog::SetScreenSizeSource([] { return ScreenSize{1024, 768}; });
        // Left half red, right half blue: shows how the picture is stretched.
        ASSERT_TRUE(ravelotest::WriteBmp(install.Program("/skin/bg.bmp"), 200, 150,
                                         [](int x, int) { return x < 100 ? kRed : kBlue; }));
        // Each strip is 320x30 because the theme gives the buttons four pictures of 80x30 side by
        // side.
        for (const char* strip : {"/skin/setup.bmp", "/skin/later.bmp"})
            ASSERT_TRUE(ravelotest::WriteBmp(install.Program(strip), 320, 30,
                                             [](int, int) { return kGreen; }));
        install.WriteTheme(ThemeXml(ThemeParts{}));
        // Stands in for running the file: records the path and reports success, so a test can
        // check both that the installer was started and with which path.
        dlg.m_fnRunInstaller = [this](const std::string& path) {
            installerRuns.push_back(path);
            return true;
        };
    }
    // The hook is static and would outlive the fixture, leaving later tests with this fake size.
    void TearDown() override { ThemeCatalog::SetScreenSizeSource(nullptr); }

    // Runs the prompt modally; `whileShown` runs once inside its loop.
    intptr_t Run(std::function<void()> whileShown) {
        // The script is queued before DoModal and runs once the modal loop is turning.
        // `whileShown` therefore has to end the prompt itself, by a button, Escape or OnAskLater,
        // or DoModal does not return. If the loop is never reached, `shown` stays false.
        headless.backend.Script([this, whileShown] {
            shown = dlg.IsWindowVisible() != FALSE;
            whileShown();
        });
        return dlg.DoModal();
    }
    // Gives the middle of a window in screen coordinates, the ones the backend's mouse calls take.
    // The set-up button at (372, 474, 452, 504) gives (412, 489).
    ui::CPoint Centre(const ui::CWnd& wnd) const {
        ui::CRect r;
        wnd.GetWindowRect(&r);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }

    // Declaration order matters: the installation sets the environment variables before the
    // backend and the prompt are built, and destruction runs backwards, so the prompt goes before
    // the backend and the folder it was using.
    Installation install;
    ui::headless::ScopedHeadless headless;
    CRaveloDlg dlg;
    std::vector<std::string> installerRuns;
    bool shown = false;
};

TEST_F(RaveloPrompt, ShowsCentredTopmostMarkedAndTitled) {
    Run([this] {
        ui::CRect r;
        dlg.GetWindowRect(&r);
        // Centred on the screen: (1024 - 400) / 2 = 312 and (768 - 300) / 2 = 234.
        EXPECT_EQ(r, ui::CRect(312, 234, 712, 534));
        EXPECT_TRUE(dlg.GetExStyle() & ui::WS_EX_TOPMOST);
        EXPECT_TRUE(dlg.GetExStyle() & ui::WS_EX_APPWINDOW);
        // WS_VISIBLE is masked out because the prompt is already on screen here; what remains must
        // match exactly, so an added caption or border style fails too.
        EXPECT_EQ(dlg.GetStyle() & ~ui::WS_VISIBLE, ui::WS_SYSMENU | ui::WS_MINIMIZEBOX);
        EXPECT_EQ(dlg.GetWindowText(), u"Pinvo 升级");
        // The window property named after the program, with the value 1, is the mark by which the
        // prompt's window can be told from others.
        EXPECT_EQ(dlg.GetProp(GetRaveloProgramName()), 1);
        EXPECT_EQ(dlg.GetIcon(TRUE), 128);
        EXPECT_EQ(dlg.GetIcon(FALSE), 128);
        ui::CRect button;
        dlg.m_btnSetupNow.GetWindowRect(&button);
        // Theme positions are relative to the window: 312 + 60 = 372 and 234 + 240 = 474, then 80
        // wide and 30 high.
        EXPECT_EQ(button, ui::CRect(372, 474, 452, 504));
        dlg.m_btnAskLater.GetWindowRect(&button);
        EXPECT_EQ(button, ui::CRect(572, 474, 652, 504));
        EXPECT_TRUE(dlg.m_btnSetupNow.IsLoaded());
        EXPECT_TRUE(dlg.m_btnAskLater.IsLoaded());
        EXPECT_EQ(dlg.m_btnSetupNow.GetFrameCount(), 4);
        EXPECT_EQ(dlg.m_btnSetupNow.GetStripWidth(), 320);
        EXPECT_EQ(dlg.m_btnSetupNow.GetFrameHeight(), 30);
        dlg.OnAskLater();
    });
    EXPECT_TRUE(shown);
}

TEST_F(RaveloPrompt, CentringTruncatesTowardZero) {
    struct Case {
        int width, height;
        ui::CPoint at;
    };
    // Odd differences, and a picture wider and taller than the screen: -77 / 2 is -38.
    const Case cases[] = {{401, 301, {311, 233}}, {1101, 845, {-38, -38}}};
    for (const Case& c : cases) {
        ThemeParts parts;
        parts.mainbg = "<pic name=\"MAINBG\" posL=\"0\" posT=\"0\" width=\"" +
                       std::to_string(c.width) + "\" height=\"" + std::to_string(c.height) +
                       "\" numPic=\"1\"/>";
        // The theme has to be on disk before the prompt runs, since its initialisation reads the
        // size from there; a fresh prompt per case picks up the new one.
        install.WriteTheme(ThemeXml(parts));
        CRaveloDlg prompt;
        headless.backend.Script([&] {
            ui::CRect r;
            prompt.GetWindowRect(&r);
            EXPECT_EQ(r.TopLeft(), c.at) << c.width;
            EXPECT_EQ(r.Size(), ui::CSize(c.width, c.height));
            prompt.OnAskLater();
        });
        prompt.DoModal();
    }
}

TEST_F(RaveloPrompt, OpensOffAnAlwaysOnTopWindowOfAnotherProgram) {
    // The client's ticket window in the middle of the screen, where the prompt would go.
    const ui::CRect ticket(412, 334, 612, 434);
    // Has to be set before the prompt opens, because the position is chosen while it initialises.
    headless.backend.SetOtherProgramsWindowsAbove({ticket});
    Run([&] {
        ui::CRect r;
        dlg.GetWindowRect(&r);
        // The nearest clear place: just above the ticket window, still centred across.
        EXPECT_EQ(r, ui::CRect(312, 26, 712, 326));
        ui::CRect button;
        dlg.m_btnSetupNow.GetWindowRect(&button);
        EXPECT_EQ(button.TopLeft(), ui::CPoint(312 + 60, 26 + 240)) << "the buttons move along";
        dlg.OnAskLater();
    });
}

TEST_F(RaveloPrompt, PaintsTheStretchedBackgroundAndTheButtons) {
    Run([this] {
        ui::Image image;
        ASSERT_TRUE(ui::headless::HeadlessBackend::Render(dlg, image));
        ASSERT_EQ(image.width, 400);
        ASSERT_EQ(image.height, 300);
        // Bitmap column 99 is the last red one; stretched twice it ends at window column 199.
        EXPECT_EQ(image.At(10, 10), 0xFFC80000u);
        EXPECT_EQ(image.At(198, 150), 0xFFC80000u);
        EXPECT_EQ(image.At(201, 150), 0xFF0000C8u);
        EXPECT_EQ(image.At(390, 290), 0xFF0000C8u);
        EXPECT_EQ(image.At(100, 255), 0xFF00B400u);  // the set-up button's frame
        dlg.OnAskLater();
    });
}

// The version comes from the installer's verified signature alone: anything it cannot be
// believed on names nothing, rather than a wrong version.
TEST_F(RaveloPrompt, NamesTheVersionItsVerifiedInstallerSaysInTheUsersLanguage) {
    const char* stage = std::getenv("ZELVO_STAGE_DIR");
    // Stops the test here, as building a std::string from a null pointer further down would be
    // undefined.
    ASSERT_NE(stage, nullptr) << "ZELVO_STAGE_DIR names the staged catalogues";
    // What lies at the installer's path: nothing, an unsigned script, a signed file with a
    // statement, one with the old trailer, or one whose signature does not match the
    // installation's public key.
    enum class File { kNone, kPlain, kSigned, kLegacy, kOtherKey };
    // `kind` is what the signed statement claims and `packaged` is how the prompt is set up; the
    // two must agree for a version to be named. An empty `line` means that none may be shown.
    const struct Case {
        const char* what;
        const char* lang;
        File file;
        signing::SignedKind kind;
        bool packaged;
        std::u16string line;
    } cases[] = {
        {"signed installer, English", "en_US.UTF-8", File::kSigned, signing::SignedKind::kInstaller,
         false, u"Version 1.0.2.0"},
        {"signed installer, Chinese", "zh_CN.UTF-8", File::kSigned, signing::SignedKind::kInstaller,
         false, u"版本 1.0.2.0"},
        {"packaged: a signed release", "en_US.UTF-8", File::kSigned, signing::SignedKind::kRelease,
         true, u"Version 1.0.2.0"},
        {"a release where an installer runs", "en_US.UTF-8", File::kSigned,
         signing::SignedKind::kRelease, false, u""},
        {"no installer", "en_US.UTF-8", File::kNone, signing::SignedKind::kInstaller, false, u""},
        {"not signed", "en_US.UTF-8", File::kPlain, signing::SignedKind::kInstaller, false, u""},
        {"the old trailer without a statement", "zh_CN.UTF-8", File::kLegacy,
         signing::SignedKind::kInstaller, false, u""},
        {"signed by another key", "en_US.UTF-8", File::kOtherKey, signing::SignedKind::kInstaller,
         false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zelvo::test::LocaleEnvironment locale(c.lang);
        text::SetCatalogueFolder(std::string(stage) + "/locale");
        // Clears away the previous case's file, which would otherwise still be there for the case
        // that wants no installer.
        std::filesystem::remove(install.InstallerPath());
        const std::string payload = "#!/bin/sh\n";
        if (c.file == File::kPlain) {
            install.WriteInstaller();
        } else if (c.file != File::kNone) {
            // Each call makes a new key pair and replaces the release key, so the foreign key put
            // in place by one case does not carry over into the next signed one.
            ASSERT_TRUE(install.WriteSigned(install.InstallerPath(), payload, {c.kind, "1.0.2.0"},
                                            c.file == File::kLegacy));
        }
        // The file is signed first and the public key swapped afterwards. The signature itself is
        // thus well formed and fails only because the installation now holds the public half of
        // another pair.
        if (c.file == File::kOtherKey) {
            std::filesystem::remove(install.Program("/release-key.pub"));
            ASSERT_EQ(signing::GenerateKeyPair(install.Root() + "/other.pem",
                                               install.Program("/release-key.pub")),
                      signing::kSignOk);
            std::filesystem::remove(install.Root() + "/other.pem");
        }
        CRaveloDlg prompt;
        // Giving the prompt a packaged start is enough to make it expect a signed release instead
        // of an installer. The stub is not meant to be called, since this test never presses the
        // set-up button.
        if (c.packaged)
            prompt.m_packaged.start = [](const std::string&) { return pid_t{0}; };
        headless.backend.Script([&] {
            EXPECT_EQ(prompt.m_strOfferedVersion, c.line);
            // Left of the buttons on their row, over the red half of the background.
            const ui::CRect at = prompt.m_rcOfferedVersion;
            // The text gets the space left of the set-up button with 16 pixels on either side:
            // from 16 to 60 - 16 = 44, on the button row from 240 to 270.
            EXPECT_EQ(at, ui::CRect(16, 240, 44, 270));
            ui::Image image;
            ASSERT_TRUE(ui::headless::HeadlessBackend::Render(prompt, image));
            // Counts the pixels that differ from the plain red background. The area is 28x30, 840
            // pixels, and lies wholly in the red half, which ends at column 199, so without text
            // the count is exactly 0. The threshold of 20 keeps the check independent of the
            // font's exact shapes.
            int inked = 0;
            for (int y = at.top; y < at.bottom; ++y)
                for (int x = at.left; x < at.right; ++x)
                    inked += image.At(x, y) != 0xFFC80000u;
            if (c.line.empty())
                EXPECT_EQ(inked, 0) << "something is drawn where no version is named";
            else
                EXPECT_GT(inked, 20) << "no text is drawn beside the buttons";
            prompt.OnAskLater();
        });
        prompt.DoModal();
    }
}

TEST_F(RaveloPrompt, AMissingBackgroundImageLeavesTheBackgroundUnpainted) {
    std::filesystem::remove(install.Program("/skin/bg.bmp"));
    Run([this] {
        ui::Dc dc;
        // The message carries the device context in WPARAM, as WM_ERASEBKGND does; FALSE says that
        // the background was not erased. The missing picture does not stop the prompt from
        // opening.
        EXPECT_EQ(dlg.SendMessage(ui::WM_ERASEBKGND, reinterpret_cast<ui::WPARAM>(&dc), 0), FALSE);
        dlg.OnAskLater();
    });
    EXPECT_TRUE(shown);
}

TEST_F(RaveloPrompt, DraggingTheBackgroundMovesTheWindow) {
    Run([this] {
        // The start point is 100 across and 66 down inside the window, on bare background well
        // above the buttons. The drag is 40 right and 20 down, which takes the corner from (312,
        // 234) to (352, 254).
        headless.backend.Drag({412, 300}, {452, 320});
        ASSERT_EQ(headless.backend.SystemMoves().size(), 1u);
        // The move is handed to the window system once, for the prompt's own window, rather than
        // being followed step by step.
        EXPECT_EQ(headless.backend.SystemMoves()[0].hwnd, dlg.m_hWnd);
        ui::CRect r;
        dlg.GetWindowRect(&r);
        EXPECT_EQ(r.TopLeft(), ui::CPoint(352, 254));
        EXPECT_TRUE(dlg.IsWindowVisible());
        dlg.OnAskLater();
    });
    EXPECT_TRUE(installerRuns.empty());
}

TEST_F(RaveloPrompt, SetUpNowStartsTheInstallerAndCloses) {
    install.WriteInstaller();
    const intptr_t result = Run([this] { headless.backend.Click(Centre(dlg.m_btnSetupNow)); });
    EXPECT_TRUE(shown);
    ASSERT_EQ(installerRuns.size(), 1u);
    EXPECT_EQ(installerRuns[0], install.InstallerPath());
    // DoModal returns -1 when the dialog could not be run at all, so this separates a normal end
    // from a failed start.
    EXPECT_NE(result, -1);
    // Accepts a window that is destroyed or merely hidden; IsWindow comes first so that a
    // destroyed one is not asked whether it is visible.
    EXPECT_FALSE(ui::IsWindow(dlg.m_hWnd) && dlg.IsWindowVisible());
    EXPECT_TRUE(headless.backend.MessageBoxes().empty());
}

TEST_F(RaveloPrompt, TheKeyboardAloneAnswers) {
    struct Case {
        const char* name;
        std::vector<ui::UINT> keys;
        size_t installerRuns;
    };
    const Case cases[] = {
        // "Set up now" starts with the focus (the default); Return or Space press it.
        {"Return on the default", {ui::VK_RETURN}, 1},
        {"Space on the default", {ui::VK_SPACE}, 1},
        {"Tab to ask later", {ui::VK_TAB, ui::VK_RETURN}, 0},
        {"Shift+Tab to ask later", {ui::VK_SHIFT, ui::VK_TAB, ui::VK_SPACE}, 0},
        {"Escape asks later", {ui::VK_ESCAPE}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installerRuns.clear();
        install.WriteInstaller();
        CRaveloDlg prompt;
        prompt.m_fnRunInstaller = [this](const std::string& path) {
            installerRuns.push_back(path);
            return true;
        };
        // Read inside the loop, where the focus exists, and checked after DoModal, when the window
        // has gone.
        bool focused = false;
        headless.backend.Script([&] {
            prompt.SetForegroundWindow();
            focused = ui::CWnd::GetFocus() == &prompt.m_btnSetupNow;
            for (ui::UINT key : c.keys) {
                // Shift is held down instead of pressed and released, so that the Tab after it
                // counts as Shift+Tab and walks backwards. With two buttons that wraps round to
                // ask later.
                if (key == ui::VK_SHIFT)
                    headless.backend.KeyDown(key);
                else
                    headless.backend.KeyPress(key);
            }
            // Sent in every case: it ends the held Shift, which would otherwise still be down for
            // the next prompt, and changes nothing where Shift was not used.
            headless.backend.KeyUp(ui::VK_SHIFT);
        });
        prompt.DoModal();
        EXPECT_TRUE(focused) << "the default button has the focus";
        EXPECT_EQ(installerRuns.size(), c.installerRuns);
        EXPECT_FALSE(ui::IsWindow(prompt.m_hWnd) && prompt.IsWindowVisible());
    }
}

TEST_F(RaveloPrompt, AFailingInstallerStartStillCloses) {
    install.WriteInstaller();
    // Replaces the fixture's recorder with one that reports failure. The prompt must still close
    // and add no message box of its own for the false result.
    dlg.m_fnRunInstaller = [this](const std::string& path) {
        installerRuns.push_back(path);
        return false;
    };
    EXPECT_NE(Run([this] { headless.backend.Click(Centre(dlg.m_btnSetupNow)); }), -1);
    EXPECT_EQ(installerRuns.size(), 1u);
    EXPECT_TRUE(headless.backend.MessageBoxes().empty());
}

TEST_F(RaveloPrompt, TheInstallersRefusalLiesOverThePromptThatRanIt) {
    install.WriteInstaller();  // not signed
    CRaveloDlg prompt;         // the real installer start
    // The handle is saved while the window exists, because the owner of the message can only be
    // compared after DoModal has returned.
    ui::HWND shownBy = 0;
    headless.backend.Script([&] {
        shownBy = prompt.m_hWnd;
        headless.backend.Click(Centre(prompt.m_btnSetupNow));
    });
    prompt.DoModal();
    const auto& shown = headless.backend.MessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back().text, u"升级包的签名校验失败，未运行升级程序。");
    EXPECT_EQ(shown.back().owner, shownBy) << "the message has no owner to lie over";
}

TEST_F(RaveloPrompt, AMissingInstallerIsReportedAndThePromptCloses) {
    const intptr_t result = Run([this] { headless.backend.Click(Centre(dlg.m_btnSetupNow)); });
    // IDOK shows that the prompt ended by its set-up button even though nothing was installed;
    // asking later ends with IDCANCEL.
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_TRUE(installerRuns.empty());
    const auto& boxes = headless.backend.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"没有找到升级包，升级失败。");
    EXPECT_EQ(boxes[0].caption, u"Pinvo 升级");
    EXPECT_EQ(boxes[0].type, ui::MB_OK);
}

TEST_F(RaveloPrompt, APackagedClientInstallsThroughTheRootHelperAndStartsTheNewVersion) {
    install.WriteInstaller();
    std::vector<std::string> started;
    int polls = 0;
    int clientStarts = 0;
    // The three hooks replace the packaged path: starting the helper gives a process id,
    // `finished` is polled with that id until it returns true, and startInstalledClient follows a
    // successful result.
    dlg.m_packaged.start = [&](const std::string& path) {
        started.push_back(path);
        return pid_t{4242};
    };
    dlg.m_packaged.finished = [&](pid_t pid, int& result) {
        EXPECT_EQ(pid, 4242);
        // Reports "still running" twice and success on the third poll, which leaves the prompt
        // open long enough for the second script to try closing it.
        if (++polls < 3)
            return false;
        result = kInstallOk;
        return true;
    };
    dlg.m_packaged.startInstalledClient = [&] {
        ++clientStarts;
        return true;
    };
    bool openWhileInstalling = false;
    // Two scripts are needed: the first presses the set-up button and returns to the loop, and the
    // second acts while the install is under way.
    headless.backend.Script([this] { headless.backend.Click(Centre(dlg.m_btnSetupNow)); });
    // Neither button nor Escape ends the prompt while the package tools run.
    headless.backend.Script([&] {
        headless.backend.Click(Centre(dlg.m_btnAskLater));
        headless.backend.KeyPress(ui::VK_ESCAPE);
        headless.backend.Click(Centre(dlg.m_btnSetupNow));
        openWhileInstalling = dlg.IsWindowVisible() != FALSE;
    });
    EXPECT_NE(dlg.DoModal(), -1);
    EXPECT_TRUE(openWhileInstalling);
    // One start although the button was clicked twice: the second click, made during the install,
    // must not launch another helper.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], install.InstallerPath());
    // Polling stops at the first true, so the client is started once and not again by a later
    // poll.
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(clientStarts, 1);
    EXPECT_TRUE(installerRuns.empty()) << "a packaged client never runs the file itself";
    EXPECT_TRUE(headless.backend.MessageBoxes().empty());
}

TEST_F(RaveloPrompt, APackagedInstallThatIsRefusedSaysWhyAndStartsNothing) {
    install.WriteInstaller();
    struct Case {
        pid_t started;  // what starting the helper gave
        int result;     // the helper's exit status
        std::u16string text;
    };
    // A negative `started` is a negated install code and means that no helper ran; a positive one
    // is a process id, and the reason then comes from `result`. The same code gives the same text
    // either way, as kInstallNotSigned shows. Some codes share a text, such as
    // kInstallNotAuthorised and kInstallDismissed.
    const Case cases[] = {
        {-kInstallNotSigned, 0, u"升级包的签名校验失败，未安装升级。"},
        {-kInstallCannotStart, 0, u"无法启动升级安装，升级失败。"},
        {-kInstallUnreadable, 0, u"无法读取升级包，升级失败。"},
        {7, kInstallNotNewer, u"升级包的版本不比已安装的版本新，未安装升级。"},
        {7, kInstallWrongPackage, u"升级包不是本机适用的 Pinvo 安装包，未安装升级。"},
        {7, kInstallNotSigned, u"升级包的签名校验失败，未安装升级。"},
        {7, kInstallNotAuthorised, u"没有获得管理员授权，未安装升级。"},
        {7, kInstallDismissed, u"没有获得管理员授权，未安装升级。"},
        {7, kInstallBusy, u"另一个升级正在安装，请在它完成后再试。"},
        {7, kInstallTooLarge, u"升级包超过了允许的大小，未安装升级。"},
        {7, kInstallFailed, u"系统的软件包工具未能安装升级包，升级失败。"},
        {7, kInstallUnreadable, u"无法读取升级包，升级失败。"},
        {7, kInstallInternal, u"无法启动升级安装，升级失败。"},
    };
    int clientStarts = 0;
    // The backend keeps the message boxes of all the cases, so each round expects exactly one more
    // than before and looks at the last.
    size_t boxes = 0;
    for (const Case& c : cases) {
        CRaveloDlg prompt;
        // Lends this prompt the recorder of `dlg`, so that a refused package which fell back to
        // running the file directly would show up in installerRuns.
        prompt.m_fnRunInstaller = dlg.m_fnRunInstaller;
        prompt.m_packaged.start = [&](const std::string&) { return c.started; };
        prompt.m_packaged.finished = [&](pid_t, int& result) {
            result = c.result;
            return true;
        };
        prompt.m_packaged.startInstalledClient = [&] {
            ++clientStarts;
            return true;
        };
        headless.backend.Script([&] { headless.backend.Click(Centre(prompt.m_btnSetupNow)); });
        EXPECT_EQ(prompt.DoModal(), ui::IDOK) << c.result;
        const auto& shown = headless.backend.MessageBoxes();
        ASSERT_EQ(shown.size(), ++boxes) << c.result;
        EXPECT_EQ(shown.back().text, c.text) << c.result;
        EXPECT_EQ(shown.back().caption, u"Pinvo 升级");
    }
    EXPECT_EQ(clientStarts, 0);
    EXPECT_TRUE(installerRuns.empty());
}

TEST(PackagedInstall, RefusesAFileThatDoesNotVerifyBeforeAskingAnyone) {
    ravelotest::Installation dir;
    // There is no fixture here, so the program folder, where the release key is looked for, is set
    // by hand.
    ThemeCatalog::SetProgramFolder(Utf8ToUtf16(dir.Program("")));
    dir.WriteInstaller();
    // Failures come back as negated codes to keep them apart from process ids. A relative path
    // gets a code of its own, kInstallUsage, rather than the one for a bad signature.
    EXPECT_EQ(StartPackagedInstall(dir.InstallerPath()), -kInstallNotSigned);
    EXPECT_EQ(StartPackagedInstall("relative/UpgradeSetupFile.exe"), -kInstallUsage);
    // A staged folder is not the packaged one, whatever it holds.
    EXPECT_FALSE(IsPackagedRavelo());
}

TEST_F(RaveloPrompt, AskLaterAndEscapeCloseWithoutTheInstaller) {
    install.WriteInstaller();
    struct Case {
        const char* what;
        std::function<void(CRaveloDlg&)> act;
    };
    const Case cases[] = {
        {"ask-later button",
         [this](CRaveloDlg& d) { headless.backend.Click(Centre(d.m_btnAskLater)); }},
        {"Escape", [this](CRaveloDlg&) { headless.backend.KeyPress(ui::VK_ESCAPE); }},
    };
    for (const Case& c : cases) {
        CRaveloDlg prompt;
        prompt.m_fnRunInstaller = dlg.m_fnRunInstaller;
        bool visible = false;
        headless.backend.Script([&] {
            visible = prompt.IsWindowVisible() != FALSE;
            c.act(prompt);
        });
        // Both ways out must give the same result, so a caller cannot tell the button from Escape.
        EXPECT_EQ(prompt.DoModal(), ui::IDCANCEL) << c.what;
        EXPECT_TRUE(visible) << c.what;
    }
    EXPECT_TRUE(installerRuns.empty());
    EXPECT_TRUE(headless.backend.MessageBoxes().empty());
}

TEST_F(RaveloPrompt, ABrokenThemeClosesThePromptSilentlyDuringInitialisation) {
    // Each case breaks one thing in an otherwise valid theme; `themeFile` false removes theme.xml
    // altogether.
    struct Case {
        const char* what;
        ThemeParts parts;
        bool themeFile = true;
    };
    std::vector<Case> cases(5);
    cases[0] = {"no theme.xml", {}, false};
    cases[1].what = "no MAINBG picture";
    cases[1].parts.mainbg = "";
    cases[2].what = "no theme entry for the images";
    // The pictures keep their places, but the image paths now sit under a theme name other than
    // "Default", so none are found for it.
    cases[2].parts.themeName = "Other";
    cases[3].what = "no SETUPNOW picture";
    cases[3].parts.setupNow = "";
    cases[4].what = "no ASKLATER picture";
    cases[4].parts.askLater = "";
    for (const Case& c : cases) {
        if (c.themeFile)
            install.WriteTheme(ThemeXml(c.parts));
        else
            std::filesystem::remove(install.Program("/theme.xml"));
        CRaveloDlg prompt;
        bool loopRan = false;
        // Queued to prove a negative: the script runs only if the modal loop does. IDCANCEL alone
        // would not show this, as asking later gives the same result.
        headless.backend.Script([&] { loopRan = true; });
        EXPECT_EQ(prompt.DoModal(), ui::IDCANCEL) << c.what;
        EXPECT_FALSE(loopRan) << c.what;
        // Compares pointers, not text; it works because `c` refers to the very element of `cases`.
        if (c.what == cases[4].what) {
            // The first button had been placed and loaded before the second was missed.
            EXPECT_FALSE(prompt.m_strSetupNowFile.empty());
            EXPECT_TRUE(prompt.m_strAskLaterFile.empty());
        }
        // The script is still queued, as no loop ran it. It has to be drained here, after loopRan
        // was checked: left over, it would run in a later loop and write to a variable that no
        // longer exists.
        headless.backend.RunPending();
    }
    EXPECT_TRUE(headless.backend.MessageBoxes().empty());
}

TEST_F(RaveloPrompt, AButtonWithoutItsImageStillShows) {
    ThemeParts parts;
    // Drops only the image path of ASKLATER and keeps its picture entry. A missing entry closes
    // the prompt, while a missing path costs the button its picture but not its place, its window
    // or its click.
    parts.images = R"(MAINBG="/skin/bg.bmp" SETUPNOW="/skin/setup.bmp")";
    install.WriteTheme(ThemeXml(parts));
    Run([this] {
        EXPECT_TRUE(dlg.m_btnSetupNow.IsLoaded());
        EXPECT_FALSE(dlg.m_btnAskLater.IsLoaded());
        EXPECT_TRUE(dlg.m_btnAskLater.IsWindowEnabled());
        ui::CRect button;
        dlg.m_btnAskLater.GetWindowRect(&button);
        EXPECT_EQ(button, ui::CRect(572, 474, 652, 504));
        headless.backend.Click(Centre(dlg.m_btnAskLater));
    });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(installerRuns.empty());
}

}  // namespace

namespace {

TEST_F(RaveloPrompt, TheApplicationRunsThePromptAsItsMainWindowUntilItCloses) {
    bool sawPrompt = false;
    headless.backend.Script([&] {
        // The cast gives null both when there is no main window and when it is of another class,
        // so one check covers the two.
        auto* prompt = dynamic_cast<CRaveloDlg*>(ui::AfxGetMainWnd());
        ASSERT_NE(prompt, nullptr);
        sawPrompt = prompt->IsWindowVisible() && prompt->GetWindowText() == u"Pinvo 升级";
        headless.backend.KeyPress(ui::VK_ESCAPE);
    });
    CRaveloApp app;
    // FALSE is the usual answer of a dialog-based application: the prompt has already run modally
    // inside InitInstance, and no main message loop is to follow.
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_TRUE(sawPrompt);
    // The main window pointer must be cleared once the prompt has closed, or it would point at a
    // dialog that has ended.
    EXPECT_EQ(ui::AfxGetMainWnd(), nullptr);
}

}  // namespace

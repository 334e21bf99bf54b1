// The autorun prompt: its layout from the skin, its three buttons and what they store, its
// modal result, the body drag and the see-through colour key.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/skin/AutoRunDlg.h"
#include "client/skin/tests/SkinWindowFixture.h"
#include "common/skin/SkinDraw.h"
#include "tests/support/LocaleEnvironment.h"

namespace skinwnd {
namespace {

using ui::CRect;

// Records the button releases the dialog sees.
class CRecordingAutoRunDlg : public CAutoRunDlg {
public:
    // Points are in client coordinates, in the order of arrival.
    std::vector<ui::CPoint> releases;

protected:
    void OnLButtonUp(ui::UINT nFlags, ui::CPoint point) override {
        // Recorded before the base handler runs, so the release is kept whatever that handler does
        // with the window.
        releases.push_back(point);
        CAutoRunDlg::OnLButtonUp(nFlags, point);
    }
};

class AutoRunDlgTest : public SkinWindowTest {
protected:
    // A modeless prompt, as the main window keeps one.
    std::unique_ptr<CRecordingAutoRunDlg> Create() {
        // The pending messages are run before the prompt is handed back, still hidden; a test that
        // clicks, types or renders must show it first. The check is an EXPECT because gtest's
        // ASSERT cannot be used in a function that returns a value.
        auto dlg = std::make_unique<CRecordingAutoRunDlg>();
        EXPECT_TRUE(dlg->Create(CAutoRunDlg::kTemplateId, &main));
        Backend().RunPending();
        return dlg;
    }
};

TEST_F(AutoRunDlgTest, LaysItselfOutFromTheSkinAndStaysHidden) {
    auto dlg = Create();
    EXPECT_EQ(dlg->GetWindowText(), u"Pinvo-自启动窗口");
    EXPECT_FALSE(dlg->IsWindowVisible());
    EXPECT_TRUE(Backend().MessageBoxes().empty());
    const CRect rc = WindowRect(*dlg);
    EXPECT_EQ(rc.Size(), ui::CSize(380, 220));
    const ui::CPoint centre = Centre(rc), mainCentre = Centre(kMainRect);
    // Centre halves with integer division, so an odd width or height may put the two centres one
    // pixel apart.
    EXPECT_LE(std::abs(centre.x - mainCentre.x), 1);
    EXPECT_LE(std::abs(centre.y - mainCentre.y), 1);

    // The theme gives left, top, width and height: AUTORUNOK is 252, 172, 112, 32, hence right 252
    // + 112 = 364 and bottom 172 + 32 = 204.
    EXPECT_EQ(ChildRect(dlg->m_btnAutoRunOk), CRect(252, 172, 364, 204));
    EXPECT_EQ(ChildRect(dlg->m_btnAutoRunCancel), CRect(130, 172, 242, 204));
    EXPECT_EQ(ChildRect(dlg->m_btnAutoRunClose), CRect(348, 6, 372, 30));
    for (const CWBButton* button :
         {&dlg->m_btnAutoRunOk, &dlg->m_btnAutoRunCancel, &dlg->m_btnAutoRunClose}) {
        EXPECT_TRUE(button->IsLoaded());
        // The style bit tells the button's own state even while the prompt around it is hidden.
        EXPECT_TRUE(button->GetStyle() & ui::WS_VISIBLE);
    }
    for (int id : {ui::IDOK, ui::IDCANCEL, static_cast<int>(CAutoRunDlg::kCheckId)}) {
        ASSERT_NE(dlg->GetDlgItem(id), nullptr);
        EXPECT_FALSE(dlg->GetDlgItem(id)->GetStyle() & ui::WS_VISIBLE) << id;
    }
    EXPECT_EQ(dlg->GetDlgItem(CAutoRunDlg::kCheckId), &dlg->m_chkAutoRun);
}

TEST_F(AutoRunDlgTest, EachButtonClosesAndYesOrNoStoreTheAnswer) {
    struct Case {
        const char* name;
        // A pointer to member lets the table name a button before any prompt exists; it is applied
        // to the fresh prompt of each case.
        CWBButton CAutoRunDlg::*button;
        // What SetAutoRun received, in order. Empty means it was not called, which differs from a
        // stored "no".
        std::vector<bool> stored;
    };
    const Case cases[] = {{"yes", &CAutoRunDlg::m_btnAutoRunOk, {true}},
                          {"no", &CAutoRunDlg::m_btnAutoRunCancel, {false}},
                          {"close", &CAutoRunDlg::m_btnAutoRunClose, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host lives for the whole test, so without this the "yes" case's true would still
        // stand before the "no" case's false.
        host.autoRun.clear();
        auto dlg = Create();
        dlg->ShowWindow(ui::SW_SHOW);
        Backend().RunPending();
        ASSERT_TRUE(dlg->IsWindowVisible());
        Backend().Click(ScreenCentre((*dlg).*c.button));
        EXPECT_EQ(host.autoRun, c.stored);
        EXPECT_FALSE(dlg->IsWindowVisible());
        EXPECT_TRUE(main.closed.empty());
    }
}

TEST_F(AutoRunDlgTest, TheKeyboardAloneAnswersAndTheFocusIsDrawn) {
    struct Case {
        const char* name;
        std::vector<ui::UINT> keys;  // after the prompt shows, "yes" focused
        std::vector<bool> stored;
        bool open;  // still open afterwards
    };
    const Case cases[] = {
        {"Return on the default", {ui::VK_RETURN}, {true}, false},
        {"Space on the default", {ui::VK_SPACE}, {true}, false},
        // Tab order: yes, close, no; Shift+Tab walks back round.
        {"Tab twice to no", {ui::VK_TAB, ui::VK_TAB, ui::VK_SPACE}, {false}, false},
        {"Shift+Tab to no", {ui::VK_SHIFT, ui::VK_TAB, ui::VK_RETURN}, {false}, false},
        {"Tab to close", {ui::VK_TAB, ui::VK_RETURN}, {}, false},
        // Escape is the close button: no answer, asked again next time.
        {"Escape", {ui::VK_ESCAPE}, {}, false},
        {"Tab round stays open", {ui::VK_TAB, ui::VK_TAB, ui::VK_TAB}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.autoRun.clear();
        auto dlg = Create();
        dlg->ShowWindow(ui::SW_SHOW);
        dlg->SetForegroundWindow();
        Backend().RunPending();
        // The key lists count Tabs from the yes button; with the focus elsewhere they would land
        // on other buttons.
        ASSERT_EQ(ui::CWnd::GetFocus(), &dlg->m_btnAutoRunOk) << "the default has the focus";
        for (ui::UINT key : c.keys) {
            // Shift goes down and stays down for the keys after it, so the next Tab walks
            // backwards, from yes round to no.
            if (key == ui::VK_SHIFT)
                Backend().KeyDown(key);
            else
                Backend().KeyPress(key);
        }
        // Done in every case, so that a held Shift cannot turn the next case's Tabs round.
        Backend().KeyUp(ui::VK_SHIFT);
        EXPECT_EQ(host.autoRun, c.stored);
        // The handle is tested first, so visibility is asked only of a window that still exists.
        EXPECT_EQ(dlg->m_hWnd != 0 && dlg->IsWindowVisible(), c.open);
    }
}

TEST_F(AutoRunDlgTest, TheFocusedButtonIsFramed) {
    auto dlg = Create();
    dlg->ShowWindow(ui::SW_SHOW);
    dlg->SetForegroundWindow();
    Backend().RunPending();
    // Looks for the focus frame at the middle of the button's left edge: a dark pixel with a white
    // one just inside it. For the yes button at (252, 172, 364, 204) these are (252, 188) and
    // (253, 188).
    const auto frameAt = [&](const CWBButton& button) {
        ui::Image image;
        EXPECT_TRUE(ui::headless::HeadlessBackend::Render(*dlg, image));
        const CRect rc = ChildRect(button);
        return image.At(rc.left, rc.top + rc.Height() / 2) == 0xFF141414u &&
               image.At(rc.left + 1, rc.top + rc.Height() / 2) == 0xFFFFFFFFu;
    };
    EXPECT_TRUE(frameAt(dlg->m_btnAutoRunOk));
    EXPECT_FALSE(frameAt(dlg->m_btnAutoRunCancel));
    Backend().KeyPress(ui::VK_TAB);
    Backend().KeyPress(ui::VK_TAB);
    EXPECT_FALSE(frameAt(dlg->m_btnAutoRunOk));
    EXPECT_TRUE(frameAt(dlg->m_btnAutoRunCancel));
}

TEST_F(AutoRunDlgTest, TheTitleIsInTheUsersLanguage) {
    const char* stage = std::getenv("ZELVO_STAGE_DIR");
    // Must stop the test here, because building a std::string from a null pointer below is
    // undefined.
    ASSERT_NE(stage, nullptr) << "ZELVO_STAGE_DIR names the staged catalogues";
    const struct {
        const char* lang;
        std::u16string title;
    } cases[] = {{"zh_CN.UTF-8", u"Pinvo-自启动窗口"},
                 {"en_US.UTF-8", u"Pinvo - Start with the computer"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // Language and catalogue folder are set before the prompt is created. The prompt, declared
        // later in the same scope, is destroyed before this object.
        zelvo::test::LocaleEnvironment locale(c.lang);
        text::SetCatalogueFolder(std::string(stage) + "/locale");
        auto dlg = Create();
        EXPECT_EQ(dlg->GetWindowText(), c.title);
    }
}

TEST_F(AutoRunDlgTest, HiddenCheckBoxCommandDoesNothing) {
    auto dlg = Create();
    dlg->ShowWindow(ui::SW_SHOW);
    // The hidden box cannot be clicked with the mouse, so its click notification is sent by hand:
    // identifier and BN_CLICKED in wParam, the control's handle in lParam.
    dlg->SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(CAutoRunDlg::kCheckId, ui::BN_CLICKED),
                     static_cast<ui::LPARAM>(dlg->m_chkAutoRun.m_hWnd));
    Backend().RunPending();
    EXPECT_TRUE(host.autoRun.empty());
    EXPECT_TRUE(dlg->IsWindowVisible());
}

TEST_F(AutoRunDlgTest, ModalRunEndsWithCancelWhicheverButtonIsPressed) {
    for (CWBButton CAutoRunDlg::*button :
         {&CAutoRunDlg::m_btnAutoRunOk, &CAutoRunDlg::m_btnAutoRunCancel,
          &CAutoRunDlg::m_btnAutoRunClose}) {
        CAutoRunDlg prompt;
        bool pressed = false;
        // DoModal does not return until the prompt ends, so the click is queued beforehand to run
        // during it.
        Backend().Script([&] {
            pressed = true;
            Backend().Click(ScreenCentre(prompt.*button));
        });
        EXPECT_EQ(prompt.DoModal(), ui::IDCANCEL);
        // A prompt that fails to initialise also returns IDCANCEL, so the result alone would not
        // prove that the button was pressed.
        EXPECT_TRUE(pressed);
        EXPECT_EQ(prompt.m_hWnd, 0u);
    }
    // The host is not cleared between runs: yes adds true, no adds false and close adds nothing.
    EXPECT_EQ(host.autoRun, (std::vector<bool>{true, false}));
}

TEST_F(AutoRunDlgTest, DraggingTheBodyMovesItAndTheReleaseStillArrives) {
    auto dlg = Create();
    dlg->ShowWindow(ui::SW_SHOW);
    Backend().RunPending();
    const CRect before = WindowRect(*dlg);
    // A client point on the bare body, left of the close button and above the other two.
    const ui::CPoint press(40, 100);
    const ui::CPoint from = ui::headless::HeadlessBackend::ScreenPoint(*dlg, press);
    Backend().Drag(from, {from.x + 30, from.y - 20});
    EXPECT_EQ(WindowRect(*dlg).TopLeft(), ui::CPoint(before.left + 30, before.top - 20));
    ASSERT_EQ(Backend().SystemMoves().size(), 1u);
    EXPECT_EQ(Backend().SystemMoves()[0].hwnd, dlg->m_hWnd);
    // The window moved by (30, -20) together with the pointer, so the release has the same client
    // coordinates as the press.
    EXPECT_EQ(dlg->releases, std::vector<ui::CPoint>{press});
}

TEST_F(AutoRunDlgTest, ColourKeyPixelsOfTheBackgroundAreSeeThrough) {
    // Replaces the fixture's one-colour bitmap before the prompt is created. The key colour fills
    // x 0 to 99 and y 0 to 49, so (99, 49) is its last pixel and (100, 49) is already opaque.
    ASSERT_TRUE(WriteBmp(SkinFile("autorun.bmp"), 380, 220, [](int x, int y) {
        return x < 100 && y < 50 ? kSkinColorKey : kAutoRunColour;
    }));
    auto dlg = Create();
    dlg->ShowWindow(ui::SW_SHOW);
    const ui::Image image = Render(*dlg);
    EXPECT_EQ(Alpha(image.At(10, 10)), 0);
    EXPECT_EQ(Alpha(image.At(99, 49)), 0);
    EXPECT_EQ(Alpha(image.At(100, 49)), 255);
    EXPECT_EQ(Rgb(image.At(100, 49)), kAutoRunColour);
    EXPECT_EQ(Rgb(image.At(20, 120)), kAutoRunColour);
    EXPECT_EQ(Rgb(image.At(300, 180)), kButtonColour);  // the yes button
}

TEST_F(AutoRunDlgTest, MissingBackgroundIsReportedAndCancels) {
    // Rewrites the theme without the entry, so it has to come before Create. The window itself is
    // still created, as the helper expects; only its layout fails.
    RemovePicture("AUTORUNBG");
    auto dlg = Create();
    ASSERT_EQ(Backend().MessageBoxes().size(), 1u);
    EXPECT_EQ(Backend().MessageBoxes()[0].text, u"加载配置文件失败");
    EXPECT_EQ(Backend().MessageBoxes()[0].caption, u"Pinvo");
    EXPECT_FALSE(dlg->IsWindowVisible());
    // A modal run gives up the same way.
    CAutoRunDlg prompt;
    EXPECT_EQ(prompt.DoModal(), ui::IDCANCEL);
    // The count is cumulative: one box from the modeless prompt and one from the modal run.
    EXPECT_EQ(Backend().MessageBoxes().size(), 2u);
}

TEST_F(AutoRunDlgTest, MissingButtonPicturesLeavePlainButtonsSilently) {
    RemovePicture("AUTORUNOK");
    RemovePicture("AUTORUNCLOSE");
    auto dlg = Create();
    EXPECT_TRUE(Backend().MessageBoxes().empty());
    EXPECT_FALSE(dlg->m_btnAutoRunOk.IsLoaded());
    EXPECT_FALSE(dlg->m_btnAutoRunClose.IsLoaded());
    EXPECT_TRUE(dlg->m_btnAutoRunCancel.IsLoaded());
    EXPECT_EQ(WindowRect(*dlg).Size(), ui::CSize(380, 220));
}

TEST_F(AutoRunDlgTest, UnreadableBackgroundLeavesItUnpainted) {
    // Only the bitmap goes; the theme entry stays, so unlike a missing entry this raises no
    // message box.
    std::filesystem::remove(SkinFile("autorun.bmp"));
    auto dlg = Create();
    dlg->ShowWindow(ui::SW_SHOW);
    EXPECT_TRUE(Backend().MessageBoxes().empty());
    // The same body point shows the autorun colour when the bitmap can be read.
    EXPECT_NE(Rgb(Render(*dlg).At(20, 120)), kAutoRunColour);
}

}  // namespace
}  // namespace skinwnd

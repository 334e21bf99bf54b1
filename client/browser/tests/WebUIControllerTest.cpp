#include "client/browser/WebUIController.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A web view that only records the host settings it is given.
class RecordingView : public ui::WebView {
public:
    void Navigate(std::u16string_view url) override {}
    std::u16string GetLocationURL() const override { return {}; }
    std::u16string GetTitle() const override { return {}; }
    void Refresh() override {}
    void Stop() override {}
    void SetRegisterAsBrowser(bool on) override {}
    bool GetRegisterAsBrowser() const override { return false; }
    ui::DispatchPtr GetDispatch() const override { return this; }
    void SetHostFlags(bool threeDBorder, bool scrollBars) override {
        calls.emplace_back(threeDBorder, scrollBars);
    }
    void Place(const ui::CRect& rc, bool visible) override {}

    std::vector<std::pair<bool, bool>> calls;  // (3-D border, scroll bars)
};

// A frame's browser object: any identity other than the top-level one.
const int kFrameObject = 0;

TEST(WebUIControllerTest, HostInfoOrsTheRequestedFlagsIntoWhatIsThere) {
    struct Case {
        ui::BOOL border;
        ui::BOOL scrollBars;
        uint32_t before;
        uint32_t after;
    };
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
    EXPECT_EQ(controller.GetHostInfo(nullptr), S_OK);
}

TEST(WebUIControllerTest, InvokeChecksItsArguments) {
    RecordingView view;
    CWebUIController controller;
    controller.m_bShow3DBorder = FALSE;
    controller.m_bShowScrollBars = FALSE;
    ASSERT_EQ(controller.AttachBrowser(&view), S_OK);
    view.calls.clear();

    const EventParams valid = MakeNavigateComplete2Params(&view, u"http://a.test/");
    EXPECT_EQ(controller.Invoke(DISPID_DOCUMENTCOMPLETE, nullptr), E_INVALIDARG);
    EXPECT_EQ(controller.Invoke(DISPID_DOCUMENTCOMPLETE, &valid), S_OK);
    EXPECT_EQ(controller.Invoke(DISPID_NAVIGATECOMPLETE2, nullptr), E_INVALIDARG);

    EventParams one;
    one.rgvarg.push_back(valid.rgvarg[1]);
    EXPECT_EQ(controller.Invoke(DISPID_NAVIGATECOMPLETE2, &one), E_INVALIDARG);

    EventParams notDispatch = valid;
    notDispatch.rgvarg[1].vt = VT_BSTR;
    EXPECT_EQ(controller.Invoke(DISPID_NAVIGATECOMPLETE2, &notDispatch), E_INVALIDARG);

    // The browser object is the second stored argument; a dispatch in the first place (the
    // URL's) does not count.
    EventParams swapped = valid;
    std::swap(swapped.rgvarg[0], swapped.rgvarg[1]);
    EXPECT_EQ(controller.Invoke(DISPID_NAVIGATECOMPLETE2, &swapped), E_INVALIDARG);

    EXPECT_TRUE(view.calls.empty()) << "a rejected or ignored event installed the handler";

    EXPECT_EQ(controller.Invoke(DISPID_NAVIGATECOMPLETE2, &valid), S_OK);
    ASSERT_EQ(view.calls.size(), 1u);
    EXPECT_EQ(view.calls[0], std::make_pair(false, false));
}

TEST(WebUIControllerTest, EveryDocumentAndFrameDocumentGetsTheHandler) {
    RecordingView view;
    CWebUIController controller;
    controller.m_bShow3DBorder = FALSE;
    controller.m_bShowScrollBars = TRUE;
    ASSERT_EQ(controller.AttachBrowser(&view), S_OK);
    ASSERT_EQ(view.calls.size(), 1u) << "attaching installs the handler for what follows";
    EXPECT_EQ(view.calls[0], std::make_pair(false, true));

    controller.OnNavigateComplete2(&view, u"http://a.test/");
    controller.OnNavigateComplete2(&kFrameObject, u"http://a.test/frame");
    EXPECT_EQ(view.calls.size(), 3u);
    // A null browser object installs nothing.
    controller.OnNavigateComplete2(nullptr, u"http://a.test/");
    EXPECT_EQ(view.calls.size(), 3u);
}

TEST(WebUIControllerTest, AttachingNullAfterABrowserDetaches) {
    RecordingView first;
    RecordingView second;
    CWebUIController controller;
    EXPECT_FALSE(controller.IsAttached());
    EXPECT_EQ(controller.AttachBrowser(nullptr), S_OK);
    EXPECT_FALSE(controller.IsAttached());

    ASSERT_EQ(controller.AttachBrowser(&first), S_OK);
    EXPECT_EQ(controller.GetBrowser(), &first);
    ASSERT_EQ(controller.AttachBrowser(&second), S_OK);
    EXPECT_EQ(controller.GetBrowser(), &second);
    EXPECT_EQ(first.calls.size(), 1u);

    EXPECT_EQ(controller.AttachBrowser(nullptr), S_OK);
    EXPECT_FALSE(controller.IsAttached());
    EXPECT_EQ(controller.GetBrowser(), nullptr);
    const EventParams late = MakeNavigateComplete2Params(&second, u"http://a.test/");
    EXPECT_EQ(controller.Invoke(DISPID_NAVIGATECOMPLETE2, &late), S_OK);
    EXPECT_EQ(second.calls.size(), 1u) << "a detached controller installed a handler";
    EXPECT_EQ(first.calls.size(), 1u);
}

}  // namespace

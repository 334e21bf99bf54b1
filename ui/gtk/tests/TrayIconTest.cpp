// The tray icon against a notification host on a private session bus, and against an XEmbed
// tray on a private X server.
#include "ui/gtk/TrayIcon.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ui/gtk/GtkRuntime.h"
#include "ui/gtk/tests/NotificationHost.h"
#include "ui/gtk/tests/XSession.h"

namespace ui::gtk {
namespace {

using test::NotificationHost;
constexpr int kWaitMs = 20000;

class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XSession::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_x.Start());
        ASSERT_TRUE(m_x.StartSessionBus());
        ASSERT_TRUE(StartGtk());
    }
    test::XSession m_x;
    std::vector<UINT> m_clicks;
};

TEST_F(TrayIconTest, StatusNotifierItemRegistersAndReportsClicks) {
    NotificationHost host;
    ASSERT_TRUE(host.ok());
    TrayIcon icon([this](UINT m) { m_clicks.push_back(m); });
    ASSERT_TRUE(icon.Show(TrayImage(136), u"Pinvo"));
    EXPECT_EQ(icon.kind(), TrayIcon::Kind::StatusNotifier);
    ASSERT_TRUE(IterateUntil([&] { return !host.Registered().empty(); }, kWaitMs));
    EXPECT_EQ(host.Registered(), icon.busName());
    EXPECT_EQ(
        icon.busName().rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0),
        0u);

    ASSERT_TRUE(host.CallItem("Activate"));
    ASSERT_TRUE(IterateUntil([&] { return m_clicks.size() == 2; }, kWaitMs));
    EXPECT_EQ(m_clicks, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    m_clicks.clear();
    ASSERT_TRUE(host.CallItem("ContextMenu"));
    ASSERT_TRUE(IterateUntil([&] { return m_clicks.size() == 2; }, kWaitMs));
    EXPECT_EQ(m_clicks, (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
}

TEST_F(TrayIconTest, StatusNotifierItemShowsTitleTipAndPicture) {
    NotificationHost host;
    ASSERT_TRUE(host.ok());
    TrayIcon icon([](UINT) {});
    Image picture = TrayImage(136);
    ASSERT_TRUE(icon.Show(picture, u"Pinvo"));
    ASSERT_TRUE(IterateUntil([&] { return !host.Registered().empty(); }, kWaitMs));

    GVariant* title = host.ItemProperty("Title");
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(g_variant_get_string(title, nullptr), "Pinvo");
    g_variant_unref(title);

    GVariant* pixmaps = host.ItemProperty("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, 22);
    EXPECT_EQ(h, 22);
    gsize n = 0;
    const auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
    ASSERT_EQ(n, 22u * 22u * 4u);
    // Network byte order ARGB: the centre pixel of the picture, byte by byte.
    uint32_t centre = picture.At(11, 11);
    const guchar* p = data + (11 * 22 + 11) * 4;
    EXPECT_EQ((uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3], centre);
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    icon.Update(picture, u"Pinvo 2");
    GVariant* tip = host.ItemProperty("ToolTip");
    ASSERT_NE(tip, nullptr);
    const char* text = nullptr;
    g_variant_get_child(tip, 2, "&s", &text);
    EXPECT_STREQ(text, "Pinvo 2");
    g_variant_unref(tip);
}

TEST_F(TrayIconTest, WithoutAWatcherTheIconGoesToTheXEmbedTray) {
    // trayer: a system tray (XEmbed) host on the private display.
    ASSERT_TRUE(m_x.StartWindowManager());
    ASSERT_TRUE(m_x.StartHelper({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "pixel", "--width", "100", "--height", "24"}));
    TrayIcon icon([this](UINT m) { m_clicks.push_back(m); });
    ASSERT_TRUE(icon.Show(TrayImage(136), u"Pinvo"));
    EXPECT_EQ(icon.kind(), TrayIcon::Kind::XEmbed);
    EXPECT_TRUE(icon.busName().empty());
    // The tray may start after the icon: the icon embeds once it appears.
    EXPECT_TRUE(IterateUntil([&] { return icon.IsEmbedded(); }, kWaitMs));
}

}  // namespace
}  // namespace ui::gtk

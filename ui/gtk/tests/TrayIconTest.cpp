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
// Upper limit in milliseconds for a wait in these tests. The bus, the tray and the X server answer
// in their own time, so results are polled for with IterateUntil up to this limit and not expected
// at once.
constexpr int kWaitMs = 20000;

// Fixture that gives a test its own X server and session bus and records what the icon reports.
// The callbacks append to m_clicks and m_commands while IterateUntil runs, so a test triggers an
// action and then polls those vectors. The callbacks capture the fixture; the icons are locals of
// the test bodies and are destroyed before it.
class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XSession::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        // Display and bus come up before GTK starts, since GTK connects to what exists at that
        // moment. A failed ASSERT here leaves SetUp, and gtest then does not run the test body.
        ASSERT_TRUE(m_x.Start());
        ASSERT_TRUE(m_x.StartSessionBus());
        ASSERT_TRUE(StartGtk());
    }
    TrayIcon::Clicks Record() {
        return [this](UINT m, CPoint at) {
            // Messages accumulate until a test clears them, while m_at keeps just the point of the
            // latest one.
            m_clicks.push_back(m);
            m_at = at;
        };
    }
    TrayIcon::Commands RecordCommands() {
        return [this](UINT command) { m_commands.push_back(command); };
    }
    test::XSession m_x;
    std::vector<UINT> m_clicks;
    CPoint m_at;
    std::vector<UINT> m_commands;
};

// One entry of a dbusmenu layout: the properties the host draws from.
struct LaidOutItem {
    gint32 id = 0;
    std::string label;
    std::string type;
    // The defaults here and for toggleState stand when the reply leaves the property out: an entry
    // without "enabled" counts as enabled, and -1 means no toggle state was given.
    bool enabled = true;
    std::string toggleType;
    int toggleState = -1;
};

// Fetches the menu at the given object path as a host would and flattens the root's direct
// children; deeper levels are not read. A failed call gives an empty vector, which lets a caller
// poll until the menu is exported.
std::vector<LaidOutItem> MenuLayout(NotificationHost& host, const std::string& path) {
    std::vector<LaidOutItem> items;
    // Parent 0 is the root, depth -1 asks for all levels, and an empty name list asks for all
    // properties.
    GVariant* reply = host.Call(path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply)
        return items;
    // Child 0 of the reply is the layout's revision number, so the root item is child 1; within
    // it, child 2 is the array of children.
    GVariant* root = g_variant_get_child_value(reply, 1);  // (ia{sv}av)
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Array elements are variants wrapping the real (ia{sv}av) tuple, so they are unboxed
        // first. Both calls return a new reference, released at the end of the loop body.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        LaidOutItem item;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &item.id);
        props = g_variant_get_child_value(child, 1);
        GVariantDict dict;
        g_variant_dict_init(&dict, props);
        // With "&s" the pointer borrows from the dictionary's data, so the text is copied into the
        // item before the dictionary is cleared. A lookup that finds no such key of that type
        // leaves the default in place.
        const char* text = nullptr;
        if (g_variant_dict_lookup(&dict, "label", "&s", &text))
            item.label = text;
        if (g_variant_dict_lookup(&dict, "type", "&s", &text))
            item.type = text;
        if (g_variant_dict_lookup(&dict, "toggle-type", "&s", &text))
            item.toggleType = text;
        // GLib writes a gboolean, which is as wide as an int, so it must not be pointed at the
        // bool field directly.
        gboolean enabled = TRUE;
        if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled))
            item.enabled = enabled;
        gint32 state = -1;
        if (g_variant_dict_lookup(&dict, "toggle-state", "i", &state))
            item.toggleState = state;
        g_variant_dict_clear(&dict);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
        items.push_back(item);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return items;
}

// One entry for each case the tests look at. After id and text, the fourth value is the check
// mark, the fifth greys the entry out, and the sixth gives it a check box even while unchecked.
std::vector<MenuItem> TrayMenu(bool autoRunChecked) {
    std::vector<MenuItem> items(6);
    items[0] = {1023, u"关于"};
    items[1] = {1011, u"开机自启动", false, autoRunChecked, false, true};
    items[2] = {1008, u"注销", false, false, true};
    items[3].separator = true;
    items[4] = {1007, u"打开"};
    items[5] = {1009, u"退出"};
    return items;
}

TEST_F(TrayIconTest, StatusNotifierItemRegistersAndReportsClicks) {
    NotificationHost host;
    ASSERT_TRUE(host.ok());
    TrayIcon icon(Record(), RecordCommands());
    ASSERT_TRUE(icon.Show(TrayImage(136), u"Pinvo"));
    EXPECT_EQ(icon.kind(), TrayIcon::Kind::StatusNotifier);
    ASSERT_TRUE(IterateUntil([&] { return !host.Registered().empty(); }, kWaitMs));
    EXPECT_EQ(host.Registered(), icon.busName());
    // A search from the end limited to position 0 returns 0 just when the name starts with this
    // prefix, so whatever follows the process id is left open.
    EXPECT_EQ(
        icon.busName().rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0),
        0u);

    ASSERT_TRUE(host.CallItem("Activate"));
    ASSERT_TRUE(IterateUntil([&] { return m_clicks.size() == 2; }, kWaitMs));
    EXPECT_EQ(m_clicks, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    // Cleared so that the next wait for two messages counts the right button's pair alone.
    m_clicks.clear();
    ASSERT_TRUE(host.CallItem("ContextMenu", 1000, 5));
    ASSERT_TRUE(IterateUntil([&] { return m_clicks.size() == 2; }, kWaitMs));
    EXPECT_EQ(m_clicks, (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
    EXPECT_EQ(m_at, CPoint(1000, 5)) << "the host's point is where the menu belongs";
}

TEST_F(TrayIconTest, StatusNotifierItemExportsTheMenuAndFollowsItsChanges) {
    NotificationHost host;
    ASSERT_TRUE(host.ok());
    TrayIcon icon(Record(), RecordCommands());
    icon.SetMenu(TrayMenu(false));
    ASSERT_TRUE(icon.Show(TrayImage(136), u"Pinvo"));
    ASSERT_TRUE(IterateUntil([&] { return !host.Registered().empty(); }, kWaitMs));
    GVariant* path = host.ItemProperty("Menu");
    ASSERT_NE(path, nullptr);
    // Copied before the variant that owns the characters is released.
    const std::string menuPath = g_variant_get_string(path, nullptr);
    g_variant_unref(path);

    std::vector<LaidOutItem> items;
    // The menu's server exports once it has the bus: poll for the layout.
    ASSERT_TRUE(
        IterateUntil([&] { return (items = MenuLayout(host, menuPath)).size() == 6; }, kWaitMs));
    const char* labels[] = {"关于", "开机自启动", "注销", "", "打开", "退出"};
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i].label, labels[i]) << i;
    EXPECT_EQ(items[3].type, "separator");
    EXPECT_FALSE(items[2].enabled);
    EXPECT_TRUE(items[0].enabled);
    EXPECT_EQ(items[1].toggleType, "checkmark");
    EXPECT_EQ(items[1].toggleState, 0);
    EXPECT_EQ(items[0].toggleType, "") << "only the check item has a check box";

    // The layout is read once after this, without polling, so the new check state has to be in the
    // first reply.
    icon.SetMenu(TrayMenu(true));
    std::vector<LaidOutItem> after = MenuLayout(host, menuPath);
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[1].toggleState, 1);
    EXPECT_EQ(after[1].id, items[1].id) << "a check mark change keeps the items";

    // The host's click on "退出" comes back as its command.
    GVariant* reply =
        host.Call(menuPath, "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", items[5].id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    ASSERT_TRUE(IterateUntil([&] { return !m_commands.empty(); }, kWaitMs));
    EXPECT_EQ(m_commands, (std::vector<UINT>{1009}));
}

TEST_F(TrayIconTest, StatusNotifierItemFollowsTheWatchersLife) {
    ASSERT_TRUE(m_x.StartWindowManager());
    ASSERT_TRUE(m_x.StartHelper({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "pixel", "--width", "100", "--height", "24"}));
    // The host starts later in this test, so the icon begins in the XEmbed tray, moves to the host
    // when one appears, falls back when it goes, and registers anew with the next one.
    TrayIcon icon(Record(), RecordCommands());
    ASSERT_TRUE(icon.Show(TrayImage(136), u"Pinvo"));
    EXPECT_EQ(icon.kind(), TrayIcon::Kind::XEmbed) << "no watcher yet";
    ASSERT_TRUE(IterateUntil([&] { return icon.IsEmbedded(); }, kWaitMs));
    {
        // A panel that starts after the client.
        NotificationHost host;
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(IterateUntil([&] { return host.Registrations() == 1; }, kWaitMs));
        EXPECT_EQ(host.Registered(), icon.busName());
        EXPECT_EQ(icon.kind(), TrayIcon::Kind::StatusNotifier);
        EXPECT_FALSE(icon.IsEmbedded()) << "one icon at a time";
    }
    // The panel went: back to the XEmbed tray.
    ASSERT_TRUE(IterateUntil([&] { return icon.kind() == TrayIcon::Kind::XEmbed; }, kWaitMs));
    EXPECT_TRUE(IterateUntil([&] { return icon.IsEmbedded(); }, kWaitMs));
    // It restarted: registered again.
    NotificationHost again;
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(IterateUntil([&] { return again.Registrations() == 1; }, kWaitMs));
    EXPECT_EQ(icon.kind(), TrayIcon::Kind::StatusNotifier);
    ASSERT_TRUE(again.CallItem("Activate", 7, 8));
    // Nothing clicked the icon earlier in this test, so two messages are the press and release
    // from this Activate, which shows that the second registration is live.
    ASSERT_TRUE(IterateUntil([&] { return m_clicks.size() == 2; }, kWaitMs));
}

TEST_F(TrayIconTest, StatusNotifierItemShowsTitleTipAndPicture) {
    NotificationHost host;
    ASSERT_TRUE(host.ok());
    TrayIcon icon(Record(), RecordCommands());
    // Kept as a callable that draws at a requested size, so the test can redraw the expected image
    // for comparison.
    const TrayPicture picture = TrayImage(136);
    ASSERT_TRUE(icon.Show(picture, u"Pinvo"));
    ASSERT_TRUE(IterateUntil([&] { return !host.Registered().empty(); }, kWaitMs));

    GVariant* title = host.ItemProperty("Title");
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(g_variant_get_string(title, nullptr), "Pinvo");
    g_variant_unref(title);

    // The picture drawn at every size offered, the host picks the one for its panel (the
    // doubles for dense screens among them).
    GVariant* pixmaps = host.ItemProperty("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    // An ASSERT, because the loop below indexes the children by position in kTrayPixmapSizes.
    ASSERT_EQ(g_variant_n_children(pixmaps), std::size(kTrayPixmapSizes));
    for (size_t i = 0; i < std::size(kTrayPixmapSizes); ++i) {
        const int size = kTrayPixmapSizes[i];
        SCOPED_TRACE(size);
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &bytes);
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size);
        gsize n = 0;
        const auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
        // Four bytes a pixel with no row padding; this must hold before the samples below read
        // from the buffer.
        ASSERT_EQ(n, size_t(size) * size * 4u);
        // Network byte order ARGB: the picture at that size, pixel for pixel.
        const Image drawn = picture(size);
        // Two sample pixels: the first is at row and column size / 2, the second at row 3, column
        // 2. For a size of 24 these are 12 * 25 = 300 and 3 * 24 + 2 = 74.
        for (const int at : {size / 2 * (size + 1), size * 3 + 2}) {
            const guchar* p = data + at * 4;
            // The first byte is widened to unsigned before the shift, since 0x80 or more shifted
            // by 24 would not fit a signed int.
            EXPECT_EQ((uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3], drawn.pixels[at]);
        }
        g_variant_unref(bytes);
    }
    g_variant_unref(pixmaps);

    icon.Update(picture, u"Pinvo 2");
    GVariant* tip = host.ItemProperty("ToolTip");
    ASSERT_NE(tip, nullptr);
    const char* text = nullptr;
    // Child 2 of the tool tip's (icon name, pixmaps, title, text) tuple is the title. The string
    // is borrowed, so it is compared before the release.
    g_variant_get_child(tip, 2, "&s", &text);
    EXPECT_STREQ(text, "Pinvo 2");
    g_variant_unref(tip);
}

TEST_F(TrayIconTest, WithoutAWatcherTheIconGoesToTheXEmbedTray) {
    // trayer: a system tray (XEmbed) host on the private display.
    ASSERT_TRUE(m_x.StartWindowManager());
    ASSERT_TRUE(m_x.StartHelper({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "pixel", "--width", "100", "--height", "24"}));
    TrayIcon icon(Record(), RecordCommands());
    ASSERT_TRUE(icon.Show(TrayImage(136), u"Pinvo"));
    EXPECT_EQ(icon.kind(), TrayIcon::Kind::XEmbed);
    EXPECT_TRUE(icon.busName().empty());
    // The tray may start after the icon: the icon embeds once it appears.
    ASSERT_TRUE(IterateUntil([&] { return icon.IsEmbedded(); }, kWaitMs));
    // A right click on the embedded icon carries the pointer's screen point. Until the tray
    // has sized it, the embedded icon has GTK's provisional 1x1 place, which a click misses.
    CRect area;
    ASSERT_TRUE(IterateUntil(
        [&] { return icon.XEmbedArea(area) && area.Width() > 1 && area.Height() > 1; }, kWaitMs));
    // The middle of the area: with left 700 and width 24, x is 712.
    const int x = area.left + area.Width() / 2, y = area.top + area.Height() / 2;
    ASSERT_EQ(test::RunProgram({"xdotool", "mousemove", "--sync", std::to_string(x),
                                std::to_string(y), "click", "3"}),
              0);
    // At least two, with the last one checked, so further messages ahead of the release do not
    // fail the test.
    ASSERT_TRUE(IterateUntil([&] { return m_clicks.size() >= 2; }, kWaitMs));
    EXPECT_EQ(m_clicks.back(), static_cast<UINT>(WM_RBUTTONUP));
    EXPECT_EQ(m_at, CPoint(x, y));
}

}  // namespace
}  // namespace ui::gtk

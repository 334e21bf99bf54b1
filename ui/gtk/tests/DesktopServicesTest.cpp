// Menus, message boxes, tool tips, screen size and program starts on a private X server.
#include "ui/gtk/DesktopServices.h"
#include "ui/gtk/ManagerFrame.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <fstream>

#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "tests/support/LocaleEnvironment.h"
#include "ui/gtk/GtkRuntime.h"
#include "ui/gtk/tests/XSession.h"

namespace ui::gtk {
namespace {

// Milliseconds: the limit given to IterateUntil, and multiplied by 1000 for a deadline on GLib's
// microsecond clock.
constexpr int kWaitMs = 20000;

// Gives each test its own X server and window manager, plus a pump that plays the user. A modal
// call under test runs the pump over and over, and the pump both turns the GTK loop and sends the
// input that ends the call.
class DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XSession::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        // The order matters: the window manager and GTK both connect to the display that this
        // server provides. A failed assertion here keeps the test body from running.
        ASSERT_TRUE(m_x.Start(800, 600));
        ASSERT_TRUE(m_x.StartWindowManager());
        ASSERT_TRUE(StartGtk());
    }

    // A modal pump that types `keys` once a mapped window of type `type` is up.
    ModalPump TypeWhenShown(GType type, std::vector<std::string> keys, GtkWidget** seen = nullptr) {
        // The keys are copied into the pump, but the typed flag lives in the fixture, so a test
        // that runs several cases must clear it before each one. The target of `seen` must outlive
        // the modal call.
        return [this, type, keys, seen] {
            // Does not block, so a turn without events still goes on to look for the window. It
            // also runs after the keys are sent, since GTK handles them only in later turns.
            g_main_context_iteration(nullptr, FALSE);
            ++m_turns;
            if (m_typed)
                return;
            // The list belongs to the caller but its widgets are not referenced, so only the list
            // is freed.
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next) {
                GtkWidget* w = GTK_WIDGET(l->data);
                // A popup menu sits inside a top-level window of its own, so the type is looked
                // for in the child too; a dialog matches as the window itself.
                GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
                bool match = G_TYPE_CHECK_INSTANCE_TYPE(w, type) ||
                             (child && G_TYPE_CHECK_INSTANCE_TYPE(child, type));
                // A dialog takes keys once the window manager has focused it; a menu grabs them.
                bool ready = gtk_widget_get_mapped(w) &&
                             (GTK_IS_MENU(child) || gtk_window_is_active(GTK_WINDOW(w)));
                if (match && ready) {
                    if (seen)
                        *seen = w;
                    std::vector<std::string> argv = {"xdotool", "key", "--delay", "50"};
                    argv.insert(argv.end(), keys.begin(), keys.end());
                    // Set once, so later turns do not type the same keys again into a window that
                    // is still closing.
                    m_typed = true;
                    test::RunProgram(argv);
                    break;
                }
            }
            g_list_free(all);
        };
    }

    test::XSession m_x;
    bool m_typed = false;
    int m_turns = 0;
};

TEST_F(DesktopServicesTest, MenuReturnsTheChosenCommandOrZero) {
    // The first flag marks a separator and the second a check mark.
    const std::vector<MenuItem> items = {
        {1023, u"关于", false, false, false}, {1011, u"开机自启动", false, true, false},
        {1008, u"注销", false, false, false}, {0, u"", true, false, false},
        {1007, u"打开", false, false, false}, {1009, u"退出", false, false, false},
    };
    struct Case {
        std::vector<std::string> keys;
        UINT expected;
    };
    // Each Down moves one selectable item: 1023, 1011, 1008, then over the separator to 1007.
    // Escape answers 0, so 0 cannot serve as the id of a real command.
    const Case cases[] = {
        {{"Down", "Return"}, 1023},
        {{"Down", "Down", "Return"}, 1011},
        {{"Down", "Down", "Down", "Down", "Return"}, 1007},  // the separator is skipped
        {{"Escape"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Without this the pump would take the keys for sent, and nothing would close the second
        // menu.
        m_typed = false;
        EXPECT_EQ(RunPopupMenu(items, CPoint(300, 200), TypeWhenShown(GTK_TYPE_MENU, c.keys)),
                  c.expected);
    }
    // Counted over all cases, as m_turns is not reset between them.
    EXPECT_GT(m_turns, 0);  // the caller's loop kept running while the menu was up
}

TEST_F(DesktopServicesTest, MenuShowsCheckMarksOnlyOnCheckedItems) {
    const std::vector<MenuItem> items = {{1, u"a", false, false, false},
                                         {2, u"b", false, true, false}};
    bool inspected = false;
    ModalPump pump = [&] {
        g_main_context_iteration(nullptr, FALSE);
        // Later turns only run the loop, so that the deactivated menu can finish closing.
        if (inspected)
            return;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
            GtkWidget* menu = gtk_bin_get_child(GTK_BIN(l->data));
            if (!menu || !GTK_IS_MENU(menu) || !gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                continue;
            GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
            ASSERT_EQ(g_list_length(children), 2u);
            // An unchecked item is a plain menu item, not a check item that is switched off.
            EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(children->data));
            ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(children->next->data));
            EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(children->next->data)));
            g_list_free(children);
            inspected = true;
            // Closes the menu with no item activated, hence the 0 expected from RunPopupMenu
            // below.
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
        }
        g_list_free(all);
    };
    EXPECT_EQ(RunPopupMenu(items, CPoint(10, 10), pump), 0u);
    EXPECT_TRUE(inspected);
}

TEST_F(DesktopServicesTest, MessageBoxAnswersWithTheButtonPressed) {
    struct Case {
        UINT type;
        std::vector<std::string> keys;
        int expected;
    };
    // Return presses the button that has the focus, at first the leftmost, and Right moves one
    // button on: in the yes/no/cancel box two steps go from Yes over No to Cancel. In the fourth
    // case the box must survive Escape for the next two keys to reach No.
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, {"Return"}, IDOK},
        {MB_OKCANCEL, {"Escape"}, IDCANCEL},
        {MB_YESNO, {"Return"}, IDYES},
        {MB_YESNO, {"Escape", "Right", "Return"}, IDNO},  // Escape cannot close a yes/no box
        {MB_YESNOCANCEL, {"Right", "Right", "Return"}, IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        m_typed = false;
        GtkWidget* shown = nullptr;
        int answer = RunMessageBox(nullptr, u"加载配置文件失败", u"Pinvo", c.type,
                                   TypeWhenShown(GTK_TYPE_MESSAGE_DIALOG, c.keys, &shown));
        EXPECT_EQ(answer, c.expected);
        // Shows that the pump found a GtkMessageDialog. The pointer is only compared, because the
        // dialog may be gone once the call has returned.
        EXPECT_NE(shown, nullptr);
    }
}

TEST_F(DesktopServicesTest, AMessageStandsAboveAndOverItsAlwaysOnTopOwner) {
    // An always-on-top owner away from the screen's centre, like the updater's prompt moved off
    // the ticket window.
    GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_keep_above(GTK_WINDOW(owner), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(owner), 420, 240);
    gtk_window_move(GTK_WINDOW(owner), 20, 40);
    gtk_widget_show(owner);
    // The frame is read once the manager has framed and placed the owner: before that GDK
    // reports a 1x1 frame at 0,0 (seen under load).
    GdkRectangle ownerFrame{};
    ASSERT_TRUE(IterateUntil(
        [&] {
            GdkWindow* w = gtk_widget_get_window(owner);
            // The manager reports the always-on-top state back, so seeing it means that it has
            // handled the window.
            if (!w || !(gdk_window_get_state(w) & GDK_WINDOW_STATE_ABOVE))
                return false;
            gdk_window_get_frame_extents(w, &ownerFrame);
            // The frame includes the manager's decorations, so it can be larger than the 420 by
            // 240 asked for.
            return ownerFrame.width >= 420 && ownerFrame.height >= 240 && ownerFrame.x < 200;
        },
        kWaitMs));
    // This process's own always-on-top window is not another program's (no other runs here).
    EXPECT_TRUE(OtherProcessesWindowsAbove().empty());

    const struct {
        const char* what;
        GtkWindow* parent;
        // The 800 by 600 screen has its middle at 400,300, and the rectangle below reaches 100
        // pixels from it each way.
        GdkRectangle screenMiddle;  // without an owner the message's centre lies in here
    } cases[] = {
        {"over a topmost owner", GTK_WINDOW(owner), {}},
        {"without an owner", nullptr, {300, 200, 200, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool above = false;
        GdkRectangle seen{};
        // With an owner this starts empty, and no point lies in an empty rectangle, so centred()
        // stays false until the pump has read the owner's frame.
        GdkRectangle over = c.screenMiddle;
        // Looser than true centring: the middle of the message may lie anywhere within `over`,
        // right and bottom edges excluded. That leaves room for decorations and rounding.
        const auto centred = [&] {
            const int cx = seen.x + seen.width / 2, cy = seen.y + seen.height / 2;
            return cx >= over.x && cx < over.x + over.width && cy >= over.y &&
                   cy < over.y + over.height;
        };
        // The manager may map it first and place it a moment later: answered once it lies
        // where it belongs, or after a while, wherever it is.
        const gint64 deadline = g_get_monotonic_time() + gint64{kWaitMs} * 1000;
        ModalPump pump = [&] {
            g_main_context_iteration(nullptr, FALSE);
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next) {
                if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                    continue;
                GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data));
                if (!w)
                    continue;
                // State and frame are kept outside the pump, so the checks after the call judge
                // the last values read while the message was up.
                above = (gdk_window_get_state(w) & GDK_WINDOW_STATE_ABOVE) != 0;
                gdk_window_get_frame_extents(w, &seen);
                // The owner's frame read while the message shows: the manager may still be
                // busy with it a moment after it was placed.
                if (c.parent)
                    gdk_window_get_frame_extents(gtk_widget_get_window(owner), &over);
                // The deadline ends the box even when it never gets there, so a wrong place shows
                // up as failed expectations and not as a hang.
                if ((above && centred()) || g_get_monotonic_time() > deadline)
                    gtk_dialog_response(GTK_DIALOG(l->data), IDOK);
            }
            g_list_free(all);
        };
        RunMessageBox(c.parent, u"没有找到升级包，升级失败。", u"Pinvo 升级", MB_OK, pump);
        EXPECT_TRUE(above) << "the message is not always on top";
        EXPECT_TRUE(centred()) << "the message " << seen.x << "," << seen.y << " " << seen.width
                               << "x" << seen.height << " is not centred over " << over.x << ","
                               << over.y << " " << over.width << "x" << over.height;
    }
    gtk_widget_destroy(owner);
}

TEST_F(DesktopServicesTest, MessageBoxShowsTextAndCaption) {
    std::string title, text;
    ModalPump pump = [&] {
        g_main_context_iteration(nullptr, FALSE);
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
                title.empty()) {
                // The title doubles as the mark that the box was answered, so this works only with
                // a caption that is not empty.
                title = gtk_window_get_title(GTK_WINDOW(l->data));
                gchar* t = nullptr;
                // Reading a string property returns a new copy, which has to be freed.
                g_object_get(l->data, "text", &t, nullptr);
                text = t ? t : "";
                g_free(t);
                gtk_dialog_response(GTK_DIALOG(l->data), IDOK);
            }
        g_list_free(all);
    };
    EXPECT_EQ(RunMessageBox(nullptr, u"无法确认失败信息", u"Pinvo", MB_OK, pump), IDOK);
    EXPECT_EQ(title, "Pinvo");
    EXPECT_EQ(text, "无法确认失败信息");
}

TEST_F(DesktopServicesTest, MessageBoxButtonsSpeakTheUsersLanguage) {
    // The translations come from the folder this variable names; without it the test fails and is
    // not skipped.
    const char* stage = std::getenv("ZELVO_STAGE_DIR");
    ASSERT_NE(stage, nullptr) << "ZELVO_STAGE_DIR names the staged catalogues";
    // Labels are compared with their mnemonic underscores and in button order. The C locale stands
    // for no translation and expects the English texts.
    const struct {
        const char* lang;
        UINT type;
        std::vector<std::string> labels;
    } cases[] = {
        {"zh_CN.UTF-8", MB_OK, {"确定(_O)"}},
        {"zh_CN.UTF-8", MB_YESNOCANCEL, {"是(_Y)", "否(_N)", "取消(_C)"}},
        {"en_US.UTF-8", MB_OKCANCEL, {"_OK", "_Cancel"}},
        {"C", MB_RETRYCANCEL, {"_Retry", "_Cancel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.type));
        // Must be in force before the box is made, since the button texts are chosen then; it
        // lasts for one pass of the loop.
        zelvo::test::LocaleEnvironment locale(c.lang);
        text::SetCatalogueFolder(std::string(stage) + "/locale");
        std::vector<std::string> labels;
        ModalPump pump = [&] {
            g_main_context_iteration(nullptr, FALSE);
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next) {
                if (!GTK_IS_MESSAGE_DIALOG(l->data) ||
                    !gtk_widget_get_mapped(GTK_WIDGET(l->data)) || !labels.empty())
                    continue;
                // Every box has a first button; its row holds them all in their order.
                GtkWidget* first = nullptr;
                // A response id the box lacks gives null, so the search goes on: MB_RETRYCANCEL
                // has no IDOK or IDYES and is found by IDRETRY.
                for (int id : {IDOK, IDYES, IDRETRY, IDABORT})
                    if (!first)
                        first = gtk_dialog_get_widget_for_response(GTK_DIALOG(l->data), id);
                if (!first)
                    continue;
                GList* buttons =
                    gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(first)));
                for (GList* b = buttons; b; b = b->next)
                    labels.push_back(gtk_button_get_label(GTK_BUTTON(b->data)));
                g_list_free(buttons);
                // Sent even to a box without a Cancel button, just to end it; the answer is not
                // checked here.
                gtk_dialog_response(GTK_DIALOG(l->data), IDCANCEL);
            }
            g_list_free(all);
        };
        RunMessageBox(nullptr, u"加载配置文件失败", u"Pinvo", c.type, pump);
        EXPECT_EQ(labels, c.labels);
    }
}

TEST_F(DesktopServicesTest, ToolTipShowsNearThePointAndHides) {
    ToolTip tip;
    tip.Show(u"最小化", CPoint(200, 100));
    ASSERT_NE(tip.Window(), nullptr);
    // Show makes the window at once, but the server maps it later, so the position is read only
    // after that.
    ASSERT_TRUE(
        IterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(tip.Window())); }, kWaitMs));
    int x = 0, y = 0;
    gtk_window_get_position(tip.Window(), &x, &y);
    EXPECT_EQ(x, 200);
    // The tip keeps the x of the point and stands 20 pixels below it: 100 + 20.
    EXPECT_EQ(y, 120);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(tip.Window()));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "最小化");
    // An empty text hides the tip but keeps its window, which is why Window() can still be asked
    // below.
    tip.Show(u"", CPoint(0, 0));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(tip.Window())));
}

TEST_F(DesktopServicesTest, ScreenSizeIsThePrimaryMonitor) {
    // The size the fixture gave to the private server.
    EXPECT_EQ(PrimaryScreenSize(), CSize(800, 600));
}

TEST_F(DesktopServicesTest, ProgramsStartOnlyByFullPathWithTheirArguments) {
    const std::string script = m_x.tempDir() + "/prog.sh";
    const std::string out = m_x.tempDir() + "/args.txt";
    {
        std::ofstream f(script);
        // The script writes to a temporary name and renames it, so the poll below finds either no
        // file or the whole output. The shell's printf repeats its format for each argument,
        // ending every one with a bar.
        f << "#!/bin/sh\nprintf '%s|' \"$@\" > " << out << ".tmp && mv " << out << ".tmp " << out
          << "\n";
    }
    // The stream was closed at the end of the block above, so the script is complete; it still
    // needs the execute bit to be started directly.
    chmod(script.c_str(), 0755);
    // An argument that a shell would expand stays one literal argument.
    ASSERT_TRUE(StartProgramAt(script, {"a b", "$(touch x)", ";"}));
    std::string got;
    ASSERT_TRUE(IterateUntil(
        [&] {
            std::ifstream f(out);
            // The output has no newline, yet getline succeeds when it reads characters before the
            // end of the file; it fails while the file does not exist.
            return std::getline(f, got) && !got.empty();
        },
        kWaitMs));
    // Three bars for three arguments: the space did not split the first, and neither the
    // substitution nor the semicolon was acted on.
    EXPECT_EQ(got, "a b|$(touch x)|;|");
    // A bare name, an empty one and a full path with no file behind it are all refused through the
    // return value.
    EXPECT_FALSE(StartProgramAt("prog.sh", {}));
    EXPECT_FALSE(StartProgramAt("", {}));
    EXPECT_FALSE(StartProgramAt(m_x.tempDir() + "/missing", {}));
}

TEST_F(DesktopServicesTest, DocumentsOpenWithTheDesktopDefaultApplication) {
    // A private desktop: the default application of plain text records what it was given.
    const std::string apps = m_x.tempDir() + "/data/applications";
    const std::string config = m_x.tempDir() + "/config";
    // The folders must exist first, because opening a stream for writing does not create them.
    ASSERT_EQ(test::RunProgram({"mkdir", "-p", apps, config}), 0);
    const std::string out = m_x.tempDir() + "/opened.txt";
    const std::string opener = m_x.tempDir() + "/opener.sh";
    {
        std::ofstream f(opener);
        f << "#!/bin/sh\nprintf '%s' \"$1\" > " << out << ".tmp && mv " << out << ".tmp " << out
          << "\n";
    }
    chmod(opener.c_str(), 0755);
    {
        // %f is replaced by the path of one local file, which reaches the script as its first
        // argument.
        std::ofstream f(apps + "/zelvo-test-opener.desktop");
        f << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << opener
          << " %f\nMimeType=text/plain;\n";
    }
    {
        // Ties plain text to the desktop entry by its file name, so the two names must agree.
        std::ofstream f(config + "/mimeapps.list");
        f << "[Default Applications]\ntext/plain=zelvo-test-opener.desktop\n";
    }
    // The entry is looked up in the applications folder below XDG_DATA_HOME and the default in
    // mimeapps.list below XDG_CONFIG_HOME, so both are set before anything is opened.
    setenv("XDG_DATA_HOME", (m_x.tempDir() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string doc = m_x.tempDir() + "/readme.txt";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // document is opened.
    std::ofstream(doc) << "hello\n";

    ASSERT_TRUE(OpenWithDesktop(doc));
    std::string got;
    ASSERT_TRUE(IterateUntil(
        [&] {
            std::ifstream f(out);
            return std::getline(f, got) && !got.empty();
        },
        kWaitMs));
    EXPECT_EQ(got, doc);
    // As with programs, a relative path is refused.
    EXPECT_FALSE(OpenWithDesktop("readme.txt"));
}

}  // namespace
}  // namespace ui::gtk

/*
 * Implements menus, message boxes, tool tips, screen measurements and program launching on GTK,
 * GDK and GLib. The menu and the message box look synchronous to their callers: each puts a result
 * record on its stack, lets signal handlers fill it in, and turns the event loop in RunUntil until
 * the record says done. The screen functions ask GDK anew on each call, and the launching
 * functions accept absolute paths only and do not wait for the program to end.
 */
#include "ui/gtk/DesktopServices.h"

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>

#include "base/text/Translate.h"
#include "base/text/Utf.h"

extern char** environ;

namespace ui::gtk {
namespace {

// `done` is a reference because handlers dispatched inside the loop set it. It is tested again
// after each turn, so a pump must return after a bounded piece of work. Without a pump the thread
// sleeps in the default main context until an event arrives.
void RunUntil(const bool& done, const ModalPump& pump) {
    while (!done) {
        if (pump)
            pump();
        else
            g_main_context_iteration(nullptr, TRUE);
    }
}

// Lives on RunPopupMenu's stack while the handlers and the idle callback hold its address.
// `chosen` stays 0 unless an item is activated, which is how a dismissed menu reports itself.
struct MenuRun {
    UINT chosen = 0;
    bool done = false;
};

void ItemActivated(GtkMenuItem* item, MenuRun* run) {
    run->chosen = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "zelvo-command"));
}

void MenuDeactivated(GtkMenuShell*, MenuRun* run) {
    // The chosen item's "activate" comes right after "deactivate": end the loop after it.
    g_idle_add(
        [](gpointer data) -> gboolean {
            static_cast<MenuRun*>(data)->done = true;
            return G_SOURCE_REMOVE;
        },
        run);
}

}  // namespace

UINT RunPopupMenu(const std::vector<MenuItem>& items, CPoint screenPt, const ModalPump& pump) {
    GtkWidget* menu = gtk_menu_new();
    // This reference keeps the menu object valid through the nested loop and gtk_widget_destroy,
    // until the matching unref at the end.
    g_object_ref_sink(menu);
    MenuRun run;
    for (const auto& item : items) {
        GtkWidget* widget;
        if (item.separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            std::string label = Utf16ToUtf8(item.text);
            // Only checked items draw a mark, as in the classic menu.
            if (item.checked) {
                widget = gtk_check_menu_item_new_with_label(label.c_str());
                // Setting the mark emits "activate", so it must come before ItemActivated is
                // connected. Otherwise building a menu with a checked item would already record
                // that item's command as chosen.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
            } else {
                widget = gtk_menu_item_new_with_label(label.c_str());
            }
            gtk_widget_set_sensitive(widget, !item.disabled);
            g_object_set_data(G_OBJECT(widget), "zelvo-command", GUINT_TO_POINTER(item.id));
            g_signal_connect(widget, "activate", G_CALLBACK(ItemActivated), &run);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        gtk_widget_show(widget);
    }
    g_signal_connect(menu, "deactivate", G_CALLBACK(MenuDeactivated), &run);
    GdkWindow* root = gdk_get_default_root_window();
    // A one-pixel rectangle stands for the point: both anchors are north-west, so the menu's
    // top-left corner goes there unless GTK has to shift it to fit the screen.
    GdkRectangle at{screenPt.x, screenPt.y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    // Waiting is right only for a menu that is up; one that never appeared would send no
    // "deactivate" to end the loop.
    if (gtk_widget_get_visible(menu))
        RunUntil(run.done, pump);
    else
        run.chosen = 0;  // no grab could be had: the menu never came up
    // Done before the menu is destroyed, so that a late "deactivate" cannot queue another write to
    // `run`, which ends with this function.
    g_signal_handlers_disconnect_by_data(menu, &run);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return run.chosen;
}

int RunMessageBox(GtkWindow* parent, const std::u16string& text, const std::u16string& caption,
                  UINT type, const ModalPump& pump) {
    GtkMessageType kind = GTK_MESSAGE_OTHER;
    // Only the icon bits take part here; the button set and MB_TOPMOST are read from `type`
    // separately below.
    switch (type & 0xF0) {
        case MB_ICONERROR:
            kind = GTK_MESSAGE_ERROR;
            break;
        case MB_ICONQUESTION:
            kind = GTK_MESSAGE_QUESTION;
            break;
        case MB_ICONWARNING:
            kind = GTK_MESSAGE_WARNING;
            break;
        case MB_ICONINFORMATION:
            kind = GTK_MESSAGE_INFO;
            break;
        default:
            break;
    }
    struct Button {
        std::u16string label;
        int id;
    };
    // In the user's language, each with its mnemonic.
    const Button ok{text::Translate(u"确定(_O)"), IDOK};
    const Button cancel{text::Translate(u"取消(_C)"), IDCANCEL};
    const Button yes{text::Translate(u"是(_Y)"), IDYES};
    const Button no{text::Translate(u"否(_N)"), IDNO};
    const Button retry{text::Translate(u"重试(_R)"), IDRETRY};
    std::vector<Button> buttons;
    int closeAnswer = 0;  // 0: the box cannot be closed without a button
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            buttons = {ok, cancel};
            closeAnswer = IDCANCEL;
            break;
        // `closeAnswer` stays 0 here and for MB_YESNO: neither set has a button that closing could
        // stand for.
        case MB_ABORTRETRYIGNORE:
            buttons = {{text::Translate(u"中止(_A)"), IDABORT},
                       retry,
                       {text::Translate(u"忽略(_I)"), IDIGNORE}};
            break;
        case MB_YESNOCANCEL:
            buttons = {yes, no, cancel};
            closeAnswer = IDCANCEL;
            break;
        case MB_YESNO:
            buttons = {yes, no};
            break;
        case MB_RETRYCANCEL:
            buttons = {retry, cancel};
            closeAnswer = IDCANCEL;
            break;
        default:
            buttons = {ok};
            closeAnswer = IDOK;
            break;
    }
    std::string message = Utf16ToUtf8(text);
    // The text goes in as an argument of "%s", so a percent sign in it is shown as it is and not
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, kind, GTK_BUTTONS_NONE,
                                               "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), Utf16ToUtf8(caption).c_str());
    for (const auto& b : buttons)
        gtk_dialog_add_button(GTK_DIALOG(dialog), Utf16ToUtf8(b.label).c_str(), b.id);
    // Enter picks the first button, so the order of the lists above also decides the default
    // answer.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons.front().id);
    gtk_window_set_deletable(GTK_WINDOW(dialog), closeAnswer != 0);
    // A message stands above the window that caused it: over an always-on-top owner it is
    // always on top too, or the owner and its like (another program's topmost windows) would
    // cover it. A message without an owner waits for an answer nothing else brings up.
    GdkWindow* parentWindow = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
    // A parent that is not realized yet has no GdkWindow and counts as not being above.
    const bool ownerAbove =
        parentWindow && (gdk_window_get_state(parentWindow) & GDK_WINDOW_STATE_ABOVE) != 0;
    if ((type & MB_TOPMOST) || ownerAbove || !parent)
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Over the window that caused it, so it is read beside what it speaks of.
    gtk_window_set_position(GTK_WINDOW(dialog),
                            parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);

    struct Answer {
        int id = 0;
        int closeAnswer = 0;
        bool done = false;
    } answer;
    answer.closeAnswer = closeAnswer;
    // The button ids are positive, while GTK's own responses are negative. Closing an OK/Cancel
    // box sends GTK_RESPONSE_DELETE_EVENT (-4), which becomes IDCANCEL; in a Yes/No box the same
    // response is ignored and the loop goes on.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, Answer* a) {
                         if (response > 0) {
                             a->id = response;
                             a->done = true;
                         } else if (a->closeAnswer) {
                             a->id = a->closeAnswer;
                             a->done = true;
                         }
                     }),
                     &answer);
    // Closing from the title bar answers through "response"; the window itself stays.
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
    gtk_widget_show_all(dialog);
    RunUntil(answer.done, pump);
    gtk_widget_destroy(dialog);
    return answer.id;
}

// The label is a child of the window and is destroyed with it.
ToolTip::~ToolTip() {
    if (m_window)
        gtk_widget_destroy(m_window);
}

// The window is built at the first text that is not empty, then hidden and reused, so later calls
// only change its text, size and place.
void ToolTip::Show(const std::u16string& text, CPoint screenPt) {
    if (text.empty()) {
        if (m_window)
            gtk_widget_hide(m_window);
        return;
    }
    if (!m_window) {
        m_window = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_set_type_hint(GTK_WINDOW(m_window), GDK_WINDOW_TYPE_HINT_TOOLTIP);
        gtk_style_context_add_class(gtk_widget_get_style_context(m_window),
                                    GTK_STYLE_CLASS_TOOLTIP);
        m_label = gtk_label_new("");
        gtk_widget_set_margin_start(m_label, 4);
        gtk_widget_set_margin_end(m_label, 4);
        gtk_widget_set_margin_top(m_label, 2);
        gtk_widget_set_margin_bottom(m_label, 2);
        gtk_container_add(GTK_CONTAINER(m_window), m_label);
        gtk_widget_show(m_label);
    }
    gtk_label_set_text(GTK_LABEL(m_label), Utf16ToUtf8(text).c_str());
    // GTK does not go below the size the label needs, so asking for 1x1 shrinks the tip to its new
    // text. Without this it would keep the width of an earlier, longer one.
    gtk_window_resize(GTK_WINDOW(m_window), 1, 1);
    // Below the pointer's hot spot, clear of the cursor image.
    gtk_window_move(GTK_WINDOW(m_window), screenPt.x, screenPt.y + 20);
    gtk_widget_show(m_window);
}

// Null until a text has been shown for the first time.
GtkWindow* ToolTip::Window() const {
    return m_window ? GTK_WINDOW(m_window) : nullptr;
}

namespace {

// Null without a display or without any monitor, so callers must check before asking for its
// geometry.
GdkMonitor* PrimaryMonitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return nullptr;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

}  // namespace

CSize PrimaryScreenSize() {
    GdkMonitor* monitor = PrimaryMonitor();
    if (!monitor)
        return {};
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    return {area.width, area.height};
}

int PrimaryScreenScale() {
    GdkMonitor* monitor = PrimaryMonitor();
    return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

// CRect takes edges, not a size: an area at (0, 30) of 1920x1050 becomes (0, 30, 1920, 1080).
// Without a monitor the result is empty, and GtkBackend::GetWorkArea then uses the whole screen.
CRect PrimaryWorkArea() {
    GdkMonitor* monitor = PrimaryMonitor();
    if (!monitor)
        return {};
    // The window manager's _NET_WORKAREA on X11, read anew each time: panels come and go.
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return CRect(area.x, area.y, area.x + area.width, area.y + area.height);
}

bool StartProgramAt(const std::string& path, const std::vector<std::string>& args) {
    // Only a full path: a bare name would be looked up in a search path it does not control.
    if (path.empty() || path.front() != '/')
        return false;
    // Holds borrowed pointers into `path` and `args`, which only need to last until posix_spawn
    // returns. The closing null marks the end of the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    // The watch collects the exit status from the main loop; without it an ended child would stay
    // a zombie for as long as this process runs.
    g_child_watch_add(
        pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return true;
}

// The path is turned into a file URI first, which escapes characters such as spaces. True means
// that the launch succeeded, not that the application has opened the document.
bool OpenWithDesktop(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return false;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return false;
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    if (error)
        g_error_free(error);
    g_free(uri);
    return ok;
}

}  // namespace ui::gtk

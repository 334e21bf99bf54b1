/*
 * Presents the buttons and texts drawn on a GTK canvas to screen readers, as ATK objects under the
 * canvas's own accessible. The control objects look their control up by handle in host::Controls
 * for each answer, so replies follow the model and not a stored copy. The first request for the
 * canvas's accessible creates it and fills its children silently; after that,
 * AnnounceControlChanges queues one idle call to Refresh. Refresh compares the model with what was
 * last told, sends the differences as events and stores the new state. Queries for children and
 * changes of keyboard focus run the same Refresh first, so listeners hear of a change before they
 * see its result.
 */
#include "ui/gtk/Accessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/text/Utf.h"
#include "ui/core/Backend.h"
#include "ui/core/Controls.h"
#include "ui/core/Wnd.h"

namespace ui::gtk {
namespace {

// ---- The canvas widget: a drawing area that knows its top-level window ----

struct Canvas {
    // The parent structure must come first: GObject treats a pointer to the instance as a pointer
    // to its parent type, and the casts in this code rely on that.
    GtkDrawingArea parent;
    HWND topLevel;
    bool accessibleMade;   // a screen reader (or the toolkit for one) has asked for it
    guint announceSource;  // the idle source of AnnounceControlChanges, or 0
};
struct CanvasClass {
    GtkDrawingAreaClass parent;
};

// ---- One control: an accessible object with its handle, found again in the model ----

struct ControlAccessible {
    // GObject hands out zeroed memory and runs no C++ constructors, so members such as strings are
    // held by pointer, created in ControlInstanceInit and deleted in ControlFinalize.
    AtkObject parent;
    HWND control;
    HWND topLevel;
    GtkWidget* canvas;         // weak: cleared when the canvas goes
    std::string* name;         // the last name handed out (ATK keeps the pointer)
    std::string* description;  // the same for the description
    ControlInfo* told;         // what screen readers were last told of it
};
struct ControlAccessibleClass {
    AtkObjectClass parent;
};

// ---- The canvas's accessible: the controls as children ----

struct CanvasAccessible {
    GtkWidgetAccessible parent;
    // Holds one reference to each child, released when the control is no longer shown or the
    // canvas's accessible is finalized.
    std::map<HWND, AtkObject*>* controls;  // the children handed out, kept while shown
    // Between refreshes this names the same handles as the map. The map is sorted by handle, so
    // the index of a child has to come from here.
    std::vector<HWND>* order;              // the children in the order last told
};
struct CanvasAccessibleClass {
    GtkWidgetAccessibleClass parent;
};

GType ControlAccessibleType();
GType CanvasAccessibleType();
GType CanvasType();

bool IsButton(const ControlInfo& info) {
    return info.className == kButtonClassName;
}

// Shown buttons, and shown texts that say something (an icon's static has no text).
bool Exposed(const ControlInfo& info) {
    return info.visible &&
           (IsButton(info) || (info.className == kStaticClassName && !info.name.empty()));
}

// Keeps the order of host::Controls. ControlIndexInParent counts through the same list with the
// same filter, so a change to one has to be made in the other, or indexes and children drift
// apart.
std::vector<ControlInfo> ExposedControls(HWND topLevel) {
    std::vector<ControlInfo> out;
    for (ControlInfo& info : host::Controls(topLevel))
        if (Exposed(info))
            out.push_back(std::move(info));
    return out;
}

// What the model says of the control now; false when it is gone or hidden.
bool Describe(const ControlAccessible* self, ControlInfo& out) {
    // The weak pointer is null once the canvas is gone; the window is then treated as gone too,
    // and its handle is not looked up.
    if (!self->canvas)
        return false;
    for (ControlInfo& info : host::Controls(self->topLevel))
        if (info.hwnd == self->control) {
            // A hidden control is copied out as well, but with the answer false, so callers may
            // use the result only when this returns true.
            out = std::move(info);
            return Exposed(out);
        }
    return false;
}

// ---- ControlAccessible ----

const gchar* ControlGetName(AtkObject* obj) {
    // ATK does not free the returned text, so it has to live in the object. It stays valid until
    // the next request for the name, which overwrites it. A control that is gone or hidden gets an
    // empty text, not null.
    auto* self = reinterpret_cast<ControlAccessible*>(obj);
    ControlInfo info;
    *self->name = Describe(self, info) ? Utf16ToUtf8(info.name) : std::string();
    return self->name->c_str();
}

const gchar* ControlGetDescription(AtkObject* obj) {
    auto* self = reinterpret_cast<ControlAccessible*>(obj);
    ControlInfo info;
    *self->description = Describe(self, info) ? Utf16ToUtf8(info.description) : std::string();
    return self->description->c_str();
}

// A label is anything exposed that is not a button. What cannot be described falls through to the
// push button role, as do button types other than the two check box ones.
AtkRole ControlGetRole(AtkObject* obj) {
    auto* self = reinterpret_cast<ControlAccessible*>(obj);
    ControlInfo info;
    if (Describe(self, info) && !IsButton(info))
        return ATK_ROLE_LABEL;
    if (Describe(self, info)) {
        // The button types are numbers within the mask and not separate bits, so the masked value
        // is compared whole.
        const DWORD type = info.style & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX)
            return ATK_ROLE_CHECK_BOX;
    }
    return ATK_ROLE_PUSH_BUTTON;
}

// The caller receives a new set and owns its reference.
AtkStateSet* ControlRefStateSet(AtkObject* obj) {
    auto* self = reinterpret_cast<ControlAccessible*>(obj);
    AtkStateSet* set = atk_state_set_new();
    ControlInfo info;
    // A screen reader may keep an object after its control has gone or been hidden; it then finds
    // this one state and no others.
    if (!Describe(self, info)) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    // Describe succeeds only for a shown control, so both states hold without a further test.
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
    if (IsButton(info))
        atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    // The two states go together here, and Refresh announces them together as well.
    if (info.enabled) {
        atk_state_set_add_state(set, ATK_STATE_ENABLED);
        atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    }
    if (info.focused)
        atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    if (info.isDefault)
        atk_state_set_add_state(set, ATK_STATE_DEFAULT);
    return set;
}

// Counts the exposed controls before this one in the model as it is now: with a hidden first
// control and two shown after it, the last has index 1. The answer is -1 when the control is gone
// or hidden.
gint ControlIndexInParent(AtkObject* obj) {
    auto* self = reinterpret_cast<ControlAccessible*>(obj);
    gint index = 0;
    for (const ControlInfo& info : host::Controls(self->topLevel)) {
        if (!Exposed(info))
            continue;
        if (info.hwnd == self->control)
            return index;
        ++index;
    }
    return -1;
}

void ControlGetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                       AtkCoordType coordType) {
    // A GObject interface pointer is the address of the instance itself, so the component can be
    // cast straight to the object.
    auto* self = reinterpret_cast<ControlAccessible*>(component);
    *x = *y = *width = *height = 0;
    ControlInfo info;
    if (!Describe(self, info))
        return;
    *x = info.rect.left;
    *y = info.rect.top;
    *width = info.rect.Width();
    *height = info.rect.Height();
    // The canvas fills the window from its corner, so window coordinates are the model's;
    // on screen the window is where the model believes it (the window manager's report).
    if (coordType == ATK_XY_SCREEN) {
        // A control at 30, 5 in a window placed at 300, 0 is reported at 330, 5 on screen.
        if (CWnd* top = CWnd::FromHandle(self->topLevel)) {
            CRect place;
            top->GetWindowRect(&place);
            *x += place.left;
            *y += place.top;
        }
    }
}

// Buttons are pressed; a text has nothing to do.
gint ActionCount(AtkAction* action) {
    ControlInfo info;
    // A disabled button still counts as having its action; the enabled state is reported
    // separately.
    return Describe(reinterpret_cast<ControlAccessible*>(action), info) && IsButton(info) ? 1 : 0;
}

const gchar* ActionName(AtkAction* action, gint i) {
    return i == 0 && ActionCount(action) == 1 ? "click" : nullptr;
}

gboolean ActionDo(AtkAction* action, gint i) {
    auto* self = reinterpret_cast<ControlAccessible*>(action);
    // The single action has index 0. The canvas test keeps a click from being sent for a window
    // that is gone, and otherwise the result is the host's own answer.
    return i == 0 && self->canvas && host::ClickControl(self->control);
}

// GObject has already filled the table with the interface's defaults, so only the entry that
// differs is set.
void ControlComponentInit(gpointer g, gpointer) {
    auto* iface = static_cast<AtkComponentIface*>(g);
    iface->get_extents = ControlGetExtents;
}

void ControlActionInit(gpointer g, gpointer) {
    auto* iface = static_cast<AtkActionIface*>(g);
    iface->get_n_actions = ActionCount;
    iface->get_name = ActionName;
    iface->do_action = ActionDo;
}

void ControlFinalize(GObject* object) {
    auto* self = reinterpret_cast<ControlAccessible*>(object);
    // The canvas may outlive this object. Were the weak pointer left registered, the canvas would
    // write null into freed memory when it goes.
    if (self->canvas)
        g_object_remove_weak_pointer(G_OBJECT(self->canvas),
                                     reinterpret_cast<gpointer*>(&self->canvas));
    delete self->name;
    delete self->description;
    delete self->told;
    // The parent is looked up from the object's actual class, which works as long as nothing
    // derives from this type; with a subclass the lookup would lead back to this function. The
    // call comes last because it finishes off the object.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void ControlClassInit(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = ControlFinalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = ControlGetName;
    atk->get_description = ControlGetDescription;
    atk->get_role = ControlGetRole;
    atk->ref_state_set = ControlRefStateSet;
    atk->get_index_in_parent = ControlIndexInParent;
}

// Runs inside g_object_new, before NewControlAccessible fills in the handles. With the canvas
// still null, Describe reports the control as gone until then.
void ControlInstanceInit(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<ControlAccessible*>(instance);
    self->control = 0;
    self->topLevel = 0;
    self->canvas = nullptr;
    self->name = new std::string();
    self->description = new std::string();
    self->told = new ControlInfo();
}

// Registers the type on the first call and returns the stored id afterwards, since a type name can
// be registered only once in a process. The interfaces are added at once, before any instance
// exists.
GType ControlAccessibleType() {
    static GType type = 0;
    if (!type) {
        const GTypeInfo info = {sizeof(ControlAccessibleClass),
                                nullptr,
                                nullptr,
                                ControlClassInit,
                                nullptr,
                                nullptr,
                                sizeof(ControlAccessible),
                                0,
                                ControlInstanceInit,
                                nullptr};
        type =
            g_type_register_static(ATK_TYPE_OBJECT, "ZelvoControlAccessible", &info, GTypeFlags(0));
        const GInterfaceInfo component = {ControlComponentInit, nullptr, nullptr};
        g_type_add_interface_static(type, ATK_TYPE_COMPONENT, &component);
        const GInterfaceInfo action = {ControlActionInit, nullptr, nullptr};
        g_type_add_interface_static(type, ATK_TYPE_ACTION, &action);
    }
    return type;
}

// ---- CanvasAccessible ----

HWND CanvasTopLevel(AtkObject* obj) {
    // GTK answers null once the widget has been destroyed, and the handle is then 0.
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
    return widget ? reinterpret_cast<Canvas*>(widget)->topLevel : 0;
}

AtkObject* NewControlAccessible(const ControlInfo& info, HWND topLevel, GtkWidget* canvas,
                                AtkObject* parent) {
    // The new reference belongs to the caller, which is Refresh, and it keeps it in the map. The
    // stored copy of info marks the present state as told, so the next comparison finds no
    // difference.
    AtkObject* child = ATK_OBJECT(g_object_new(ControlAccessibleType(), nullptr));
    auto* control = reinterpret_cast<ControlAccessible*>(child);
    control->control = info.hwnd;
    control->topLevel = topLevel;
    control->canvas = canvas;
    *control->told = info;
    // GObject remembers the address of this field and clears it when the canvas goes, so the
    // object must not be freed without the removal in ControlFinalize.
    g_object_add_weak_pointer(G_OBJECT(canvas), reinterpret_cast<gpointer*>(&control->canvas));
    atk_object_set_parent(child, parent);
    return child;
}

void TellFocus(AtkObject* child, bool focused) {
    atk_object_notify_state_change(child, ATK_STATE_FOCUSED, focused);
}

// Brings the children in line with the shown controls now; with `tell`, sends the events of
// what changed since the last time: removals (from the end, so each index is that of the list
// as it is then), additions, names, states, and the focus lost before it is gained.
void Refresh(AtkObject* obj, bool tell) {
    auto* self = reinterpret_cast<CanvasAccessible*>(obj);
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
    if (!widget)
        return;
    const HWND topLevel = CanvasTopLevel(obj);
    std::vector<ControlInfo> now = ExposedControls(topLevel);
    std::vector<HWND>& order = *self->order;
    // With A, B, C listed and A and C gone, C is reported at 2 and then A at 0. Going forwards, C
    // would already have moved to 1 by its turn.
    for (size_t i = order.size(); i-- > 0;) {
        const HWND h = order[i];
        if (std::any_of(now.begin(), now.end(), [h](const ControlInfo& c) { return c.hwnd == h; }))
            continue;
        auto it = self->controls->find(h);
        AtkObject* gone = it->second;
        // The child leaves the map before listeners hear of the removal, while the map's reference
        // is kept until after the signal so that they receive a live object.
        self->controls->erase(it);
        if (tell)
            g_signal_emit_by_name(obj, "children-changed::remove", static_cast<guint>(i), gone);
        g_object_unref(gone);
    }
    order.clear();
    std::vector<AtkObject*> lost, gained;
    for (ControlInfo& info : now) {
        // Taken before the handle is added, so it is the child's own place: with A and C listed
        // and B new between them, B is added at 1.
        const guint index = static_cast<guint>(order.size());
        order.push_back(info.hwnd);
        auto it = self->controls->find(info.hwnd);
        if (it == self->controls->end()) {
            AtkObject* child = NewControlAccessible(info, topLevel, widget, obj);
            self->controls->emplace(info.hwnd, child);
            // A new object starts with its current state stored as told, so beyond the addition
            // itself only a focus it already has needs an event.
            if (tell) {
                g_signal_emit_by_name(obj, "children-changed::add", index, child);
                if (info.focused)
                    gained.push_back(child);
            }
            continue;
        }
        AtkObject* child = it->second;
        ControlInfo& told = *reinterpret_cast<ControlAccessible*>(child)->told;
        if (tell) {
            if (info.name != told.name)
                g_object_notify(G_OBJECT(child), "accessible-name");
            if (info.description != told.description)
                g_object_notify(G_OBJECT(child), "accessible-description");
            if (info.enabled != told.enabled) {
                atk_object_notify_state_change(child, ATK_STATE_ENABLED, info.enabled);
                atk_object_notify_state_change(child, ATK_STATE_SENSITIVE, info.enabled);
            }
            if (info.isDefault != told.isDefault)
                atk_object_notify_state_change(child, ATK_STATE_DEFAULT, info.isDefault);
            // Gathered and not sent here, because the control that gains the focus may come before
            // the one that loses it in the list.
            if (info.focused != told.focused)
                (info.focused ? gained : lost).push_back(child);
        }
        // Comes after the comparisons because the move empties info. It runs without tell as well,
        // which makes the silent first pass the baseline for later events.
        told = std::move(info);
    }
    for (AtkObject* child : lost)
        TellFocus(child, false);
    for (AtkObject* child : gained)
        TellFocus(child, true);
}

// The shown controls now, as the children handed out; what changed since is told first, so
// a screen reader that asks before the announcement does not miss it.
std::vector<AtkObject*> CanvasChildren(AtkObject* obj) {
    // The count and the lookup of a child both pass through here, so each sees the model at the
    // time of its own call. The pointers are borrowed from the map and carry no extra reference.
    auto* self = reinterpret_cast<CanvasAccessible*>(obj);
    Refresh(obj, true);
    std::vector<AtkObject*> children;
    for (HWND h : *self->order)
        children.push_back(self->controls->at(h));
    return children;
}

gint CanvasChildCount(AtkObject* obj) {
    return static_cast<gint>(CanvasChildren(obj).size());
}

// The range is tested against the fresh list, since controls may have gone after the caller asked
// for the count. ATK expects the caller to own the result, hence the added reference.
AtkObject* CanvasRefChild(AtkObject* obj, gint i) {
    const std::vector<AtkObject*> children = CanvasChildren(obj);
    if (i < 0 || i >= static_cast<gint>(children.size()))
        return nullptr;
    return ATK_OBJECT(g_object_ref(children[i]));
}

// The window gained or lost the keyboard: its focused button with it, as the toolkit's own
// composite widgets tell of the item inside them that has the focus.
gboolean CanvasFocusChanged(GtkWidget* widget, GdkEventFocus* event, gpointer) {
    AtkObject* obj = gtk_widget_get_accessible(widget);
    // Brings the stored focus flags up to date before the loop reads them; otherwise the event
    // could go to the button that had the focus earlier.
    Refresh(obj, true);
    auto* self = reinterpret_cast<CanvasAccessible*>(obj);
    for (HWND h : *self->order) {
        AtkObject* child = self->controls->at(h);
        if (reinterpret_cast<ControlAccessible*>(child)->told->focused)
            TellFocus(child, event->in != 0);
    }
    // Lets the event go on to other handlers; this one only listens.
    return FALSE;
}

void CanvasAccessibleInitialize(AtkObject* obj, gpointer data) {
    // The parent goes first because handlers run in the order they were connected, and GTK
    // connects its own focus handlers in this step.
    ATK_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(obj)))->initialize(obj, data);
    auto* widget = static_cast<GtkWidget*>(data);
    // From here on AnnounceControlChanges queues work. Before this there is no one to tell, and
    // asking for the accessible would create it needlessly.
    reinterpret_cast<Canvas*>(widget)->accessibleMade = true;
    // After the toolkit's own handlers, so the canvas is told of before its button.
    g_signal_connect_after(widget, "focus-in-event", G_CALLBACK(CanvasFocusChanged), nullptr);
    g_signal_connect_after(widget, "focus-out-event", G_CALLBACK(CanvasFocusChanged), nullptr);
    // What is shown now is what a screen reader finds when it first looks: nothing to tell.
    Refresh(obj, false);
}

void CanvasAccessibleFinalize(GObject* object) {
    auto* self = reinterpret_cast<CanvasAccessible*>(object);
    // Drops the map's references. A child that someone else still holds lives on, and is answered
    // for as gone once its canvas pointer has been cleared.
    for (auto& [hwnd, child] : *self->controls)
        g_object_unref(child);
    delete self->controls;
    delete self->order;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void CanvasAccessibleClassInit(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = CanvasAccessibleFinalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->initialize = CanvasAccessibleInitialize;
    atk->get_n_children = CanvasChildCount;
    atk->ref_child = CanvasRefChild;
}

// Runs before CanvasAccessibleInitialize, whose Refresh already needs both containers.
void CanvasAccessibleInstanceInit(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<CanvasAccessible*>(instance);
    self->controls = new std::map<HWND, AtkObject*>();
    self->order = new std::vector<HWND>();
}

GType CanvasAccessibleType() {
    static GType type = 0;
    if (!type) {
        const GTypeInfo own = {sizeof(CanvasAccessibleClass),
                               nullptr,
                               nullptr,
                               CanvasAccessibleClassInit,
                               nullptr,
                               nullptr,
                               sizeof(CanvasAccessible),
                               0,
                               CanvasAccessibleInstanceInit,
                               nullptr};
        type = g_type_register_static(GTK_TYPE_WIDGET_ACCESSIBLE, "ZelvoCanvasAccessible", &own,
                                      GTypeFlags(0));
    }
    return type;
}

// ---- Canvas ----

gboolean AnnounceDue(gpointer data) {
    auto* widget = static_cast<GtkWidget*>(data);
    // Cleared before the refresh: this source ends on return, so a change announced meanwhile must
    // be able to queue a new one, and CanvasDestroy must not remove an id that has run out.
    reinterpret_cast<Canvas*>(widget)->announceSource = 0;
    Refresh(gtk_widget_get_accessible(widget), true);
    return G_SOURCE_REMOVE;
}

void CanvasDestroy(GtkWidget* widget) {
    auto* canvas = reinterpret_cast<Canvas*>(widget);
    // The pending call holds a bare pointer to the widget and would run after it was gone. GTK may
    // run destroy more than once, so the id is reset, and clearing accessibleMade stops later
    // announcements from queueing another call.
    if (canvas->announceSource)
        g_source_remove(canvas->announceSource);
    canvas->announceSource = 0;
    canvas->accessibleMade = false;
    GTK_WIDGET_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(widget)))->destroy(widget);
}

void CanvasClassInit(gpointer klass, gpointer) {
    GTK_WIDGET_CLASS(klass)->destroy = CanvasDestroy;
    // GTK creates an object of this type when the accessible of a canvas is first asked for, which
    // is what leads to CanvasAccessibleInitialize.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), CanvasAccessibleType());
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_DRAWING_AREA);
}

// No instance function is given, so a new canvas starts zeroed and gets its values from
// NewAccessibleCanvas.
GType CanvasType() {
    static GType type = 0;
    if (!type) {
        const GTypeInfo info = {
            sizeof(CanvasClass), nullptr, nullptr, CanvasClassInit, nullptr, nullptr,
            sizeof(Canvas),      0,       nullptr, nullptr};
        type = g_type_register_static(GTK_TYPE_DRAWING_AREA, "ZelvoCanvas", &info, GTypeFlags(0));
    }
    return type;
}

}  // namespace

GtkWidget* NewAccessibleCanvas(HWND topLevel) {
    GtkWidget* widget = GTK_WIDGET(g_object_new(CanvasType(), nullptr));
    auto* canvas = reinterpret_cast<Canvas*>(widget);
    // Must be set before anyone asks for the accessible, because its first refresh reads the
    // controls of this window. The returned widget carries GTK's floating reference, which the
    // container that receives it takes over.
    canvas->topLevel = topLevel;
    canvas->accessibleMade = false;
    canvas->announceSource = 0;
    return widget;
}

// The cast is unchecked, so the widget must come from NewAccessibleCanvas. Several changes before
// the main loop is idle share one refresh: three calls in a row queue a single source, and the
// comparison then tells the net difference.
void AnnounceControlChanges(GtkWidget* widget) {
    auto* canvas = reinterpret_cast<Canvas*>(widget);
    if (canvas->accessibleMade && !canvas->announceSource)
        canvas->announceSource = g_idle_add(AnnounceDue, widget);
}

}  // namespace ui::gtk

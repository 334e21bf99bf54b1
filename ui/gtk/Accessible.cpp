#include "ui/gtk/Accessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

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
    GtkDrawingArea parent;
    HWND topLevel;
};
struct CanvasClass {
    GtkDrawingAreaClass parent;
};

// ---- One control: an accessible object with its handle, found again in the model ----

struct ControlAccessible {
    AtkObject parent;
    HWND control;
    HWND topLevel;
    GtkWidget* canvas;  // weak: cleared when the canvas goes
    std::string* name;  // the last name handed out (ATK keeps the pointer)
};
struct ControlAccessibleClass {
    AtkObjectClass parent;
};

// ---- The canvas's accessible: the controls as children ----

struct CanvasAccessible {
    GtkWidgetAccessible parent;
    std::map<HWND, AtkObject*>* controls;  // the children handed out, kept while shown
};
struct CanvasAccessibleClass {
    GtkWidgetAccessibleClass parent;
};

GType ControlAccessibleType();
GType CanvasAccessibleType();
GType CanvasType();

bool Exposed(const ControlInfo& info) {
    return info.visible && info.className == kButtonClassName;
}

// What the model says of the control now; false when it is gone or hidden.
bool Describe(const ControlAccessible* self, ControlInfo& out) {
    if (!self->canvas)
        return false;
    for (ControlInfo& info : host::Controls(self->topLevel))
        if (info.hwnd == self->control) {
            out = std::move(info);
            return Exposed(out);
        }
    return false;
}

// ---- ControlAccessible ----

const gchar* ControlGetName(AtkObject* obj) {
    auto* self = reinterpret_cast<ControlAccessible*>(obj);
    ControlInfo info;
    *self->name = Describe(self, info) ? Utf16ToUtf8(info.name) : std::string();
    return self->name->c_str();
}

AtkRole ControlGetRole(AtkObject* obj) {
    auto* self = reinterpret_cast<ControlAccessible*>(obj);
    ControlInfo info;
    if (Describe(self, info)) {
        const DWORD type = info.style & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX)
            return ATK_ROLE_CHECK_BOX;
    }
    return ATK_ROLE_PUSH_BUTTON;
}

AtkStateSet* ControlRefStateSet(AtkObject* obj) {
    auto* self = reinterpret_cast<ControlAccessible*>(obj);
    AtkStateSet* set = atk_state_set_new();
    ControlInfo info;
    if (!Describe(self, info)) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
    atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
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
        if (CWnd* top = CWnd::FromHandle(self->topLevel)) {
            CRect place;
            top->GetWindowRect(&place);
            *x += place.left;
            *y += place.top;
        }
    }
}

gint ActionCount(AtkAction*) {
    return 1;
}

const gchar* ActionName(AtkAction*, gint i) {
    return i == 0 ? "click" : nullptr;
}

gboolean ActionDo(AtkAction* action, gint i) {
    auto* self = reinterpret_cast<ControlAccessible*>(action);
    return i == 0 && self->canvas && host::ClickControl(self->control);
}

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
    if (self->canvas)
        g_object_remove_weak_pointer(G_OBJECT(self->canvas),
                                     reinterpret_cast<gpointer*>(&self->canvas));
    delete self->name;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void ControlClassInit(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = ControlFinalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = ControlGetName;
    atk->get_role = ControlGetRole;
    atk->ref_state_set = ControlRefStateSet;
    atk->get_index_in_parent = ControlIndexInParent;
}

void ControlInstanceInit(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<ControlAccessible*>(instance);
    self->control = 0;
    self->topLevel = 0;
    self->canvas = nullptr;
    self->name = new std::string();
}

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
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
    return widget ? reinterpret_cast<Canvas*>(widget)->topLevel : 0;
}

// The shown buttons now, as the children handed out (made for new ones, dropped for gone ones).
std::vector<AtkObject*> CanvasChildren(AtkObject* obj) {
    auto* self = reinterpret_cast<CanvasAccessible*>(obj);
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
    std::vector<AtkObject*> children;
    if (!widget)
        return children;
    const HWND topLevel = CanvasTopLevel(obj);
    std::map<HWND, AtkObject*> kept;
    for (const ControlInfo& info : host::Controls(topLevel)) {
        if (!Exposed(info))
            continue;
        AtkObject* child = nullptr;
        if (auto it = self->controls->find(info.hwnd); it != self->controls->end()) {
            child = it->second;
            self->controls->erase(it);
        } else {
            child = ATK_OBJECT(g_object_new(ControlAccessibleType(), nullptr));
            auto* control = reinterpret_cast<ControlAccessible*>(child);
            control->control = info.hwnd;
            control->topLevel = topLevel;
            control->canvas = widget;
            g_object_add_weak_pointer(G_OBJECT(widget),
                                      reinterpret_cast<gpointer*>(&control->canvas));
            atk_object_set_parent(child, obj);
        }
        kept[info.hwnd] = child;
        children.push_back(child);
    }
    for (auto& [hwnd, gone] : *self->controls)
        g_object_unref(gone);
    self->controls->swap(kept);
    return children;
}

gint CanvasChildCount(AtkObject* obj) {
    return static_cast<gint>(CanvasChildren(obj).size());
}

AtkObject* CanvasRefChild(AtkObject* obj, gint i) {
    const std::vector<AtkObject*> children = CanvasChildren(obj);
    if (i < 0 || i >= static_cast<gint>(children.size()))
        return nullptr;
    return ATK_OBJECT(g_object_ref(children[i]));
}

void CanvasAccessibleFinalize(GObject* object) {
    auto* self = reinterpret_cast<CanvasAccessible*>(object);
    for (auto& [hwnd, child] : *self->controls)
        g_object_unref(child);
    delete self->controls;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void CanvasAccessibleClassInit(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = CanvasAccessibleFinalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = CanvasChildCount;
    atk->ref_child = CanvasRefChild;
}

void CanvasAccessibleInstanceInit(GTypeInstance* instance, gpointer) {
    reinterpret_cast<CanvasAccessible*>(instance)->controls = new std::map<HWND, AtkObject*>();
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

void CanvasClassInit(gpointer klass, gpointer) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), CanvasAccessibleType());
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_DRAWING_AREA);
}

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
    reinterpret_cast<Canvas*>(widget)->topLevel = topLevel;
    return widget;
}

}  // namespace ui::gtk

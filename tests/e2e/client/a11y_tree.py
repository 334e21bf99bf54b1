#!/usr/bin/env python3
"""What a screen reader sees of one program over AT-SPI, for the e2e cases.

  a11y_tree.py dump PID          prints JSON: the program's windows, each with its name and
                                 description,
                                 every push button and check box under it (name, role, states,
                                 actions, whether it is a web page's), every menu item, the
                                 names of its own texts (labels outside a web page), and
                                 whether a web document shows under it
  a11y_tree.py click PID WINDOW NAME
                                 does the "click" action of the button named NAME in a window
                                 named WINDOW (a web page's button or link: its first action);
                                 exit code 0 when it was done
  a11y_tree.py events PID SECONDS
                                 prints one JSON line for each focus and window activation
                                 event of the program's objects for SECONDS ({"ready": true}
                                 first, once it listens)

Runs with the desktop's environment (DISPLAY, DBUS_SESSION_BUS_ADDRESS).
"""
import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# get_action_name: its replacement clashes with the accessible's own get_name in Python.
warnings.filterwarnings("ignore", category=DeprecationWarning)

BUTTON_ROLES = {Atspi.Role.PUSH_BUTTON: "push button", Atspi.Role.CHECK_BOX: "check box"}
DOCUMENT_ROLES = {Atspi.Role.DOCUMENT_WEB, Atspi.Role.DOCUMENT_FRAME}
MENU_ITEM_ROLES = {Atspi.Role.MENU_ITEM: "menu item", Atspi.Role.CHECK_MENU_ITEM: "check menu item"}
LINK_ROLES = {Atspi.Role.LINK}
STATES = {Atspi.StateType.FOCUSED: "focused", Atspi.StateType.IS_DEFAULT: "default",
          Atspi.StateType.SENSITIVE: "sensitive", Atspi.StateType.SHOWING: "showing"}


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node, depth=0, web=False):
    """Every node under `node` with whether it lies inside a web document."""
    yield node, web
    if depth < 40:
        inside = web or node.get_role() in DOCUMENT_ROLES
        for child in children(node):
            yield from walk(child, depth + 1, inside)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:   # an application that went while we asked
            continue
    return None


def describe(node, roles, web):
    states = node.get_state_set()
    action = node.get_action_iface()
    actions = [action.get_action_name(i) for i in range(action.get_n_actions())] if action else []
    return {"name": node.get_name(), "role": roles[node.get_role()],
            "states": sorted(v for k, v in STATES.items() if states.contains(k)),
            "actions": actions, "web": web}


def dump(pid):
    app = application(pid)
    if app is None:
        return []
    windows = []
    for window in children(app):
        entry = {"name": window.get_name(), "description": window.get_description(),
                 "buttons": [], "items": [], "labels": [], "document": False}
        for node, web in walk(window):
            role = node.get_role()
            if role in BUTTON_ROLES:
                entry["buttons"].append(describe(node, BUTTON_ROLES, web))
            elif role in MENU_ITEM_ROLES:
                entry["items"].append(describe(node, MENU_ITEM_ROLES, web))
            elif role == Atspi.Role.LABEL and not web:
                entry["labels"].append(node.get_name())
            elif role in DOCUMENT_ROLES:
                entry["document"] = True
        windows.append(entry)
    return windows


def click(pid, window_name, name):
    app = application(pid)
    for window in children(app) if app else []:
        if window.get_name() != window_name:
            continue
        for node, web in walk(window):
            role = node.get_role()
            if node.get_name() != name or not (role in BUTTON_ROLES or web and role in LINK_ROLES):
                continue
            action = node.get_action_iface()
            names = [action.get_action_name(i) for i in range(action.get_n_actions())] if action else []
            if "click" in names:
                return action.do_action(names.index("click"))
            # A page's own control: whatever the web engine calls pressing it.
            if web and names:
                return action.do_action(0)
    return False


def events(pid, seconds):
    from gi.repository import GLib

    def heard(event):
        try:
            source = event.source
            if source.get_process_id() != pid:
                return
            line = {"type": event.type, "detail1": event.detail1, "name": source.get_name(),
                    "role": source.get_role_name()}
        except Exception:   # an object that went while we asked
            return
        print(json.dumps(line, ensure_ascii=False), flush=True)

    listener = Atspi.EventListener.new(heard)
    for kind in ("object:state-changed:focused", "window:activate", "window:deactivate"):
        listener.register(kind)
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() and False)
    print(json.dumps({"ready": True}), flush=True)
    Atspi.event_main()
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "dump":
        if application(int(argv[2])) is None:
            seen = [(a.get_name(), a.get_process_id()) for a in children(Atspi.get_desktop(0))]
            print("no application of process %s among %s" % (argv[2], seen), file=sys.stderr)
            return 3
        print(json.dumps(dump(int(argv[2])), ensure_ascii=False))
        return 0
    if len(argv) == 5 and argv[1] == "click":
        return 0 if click(int(argv[2]), argv[3], argv[4]) else 1
    if len(argv) == 4 and argv[1] == "events":
        return events(int(argv[2]), float(argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

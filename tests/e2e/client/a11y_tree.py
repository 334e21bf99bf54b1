#!/usr/bin/env python3
"""What a screen reader sees of one program over AT-SPI, for the e2e cases.

  a11y_tree.py dump PID          prints JSON: the program's windows, each with its name and
                                 every push button and check box under it (name, role, states,
                                 actions), and whether a web document shows under it
  a11y_tree.py click PID WINDOW BUTTON
                                 does the "click" action of the button named BUTTON in the
                                 window named WINDOW; exit code 0 when it was done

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
STATES = {Atspi.StateType.FOCUSED: "focused", Atspi.StateType.IS_DEFAULT: "default",
          Atspi.StateType.SENSITIVE: "sensitive", Atspi.StateType.SHOWING: "showing"}


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node, depth=0):
    yield node
    if depth < 40:
        for child in children(node):
            yield from walk(child, depth + 1)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:   # an application that went while we asked
            continue
    return None


def describe_button(node):
    states = node.get_state_set()
    action = node.get_action_iface()
    actions = [action.get_action_name(i) for i in range(action.get_n_actions())] if action else []
    return {"name": node.get_name(), "role": BUTTON_ROLES[node.get_role()],
            "states": sorted(v for k, v in STATES.items() if states.contains(k)),
            "actions": actions}


def dump(pid):
    app = application(pid)
    if app is None:
        return []
    windows = []
    for window in children(app):
        entry = {"name": window.get_name(), "buttons": [], "document": False}
        for node in walk(window):
            role = node.get_role()
            if role in BUTTON_ROLES:
                entry["buttons"].append(describe_button(node))
            elif role in DOCUMENT_ROLES:
                entry["document"] = True
        windows.append(entry)
    return windows


def click(pid, window_name, button_name):
    app = application(pid)
    for window in children(app) if app else []:
        if window.get_name() != window_name:
            continue
        for node in walk(window):
            if node.get_role() in BUTTON_ROLES and node.get_name() == button_name:
                action = node.get_action_iface()
                for i in range(action.get_n_actions() if action else 0):
                    if action.get_action_name(i) == "click":
                        return action.do_action(i)
    return False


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
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""The client's notification-area icon and menu on the real panels of Debian desktops.

    panel_e2e.py PANEL      (PANEL: xfce, lxqt, tint2)

xfce: xfce4-panel with its status tray (a StatusNotifier host that draws the item's menu, and an
XEmbed tray); lxqt: lxqt-panel with its statusnotifier plugin; tint2: tint2's XEmbed tray. Each
runs on a private Xvfb with openbox and a session bus of its own (harness.Desktop, no trayer).

One run: the client starts before the panel and its icon appears once the panel is up; a left
click shows the hidden window; a right click opens the client's menu next to the icon, whose
"开机自启动" item toggles the setting, the desktop's autostart override and (where the host
draws the menu) the exported check mark; after the panel restarts the icon is back; "退出" from
the menu ends the client without asking the autorun question the menu has just answered. Then a
client started while the panel runs shows its icon too.

Exit 0: passed; 1: failed (the temp folder is kept); 77: skipped (no Xvfb or no such panel).
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client"))

import harness  # noqa: E402

ICON_RED = (217, 31, 38)   # the program mark's red (the tray picture)
PANEL_ROWS = 40            # every panel here sits along the top edge, 28 pixels high
PANEL_HEIGHT = 28
APPEAR = 30                # seconds an icon or a window may take
MAIN_TITLE = "Pinvo"

XFCE_PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

LXQT_PANEL_CONF = """[General]
panels=panel1
__userfile__=true

[panel1]
plugins=statusnotifier
position=Top
alignment=-1
panelSize=28
iconSize=22

[statusnotifier]
type=statusnotifier
"""

TINT2_RC = """panel_items = S
panel_position = top left horizontal
panel_size = 100% 28
systray_padding = 2 2 2
systray_icon_size = 22
"""


def check(d, condition, message):
    harness.check(condition, message, d)


class Panel:
    """One real panel on the desktop: configured in the desktop's folders, started, restarted."""

    def __init__(self, d, kind):
        self.d = d
        self.kind = kind
        self.proc = None
        config = d.env["XDG_CONFIG_HOME"]
        if kind == "xfce":
            folder = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "xfce4-panel.xml"), "w") as f:
                f.write(XFCE_PANEL_XML)
            self.argv = ["xfce4-panel"]
        elif kind == "lxqt":
            os.makedirs(os.path.join(config, "lxqt"), exist_ok=True)
            with open(os.path.join(config, "lxqt", "panel.conf"), "w") as f:
                f.write(LXQT_PANEL_CONF)
            d.env["QT_QPA_PLATFORM"] = "xcb"
            self.argv = ["lxqt-panel"]
        else:
            rc = os.path.join(d.temp, "tint2rc")
            with open(rc, "w") as f:
                f.write(TINT2_RC)
            self.argv = ["tint2", "-c", rc]
        # The host draws the item's menu itself (dbusmenu) on the StatusNotifier panels.
        self.draws_menu = kind in ("xfce", "lxqt")

    def start(self):
        self.proc = self.d.spawn("panel", self.argv)

    def restart(self):
        if self.kind == "xfce":
            # The panel's own restart, as its preferences do it.
            self.d.run(["xfce4-panel", "--restart"], check=False)
            return
        self.d.end(self.proc)
        self.start()


def icon_at(d):
    """The centre of the client's icon in the panel row, or None."""
    shot = d.grab(0, 0, harness.SCREEN_W, PANEL_ROWS)
    if shot is None:
        return None
    xs, ys = [], []
    for y in range(shot.height):
        for x in range(shot.width):
            if harness.close(shot.at(x, y), ICON_RED, 30):
                xs.append(x)
                ys.append(y)
    if len(xs) < 20:
        return None
    return sum(xs) // len(xs), sum(ys) // len(ys)


def wait_icon(d, what, moved_from=None):
    at = harness.wait_until(lambda: icon_at(d), APPEAR, 0.2)
    check(d, at, "no client icon in the panel %s" % what)
    # Let the panel finish laying out its items before the icon is clicked.
    time.sleep(0.5)
    return icon_at(d) or at


def main_window(d):
    for w, g in d.top_windows(MAIN_TITLE):
        if g[2] > 100 and g[3] > 100:
            return w, g
    return None


def viewable_children(d):
    """The root's viewable children with their rectangles (menus are among them)."""
    out = d.run(["xwininfo", "-root", "-children"], check=False).decode(errors="replace")
    found = {}
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", out, re.M):
        w = int(m.group(1), 16)
        g = d.geometry(w)
        if g and g[4]:
            found[w] = g[:4]
    return found


def open_menu(d, icon):
    """Right-clicks the icon; the menu window that appears, as (x, y, w, h)."""
    before = set(viewable_children(d))
    d.click(icon[0], icon[1], button=3)

    def menu():
        for w, g in viewable_children(d).items():
            if w not in before and g[2] >= 40 and g[3] >= 60:
                return g
        return None
    return harness.wait_until(menu, APPEAR, 0.1)


def item_bus_name(d):
    out = d.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"],
                check=False).decode()
    names = re.findall(r"'(org\.kde\.StatusNotifierItem-[^']+)'", out)
    return names[0] if names else None


def exported_check_state(d):
    """The toggle-state of "开机自启动" in the item's exported menu, or None."""
    name = item_bus_name(d)
    if not name:
        return None
    out = d.run(["gdbus", "call", "--session", "--dest", name, "--object-path", "/MenuBar",
                 "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"],
                check=False).decode()
    for item in re.findall(r"\{[^{}]*\}", out):
        if "开机自启动" in item:
            m = re.search(r"'toggle-state': <(-?\d+)>", item)
            return int(m.group(1)) if m else None
    return None


def user_autorun(d):
    path = os.path.join(d.user_data, "LocalConfigure.ini")
    try:
        with open(path, encoding="utf-8") as f:
            m = re.search(r"(?m)^AutoRun=(.*)$", f.read())
        return m.group(1).strip() if m else None
    except OSError:
        return None


def run(d, kind):
    panel = Panel(d, kind)
    d.start_service()
    d.prepare_program_folder()

    # The client first: XDG autostart gives no order, and the panel may come later.
    d.start_client()
    found = harness.wait_until(lambda: main_window(d), 60, 0.1)
    check(d, found, "the main window did not appear")
    win, _ = found
    panel.start()
    icon = wait_icon(d, "after the panel started after the client")
    d.screenshot("icon")

    # A left click shows the hidden window.
    d.close_window(win)
    check(d, harness.wait_until(lambda: not main_window(d), 20, 0.1),
          "the window manager's close did not hide the main window")
    d.click(icon[0], icon[1])
    check(d, harness.wait_until(lambda: main_window(d), APPEAR, 0.1),
          "a left click on the icon did not show the hidden window")
    d.close_window(win)
    harness.wait_until(lambda: not main_window(d), 20, 0.1)

    # A right click opens the menu next to the icon; its second item toggles the start at logon.
    before = user_autorun(d)
    if panel.draws_menu:
        check(d, harness.wait_until(lambda: exported_check_state(d) is not None, APPEAR, 0.2),
              "the item exports no menu with the start-at-logon item")
        state = exported_check_state(d)
    menu = open_menu(d, icon)
    check(d, menu, "a right click on the icon opened no menu")
    d.screenshot("menu")
    mx, my, mw, mh = menu
    near = (mx - 150 <= icon[0] <= mx + mw + 150) and (my - 150 <= icon[1] <= my + mh + 150)
    check(d, near, "the menu at %s is not next to the icon at %s" % (menu, icon))
    d.run(["xdotool", "key", "Down", "Down", "Return"])
    check(d, harness.wait_until(lambda: user_autorun(d) not in (None, before), APPEAR, 0.1),
          "choosing the menu's second item did not toggle the start at logon (AutoRun %r)"
          % before)
    turned_off = user_autorun(d) == "0"
    override = os.path.join(d.env["XDG_CONFIG_HOME"], "autostart", "zelvo.desktop")
    # The settings file is written first, the override right after it.
    harness.wait_until(lambda: os.path.exists(override) == turned_off, 10, 0.1)
    check(d, os.path.exists(override) == turned_off,
          "the desktop's autostart override does not follow the toggle (AutoRun %s, override %s)"
          % (user_autorun(d), "present" if os.path.exists(override) else "absent"))
    if panel.draws_menu:
        check(d, harness.wait_until(lambda: exported_check_state(d) == 1 - state, APPEAR, 0.2),
              "the exported check mark did not follow the toggle (was %s)" % state)

    # The panel restarts: the icon comes back.
    panel.restart()
    time.sleep(1)
    icon = wait_icon(d, "after the panel restarted")

    # "退出", the menu's last item, ends the client; the toggle above was the autorun answer.
    menu = open_menu(d, icon)
    check(d, menu, "after the panel's restart a right click opened no menu")
    d.run(["xdotool", "key", "Up", "Return"])
    try:
        d.client.wait(APPEAR)
    except subprocess.TimeoutExpired:
        pass
    check(d, not d.client_alive(), "choosing \"退出\" did not end the client (or it asked the "
          "autorun question again)")

    # The panel first, then the client: the window is laid out below the panel's strut, wholly
    # on the screen, not moved there by the window manager afterwards.
    d.start_client()
    wait_icon(d, "for a client started while the panel runs")
    found = harness.wait_until(lambda: main_window(d), 60, 0.1)
    check(d, found, "the main window did not appear when the client started after the panel")
    _, (x, y, w, h) = found
    check(d, y >= PANEL_HEIGHT and y + h <= harness.SCREEN_H and x >= 0
          and x + w <= harness.SCREEN_W,
          "the main window at %s is not wholly inside the work area below the %d-pixel panel"
          % ((x, y, w, h), PANEL_HEIGHT))
    d.screenshot("panel-first")


def main(argv):
    kinds = {"xfce": "xfce4-panel", "lxqt": "lxqt-panel", "tint2": "tint2"}
    if len(argv) != 2 or argv[1] not in kinds:
        print("usage: panel_e2e.py %s" % "|".join(kinds), file=sys.stderr)
        return 2
    kind = argv[1]
    if not harness.which(kinds[kind]):
        print("SKIPPED: %s is not installed" % kinds[kind])
        return 77
    return harness.run_on_desktop("panel-" + kind, lambda d: run(d, kind), tray=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

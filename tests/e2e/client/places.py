#!/usr/bin/env python3
"""Where the client's and the updater's windows lie on small screens with a panel, in English and
in Chinese: one private desktop (harness.Desktop) per screen and language, several checks each.

    places.py SIGNER KEY      (zelvo-sign and the demo's private release key)

On 1280x720 with a panel along the top and with one along the left edge, in en_US and zh_CN:
the main window lies wholly inside the work area and shows the index page; the coupon ticket
window opens inside it, titled in the user's language; the updater prompt (the real Ravelo,
started beside the client as the update step starts it) opens inside it off the ticket window,
titled in the user's language, showing its skin of that language (not the other one's), with
its default button framed for the keyboard and the verified installer's version drawn left of
its buttons; the About box from the tray menu opens inside the work area off the middle of
both, titled in the user's language, and Return (its default OK) closes it; a coupon's link
opens its popup inside the work area, with the veil over the main
window where the window manager really put it, showing the page darkened; set up now on a file
that no longer verifies shows the refusal centred over the prompt and stacked above it and
the ticket window. A screenshot of each
desktop is kept in its temp folder (ZELVO_E2E_KEEP=1 keeps passing ones too).

Exit 0: passed; 1: failed (the temp folder of the failing desktop is kept); 77: skipped.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client_e2e  # noqa: E402
import harness  # noqa: E402
import looks  # noqa: E402

SCREEN = (1280, 720)
PANELS = ("top", "left")
# LANGUAGE alone picks the texts and skins; LANG stays the runner's, so the X tools keep a
# locale that is installed.
LANGUAGES = (("en", "en_US"), ("zh", "zh_CN"))
OFFERED = "1.0.2.0"
PROMPT_TITLE = "Pinvo 升级"
PATIENCE = 60

check = harness.check


def inside(g, area):
    x, y, w, h = g[:4]
    ax, ay, aw, ah = area
    return ax <= x and ay <= y and x + w <= ax + aw and y + h <= ay + ah


def overlap(a, b):
    w = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    h = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    return w * h if w > 0 and h > 0 else 0


def sign_installer(d, signer, key):
    """The installer the update step leaves in the shared data folder, signed as OFFERED."""
    raw = os.path.join(d.temp, "setup-raw.sh")
    with open(raw, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.makedirs(d.shared_data, exist_ok=True)
    d.run([signer, "sign", "--key", key, "--kind", "installer", "--file-version", OFFERED, raw,
           os.path.join(d.shared_data, "UpgradeSetupFile.exe")])


def check_main_and_ticket(d, area):
    (win, g), _ = client_e2e.start_shown(d)
    check(inside(g, area), "the main window %s is not wholly inside the work area %s"
          % (g, area), d)
    client_e2e.page_shown(d, g)
    title = harness.user_text(d.env, client_e2e.TICKET_TITLE)
    ticket = d.wait_for_window(title, PATIENCE)
    check(ticket, "no ticket window titled \"%s\" appeared" % title, d)
    check(inside(ticket[1], area), "the ticket window %s is not inside the work area %s"
          % (ticket[1], area), d)
    ok, detail = client_e2e.wait_for_look(d, ticket[1], client_e2e.hero_page)
    check(ok, "the ticket window does not show the ticket page: %s" % detail, d)
    return win, g, ticket


def check_prompt(d, area, ticket, language):
    """Ravelo as the update step starts it, while the ticket window is open."""
    d.spawn("ravelo", [os.path.join(d.program_dir, "Ravelo", "Ravelo")], new_session=True)
    title = harness.user_text(d.env, PROMPT_TITLE)
    prompt = d.wait_for_window(title, PATIENCE)
    check(prompt, "no updater prompt titled \"%s\" appeared" % title, d)
    win, g = prompt
    check(inside(g, area), "the prompt %s is not inside the work area %s" % (g, area), d)
    # Off the ticket window; where the two do not fit apart, over a corner, never its middle.
    tx, ty, tw, th = ticket[1]
    middle = (tx + tw // 4, ty + th // 4, tw // 2, th // 2)
    covered = overlap(g, ticket[1])
    check(overlap(g, middle) == 0 and covered <= tw * th // 50,
          "the prompt %s covers %d px of the ticket window %s (its middle: %d px)"
          % (g, covered, ticket[1], overlap(g, middle)), d)

    folder = os.path.join(d.program_dir, "Ravelo")
    aspect = harness.aspect_class(*SCREEN)
    theme = harness.Theme(folder, aspect, d.env)
    other_env = dict(d.env, LANGUAGE="zh_CN" if language == "en" else "en_US")
    other = harness.Theme(folder, aspect, other_env)
    x, y = g[0], g[1]
    shot = d.grab(x, y, g[2], g[3])
    check(shot is not None, "cannot read the prompt's pixels", d)
    # The skin of the user's language: its text matches, the other language's does not as well.
    sl, st, sr, sb = theme.rects["SETUPNOW"]
    al = theme.rects["ASKLATER"][0]
    row = (16, min(st, theme.rects["ASKLATER"][1]), min(sl, al) - 16, sb)

    def button_row(px, py):
        return py >= row[1] - 4  # buttons, focus frame and version line

    own = harness.picture_match(shot, 0, 0, theme.picture("MAINBG"), 3, skip=button_row)
    foreign = harness.picture_match(shot, 0, 0, other.picture("MAINBG"), 3, skip=button_row)
    check(own >= 0.97 and foreign < own - 0.02,
          "the prompt does not show the %s skin: %.1f%% of it matches, %.1f%% of the other "
          "language's" % (language, 100 * own, 100 * foreign), d)

    def framed(name):
        # The focus frame's dark outer ring at the middle of the button's left edge.
        l, t, r, b = theme.rects[name]
        px = d.grab(x + l, y + (t + b) // 2, 1, 1)
        return px is not None and harness.close(px.at(0, 0), (20, 20, 20), 12)

    check(harness.wait_until(lambda: framed("SETUPNOW"), 10, 0.1),
          "set up now, the default, is not drawn with the focus frame", d)
    # The offered version left of the buttons: ink where the skin's picture has none.
    background = theme.picture("MAINBG")
    inked = sum(1 for py in range(row[1], row[3]) for px in range(row[0], row[2])
                if not harness.close(shot.at(px, py), background.at(px, py), 40))
    check(inked >= 30, "no version is drawn left of the prompt's buttons (%d inked points in "
          "%s)" % (inked, row), d)
    return prompt


def check_popup(d, area, win, g, ticket, prompt):
    page = client_e2e.grab_window(d, g)
    at = looks.card_button(page, d.theme, 0)
    check(at, "cannot find the first coupon's link on the page", d)
    top = d.theme.rects["HTML"][1]
    veil = (g[0], g[1] + top, g[2], g[3] - top)
    before = d.grab(*veil)
    d.click(g[0] + at[0], g[1] + at[1])
    title = harness.user_text(d.env, client_e2e.TICKET_TITLE)
    popup = d.wait_for_window(title, PATIENCE, exclude=(ticket[0],))
    check(popup, "the coupon's link opened no popup", d)
    check(inside(popup[1], area), "the popup %s is not inside the work area %s"
          % (popup[1], area), d)
    found = harness.wait_until(lambda: [w for w in d.find_windows(visible=True)
                                        if w != win and (d.geometry(w) or (0,))[:4] == veil],
                               20, 0.2)
    check(found, "no veil at %s over the main window at %s" % (veil, g), d)
    px, py, pw, ph = popup[1]
    others = [popup[1], prompt[1]]

    def under_another(x, y):
        sx, sy = veil[0] + x, veil[1] + y
        return any(ox <= sx < ox + ow and oy <= sy < oy + oh for ox, oy, ow, oh in others)

    last = [""]

    def veiled():
        ok, last[0] = looks.veiled_look(d.grab(*veil), before, under_another)
        return ok
    check(harness.wait_until(veiled, 20, 0.2), "the veil does not show the page darkened: %s"
          % last[0], d)


def stacking(d):
    """The managed windows bottom to top (_NET_CLIENT_LIST_STACKING)."""
    out = d.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], check=False).decode()
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


def check_refusal(d, ticket, prompt):
    """Set up now on a file that no longer verifies: the refusal lies over the prompt that
    caused it, above it and above the always-on-top ticket window."""
    with open(os.path.join(d.shared_data, "UpgradeSetupFile.exe"), "wb") as f:
        f.write(b"#!/bin/sh\nexit 0\n")
    win, g = prompt
    d.run(["xdotool", "windowactivate", "--sync", str(win)], check=False)
    d.run(["xdotool", "key", "Return"])
    title = harness.user_text(d.env, PROMPT_TITLE)
    box = d.wait_for_window(title, PATIENCE, exclude=(win,))
    check(box, "set up now on an unsigned file showed no message titled \"%s\"" % title, d)
    bx, by, bw, bh = box[1]
    cx, cy = bx + bw // 2, by + bh // 2
    check(g[0] <= cx < g[0] + g[2] and g[1] <= cy < g[1] + g[3],
          "the refusal %s is not centred over the prompt %s" % (box[1], g), d)
    order = stacking(d)

    def level(w):
        # A managed window's client id, or the frame's child the manager lists.
        return order.index(w) if w in order else -1
    check(level(box[0]) > max(level(win), level(ticket[0])) >= 0,
          "the refusal is not stacked above the prompt and the ticket window: %s"
          % [(w, level(w)) for w in (box[0], win, ticket[0])], d)
    return box


def check_about(d, area, above, label):
    """The About box from the tray menu: inside the work area, titled in the user's language,
    off the middle of every always-on-top window (`above`: their geometries)."""
    client_e2e.tray_menu_choose(d, "Down")  # the menu's first item
    title = harness.user_text(d.env, "关于 Pinvo")
    about = d.wait_for_window(title, PATIENCE)
    check(about, "the tray menu's first item opened no window titled \"%s\"" % title, d)
    check(inside(about[1], area), "the About box %s is not inside the work area %s"
          % (about[1], area), d)
    for g in above:
        middle = (g[0] + g[2] // 4, g[1] + g[3] // 4, g[2] // 2, g[3] // 2)
        check(overlap(about[1], middle) == 0, "the About box %s covers the middle of the "
              "always-on-top window %s" % (about[1], g), d)
    d.screenshot(label)
    # Its OK is the default: Return closes it.
    d.run(["xdotool", "windowactivate", "--sync", str(about[0])], check=False)
    d.run(["xdotool", "key", "Return"])
    check(harness.wait_until(lambda: not d.top_windows(title), 20, 0.1),
          "Return did not close the About box", d)


def one_desktop(panel, language, locale, signer, key):
    def body(d):
        area = d.work_area()
        check(area == d.expected_work_area(), "the work area is %s, want %s"
              % (area, d.expected_work_area()), d)
        sign_installer(d, signer, key)
        win, g, ticket = check_main_and_ticket(d, area)
        prompt = check_prompt(d, area, ticket, language)
        check_about(d, area, [ticket[1], prompt[1]], "%s-panel-%s-about" % (panel, language))
        check_popup(d, area, win, g, ticket, prompt)
        d.screenshot("%s-panel-%s" % (panel, language))
        check_refusal(d, ticket, prompt)
        d.screenshot("%s-panel-%s-refusal" % (panel, language))
        check(d.client_alive(), "the client ended", d)

    def with_language(d):
        d.env["LANGUAGE"] = locale
        body(d)

    return harness.run_on_desktop("places-%s-%s" % (panel, language), with_language,
                                  screen=SCREEN, panel=panel)


def main(argv):
    if len(argv) != 3:
        print("usage: places.py SIGNER KEY", file=sys.stderr)
        return 2
    signer, key = argv[1:]
    results = [one_desktop(panel, language, locale, signer, key)
               for panel in PANELS for language, locale in LANGUAGES]
    if 1 in results:
        return 1
    return 77 if all(r == 77 for r in results) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""The client on a screen of double density (GDK_SCALE=2 on a 2560x1600 X screen: 1280x800
logical pixels), in English and in Chinese: one private desktop (harness.Desktop, scale=2) per
language.

    dense.py

On each: the client runs with GDK_SCALE=2; its main window has the skin's logical size in twice
the pixels; its title strip and the autorun prompt (with its wrapped text in the user's
language) show the skins' sharper pictures pixel for pixel, not their pictures doubled: where
the two differ (the edges of text and glyphs) the screen has the sharper one; and the tray icon
shows the program's whole mark, square and inside its place in the tray, not cut. A screenshot
of each desktop is kept in its temp folder (ZELVO_E2E_KEEP=1 keeps passing ones too).

Exit 0: passed; 1: failed (the temp folder of the failing desktop is kept); 77: skipped.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client_e2e  # noqa: E402
import harness  # noqa: E402

SCALE = 2
SCREEN = (1280 * SCALE, 800 * SCALE)
# LANGUAGE alone picks the texts and skins; LANG stays the runner's.
LANGUAGES = (("en", "en_US"), ("zh", "zh_CN"))
# The program's mark: a red rounded square with a white square inside.
MARK_RED = (217, 30, 38)

check = harness.check


def sharper_file(path):
    """The skin picture's sharper file beside it (name@2x.png)."""
    stem, _ = os.path.splitext(path)
    return "%s@%dx.png" % (stem, SCALE)


def sharpness(d, window, name, region):
    """How the window shows picture `name` of the theme within `region` (l, t, r, b of the
    picture, logical): over the pixels where its sharper file and the picture doubled differ by
    more than a faint shade, how many the screen shows as the sharper file and how many as the
    doubled picture. (edge pixels, sharper matches, doubled matches)."""
    wx, wy = window
    pl, pt = d.theme.rects[name][:2]
    plain = d.theme.picture(name)
    sharp = harness.read_png(sharper_file(d.program_dir + d.theme.images[name]))
    check(sharp.width == plain.width * SCALE and sharp.height == plain.height * SCALE,
          "%s: the sharper file is %dx%d for a %dx%d picture"
          % (name, sharp.width, sharp.height, plain.width, plain.height), d)
    l, t, r, b = region
    shot = d.grab(wx + (pl + l) * SCALE, wy + (pt + t) * SCALE, (r - l) * SCALE, (b - t) * SCALE)
    check(shot is not None, "%s: the screen could not be read" % name, d)
    edges = sharp_seen = doubled_seen = 0
    for y in range(shot.height):
        for x in range(shot.width):
            px, py = l * SCALE + x, t * SCALE + y
            fine, coarse = sharp.at(px, py), plain.at(px // SCALE, py // SCALE)
            if harness.COLOUR_KEY in (fine, coarse) or harness.close(fine, coarse, 40):
                continue
            edges += 1
            seen = shot.at(x, y)
            sharp_seen += harness.close(seen, fine, 24)
            doubled_seen += harness.close(seen, coarse, 24)
    return edges, sharp_seen, doubled_seen


def check_sharp(d, where, name, region, what):
    """Waits until the window at `where()` (its screen origin, read anew each try: the window
    manager may still be placing it, the window still painting) shows picture `name` sharp."""
    last = [(0, 0, 0)]

    def sharp():
        origin = where()
        if not origin:
            return False
        last[0] = sharpness(d, origin[:2], name, region)
        edges, sharp_seen, doubled_seen = last[0]
        return edges >= 200 and sharp_seen >= 0.9 * edges and doubled_seen <= 0.1 * edges

    harness.wait_until(sharp, 20, 0.2)
    edges, sharp_seen, doubled_seen = last[0]
    d.log("%s: %d edge pixels, %d show the sharper picture, %d the doubled one"
          % (what, edges, sharp_seen, doubled_seen))
    check(edges >= 200, "%s: only %d pixels tell the sharper picture from the doubled one"
          % (what, edges), d)
    check(sharp_seen >= 0.9 * edges and doubled_seen <= 0.1 * edges,
          "%s is not drawn sharp: of %d edge pixels %d show the sharper picture, %d the doubled "
          "one" % (what, edges, sharp_seen, doubled_seen), d)


def tray_mark(d):
    """(the tray icon place's width and height, the red mark's width and height, whether its
    left middle is white), or None while there is no icon showing a mark."""
    icons = [(w, g) for w, g in d.top_windows("Pinvo") if g[2] <= 64]
    if not icons:
        return None
    _, (ix, iy, iw, ih) = icons[0]
    shot = d.grab(ix, iy, iw, ih)
    red = [(x, y) for y in range(ih) for x in range(iw)
           if shot and harness.close(shot.at(x, y), MARK_RED, 12)]
    if not red:
        return None
    xs, ys = [p[0] for p in red], [p[1] for p in red]
    left, top = min(xs), min(ys)
    mw, mh = max(xs) + 1 - left, max(ys) + 1 - top
    white = harness.close(shot.at(left + mw * 7 // 22, top + mh // 2), (255, 255, 255), 12)
    return iw, ih, mw, mh, white


def check_tray_icon(d):
    """The tray icon's place shows the whole mark: its red square lies inside the place, square,
    as tall as the place allows, with the white square in its middle."""
    last = [None]

    def whole():
        last[0] = tray_mark(d)
        if not last[0]:
            return False
        _, ih, mw, mh, white = last[0]
        return abs(mw - mh) <= 1 and mh >= ih - 2 and mh >= 16 and white

    harness.wait_until(whole, 20, 0.2)
    check(last[0], "no tray icon showing the program's mark", d)
    iw, ih, mw, mh, white = last[0]
    d.log("tray icon: a %dx%d mark in a %dx%d place" % (mw, mh, iw, ih))
    check(abs(mw - mh) <= 1, "the tray icon is cut: its mark shows %dx%d in a %dx%d place"
          % (mw, mh, iw, ih), d)
    check(mh >= ih - 2 and mh >= 16, "the mark is %d pixels high in a place %d high" % (mh, ih), d)
    check(white, "no white square inside the mark", d)


def one_desktop(language, locale):
    def body(d):
        d.env["LANGUAGE"] = locale
        (win, g), _ = client_e2e.start_shown(d)
        with open("/proc/%d/environ" % d.client.pid, "rb") as f:
            environment = f.read().split(b"\0")
        check(b"GDK_SCALE=2" in environment, "the client was not started with GDK_SCALE=2", d)
        bw, bh = d.theme.size("BG")
        check(g[2] == bw * SCALE, "the main window is %d pixels wide, want %d (%d logical)"
              % (g[2], bw * SCALE, bw), d)
        tw, th = d.theme.size("BGTITLE")
        check_sharp(d, lambda: d.geometry(win), "BGTITLE", (0, 0, tw, th),
                    "the main window's title strip")
        check_tray_icon(d)
        d.screenshot("dense-%s" % language)
        prompt, _ = client_e2e.quit_to_autorun_prompt(d)
        # Above its buttons (the default one wears the focus frame): title, question, text.
        _, button_top, _, _ = d.theme.rects["AUTORUNOK"]
        aw, _ = d.theme.size("AUTORUNBG")
        check_sharp(d, lambda: d.geometry(prompt), "AUTORUNBG", (0, 0, aw, button_top),
                    "the autorun prompt")
        d.screenshot("dense-%s-autorun" % language)

    return harness.run_on_desktop("dense-%s" % language, body, scale=SCALE, screen=SCREEN)


def main(argv):
    if len(argv) != 1:
        print("usage: dense.py", file=sys.stderr)
        return 2
    results = [one_desktop(language, locale) for language, locale in LANGUAGES]
    if 1 in results:
        return 1
    return 77 if all(r == 77 for r in results) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

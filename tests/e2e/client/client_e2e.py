#!/usr/bin/env python3
"""Whole-system runs of the real client under a private Xvfb desktop (see harness.py).

    client_e2e.py CASE [--compositor]
                            (CASE: a11y, startup, popup, coupon, shop, offline, tray, windows,
                             veil, veil_looks, light, keys; --compositor: on a desktop with a
                             compositing manager)

Exit 0: passed; 1: failed (the temp folder with screenshots and logs is kept and named);
77: skipped (no Xvfb).
"""

import collections
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import looks  # noqa: E402

W, H = harness.SCREEN_W, harness.SCREEN_H
PATIENCE = 60          # seconds a window or a picture may take to appear
TICKET_TITLE = "Pinvo-弹出窗口"
AUTORUN_TITLE = "Pinvo-自启动窗口"


check = harness.check


def main_window(d, timeout=PATIENCE):
    """The client's main window (named "Pinvo"; the tray icon's window carries the name too)."""
    def look():
        for w, g in d.top_windows("Pinvo"):
            if g[2] > 100 and g[3] > 100:
                return w, g
        return None
    return harness.wait_until(look, timeout, 0.05)


def expected_main_geometry(d):
    bw, bh = d.theme.size("BG")
    if H < bh:
        return W - bw - 10, 5, bw, bh - 120
    return W - bw - 10, 10, bw, bh


def grab_window(d, g):
    return d.grab(g[0], g[1], g[2], g[3])


def wait_for_look(d, g, probe, timeout=PATIENCE, interval=0.1):
    """Polls the window's pixels until probe(shot) gives (True, detail); the last result."""
    last = [(False, "nothing grabbed")]

    def attempt():
        shot = grab_window(d, g)
        if shot is None:
            return False
        last[0] = probe(shot)
        return last[0][0]

    harness.wait_until(attempt, timeout, interval)
    return last[0]


def start_shown(d, hold=False):
    """Service (optionally held at a gate), program folder, client; returns the main window."""
    d.start_service()
    gate = d.hold_service() if hold else None
    d.prepare_program_folder()
    d.start_client()
    found = main_window(d)
    check(found, "no main window named \"Pinvo\" appeared within %d s" % PATIENCE, d)
    return found, gate


def page_shown(d, g):
    ok, detail = wait_for_look(d, g, lambda s: looks.page_look(s, d.theme))
    check(ok, "the index page is not shown in the main window: %s" % detail, d)
    return detail


# ---- cases --------------------------------------------------------------------------------------

def case_startup(d):
    """At the right edge with its loading picture (both frames) while the page is held back;
    then the index page in the body under the skin's title strip."""
    (win, g), gate = start_shown(d, hold=True)
    want = expected_main_geometry(d)
    check(g == want, "main window at %s, want x, y, w, h = %s (screen %dx%d, skin BG %s)"
          % (g, want, W, H, d.theme.size("BG")), d)
    check(g[0] + g[2] == W - 10, "the window's right edge is at %d, not 10 px inside the "
          "screen's right edge %d" % (g[0] + g[2], W), d)

    frames = set()
    last = [None]

    def loading_seen():
        shot = grab_window(d, g)
        if shot is None:
            return False
        share, frame = looks.loading_match(shot, d.theme)
        title = looks.title_match(shot, d.theme)
        last[0] = (share, frame, title)
        if share >= 0.97 and title >= 0.95 and frame:
            frames.add(frame)
        return len(frames) == 2

    harness.wait_until(loading_seen, PATIENCE, 0.03)
    check(len(frames) == 2, "the loading picture did not show both of its frames while the page "
          "was held back (frames seen %s; last: body %s, spinner frame %s, title %s)"
          % (sorted(frames), *(last[0] or (None, None, None))), d)
    check(gate.connections >= 1, "the client never asked for its index page", d)
    d.screenshot("loading")

    gate.release()
    detail = page_shown(d, g)
    shot = grab_window(d, g)
    title = looks.title_match(shot, d.theme)
    check(title >= 0.95, "the title strip is no longer the skin's title picture once the page "
          "shows (%.1f%%)" % (100 * title), d)
    share, _ = looks.loading_match(shot, d.theme)
    check(share < 0.6, "the loading picture still shows through the page (%.1f%%)"
          % (100 * share), d)
    again = main_window(d, 5)
    check(again and again[1] == g, "the main window moved when the page showed: %s" % (again,), d)
    d.log("page shown: " + detail)


def pattern_name_for(d, url):
    """The page-pattern name that the server configuration gives a URL (first match wins)."""
    config = d.server_config()
    count = int(config["ArrayHtmlUrl"]["count"])
    for i in range(min(count, 50)):
        name = config["ArrayHtmlUrl"][str(i)]
        pattern = config["HtmlUrl"].get(name, "")
        if pattern and pattern in url:
            return name
    return None


def open_ticket(d, g):
    """The coupon ticket window of the first start: centred, of the getTicketBG size."""
    tw, th = d.theme.size("getTicketBG")
    title = harness.user_text(d.env, TICKET_TITLE)   # in the user's language
    ticket = d.wait_for_window(title, PATIENCE)
    check(ticket, "no \"%s\" window for the coupon ticket appeared" % title, d)
    want = ((W - tw) // 2, (H - th) // 2, tw, th)
    check(ticket[1] == want, "the ticket window is at %s, want %s (centred, getTicketBG)"
          % (ticket[1], want), d)
    ok, detail = wait_for_look(d, ticket[1], hero_page)
    check(ok, "the ticket window does not show the ticket page: %s" % detail, d)
    return ticket


def veil_geometry(d, g):
    """Where the veil lies over the main window at g: everything below its title strip."""
    top = d.theme.rects["HTML"][1]
    return g[0], g[1] + top, g[2], g[3] - top


def find_veil(d, win, g):
    """The viewable window other than the main window `win` that lies where its veil does."""
    want = veil_geometry(d, g)
    for w in d.find_windows(visible=True):
        geo = d.geometry(w) if w != win else None
        if geo and geo[4] and geo[:4] == want:
            return w
    return None


def popup_from_link(d, win, g, ticket, at, url, page_probe):
    """Clicks the page's link at `at` (window coordinates) to `url`, which opens a new window:
    a skinned popup of the theme size its page-pattern name gives, left of the main window, the
    main window veiled below its title strip, the page shown inside the popup."""
    name = pattern_name_for(d, url)
    check(name, "the server configuration names no page pattern for %s" % url)
    check(name + "BG" in d.theme.rects, "theme.xml has no %sBG picture for the page-pattern name "
          "%r that %s matches, so its popup has no skin" % (name, name, url), None)
    pw, ph = d.theme.size(name + "BG")
    d.click(g[0] + at[0], g[1] + at[1])

    title = harness.user_text(d.env, TICKET_TITLE)
    popup = d.wait_for_window(title, PATIENCE, exclude=(ticket[0],))
    check(popup, "clicking the link to %s at %s opened no second \"%s\" window"
          % (url, at, title), d)
    # Left of the main window, but never past the screen's right edge (no panel here).
    want = (min(max(g[0] - 150, 0), harness.SCREEN_W - pw), g[1] + 243, pw, ph)
    check(popup[1] == want, "the popup of %s is at %s, want %s (left of the main window, "
          "inside the screen, %sBG)" % (url, popup[1], want, name), d)
    mains = [w for w, geo in d.top_windows("Pinvo") if geo[2] > 100]
    check(mains == [win], "the main windows are now %s, not just %s" % (mains, win), d)

    check(harness.wait_until(lambda: find_veil(d, win, g), 20, 0.2), "no veil window at %s "
          "over the main window while the popup is open" % (veil_geometry(d, g),), d)

    ok, detail = wait_for_look(d, popup[1], page_probe)
    check(ok, "the popup does not show the page of %s: %s" % (url, detail), d)
    d.screenshot("popup-" + name)
    return popup


def panel_page(shot):
    """A demo panel page (error.html, close.html): cream along the top, a brand-gradient
    button lower down."""
    row = [shot.at(shot.width * i // 8, 3) for i in range(1, 8)]
    if not all(p[0] >= 245 and p[1] >= 235 and p[2] >= 225 for p in row):
        return False, "the popup's top row is not the page's cream: %s" % row
    brand = sum(1 for y in range(0, shot.height, 2) for x in range(0, shot.width, 2)
                if looks.is_brand(shot.at(x, y)))
    if brand < 60:
        return False, "no brand-gradient button in the popup (%d brand points)" % brand
    return True, "cream top %s, %d brand points" % (row[0], brand)


def hero_page(shot):
    """A demo page with the brand strip along its top (coupon.html, lantern.html)."""
    row = [shot.at(shot.width * i // 8, 4) for i in range(1, 8)]
    return all(looks.is_brand(p) for p in row), "popup top row %s" % row


def case_popup(d):
    """The coupon ticket window of the first start, then the page's "Broken offer" link, which
    asks for a new window: both are skinned popups ("Pinvo-弹出窗口"), pages of the main
    window's web process."""
    (win, g), _ = start_shown(d)
    page_shown(d, g)
    ticket = open_ticket(d, g)
    link = find_footer_link(grab_window(d, g), d.theme, 1)
    check(link, "cannot find the page's footer links", d)
    popup_from_link(d, win, g, ticket, link, "/error.html", panel_page)
    # The ticket window and the popup are pages of the main view's web process.
    pages = harness.web_processes(d.client.pid)
    check(len(pages) == 1, "the main window, the ticket window and the popup run in %d web "
          "processes %s, not in the main view's one" % (len(pages), pages), d)


def case_coupon(d):
    """A coupon card's "Get" link opens the coupon's page in a skinned popup."""
    (win, g), _ = start_shown(d)
    page_shown(d, g)
    ticket = open_ticket(d, g)
    at = looks.card_button(grab_window(d, g), d.theme, 0)
    check(at, "cannot find the first coupon's link on the page", d)
    popup_from_link(d, win, g, ticket, at, "/popup/coupon.html?id=101", hero_page)


def case_shop(d):
    """The last card's "Visit" link opens the shop's page in a skinned popup."""
    (win, g), _ = start_shown(d)
    page_shown(d, g)
    ticket = open_ticket(d, g)
    at = looks.card_button(grab_window(d, g), d.theme, 4)
    check(at, "cannot find the fifth card's link on the page", d)
    popup_from_link(d, win, g, ticket, at, "/shop/lantern.html", hero_page)


def case_offline(d):
    """No service: the offline picture, "(离线)" and the retry button; service back and retry:
    the page. Service stopped again and a navigation of the page: offline again; back, retry:
    the page again."""
    d.start_service()
    d.prepare_program_folder()
    d.stop_service()
    d.start_client()
    found = main_window(d)
    check(found, "no main window named \"Pinvo\" appeared", d)
    win, g = found
    ok, detail = wait_for_look(d, g, lambda s: looks.offline_look(s, d.theme))
    check(ok, "with the service down the main window does not show the offline picture: %s"
          % detail, d)
    d.screenshot("offline")

    bl, bt, br, bb = d.theme.rects["ONLINE"]
    # Retry while the service is still down: the page fails again.
    d.click(g[0] + (bl + br) // 2, g[1] + (bt + bb) // 2)
    ok, detail = wait_for_look(d, g, lambda s: looks.offline_look(s, d.theme))
    check(ok, "a retry with the service still down does not end on the offline picture: %s"
          % detail, d)

    d.start_service()
    d.click(g[0] + (bl + br) // 2, g[1] + (bt + bb) // 2)
    page_shown(d, g)
    d.screenshot("back")

    # The shown page navigates while the service is gone: its "Log out" link.
    shot = grab_window(d, g)
    link = find_footer_link(shot, d.theme, -1)
    check(link, "cannot find the page's footer links", d)
    d.stop_service()
    d.click(g[0] + link[0], g[1] + link[1])
    ok, detail = wait_for_look(d, g, lambda s: looks.offline_look(s, d.theme))
    check(ok, "after the service stopped, following a link of the page does not show the "
          "offline picture: %s" % detail, d)
    d.start_service()
    d.click(g[0] + (bl + br) // 2, g[1] + (bt + bb) // 2)
    page_shown(d, g)


def find_footer_link(shot, theme, index):
    """Window coordinates of a footer link of the index page ("About coupons", "Broken offer",
    "Log out", left to right; index -1 is the last), or None. The footer's red words follow the
    last coupon card; words of one link are closer together than the links are."""
    hl, ht, hr, hb = theme.rects["HTML"]
    x0 = hl - 2 + 12
    bottom = min(shot.height, hb)
    y = bottom - 1
    # Up from the bottom to the last card's border.
    while y > ht and not harness.close(shot.at(x0, y), looks.BRAND_ORANGE, 24):
        y -= 1
    if y <= ht:
        return None
    rows = [row for row in range(y + 4, bottom)
            if sum(1 for x in range(hl, hr) if _link_red(shot.at(x, row))) >= 3]
    if not rows:
        return None
    # The first band of text rows below the card.
    band = [rows[0]]
    for row in rows[1:]:
        if row - band[-1] > 2:
            break
        band.append(row)
    columns = [x for x in range(hl, hr)
               if any(_link_red(shot.at(x, row)) for row in band)]
    links = []
    for x in columns:
        if links and x - links[-1][-1] <= 8:
            links[-1].append(x)
        else:
            links.append([x])
    if len(links) != 3:
        return None
    link = links[index]
    return (link[0] + link[-1]) // 2, (band[0] + band[-1]) // 2


def _link_red(p):
    # The links' red (#e4402b) and its blends with the cream, not the cards' orange border.
    r, g, b = p
    return (r >= 170 and g <= 140 and b <= 130 and r - g >= 70
            and not harness.close(p, looks.BRAND_ORANGE, 30))


def case_tray(d):
    """Close button and window manager's close hide the window to the tray while the client
    keeps running; a second start and the tray icon bring it back, still showing the page."""
    (win, g), _ = start_shown(d)
    page_shown(d, g)

    def hidden():
        return not any(w == win for w, _ in d.top_windows("Pinvo"))

    cl, ct, cr, cb = d.theme.rects["CLOSE"]
    d.click(g[0] + (cl + cr) // 2, g[1] + (ct + cb) // 2)
    check(harness.wait_until(hidden, 20, 0.1), "the close button did not hide the main window", d)
    time.sleep(1)
    check(d.client_alive(), "the client ended when its close button was pressed", d)
    icon = [w for w, geo in d.top_windows("Pinvo") if geo[2] <= 64]
    check(icon, "no tray icon window while the main window is hidden", d)

    second = d.start_client(label="second")
    try:
        second.wait(PATIENCE)
    except Exception:
        pass
    check(second.poll() is not None, "the second start did not end", d)
    back = main_window(d, PATIENCE)
    check(back and back[0] == win, "a second start did not bring the main window back "
          "(found %s)" % (back,), d)
    check(back[1] == g, "the main window came back at %s, not at %s" % (back[1], g), d)
    page_shown(d, g)

    d.close_window(win)
    check(harness.wait_until(hidden, 20, 0.1), "the window manager's close did not hide the "
          "main window", d)
    time.sleep(1)
    check(d.client_alive(), "the client ended on the window manager's close", d)

    icon = [(w, geo) for w, geo in d.top_windows("Pinvo") if geo[2] <= 64]
    check(icon, "no tray icon window after the window manager's close", d)
    _, (ix, iy, iw, ih) = icon[0]
    d.click(ix + iw // 2, iy + ih // 2)
    back = main_window(d, PATIENCE)
    check(back and back[0] == win, "a click on the tray icon did not bring the main window back",
          d)
    page_shown(d, g)
    check(d.client_alive(), "the client ended", d)


LIGHT_DELAY = 2   # seconds in the tray before the client lets go of its page (case light)


def engine_helpers(d):
    """The client's web page and network processes."""
    return [p for p in harness.descendants(d.client.pid)
            if harness.program_name(p) in ("WebKitWebProcess", "WebKitNetworkProcess")]


def case_light(d):
    """Hidden past the light delay, the client has no web engine process left; a click on the
    tray icon brings the page back at the address it showed (not the index), with the cookies
    of the session (the log-out's, which only the network process held) and the stored ones."""
    d.start_service()
    d.prepare_program_folder(light_delay=LIGHT_DELAY)
    # The index address carries a mark, so a page loaded at the index is told from the one
    # the log-out leads to.
    path = os.path.join(d.program_dir, "configureUrl.ini")
    with open(path, encoding="utf-8") as f:
        urls = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(re.sub(r"(?m)^(index=.*)$", r"\g<1>?start=1", urls))
    d.start_client()
    found = main_window(d)
    check(found, "no main window named \"Pinvo\" appeared within %d s" % PATIENCE, d)
    win, g = found
    page_shown(d, g)

    # The page's "Log out" link: /logout sets a session cookie and leads to /index.html.
    link = find_footer_link(grab_window(d, g), d.theme, -1)
    check(link, "cannot find the page's footer links", d)
    d.click(g[0] + link[0], g[1] + link[1])

    def pages():
        return [r for r in d.service_status()["requests"] if r["path"] != "/logout"]
    check(harness.wait_until(lambda: pages() and pages()[-1]["path"] == "/index.html", 30, 0.1),
          "the log-out link did not lead to /index.html (requests: %s)" % pages(), d)
    page_shown(d, g)
    before = len(pages())

    d.close_window(win)
    check(harness.wait_until(lambda: not any(w == win for w, _ in d.top_windows("Pinvo")), 20,
                             0.1), "the window manager's close did not hide the main window", d)
    check(harness.wait_until(lambda: not engine_helpers(d), LIGHT_DELAY + 30, 0.2),
          "%d s after hiding, the client still has its web engine processes %s"
          % (LIGHT_DELAY + 30, engine_helpers(d)), d)
    check(d.client_alive(), "the client ended in the light state", d)

    # The tray embeds and sizes the icon in its own time.
    icon = harness.wait_until(lambda: [(w, geo) for w, geo in d.top_windows("Pinvo")
                                       if geo[2] <= 64], 20, 0.1)
    check(icon, "no tray icon window in the light state", d)
    _, (ix, iy, iw, ih) = icon[0]
    d.click(ix + iw // 2, iy + ih // 2)
    back = main_window(d, PATIENCE)
    check(back and back[0] == win and back[1] == g, "a click on the tray icon did not bring the "
          "main window back where it was (found %s)" % (back,), d)
    page_shown(d, g)
    # The ticket window, hidden with the main window, came back too and asked for its page.
    again = [r for r in pages()[before:] if not r["path"].startswith("/getTicket")]
    check(again, "the page shown again made no request to the service", d)
    first = again[0]
    check(first["path"] == "/index.html", "the page came back at %s, not at the address it "
          "showed (/index.html)" % first["path"], d)
    for cookie in ("isLogined=false", "CurVersion="):
        check(cookie in first["cookie"], "the page came back without its cookie %s (sent: %r)"
              % (cookie, first["cookie"]), d)
    d.log("requests after the light state: %s" % again)
    check(len(harness.web_processes(d.client.pid)) == 1, "the page shown again runs in %d web "
          "processes" % len(harness.web_processes(d.client.pid)), d)


def case_veil(d):
    """A popup open with the main window veiled: hidden to the tray, the popup and the veil go
    with the main window; shown from the tray and after a minimise and restore, the veil lies
    directly above the main window again, so a click on the page's next coupon reaches the veil,
    not the page, and the open popup stays."""
    (win, g), _ = start_shown(d)
    page_shown(d, g)
    ticket = open_ticket(d, g)
    page = grab_window(d, g)
    at = looks.card_button(page, d.theme, 0)
    second = looks.card_button(page, d.theme, 1)
    check(at and second, "cannot find the first two coupons' links on the page", d)
    popup = popup_from_link(d, win, g, ticket, at, "/popup/coupon.html?id=101", hero_page)
    # A spot of the veiled page away from the popup: the veil darkens the light page there, with
    # a compositor or without.
    spot = (g[0] + g[2] - 20, g[1] + g[3] - 20)
    px, py, pw, ph = popup[1]
    for x, y in (spot, (g[0] + second[0], g[1] + second[1])):
        check(not (px <= x < px + pw and py <= y < py + ph),
              "the point %s lies under the popup %s" % ((x, y), popup[1]), d)

    def veiled():
        shot = d.grab(spot[0], spot[1], 1, 1)
        return shot is not None and sum(shot.at(0, 0)) < 3 * 110

    def viewable(w):
        geo = d.geometry(w)
        return bool(geo and geo[4])

    def tray_icon():
        icons = [(w, geo) for w, geo in d.top_windows("Pinvo") if geo[2] <= 64]
        return icons[0] if icons else None

    check(harness.wait_until(veiled, 20, 0.1), "the page is not veiled at %s" % (spot,), d)
    veil = find_veil(d, win, g)
    check(veil, "no veil window at %s" % (veil_geometry(d, g),), d)
    for away in ("close", "minimise"):
        if away == "close":
            d.close_window(win)
        else:
            d.run(["xdotool", "windowminimize", str(win)])
        check(harness.wait_until(lambda: not viewable(win), 20, 0.1),
              "the main window did not go away on the %s" % away, d)
        check(harness.wait_until(lambda: not viewable(popup[0]), 20, 0.1),
              "the popup stays on screen after the main window's %s" % away, d)
        check(harness.wait_until(lambda: not viewable(veil), 20, 0.1),
              "the veil stays on screen after the main window's %s" % away, d)
        icon = tray_icon()
        check(icon, "no tray icon after the main window's %s" % away, d)
        _, (ix, iy, iw, ih) = icon
        d.click(ix + iw // 2, iy + ih // 2)
        check(harness.wait_until(lambda: viewable(win), PATIENCE, 0.1),
              "the tray icon did not bring the main window back after its %s" % away, d)
        check(harness.wait_until(lambda: viewable(popup[0]), 20, 0.1),
              "the popup did not come back with the main window after its %s" % away, d)
        check(harness.wait_until(veiled, 20, 0.1), "after the %s and the tray icon the page "
              "is no longer veiled at %s: the veil lies below the main window" % (away, spot), d)
        d.screenshot("veiled-after-" + away)
        # The next coupon's link, behind the veil: the click must not reach the page.
        d.click(g[0] + second[0], g[1] + second[1])
        time.sleep(1.5)
        popups = [w for w, _ in d.top_windows(harness.user_text(d.env, TICKET_TITLE))]
        check(sorted(popups) == sorted([ticket[0], popup[0]]),
              "a click on the veiled page changed the popups: %s, was %s"
              % (popups, [ticket[0], popup[0]]), d)
    check(d.client_alive(), "the client ended", d)


def case_veil_looks(d):
    """The veiled page is the page darkened, readable, whether a compositor runs or not, and
    the client follows one that starts and stops while the popup is open: without one the
    veil's own pixels are the darkened page (it blends what lies beneath), with one they are
    black and the compositor lays them over the page."""
    check(not d.screen.composited(), "a compositor runs before the test starts one", d)
    (win, g), _ = start_shown(d)
    page_shown(d, g)
    ticket = open_ticket(d, g)
    shot = grab_window(d, g)
    at = looks.card_button(shot, d.theme, 0)
    check(at, "cannot find the first coupon's link on the page", d)
    vx, vy, vw, vh = veil_geometry(d, g)
    page = d.grab(vx, vy, vw, vh)
    popup = popup_from_link(d, win, g, ticket, at, "/popup/coupon.html?id=101", hero_page)
    veil = find_veil(d, win, g)
    px, py, pw, ph = popup[1]

    def under_popup(x, y):
        return px <= vx + x < px + pw and py <= vy + y < py + ph

    def look(composited):
        seen = d.grab(vx, vy, vw, vh)
        own = d.grab_window(veil, 0, 0, vw, vh)
        if seen is None or own is None:
            return False, "the veil's rectangle cannot be read"
        ok, detail = looks.veiled_look(seen, page, under_popup)
        if composited:
            own_ok, own_detail = looks.own_colour_look(own, under_popup)
        else:
            own_ok, own_detail = looks.veiled_look(own, page, under_popup)
        return ok and own_ok, "on screen %s; the veil's own: %s" % (detail, own_detail)

    for label, composited in (("no compositor", False), ("compositor started", True),
                              ("compositor stopped", False)):
        if label == "compositor started":
            d.start_compositor()
        elif label == "compositor stopped":
            d.stop_compositor()
        last = [(False, "not looked at")]

        def seen_right():
            last[0] = look(composited)
            return last[0][0]
        harness.wait_until(seen_right, 20, 0.2)
        check(last[0][0], "%s: the veiled page is not the darkened page: %s"
              % (label, last[0][1]), d)
        d.log("%s: %s" % (label, last[0][1]))
        d.screenshot("veil-" + label.replace(" ", "-"))
    check(d.client_alive(), "the client ended", d)


def case_windows(d):
    """The window-level life of the client, by window state alone: the main window's place, the
    coupon ticket window's place once the index page has loaded, the window manager's close
    hiding the window to the tray while the client runs on, and a second start and the tray
    icon bringing it back."""
    (win, g), _ = start_shown(d)
    want = expected_main_geometry(d)
    check(g == want, "main window at %s, want x, y, w, h = %s (screen %dx%d, skin BG %s)"
          % (g, want, W, H, d.theme.size("BG")), d)
    tw, th = d.theme.size("getTicketBG")
    ticket = d.wait_for_window(TICKET_TITLE, PATIENCE)
    check(ticket, "no \"%s\" window for the coupon ticket appeared once the index page "
          "loaded" % TICKET_TITLE, d)
    want = ((W - tw) // 2, (H - th) // 2, tw, th)
    check(ticket[1] == want, "the ticket window is at %s, want %s (centred, getTicketBG)"
          % (ticket[1], want), d)

    def hidden():
        return not any(w == win for w, _ in d.top_windows("Pinvo"))

    def tray_icon():
        icons = [(w, geo) for w, geo in d.top_windows("Pinvo") if geo[2] <= 64]
        return icons[0] if icons else None

    for attempt in ("second start", "tray icon"):
        d.close_window(win)
        check(harness.wait_until(hidden, 20, 0.1), "the window manager's close did not hide "
              "the main window (before the %s)" % attempt, d)
        time.sleep(1)
        check(d.client_alive(), "the client ended on the window manager's close", d)
        icon = tray_icon()
        check(icon, "no tray icon while the main window is hidden", d)
        if attempt == "second start":
            second = d.start_client(label="second")
            try:
                second.wait(PATIENCE)
            except Exception:
                pass
            check(second.poll() is not None, "the second start did not end", d)
        else:
            _, (ix, iy, iw, ih) = icon
            d.click(ix + iw // 2, iy + ih // 2)
        back = main_window(d, PATIENCE)
        check(back and back[0] == win, "the %s did not bring the main window back (found %s)"
              % (attempt, back), d)
        check(back[1] == g, "after the %s the main window is at %s, not at %s"
              % (attempt, back[1], g), d)
        mains = [w for w, geo in d.top_windows("Pinvo") if geo[2] > 100]
        check(mains == [win], "main windows after the %s: %s" % (attempt, mains), d)
    check(d.client_alive(), "the client ended", d)


def tray_menu_open(d):
    """A right click on the tray icon, which opens its menu."""
    icon = [(w, geo) for w, geo in d.top_windows("Pinvo") if geo[2] <= 64]
    check(icon, "no tray icon window", d)
    _, (ix, iy, iw, ih) = icon[0]
    d.click(ix + iw // 2, iy + ih // 2, button=3)


def tray_menu_choose(d, key):
    """Opens the tray icon's menu and chooses with `key` (Down: the first item, Up: the last)."""
    tray_menu_open(d)
    time.sleep(1)
    d.run(["xdotool", "key", key, "Return"])


def quit_to_autorun_prompt(d):
    """"退出" from the tray menu, unanswered: the autorun prompt's window and geometry."""
    tray_menu_choose(d, "Up")   # the menu's last item, "退出"
    title = harness.user_text(d.env, AUTORUN_TITLE)   # in the user's language
    prompt = d.wait_for_window(title, PATIENCE)
    check(prompt, "\"退出\" did not ask the autorun question (no \"%s\" window)" % title, d)
    return prompt


def case_keys(d):
    """The autorun prompt answered from the keyboard alone: "退出" from the tray menu asks the
    question the user has not answered; the focus frame starts on yes (the default), Tab moves
    it to the close button and on to no, Shift+Tab back and forth, Return answers no: the
    setting is stored and the client ends."""
    (win, g), _ = start_shown(d)
    settings = os.path.join(d.user_data, "LocalConfigure.ini")
    check(not os.path.exists(settings) or "AutoRun=" not in open(settings, encoding="utf-8").read(),
          "the start at logon is already answered before the test", d)
    pw, (px, py, _, _) = quit_to_autorun_prompt(d)
    d.run(["xdotool", "windowactivate", "--sync", str(pw)], check=False)

    def framed(name):
        # The focus frame's dark outer ring at the middle of the button's left edge.
        l, t, r, b = d.theme.rects[name]
        shot = d.grab(px + l, py + (t + b) // 2, 1, 1)
        return shot is not None and harness.close(shot.at(0, 0), (20, 20, 20), 12)

    def only(name):
        return lambda: framed(name) and all(not framed(other) for other in
                                            ("AUTORUNOK", "AUTORUNCLOSE", "AUTORUNCANCEL")
                                            if other != name)
    check(harness.wait_until(only("AUTORUNOK"), 10, 0.1),
          "yes, the default, is not the one button drawn with the focus frame", d)
    for keys, name in ((["Tab"], "AUTORUNCLOSE"), (["Tab"], "AUTORUNCANCEL"),
                       (["shift+Tab"], "AUTORUNCLOSE"), (["Tab"], "AUTORUNCANCEL")):
        d.run(["xdotool", "key", *keys])
        check(harness.wait_until(only(name), 10, 0.1),
              "%s did not move the focus frame to %s" % ("+".join(keys), name), d)
    d.screenshot("autorun-focus-on-no")
    d.run(["xdotool", "key", "Return"])
    try:
        d.client.wait(PATIENCE)
    except Exception:
        pass
    check(not d.client_alive(), "the client did not end after the autorun answer", d)
    text = open(settings, encoding="utf-8").read() if os.path.exists(settings) else ""
    check(re.search(r"(?m)^AutoRun=0\s*$", text), "Return on no stored no answer (%r)" % text, d)


# Every skinned window of the client and the updater as a screen reader must find it: its name
# (title), the buttons it shows, texts it shows among others (labels) and the texts of its
# picture its description holds, by their catalogue ids (user_text gives them in the user's
# language); each button a push button with a click action; and for a window that shows a page,
# the page's own button that shows its document passes through.
Skinned = collections.namedtuple("Skinned", "title buttons texts description page_button",
                                 defaults=((), (), None))
SKINNED_WINDOWS = {
    "main window": Skinned("Pinvo", ["最小化", "关闭"]),
    "main window offline": Skinned("Pinvo", ["最小化", "关闭", "重试"], texts=["(离线)"]),
    "getTicket window": Skinned(TICKET_TITLE, [], page_button="Not now"),
    "coupon popup": Skinned(TICKET_TITLE, [], page_button="Close"),
    "shop popup": Skinned(TICKET_TITLE, [], page_button="Close"),
    "popup whose page failed": Skinned(TICKET_TITLE, ["确定"]),
    "About box": Skinned("关于 Pinvo", ["确定"], texts=["版权所有 (C) 2026 Orvex"]),
    "autorun prompt": Skinned(AUTORUN_TITLE, ["开机启动", "暂不", "关闭"], description=[
        "开机时启动 Pinvo？", "Pinvo 会安静地待在屏幕边缘，为您送上今日最划算的优惠券。"]),
    "updater prompt": Skinned("Pinvo 升级", ["立即安装", "以后再说"], description=[
        "新版本已准备好", "现在安装升级，获取最新的优惠券和更快的 Pinvo。"]),
}
# The tray icon's menu (the toolkit's own menu), in order.
TRAY_MENU = ["关于", "开机自启动", "注销", "打开", "退出"]
RAVELO_TITLE = "Pinvo 升级"


def a11y_window(d, pid, what):
    """Waits for `what` of SKINNED_WINDOWS in the accessibility tree of process `pid` and checks
    its buttons; returns its entry (a11y_tree.py dump)."""
    title, ids, texts, description, page_button = SKINNED_WINDOWS[what]
    name = harness.user_text(d.env, title)
    want = sorted(harness.user_text(d.env, i) for i in ids)
    said = {harness.user_text(d.env, t) for t in texts}
    described = [harness.user_text(d.env, t) for t in description]
    seen = []

    def look():
        seen[:] = harness.a11y_windows(d, pid)
        for w in seen:
            drawn = sorted(b["name"] for b in w["buttons"] if not b["web"])
            page = {b["name"] for b in w["buttons"] if b["web"]}
            if w["name"] == name and drawn == want and said <= set(w["labels"]) and all(
                    t in (w["description"] or "") for t in described) and (
                    page_button is None or w["document"] and page_button in page):
                return w
        return None
    found = harness.wait_until(look, 20, 0.2)
    check(found, "%s: no window named %r with the buttons %r, the texts %r, a description "
          "with %r%s in the accessibility tree: %s"
          % (what, name, want, sorted(said), described,
             " and its page's %r" % page_button if page_button else "", seen), d)
    for b in found["buttons"]:
        check(b["web"] or b["role"] == "push button" and b["actions"] == ["click"]
              and {"sensitive", "showing"} <= set(b["states"]), "%s: a button %r" % (what, b), d)
    return found


def a11y_press(d, pid, window, name):
    """The click action (a page's control: its own action) of `name` in a window named `window`."""
    check(harness.a11y_click(d, pid, window, name), "no action on %r in %r: %s"
          % (name, window, harness.a11y_windows(d, pid)), d)


def a11y_gone(d, pid, window, name):
    """Waits until no window named `window` shows a button or link named `name`."""
    def gone():
        return not any(w["name"] == window and name in {b["name"] for b in w["buttons"]}
                       for w in harness.a11y_windows(d, pid))
    check(harness.wait_until(gone, 20, 0.2), "%r of %r did not go: %s"
          % (name, window, harness.a11y_windows(d, pid)), d)


def focus_heard(d, events, window, keys, want, before=()):
    """Presses `keys` (xdotool names) in the active `window` and checks that the screen reader
    heard the focus go to `want` (button names), in order; only names in `before` came first."""
    for key in keys:
        d.run(["xdotool", "key", key])
        time.sleep(0.15)
    harness.wait_until(lambda: events.focus_gained()[-len(want):] == want, 10, 0.1)
    heard = events.focus_gained()
    check(heard[-len(want):] == want and set(heard[:-len(want)]) <= set(before),
          "%s in %r: the focus was heard going to %r, not %r" % (" ".join(keys), window, heard,
                                                                 want), d)


def activation_heard(d, events, other, window, title, default):
    """Activates `other`, then `window`, until the screen reader hears `window` (named `title`)
    activated with the focus on its `default` button (a program may hear of a new listener a
    moment late, and then misses the first round)."""
    def heard():
        return title in events.activated() and events.focus_gained()[-1:] == [default]
    for _ in range(3):
        d.run(["xdotool", "windowactivate", "--sync", str(other)], check=False)
        d.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        if harness.wait_until(heard, 5, 0.1):
            return
    check(False, "activating %r, the screen reader heard windows %r and the focus on %r"
          % (title, events.activated(), events.focus_gained()), d)


def a11y_page_popup(d, pid, link, what):
    """The main page's `link` through its own action: the popup `what` shows its page, whose
    Close button (through the page's own action) closes it."""
    a11y_press(d, pid, "Pinvo", link)
    a11y_window(d, pid, what)
    popup = harness.user_text(d.env, TICKET_TITLE)
    a11y_press(d, pid, popup, "Close")
    a11y_gone(d, pid, popup, "Close")


def a11y_updater(d, main):
    """The updater prompt started beside the client: its buttons; activated again, the screen
    reader hears the window and its focused default; Tab and Shift+Tab move the focus; ask
    later through its click action ends it."""
    ravelo = d.spawn("ravelo", [os.path.join(d.program_dir, "Ravelo", "Ravelo")],
                     cwd=os.path.join(d.program_dir, "Ravelo"))
    title = harness.user_text(d.env, RAVELO_TITLE)
    prompt = d.wait_for_window(title, PATIENCE)
    check(prompt, "the updater prompt %r did not show" % title, d)
    entry = a11y_window(d, ravelo.pid, "updater prompt")
    setup, later = (harness.user_text(d.env, t) for t in ("立即安装", "以后再说"))
    check([b["name"] for b in entry["buttons"] if "focused" in b["states"]] == [setup],
          "the updater's focus is not on set up now alone: %s" % entry, d)
    events = harness.A11yEvents(d, ravelo.pid)
    try:
        activation_heard(d, events, main, prompt[0], title, setup)
        focus_heard(d, events, title, ["Tab", "shift+Tab"], [later, setup], before=[setup])
    finally:
        events.close()
    a11y_press(d, ravelo.pid, title, later)
    try:
        ravelo.wait(PATIENCE)
    except Exception:
        pass
    check(ravelo.poll() is not None, "ask later's click action did not end the updater", d)


def tray_menu_seen(d):
    """Opens the tray icon's menu and checks its items as the screen reader sees them, in order."""
    tray_menu_open(d)
    want = [harness.user_text(d.env, t) for t in TRAY_MENU]
    seen = []

    def items():
        seen[:] = [[i["name"] for i in w["items"]] for w in harness.a11y_windows(d, d.client.pid)]
        return want in seen
    check(harness.wait_until(items, 20, 0.2), "the tray menu's items are not %r: %r"
          % (want, seen), d)


def case_a11y(d):
    """What a screen reader sees over AT-SPI, window by window (SKINNED_WINDOWS): the main
    window with its page; the getTicket window, a coupon and a shop popup with their pages,
    each closed through its page's own button; the updater prompt, whose activation, focus and
    Tab/Shift+Tab moves are heard as events; a popup whose page failed, closed with its OK; the
    main window offline with its retry, which brings the page back; the tray menu's items; the
    About box's default OK, which closes it; the autorun prompt with the focus on yes,
    its activation and Tab/Shift+Tab heard, and "not now" answered through the click action alone: the answer is
    stored and the client ends."""
    d.env.pop("NO_AT_BRIDGE", None)
    (win, g), _ = start_shown(d)
    page_shown(d, g)
    pid = d.client.pid
    a11y_window(d, pid, "main window")
    a11y_window(d, pid, "getTicket window")
    ticket = harness.user_text(d.env, TICKET_TITLE)
    a11y_press(d, pid, ticket, "Not now")
    a11y_gone(d, pid, ticket, "Not now")
    a11y_page_popup(d, pid, "Get", "coupon popup")
    a11y_page_popup(d, pid, "Visit", "shop popup")
    a11y_updater(d, win)

    # The service gone: a popup's page fails (its OK closes it), then the main page does.
    d.stop_service()
    a11y_press(d, pid, "Pinvo", "About coupons")
    ok = harness.user_text(d.env, "确定")
    a11y_window(d, pid, "popup whose page failed")
    a11y_press(d, pid, ticket, ok)
    a11y_gone(d, pid, ticket, ok)
    a11y_press(d, pid, "Pinvo", "Log out")
    a11y_window(d, pid, "main window offline")
    d.start_service()
    a11y_press(d, pid, "Pinvo", harness.user_text(d.env, "重试"))
    a11y_window(d, pid, "main window")

    # The tray menu; its first item opens the About box, whose OK closes it.
    tray_menu_seen(d)
    d.run(["xdotool", "key", "Down", "Return"])
    about = a11y_window(d, pid, "About box")
    check("default" in about["buttons"][0]["states"], "the About box's OK is not the default: %r"
          % about, d)
    # Its two lines: the program with its version, and the copyright.
    check(len(about["labels"]) == 2 and about["labels"][0].startswith("Pinvo"),
          "the About box's texts are %r" % about["labels"], d)
    a11y_press(d, pid, about["name"], ok)
    a11y_gone(d, pid, about["name"], ok)

    # The autorun prompt: the focus on yes, Tab and Shift+Tab heard, "not now" answers.
    pw, _ = quit_to_autorun_prompt(d)
    entry = a11y_window(d, pid, "autorun prompt")
    yes, no, close = (harness.user_text(d.env, t) for t in ("开机启动", "暂不", "关闭"))
    focused = [b["name"] for b in entry["buttons"] if "focused" in b["states"]]
    check(focused == [yes], "the focus is not on yes alone: %s" % entry, d)
    events = harness.A11yEvents(d, pid)
    try:
        activation_heard(d, events, win, pw, entry["name"], yes)
        focus_heard(d, events, entry["name"], ["Tab", "Tab", "shift+Tab", "Tab"],
                    [close, no, close, no], before=[yes])
    finally:
        events.close()
    a11y_press(d, pid, entry["name"], no)
    try:
        d.client.wait(PATIENCE)
    except Exception:
        pass
    check(not d.client_alive(), "the client did not end after the autorun answer", d)
    settings = os.path.join(d.user_data, "LocalConfigure.ini")
    text = open(settings, encoding="utf-8").read() if os.path.exists(settings) else ""
    check(re.search(r"(?m)^AutoRun=0\s*$", text), "not now stored no answer (%r)" % text, d)


CASES = {
    "a11y": case_a11y,
    "keys": case_keys,
    "light": case_light,
    "startup": case_startup,
    "popup": case_popup,
    "coupon": case_coupon,
    "shop": case_shop,
    "offline": case_offline,
    "tray": case_tray,
    "windows": case_windows,
    "veil": case_veil,
    "veil_looks": case_veil_looks,
}


def main(argv):
    options = {}
    if argv[2:] == ["--compositor"]:
        options["compositor"] = True
        argv = argv[:2]
    if len(argv) != 2 or argv[1] not in CASES:
        print("usage: client_e2e.py %s [--compositor]" % "|".join(CASES), file=sys.stderr)
        return 2
    return harness.run_on_desktop(argv[1], CASES[argv[1]], **options)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""What the client's windows look like on screen, checked by pixel probes.

Every check takes a Picture of the window's own rectangle (window coordinates) and returns
(ok, detail): `detail` says what was seen, for the failure message.
"""

import harness

# The demo pages' colours (demo/service/pages/style.css): the brand gradient of the page's top
# strip runs from #f5822f on the left to #e4402b on the right; coupon cards are white with a
# #f5822f left border.
BRAND_ORANGE = (0xF5, 0x82, 0x2F)
WHITE = (255, 255, 255)


def is_brand(p):
    r, g, b = p
    return r >= 200 and 40 <= g <= 165 and b <= 95


def loading_match(shot, theme, step=5, spinner=True):
    """How well the body shows the loading picture: (share of grid points, every `step`
    pixels, matching either frame; the frame the spinner area shows: 1, 2 or None, not looked
    at without `spinner`)."""
    l, t, _, _ = theme.rects["PICLOADINGPIC"]
    one, two = theme.picture("PICLOADINGPIC"), theme.picture("PICLOADINGPIC2")
    both = 0
    total = 0
    for y in range(0, one.height, step):
        for x in range(0, one.width, step):
            sx, sy = l + x, t + y
            if not (0 <= sx < shot.width and 0 <= sy < shot.height):
                continue
            a, b = one.at(x, y), two.at(x, y)
            if harness.COLOUR_KEY in (a, b):
                continue
            total += 1
            seen = shot.at(sx, sy)
            if harness.close(seen, a) or harness.close(seen, b):
                both += 1
    share = both / total if total else 0.0
    if not spinner:
        return share, None
    # The spinner: the part where the two frames differ.
    dl, dt, dr, db = theme.rects["PICLOADINGPICDRAW"]
    score = {1: 0, 2: 0}
    for y in range(dt, db):
        for x in range(dl, dr):
            a, b = one.at(x - l, y - t), two.at(x - l, y - t)
            if harness.close(a, b, 20):
                continue
            seen = shot.at(x, y)
            if harness.close(seen, a):
                score[1] += 1
            elif harness.close(seen, b):
                score[2] += 1
    frame = None
    if score[1] > 3 * max(score[2], 1):
        frame = 1
    elif score[2] > 3 * max(score[1], 1):
        frame = 2
    return share, frame


def title_match(shot, theme):
    """Share of the title strip (outside its buttons) that shows the title picture."""
    buttons = [theme.rects[n] for n in ("MIN", "CLOSE")]

    def on_button(x, y):
        return any(l <= x < r and t <= y < b for l, t, r, b in buttons)

    return harness.picture_match(shot, 0, 0, theme.picture("BGTITLE"), step=3, skip=on_button)


def card_rows(shot, x, top, bottom):
    """The (first, past-last) rows of the coupon cards' orange left borders in column x: runs of
    at least 25 orange rows between `top` and `bottom`."""
    rows = []
    start = None
    for y in range(top, bottom):
        on = harness.close(shot.at(x, y), BRAND_ORANGE, 24)
        if on and start is None:
            start = y
        elif not on and start is not None:
            if y - start >= 25:
                rows.append((start, y))
            start = None
    return rows


def page_look(shot, theme, top=None):
    """The demo index page inside the main window's body: (ok, detail)."""
    hl, ht, hr, hb = theme.rects["HTML"]
    top = ht if top is None else top
    left = hl - 2                    # the shown page is 2 pixels wider on each side
    width = (hr + 2) - left
    # The brand strip along the page's top, a gradient from orange to red.
    row = top + 4
    xs = [left + width * i // 10 for i in range(1, 10)]
    strip = [shot.at(x, row) for x in xs]
    if not all(is_brand(p) for p in strip):
        return False, "no brand strip at the page's top (row %d: %s)" % (row, strip)
    if not strip[0][1] > strip[-1][1] + 25:
        return False, "the top strip is not the orange-to-red gradient: %s" % strip
    edges = [shot.at(left, row), shot.at(left + width - 1, row)]
    if not all(is_brand(p) for p in edges):
        return False, "the page does not reach columns %d and %d (2 pixels beyond the skin's " \
            "HTML rectangle on each side): %s" % (left, left + width - 1, edges)
    # The coupon cards' orange left borders, one below the other, below the strip.
    x = left + 12
    y = top
    bottom = min(shot.height, hb)
    while y < bottom and is_brand(shot.at(x, y)):
        y += 1
    runs = card_rows(shot, x, y, bottom)
    if len(runs) < 4:
        return False, "%d coupon cards (orange left borders) in column %d, want at least 4: %s" % (
            len(runs), x, runs)
    # Inside each card, right of its border: white.
    for a, b in runs[:4]:
        inside = shot.at(x + 20, (a + b) // 2)
        if not harness.close(inside, WHITE, 12):
            return False, "card at rows %d-%d is not white inside: %s" % (a, b, inside)
    return True, "brand strip %s, cards at %s" % (strip[0], runs)


def card_button(shot, theme, index=0):
    """Window coordinates of the link of coupon card `index` (0: the first; "Get", "Go" or
    "Visit": a brand-gradient pill at the card's right end), or None."""
    hl, ht, hr, hb = theme.rects["HTML"]
    ok, detail = page_look(shot, theme)
    if not ok:
        return None
    x = hl - 2 + 12
    bottom = min(shot.height, hb)
    y = ht
    while y < bottom and is_brand(shot.at(x, y)):
        y += 1
    cards = card_rows(shot, x, y, bottom)
    if index >= len(cards):
        return None
    middle = (cards[index][0] + cards[index][1]) // 2
    for xx in range(hr - 4, hl + 100, -1):
        if is_brand(shot.at(xx, middle)):
            return xx - 12, middle
    return None


def offline_look(shot, theme):
    """The offline picture, its white "(离线)" text and the retry button: (ok, detail)."""
    ol, ot, _, _ = theme.rects["BGOFFLINE"]
    offline = theme.picture("BGOFFLINE")
    tl, tt, tr, tb = theme.rects["TXTOFFLINE"]
    bl, bt, br, bb = theme.rects["ONLINE"]

    def covered(x, y):
        sx, sy = ol + x, ot + y
        return (tl <= sx < tr and tt <= sy < tb) or (bl <= sx < br and bt <= sy < bb)

    share = harness.picture_match(shot, ol, ot, offline, step=5, skip=covered)
    if share < 0.97:
        return False, "the body matches the offline picture at %.1f%% of the points" % (
            100 * share)
    # The white text over the picture: pixels much lighter than the picture has there.
    lighter = 0
    for y in range(tt, tb):
        for x in range(tl, tr):
            seen, drawn = shot.at(x, y), offline.at(x - ol, y - ot)
            if sum(seen) - sum(drawn) > 90 and min(seen) >= 140:
                lighter += 1
    if lighter < 30:
        return False, "no white text in the offline text area %s (%d light pixels)" % (
            theme.rects["TXTOFFLINE"], lighter)
    # The retry button: one of its frames.
    button = shot.crop(bl, bt, br - bl, bb - bt)
    best = max(harness.picture_match(button, 0, 0, theme.frame("ONLINE", i), step=2)
               for i in range(4))
    if best < 0.9:
        return False, "the retry button shows none of its frames (best %.1f%%)" % (100 * best)
    return True, "offline picture %.1f%%, %d white text pixels, retry button %.1f%%" % (
        100 * share, lighter, 100 * best)


# The veil: black laid over the page at alpha 150 of 255, by the compositor or, where none runs,
# by the veil itself.
VEIL_ALPHA = 150


def darkened(p):
    """What the veil makes of a page pixel."""
    return tuple((c * (255 - VEIL_ALPHA) + 127) // 255 for c in p)


def veiled_look(shot, page, skip, step=4):
    """(ok, detail): `shot` (of the veil's rectangle) shows `page` (the same rectangle before the
    veil came) darkened as the veil darkens it, at 95% of the grid points or more, and it is
    still readable: the matched points span light and dark (text on cards). Points for which
    skip(x, y) is true (another window in front) are not counted."""
    total = hits = 0
    lightest, darkest = 0, 255 * 3
    for y in range(0, page.height, step):
        for x in range(0, page.width, step):
            if skip(x, y):
                continue
            total += 1
            want = darkened(page.at(x, y))
            if harness.close(shot.at(x, y), want, 8):
                hits += 1
                lightest, darkest = max(lightest, sum(want)), min(darkest, sum(want))
    share = hits / total if total else 0.0
    span = lightest - darkest if hits else 0
    detail = "%.1f%% of %d points show the darkened page (colour sums spanning %d)" % (
        100 * share, total, span)
    return share >= 0.95 and span >= 150, detail


def own_colour_look(shot, skip, step=4):
    """(ok, detail): `shot` (a translucent black window's own contents) is black, the compositor
    left to lay it over what lies beneath; points for which skip(x, y) is true not counted."""
    points = [shot.at(x, y) for y in range(0, shot.height, step)
              for x in range(0, shot.width, step) if not skip(x, y)]
    black = sum(1 for p in points if max(p) <= 8)
    share = black / len(points) if points else 0.0
    return share >= 0.98, "%.1f%% of %d points of its own contents are black" % (
        100 * share, len(points))

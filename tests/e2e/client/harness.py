"""A private desktop for whole-system runs of the client (Python 3 standard library only).

    with Desktop("name") as d:
        d.start_service()          # the demo web service on a free loopback port
        d.start_client()           # the staged Zelvo with every folder in the temp folder
        main = d.wait_for_window("^Pinvo$")

Everything runs inside one temp folder: the private X server (Xvfb, 1280x800x24 unless
`screen=(w, h)` says otherwise) with openbox and trayer (with `panel="top"|"left"|"bottom"|"right"`
a trayer along that whole edge that reserves its strip as a dock, so the work area is smaller), a
private session bus, the demo web service, a program folder whose entries link to the
staged ones except configureUrl.ini (this service's port) and Configure.ini, and every data folder
the client writes (ZELVO_* variables, HOME, the XDG folders). Every process started here is ended
when the desktop closes, also when a check failed or the test was killed; the temp folder is kept
when something failed, so its screenshots and logs can be looked at, and its path is printed.

Screen pixels are read straight from the X server (libX11 through ctypes), so a probe costs a few
milliseconds; screenshots are written as PNG files into the temp folder.
"""

import atexit
import configparser
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

SCREEN_W = 1280
SCREEN_H = 800
# The thickness of the dock a desktop's `panel` option lays along a screen edge.
PANEL_SIZE = 28
PANEL_EDGES = ("top", "left", "bottom", "right")
# The colour the client's windows cut out of their shape (pixels of this colour are not shown).
COLOUR_KEY = (191, 7, 251)

SOURCE_DIR = os.environ.get("ZELVO_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def descendants(pid):
    """Every process whose parent chain leads to pid."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        after = stat.rsplit(")", 1)[1].split()
        parents[int(entry)] = int(after[1])
    found = []
    frontier = [pid]
    while frontier:
        p = frontier.pop()
        for child, parent in parents.items():
            if parent == p:
                found.append(child)
                frontier.append(child)
    return found


def program_name(pid):
    """The file name of a process's program (argv[0]), or "?" once it is gone."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        return os.path.basename(argv0)
    except OSError:
        return "?"


def web_processes(pid):
    """The web engine's page processes that pid started."""
    return sorted(p for p in descendants(pid) if program_name(p) == "WebKitWebProcess")


class Skip(Exception):
    """The run cannot happen on this machine (no Xvfb)."""


class Failed(Exception):
    """A check of a whole-system case did not hold."""


def check(condition, message, desktop=None):
    """Raises Failed with message unless condition holds; with a desktop, the message also
    names a screenshot of the failure and, if the client has ended, its log."""
    if condition:
        return
    if desktop is not None:
        path, _ = desktop.screenshot("failure")
        message += "\n  screenshot: %s" % path
        if not desktop.client_alive():
            message += "\n  the client has ended; its log:\n%s" % desktop.client_log()
    raise Failed(message)


def run_on_desktop(label, body, **desktop_options):
    """Runs body(desktop) on a Desktop of its own; the exit code CTest reads: 0 passed,
    1 failed (the desktop's logs kept), 77 skipped (no X server here)."""
    try:
        desktop = Desktop(label, **desktop_options)
    except Skip as skip:
        print("SKIPPED: %s" % skip)
        return 77
    with desktop as d:
        try:
            body(d)
        except Failed as failure:
            print("FAILED %s: %s" % (label, failure), file=sys.stderr)
            d.close(failed=True)
            return 1
    print("passed: %s" % label)
    return 0


def which(program):
    return shutil.which(program) is not None


def free_udp_port(address="127.0.0.1"):
    """A UDP port free on address now (the caller binds it soon after)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_until(condition, timeout, interval=0.05, what="condition"):
    """Polls condition() until it returns a true value (which is returned) or time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


# ---- Pictures -------------------------------------------------------------------------------

class Picture:
    """An RGB picture, rows top to bottom, three bytes per pixel."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def crop(self, x, y, w, h):
        rgb = bytearray()
        for row in range(y, y + h):
            start = (row * self.width + x) * 3
            rgb += self.rgb[start:start + w * 3]
        return Picture(w, h, rgb)

    def save_png(self, path):
        raw = bytearray()
        stride = self.width * 3
        for y in range(self.height):
            raw.append(0)
            raw += self.rgb[y * stride:(y + 1) * stride]

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 3)))
            f.write(chunk(b"IEND", b""))
        return path


def read_bmp(path):
    """An uncompressed 24-bit BMP file (the skin's format) as a Picture."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError("%s is not a BMP file" % path)
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    if bits != 24:
        raise ValueError("%s has %d bits per pixel, not 24" % (path, bits))
    bottom_up = height > 0
    height = abs(height)
    stride = (width * 3 + 3) & ~3
    rgb = bytearray(width * height * 3)
    for row in range(height):
        src = offset + (height - 1 - row if bottom_up else row) * stride
        line = data[src:src + width * 3]
        dst = row * width * 3
        rgb[dst:dst + width * 3:3] = line[2::3]
        rgb[dst + 1:dst + width * 3:3] = line[1::3]
        rgb[dst + 2:dst + width * 3:3] = line[0::3]
    return Picture(width, height, rgb)


def read_png(path):
    """An 8-bit RGB PNG file, not interlaced (the skins' sharper pictures), as a Picture."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG file" % path)
    at, header, packed = 8, None, bytearray()
    while at + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            packed += body
        at += 12 + length
    if not header or header[2:5] != (8, 2, 0) or header[6] != 0:
        raise ValueError("%s is not an 8-bit RGB PNG without interlacing" % path)
    width, height = header[:2]
    raw, stride = zlib.decompress(bytes(packed)), width * 3
    rgb, above = bytearray(), bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - 3] if i >= 3 else 0
            up, corner = above[i], above[i - 3] if i >= 3 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rgb += row
        above = row
    return Picture(width, height, rgb)


def close(a, b, tolerance=10):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def picture_match(screen, left, top, picture, step=6, tolerance=10, skip=None):
    """Share of grid points (every `step` pixels) of `picture` that the screen shows at
    (left, top) + point, within `tolerance` per channel. Points outside the screen, points of the
    colour key and points for which skip(x, y) is true are not counted. `screen` is a Picture of
    the region it was grabbed from, `left`/`top` relative to that region."""
    total = hits = 0
    for y in range(0, picture.height, step):
        for x in range(0, picture.width, step):
            sx, sy = left + x, top + y
            if not (0 <= sx < screen.width and 0 <= sy < screen.height):
                continue
            expected = picture.at(x, y)
            if expected == COLOUR_KEY or (skip and skip(x, y)):
                continue
            total += 1
            if close(screen.at(sx, sy), expected, tolerance):
                hits += 1
    return hits / total if total else 0.0


# ---- The X server through libX11 -------------------------------------------------------------

class _XImage(ctypes.Structure):
    pass


class _XImageFuncs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(_XImage))),
                ("get_pixel", ctypes.c_void_p),
                ("put_pixel", ctypes.c_void_p),
                ("sub_image", ctypes.c_void_p),
                ("add_pixel", ctypes.c_void_p)]


_XImage._fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                    ("data", ctypes.POINTER(ctypes.c_ubyte)),
                    ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                    ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                    ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                    ("obdata", ctypes.c_void_p), ("f", _XImageFuncs)]


_XErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


@_XErrorHandler
def _ignore_x_error(display, event):
    # A window that went meanwhile (or a part outside it) makes XGetImage fail, not the test.
    return 0


class XScreen:
    """Reads pixels of the root window (or of one window's own contents) of one display."""

    ZPIXMAP = 2
    ALL_PLANES = ctypes.c_ulong(-1).value

    def __init__(self, display, width=SCREEN_W, height=SCREEN_H):
        self.width, self.height = width, height
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        self._x = ctypes.CDLL(name)
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XDefaultRootWindow.restype = ctypes.c_ulong
        self._x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self._x.XGetImage.restype = ctypes.POINTER(_XImage)
        self._x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self._x.XInternAtom.restype = ctypes.c_ulong
        self._x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self._x.XGetSelectionOwner.restype = ctypes.c_ulong
        self._x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._x.XSetErrorHandler.argtypes = [_XErrorHandler]
        self._x.XSetErrorHandler(_ignore_x_error)
        self._dpy = self._x.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError("cannot open display %s" % display)
        self._root = self._x.XDefaultRootWindow(self._dpy)

    def grab(self, x=0, y=0, w=None, h=None):
        """The pixels of the rectangle (the whole screen by default), clipped to the screen, as a
        Picture (None on failure)."""
        w = self.width if w is None else w
        h = self.height if h is None else h
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        if x1 <= x0 or y1 <= y0:
            return None
        return self._get_image(self._root, x0, y0, x1 - x0, y1 - y0)

    def grab_window(self, window, x, y, w, h):
        """The pixels of the rectangle (window coordinates) of the window's own contents: what
        the window drew, also where another window covers it while a compositor keeps every
        window's contents apart (without one, covered parts show what covers them). None when
        the window is not viewable or the rectangle leaves it."""
        return self._get_image(window, x, y, w, h)

    def composited(self):
        """Whether a compositing manager runs on screen 0 (it owns the _NET_WM_CM_S0 selection)."""
        atom = self._x.XInternAtom(self._dpy, b"_NET_WM_CM_S0", 0)
        return self._x.XGetSelectionOwner(self._dpy, atom) != 0

    def _get_image(self, drawable, x, y, w, h):
        self._x.XSync(self._dpy, 0)
        image = self._x.XGetImage(self._dpy, drawable, x, y, w, h, self.ALL_PLANES, self.ZPIXMAP)
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError("unexpected %d bits per pixel" % im.bits_per_pixel)
            size = im.bytes_per_line * im.height
            raw = ctypes.string_at(im.data, size)
            width, height, stride = im.width, im.height, im.bytes_per_line
        finally:
            image.contents.f.destroy_image(image)
        rgb = bytearray(width * height * 3)
        for row in range(height):
            line = raw[row * stride:row * stride + width * 4]
            dst = row * width * 3
            # Little-endian 0x00RRGGBB words: bytes B, G, R, pad.
            rgb[dst:dst + width * 3:3] = line[2::4]
            rgb[dst + 1:dst + width * 3:3] = line[1::4]
            rgb[dst + 2:dst + width * 3:3] = line[0::4]
        return Picture(width, height, rgb)

    def close(self):
        if self._dpy:
            self._x.XCloseDisplay(self._dpy)
            self._dpy = None


# ---- The theme --------------------------------------------------------------------------------

def aspect_class(width, height):
    """The theme section for a screen: "4:3" within 0.2 of 4/3, "16:9" otherwise."""
    if height == 0:
        return "16:9"
    return "4:3" if abs(width / height - 4.0 / 3.0) < 0.2 else "16:9"


def skin_language(env=None):
    """The language of the skin and the texts the programs show: the first of LANGUAGE (its first
    entry), LC_ALL, LC_MESSAGES and LANG that is set; "zh" for a zh locale, "en" for any other."""
    env = os.environ if env is None else env
    locale = ""
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
        locale = (env.get(name) or "").split(":")[0]
        if locale:
            break
    return "zh" if locale == "zh" or locale.startswith(("zh_", "zh.", "zh@")) else "en"


# -- what a screen reader sees (AT-SPI; the desktop must be made without NO_AT_BRIDGE) --
A11Y_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_tree.py")
# The system's Python: the AT-SPI bindings come with the Debian packages.
A11Y_PYTHON = "/usr/bin/python3"


def user_text(env, msgid):
    """The catalogue's text for `msgid` in the language of `env` (the ids are the Chinese)."""
    if skin_language(env) == "zh":
        return msgid
    with open(os.path.join(os.environ["ZELVO_SOURCE_DIR"], "po", "en.po"), encoding="utf-8") as f:
        m = re.search(r'(?m)^msgid "%s"\nmsgstr "(.*)"$' % re.escape(msgid), f.read())
    return m.group(1) if m else msgid


def a11y_windows(d, pid):
    """The windows of process `pid` with their buttons, as a11y_tree.py dump gives them."""
    result = subprocess.run([A11Y_PYTHON, A11Y_TREE, "dump", str(pid)], env=d.env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    if result.returncode != 0:
        d.log("a11y_tree.py: %s" % result.stderr.decode(errors="replace"))
    try:
        return json.loads(result.stdout or b"[]")
    except ValueError:
        return []


def a11y_click(d, pid, window, button):
    """The "click" action of `button` in `window` (accessible names); whether it was done."""
    return subprocess.run([A11Y_PYTHON, A11Y_TREE, "click", str(pid), window, button],
                          env=d.env, timeout=20).returncode == 0


class A11yEvents:
    """The focus and window activation events of process `pid` as a screen reader hears them
    (a11y_tree.py events), collected while the test goes on; close() ends the listener."""

    def __init__(self, d, pid, seconds=60):
        import threading
        self.lines = []
        self._proc = subprocess.Popen([A11Y_PYTHON, A11Y_TREE, "events", str(pid), str(seconds)],
                                      env=d.env, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                      preexec_fn=_die_with_parent)
        self._ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self._ready.wait(20):
            self.close()
            raise Failed("the AT-SPI event listener did not start")
        # The program hears of a new listener through the bus: give it that moment.
        time.sleep(0.5)

    def _read(self):
        for raw in self._proc.stdout:
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            if line.get("ready"):
                self._ready.set()
            else:
                self.lines.append(line)

    def focus_gained(self):
        """The names of the buttons that gained the focus, in order."""
        return [e["name"] for e in list(self.lines)
                if e["type"] == "object:state-changed:focused" and e["detail1"] == 1
                and e["role"] in ("push button", "check box")]

    def activated(self):
        """The names of the windows activated, in order."""
        return [e["name"] for e in list(self.lines) if e["type"] == "window:activate"]

    def close(self):
        if self._proc.poll() is None:
            self._proc.terminate()
            try:
                self._proc.wait(5)
            except subprocess.TimeoutExpired:
                self._proc.kill()


def theme_file(program_dir, env=None):
    """The theme file the programs read: their language's skin/<language>/theme.xml where it
    exists, else the folder's own theme.xml."""
    localised = os.path.join(program_dir, "skin", skin_language(env), "theme.xml")
    return localised if os.path.isfile(localised) else os.path.join(program_dir, "theme.xml")


class Theme:
    """The pictures and their rectangles that the programs' theme file names for one screen
    shape, in the language of `env` (the test's own environment unless given)."""

    def __init__(self, program_dir, aspect, env=None):
        import xml.etree.ElementTree as ET
        self.program_dir = program_dir
        root = ET.parse(theme_file(program_dir, env)).getroot()
        section = next(r for r in root if r.get("type") == aspect)
        theme = next(t for t in section.find("themeList") if t.get("name") == "Default")
        self.images = dict(theme.attrib)
        self.rects = {}
        for pic in section.find("picList"):
            l, t = int(pic.get("posL")), int(pic.get("posT"))
            self.rects[pic.get("name")] = (l, t, l + int(pic.get("width")),
                                           t + int(pic.get("height")))

    def picture(self, name):
        return read_bmp(self.program_dir + self.images[name])

    def frame(self, name, index):
        """Frame `index` of a button strip (its frames side by side, each the rectangle's size)."""
        w, h = self.size(name)
        return self.picture(name).crop(index * w, 0, w, h)

    def size(self, name):
        l, t, r, b = self.rects[name]
        return r - l, b - t

    def centre(self, name):
        l, t, r, b = self.rects[name]
        return (l + r) // 2, (t + b) // 2


# ---- A relay that can hold the service back ---------------------------------------------------

class Gate:
    """A loopback TCP relay in front of the demo service. While held, it accepts connections
    and answers nothing, so the client stays on its loading picture as long as a test needs;
    released, it relays every held and new connection to the service."""

    def __init__(self, target_port):
        import socket
        import threading
        self.target_port = target_port
        self._open = threading.Event()
        self._stop = threading.Event()
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(64)
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self.connections = 0
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def release(self):
        self._open.set()

    def close(self):
        self._stop.set()
        self._open.set()
        self._thread.join(5)
        self._listener.close()

    def _accept(self):
        import socket
        import threading
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._relay, args=(conn,), daemon=True).start()

    def _relay(self, conn):
        import socket
        import threading
        self._open.wait()
        if self._stop.is_set():
            conn.close()
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=10)
        except OSError:
            conn.close()
            return
        upstream.settimeout(None)

        def pump(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass

        other = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
        other.start()
        pump(conn, upstream)
        other.join()
        conn.close()
        upstream.close()


# ---- The desktop ------------------------------------------------------------------------------

_open_desktops = []


def _end_all():
    for d in list(_open_desktops):
        d.close(failed=True)


def _on_signal(number, frame):
    _end_all()
    sys.exit(128 + number)


atexit.register(_end_all)
for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_sig, _on_signal)


def _die_with_parent():
    # A runner that dies without cleaning up takes its helpers with it (PR_SET_PDEATHSIG).
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM, 0, 0, 0)
    except OSError:
        pass


def _read_line(fd, timeout):
    deadline = time.monotonic() + timeout
    data = b""
    import select
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        chunk = os.read(fd, 256)
        if not chunk:
            break
        data += chunk
        if b"\n" in data:
            return data.split(b"\n", 1)[0].decode()
    return data.decode() if data else ""


class Desktop:
    def __init__(self, name, stage_dir=None, keep=False, tray=True, scale=1,
                 screen=(SCREEN_W, SCREEN_H), panel=None, compositor=False):
        """tray: start trayer as the system tray (False: the test brings its own panel).
        scale: the screen's scale factor for every program started here (GDK_SCALE), as a
        desktop set up for a dense screen gives it; 1 leaves it unset.
        screen: the X screen's (width, height). panel: None, or the screen edge ("top", "left",
        "bottom", "right") along which the system tray is a dock the length of that edge and
        PANEL_SIZE thick that reserves its strip (a partial strut): the window manager's work
        area is the screen less that strip.
        compositor: a real X compositing manager (xcompmgr) runs from the start, so translucent
        windows are blended on screen; start_compositor and stop_compositor switch it while
        programs run."""
        if panel not in (None,) + PANEL_EDGES:
            raise ValueError("panel must be None or one of %s" % (PANEL_EDGES,))
        if panel and not tray:
            raise ValueError("a panel is the system tray: it needs tray=True")
        if not which("Xvfb"):
            raise Skip("Xvfb is not installed: the whole-system client tests need it")
        if compositor and not which("xcompmgr"):
            raise Skip("xcompmgr is not installed: a desktop with a compositor needs it")
        self.stage = stage_dir or os.environ.get("ZELVO_STAGE_DIR") or ""
        if not os.path.isfile(os.path.join(self.stage, "Zelvo")):
            raise RuntimeError("no staged client at %r (set ZELVO_STAGE_DIR)" % self.stage)
        self.name = name
        self.width, self.height = screen
        self.panel = panel
        self.keep = keep or bool(os.environ.get("ZELVO_E2E_KEEP"))
        self.temp = tempfile.mkdtemp(prefix="zelvo-e2e-%s-" % name)
        self.env = dict(os.environ)
        self._procs = []          # (label, Popen), in start order
        self.service = None
        self.service_port = None
        self.gate = None
        self.client = None
        self.compositor = None
        self.screen = None
        self._shot = 0
        self._closed = False
        _open_desktops.append(self)
        try:
            self._prepare_folders()
            if scale != 1:
                self.env["GDK_SCALE"] = str(int(scale))
            self._start_display()
            self._start_bus()
            self._start_window_manager()
            if tray:
                self._start_tray()
            self.screen = XScreen(self.env["DISPLAY"], self.width, self.height)
            if compositor:
                self.start_compositor()
        except BaseException:
            self.close(failed=True)
            raise

    # -- context manager: a failure keeps the folder --
    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        self.close(failed=kind is not None)
        return False

    def log(self, text):
        sys.stderr.write("[%s %.2f] %s\n" % (self.name, time.monotonic(), text))
        sys.stderr.flush()

    # -- processes --
    def spawn(self, label, argv, new_session=False, **kw):
        out = open(os.path.join(self.temp, label + ".log"), "ab")
        proc = subprocess.Popen(argv, env=self.env, stdout=kw.pop("stdout", out), stderr=out,
                                stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent,
                                start_new_session=new_session, **kw)
        proc.own_session = new_session
        out.close()
        self._procs.append((label, proc))
        return proc

    def end(self, proc, patience=10):
        """Ends one process this desktop started, with its process group when it was started
        in a session of its own (the client: its web processes are in that group)."""
        group = getattr(proc, "own_session", False)

        def signal_it(number):
            try:
                if group:
                    os.killpg(proc.pid, number)
                elif proc.poll() is None:
                    proc.send_signal(number)
            except (ProcessLookupError, PermissionError):
                pass

        if proc.poll() is None:
            signal_it(signal.SIGTERM)
            try:
                proc.wait(patience)
            except subprocess.TimeoutExpired:
                signal_it(signal.SIGKILL)
                proc.wait(patience)
        if group:
            # The leader is gone (it was reaped above, so its id still names only this group
            # while members remain); what is left of the group goes too.
            signal_it(signal.SIGKILL)
        self._procs = [(l, p) for l, p in self._procs if p is not proc]

    def close(self, failed=False):
        if self._closed:
            return
        self._closed = True
        if self in _open_desktops:
            _open_desktops.remove(self)
        if self.screen:
            self.screen.close()
        for label, proc in reversed(list(self._procs)):
            self.end(proc, patience=5)
        if self.gate:
            self.gate.close()
        if failed or self.keep:
            sys.stderr.write("%s: screenshots and logs are kept in %s\n" % (self.name, self.temp))
        else:
            shutil.rmtree(self.temp, ignore_errors=True)

    # -- setting up --
    def _prepare_folders(self):
        t = self.temp
        for sub in ("local", "roaming", "documents", "appdata", "runtime", "home", "cache",
                    "config", "data", "prog", "shots"):
            os.makedirs(os.path.join(t, sub), exist_ok=True)
        os.chmod(os.path.join(t, "runtime"), 0o700)
        self.env.update({
            "ZELVO_LOCAL_APPDATA": os.path.join(t, "local"),
            "ZELVO_ROAMING_APPDATA": os.path.join(t, "roaming"),
            "ZELVO_COMMON_DOCUMENTS": os.path.join(t, "documents"),
            "ZELVO_COMMON_APPDATA": os.path.join(t, "appdata"),
            "ZELVO_VERSION_FILE": os.path.join(self.stage, "demo", "version.ini"),
            "ZELVO_PROGRAM_DIR": os.path.join(t, "prog"),
            "XDG_RUNTIME_DIR": os.path.join(t, "runtime"),
            "HOME": os.path.join(t, "home"),
            "XDG_CACHE_HOME": os.path.join(t, "cache"),
            "XDG_CONFIG_HOME": os.path.join(t, "config"),
            "XDG_DATA_HOME": os.path.join(t, "data"),
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0"),
        })
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.env.pop("GDK_SCALE", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.program_dir = os.path.join(t, "prog")
        self.shared_data = os.path.join(t, "documents", "Orvex", "Zelvo")
        self.user_data = os.path.join(t, "local", "Orvex", "Zelvo")

    def _start_display(self):
        rfd, wfd = os.pipe()
        try:
            self.spawn("xvfb", ["Xvfb", "-displayfd", str(wfd), "-screen", "0",
                                "%dx%dx24" % (self.width, self.height), "-nolisten", "tcp",
                                "-br", "-noreset"], pass_fds=(wfd,))
            os.close(wfd)
            wfd = -1
            number = _read_line(rfd, 30).strip()
        finally:
            os.close(rfd)
            if wfd >= 0:
                os.close(wfd)
        if not number.isdigit():
            raise RuntimeError("Xvfb did not report a display number (see %s/xvfb.log)"
                               % self.temp)
        self.env["DISPLAY"] = ":" + number

    def _start_bus(self):
        rfd, wfd = os.pipe()
        try:
            self.spawn("dbus", ["dbus-daemon", "--session", "--nofork",
                                "--print-address=%d" % wfd], pass_fds=(wfd,))
            os.close(wfd)
            wfd = -1
            address = _read_line(rfd, 30).strip()
        finally:
            os.close(rfd)
            if wfd >= 0:
                os.close(wfd)
        if not address:
            raise RuntimeError("the session bus did not start (see %s/dbus.log)" % self.temp)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_window_manager(self):
        self.spawn("openbox", ["openbox", "--sm-disable"])
        ok = wait_until(lambda: b"window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False), 30, 0.1)
        if not ok:
            raise RuntimeError("openbox did not start (see %s/openbox.log)" % self.temp)

    def _tray_argv(self):
        if not self.panel:
            # The system tray at the top left corner, 24 pixels high: the client's icon goes
            # there. It reserves nothing, so the work area is the whole screen.
            return ["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                    "--width", "96", "--height", "24", "--transparent", "false",
                    "--SetDockType", "true"]
        # Along the whole edge, PANEL_SIZE thick (trayer's height is the thickness on every
        # edge), as a dock with a partial strut: the window manager keeps windows off it.
        return ["trayer", "--edge", self.panel, "--align", "left", "--widthtype", "percent",
                "--width", "100", "--height", str(PANEL_SIZE), "--transparent", "false",
                "--SetDockType", "true", "--SetPartialStrut", "true"]

    def expected_work_area(self):
        """(x, y, w, h): the screen less the panel's strip."""
        x, y, w, h = 0, 0, self.width, self.height
        if self.panel == "top":
            y, h = PANEL_SIZE, h - PANEL_SIZE
        elif self.panel == "bottom":
            h -= PANEL_SIZE
        elif self.panel == "left":
            x, w = PANEL_SIZE, w - PANEL_SIZE
        elif self.panel == "right":
            w -= PANEL_SIZE
        return x, y, w, h

    def work_area(self):
        """(x, y, w, h) of the window manager's _NET_WORKAREA for the first desktop, or None."""
        out = self.run(["xprop", "-root", "_NET_WORKAREA"], check=False).decode()
        if "=" not in out:
            return None
        numbers = [int(n) for n in re.findall(r"\d+", out.split("=", 1)[1])]
        return tuple(numbers[:4]) if len(numbers) >= 4 else None

    def _start_tray(self):
        # On a busy machine trayer now and then never maps its window (it leaves no word in its
        # log): such a start is ended and tried again rather than failing the whole case.
        for attempt in range(3):
            proc = self.spawn("trayer", self._tray_argv())
            self.tray_window = wait_until(
                lambda: proc.poll() is not None or self.find_windows(class_name="trayer",
                                                                     visible=True), 20, 0.1)
            if self.tray_window and proc.poll() is None:
                # Programs started now must see the reserved strip.
                if self.panel and not wait_until(
                        lambda: self.work_area() == self.expected_work_area(), 20, 0.1):
                    raise RuntimeError("the %s panel's strut did not reach the work area: %s"
                                       % (self.panel, self.work_area()))
                return
            self.log("trayer did not map its window (attempt %d, exit %s)"
                     % (attempt + 1, proc.poll()))
            self.end(proc)
        raise RuntimeError("trayer did not start (see %s/trayer.log)" % self.temp)

    def start_compositor(self):
        """Starts xcompmgr (its default, plain compositing: no shadows or fades, windows'
        _NET_WM_WINDOW_OPACITY honoured) and waits until it owns the compositing selection."""
        if self.compositor:
            return
        self.compositor = self.spawn("xcompmgr", ["xcompmgr", "-n"])
        if not wait_until(lambda: self.compositor.poll() is not None or self.screen.composited(),
                          20, 0.05) or self.compositor.poll() is not None:
            raise RuntimeError("xcompmgr did not start compositing (see %s/xcompmgr.log)"
                               % self.temp)

    def stop_compositor(self):
        """Ends xcompmgr and waits until the compositing selection has no owner."""
        if not self.compositor:
            return
        self.end(self.compositor)
        self.compositor = None
        if not wait_until(lambda: not self.screen.composited(), 20, 0.05):
            raise RuntimeError("the compositing selection still has an owner after xcompmgr "
                               "ended")

    def run(self, argv, check=True, timeout=30):
        result = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(argv), result.stderr.decode()))
        return result.stdout

    # -- the demo web service --
    def start_service(self, port=0):
        """Starts the demo service (port 0: a free one, kept for restarts); returns the port."""
        script = os.path.join(SOURCE_DIR, "demo", "service", "server.py")
        if port == 0 and self.service_port:
            port = self.service_port
        proc = self.spawn("service", [sys.executable, script, "--port", str(port)],
                          stdout=subprocess.PIPE)
        line = _read_line(proc.stdout.fileno(), 30)
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.end(proc)
            raise RuntimeError("the demo service did not start: %r" % line)
        self.service = proc
        self.service_port = int(match.group(1))
        return self.service_port

    def hold_service(self):
        """Puts a held Gate in front of the service: the client's addresses name the gate."""
        if not self.service_port:
            raise RuntimeError("start the service before the gate")
        self.gate = Gate(self.service_port)
        return self.gate

    def stop_service(self):
        if self.service:
            self.end(self.service)
            self.service = None

    # -- the program folder and the client --
    def prepare_program_folder(self, update_delay=3600, light_delay=None):
        """Links the staged program folder's entries into the temp one and writes its own
        configureUrl.ini (this desktop's service port) and Configure.ini (the update step far
        beyond any test, so no engine binds its fixed UDP port while tests run in parallel;
        `light_delay` seconds in the tray before the page is let go, the staged one if None)."""
        if not self.service_port:
            raise RuntimeError("start the service before preparing the program folder")
        for entry in os.listdir(self.stage):
            target = os.path.join(self.program_dir, entry)
            if entry in ("configureUrl.ini", "Configure.ini") or os.path.lexists(target):
                continue
            os.symlink(os.path.join(self.stage, entry), target)
        with open(os.path.join(self.stage, "configureUrl.ini"), encoding="utf-8") as f:
            urls = f.read()
        port = self.gate.port if self.gate else self.service_port
        urls = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:%d" % port, urls)
        with open(os.path.join(self.program_dir, "configureUrl.ini"), "w", encoding="utf-8") as f:
            f.write(urls)
        with open(os.path.join(self.stage, "Configure.ini"), encoding="utf-8") as f:
            conf = f.read()
        conf = re.sub(r"(?m)^Time=.*$", "Time=%d" % update_delay, conf)
        if light_delay is not None:
            conf = re.sub(r"(?m)^LightDelay=.*\n", "", conf)
            conf = re.sub(r"(?m)^(Time=.*)$", r"\g<1>\nLightDelay=%d" % light_delay, conf)
        with open(os.path.join(self.program_dir, "Configure.ini"), "w", encoding="utf-8") as f:
            f.write(conf)
        self.theme = Theme(self.program_dir, aspect_class(self.width, self.height), self.env)

    def service_status(self):
        """What the demo service saw (its /status): reported serials, page requests."""
        url = "http://127.0.0.1:%d/status" % self.service_port
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with direct.open(url, timeout=10) as answer:
            return json.loads(answer.read().decode())

    def server_config(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.read(os.path.join(self.program_dir, "configureUrl.ini"), encoding="utf-8")
        return parser

    def start_client(self, *args, label="client"):
        if not os.path.exists(os.path.join(self.program_dir, "Zelvo")):
            self.prepare_program_folder()
        proc = self.spawn(label, [os.path.join(self.program_dir, "Zelvo"), *args],
                          new_session=True, cwd=self.program_dir)
        if label == "client":
            self.client = proc
        return proc

    def client_alive(self):
        return self.client is not None and self.client.poll() is None

    def client_log(self, label="client"):
        try:
            with open(os.path.join(self.temp, label + ".log"), errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    # -- windows --
    def find_windows(self, name=None, class_name=None, visible=False, pid=None):
        argv = ["xdotool", "search"]
        if visible:
            argv.append("--onlyvisible")
        if pid:
            argv += ["--pid", str(pid)]
        if name is not None:
            argv += ["--name", name]
        elif class_name is not None:
            argv += ["--class", class_name]
        else:
            argv += ["--name", ".*"]
        out = self.run(argv, check=False).decode()
        return [int(w) for w in out.split()]

    def geometry(self, window):
        """(x, y, width, height, viewable) of a window from xwininfo, or None when it is gone."""
        try:
            out = self.run(["xwininfo", "-id", str(window)], check=False).decode()
        except subprocess.TimeoutExpired:
            return None

        def field(label):
            m = re.search(r"%s:\s+(-?\d+)" % label, out)
            return int(m.group(1)) if m else None

        x, y = field("Absolute upper-left X"), field("Absolute upper-left Y")
        w, h = field("Width"), field("Height")
        if None in (x, y, w, h):
            return None
        return x, y, w, h, "IsViewable" in out

    def window_name(self, window):
        return self.run(["xdotool", "getwindowname", str(window)], check=False).decode().strip()

    def top_windows(self, name, visible=True):
        """Viewable windows with exactly this name and their geometry: [(id, (x, y, w, h))]."""
        found = []
        for w in self.find_windows(name="^%s$" % re.escape(name), visible=visible):
            g = self.geometry(w)
            if g and (g[4] or not visible) and g[2] > 1 and g[3] > 1:
                found.append((w, g[:4]))
        return found

    def wait_for_window(self, name, timeout=60, visible=True, exclude=()):
        """The first viewable window named exactly `name` (not in `exclude`): (id, geometry)."""
        def look():
            for w, g in self.top_windows(name, visible):
                if w not in exclude:
                    return w, g
            return None
        return wait_until(look, timeout, 0.1)

    # -- pixels and input --
    def grab(self, x=0, y=0, w=None, h=None):
        return self.screen.grab(x, y, w, h)

    def grab_window(self, window, x, y, w, h):
        return self.screen.grab_window(window, x, y, w, h)

    def screenshot(self, label):
        """Saves the whole screen as shots/NN-label.png; returns (path, Picture)."""
        self._shot += 1
        picture = self.grab()
        path = os.path.join(self.temp, "shots", "%02d-%s.png" % (self._shot, label))
        picture.save_png(path)
        return path, picture

    def click(self, x, y, button=1):
        # "mousemove --sync" waits until the pointer has moved, which it never does when it is
        # already there (a second click on the same spot): it would wait out its own timeout.
        here = self.run(["xdotool", "getmouselocation"], check=False).decode()
        if not here.startswith("x:%d y:%d " % (x, y)):
            self.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=False)
        time.sleep(0.1)  # let the pointer's enter/motion reach the window before the press
        self.run(["xdotool", "click", str(button)])

    def key(self, window, *keys):
        self.run(["xdotool", "key", "--window", str(window), *keys])

    def close_window(self, window):
        """The window manager's close, as its title-bar button or Alt+F4 asks for it."""
        send_net_close(self.env["DISPLAY"], window)


def send_net_close(display, window):
    """Sends the root window a _NET_CLOSE_WINDOW client message for `window` (EWMH): the window
    manager then asks the window to close as if its close button had been pressed."""
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class XClientMessageEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]

    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display %s" % display)
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.send_event = 1
    event.xclient.display = dpy
    event.xclient.window = window
    event.xclient.message_type = x.XInternAtom(dpy, b"_NET_CLOSE_WINDOW", 0)
    event.xclient.format = 32
    event.xclient.data[0] = 0   # time
    event.xclient.data[1] = 2   # source: a pager or taskbar (a direct user action)
    mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
    x.XSendEvent(dpy, x.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(event))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)

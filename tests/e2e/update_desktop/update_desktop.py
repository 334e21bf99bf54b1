#!/usr/bin/env python3
"""The whole update loop with the real programs under a private Xvfb desktop.

    update_desktop.py CASE STAGE_DIR SIGNER PRIVATE_KEY

CASE is one of:
  signed     the update server offers release 1.0.1.0 (the installed version is 1.0.0.0) and a
             seeding engine serves a signed test installer; run 1 of the real Zelvo downloads it
             through its engine, run 2 copies it to "UpgradeSetupFile.exe" and starts Ravelo,
             whose "Pinvo 升级" prompt is answered with set up now: the installer leaves its
             marker and the prompt closes.
  keyboard   as signed, the prompt answered from the keyboard only (Tab, Shift+Tab, Return).
  a11y       as signed, the prompt seen and answered over AT-SPI (names, states, the version it
             offers in its description, click action).
  tampered   the same with one byte of the installer changed after signing (the server's
             digest is of the changed file, so the engine takes it): run 2 offers nothing, no
             Ravelo starts and nothing runs.
  light      as signed, with the client hidden in the tray and light (no web engine process)
             before the update step of both runs: run 1 downloads, run 2 offers the release.
  nolibrary  the program folder holds no libNexlo.so: the client still starts and shows its
             main window, loads no engine from anywhere else and stays up past its update step.

Only files, processes and windows are looked at, never the main window's pixels. Everything
runs in one temp folder (see tests/e2e/client/harness.py), every process is ended on exit.
Exit 0: passed; 1: failed (the temp folder with logs is kept and named); 77: skipped.
"""

import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "client"))

import harness  # noqa: E402

RELEASE = "1.0.1.0"
RELEASE_INI = "1.0.0.1"
UPDATE_DELAY = 3          # Configure.ini [Configure] Time of the temp program folder
PROMPT_TITLE = "Pinvo 升级"
TICKET_TITLE = "Pinvo-弹出窗口"
DOWNLOAD_PATIENCE = 120   # seconds the first run may take to hold the release
STEP_PATIENCE = 60        # seconds the second run may take to reach its update step
QUIET_WAIT = 10           # seconds watched for a prompt that must not come
LIGHT_DELAY = 1           # case light: seconds in the tray before the client lets go of its page
LIGHT_UPDATE_DELAY = 15   # case light: the update step, well after the client is light


Failed = harness.Failed


def check(condition, message, d=None, logs=()):
    if condition:
        return
    if d is not None:
        for label in logs:
            message += "\n--- %s.log (tail) ---\n%s" % (label, d.client_log(label)[-2500:])
    raise Failed(message)


def read_log(d, label):
    try:
        with open(os.path.join(d.temp, label + ".log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def udp_ports_bound_by(pid):
    """The local UDP ports of the sockets process `pid` holds (from /proc)."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            m = re.match(r"socket:\[(\d+)\]", target)
            if m:
                inodes.add(m.group(1))
    except OSError:
        return set()
    ports = set()
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if len(fields) > 9 and fields[9] in inodes:
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


def processes_of(d, program):
    """Ids of running processes of the program file `program` started with this desktop's
    environment (its temp folder appears in their environment)."""
    want = os.path.realpath(program)
    mark = d.temp.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != want:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if mark in f.read():
                    found.append(int(entry))
        except OSError:
            continue
    return found


def end_strays(d, program):
    """Ends processes of `program` from this desktop that outlived their starter."""
    for pid in processes_of(d, program):
        try:
            os.kill(pid, 9)
        except OSError:
            pass


def ini_set(text, key, value):
    new, n = re.subn(r"(?m)^%s=.*$" % re.escape(key), "%s=%s" % (key, value), text)
    if n != 1:
        raise RuntimeError("the setting %s is not in the staged file" % key)
    return new


class Loop:
    """The release on a private update server with a seeding engine, and the temp program
    folder of the client pointing at them."""

    def __init__(self, d, stage, signer, key):
        self.d, self.stage, self.signer, self.key = d, stage, signer, key
        self.catalogue = os.path.join(d.temp, "catalogue")
        self.app_folder = os.path.join(self.catalogue, "Zelvo")
        self.marker = os.path.join(d.temp, "installed")
        os.makedirs(self.app_folder)

    def publish(self, tamper):
        raw = os.path.join(self.d.temp, "setup-raw.sh")
        with open(raw, "w") as f:
            f.write("#!/bin/sh\n"
                    "# the test installer of release %s\n"
                    "printf 'ran\\n' > '%s.part' && mv -f '%s.part' '%s'\n"
                    "exit 0\n" % (RELEASE, self.marker, self.marker, self.marker))
        os.chmod(raw, 0o755)
        setup = os.path.join(self.app_folder, "setup.bin")
        self.d.run([self.signer, "sign", "--key", self.key, "--kind", "installer",
                    "--file-version", RELEASE, raw, setup])
        public = os.path.join(self.stage, "release-key.pub")
        if tamper:
            with open(setup, "rb") as f:
                data = bytearray(f.read())
            # A byte of the comment: the script would still leave its marker if it were run.
            at = data.index(b"the test installer")
            data[at] = ord("T")
            with open(setup, "wb") as f:
                f.write(data)
        verified = subprocess.run([self.signer, "verify", "--public", public, setup],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if tamper:
            check(verified != 0, "the tampered test installer still verifies")
        else:
            check(verified == 0, "the signed test installer does not verify against %s" % public)
        self.setup = setup

        # The release's server configuration: the temp one (this desktop's service), raised.
        with open(os.path.join(self.d.program_dir, "configureUrl.ini"), encoding="utf-8") as f:
            urls = f.read()
        raw_ini = os.path.join(self.d.temp, "configureUrl-raw.ini")
        with open(raw_ini, "w", encoding="utf-8") as f:
            f.write(ini_set(urls, "Version", RELEASE_INI))
        # Signed like the installer: clients adopt no other downloaded configuration.
        self.d.run([self.signer, "sign", "--key", self.key, "--kind", "configuration",
                    "--file-version", RELEASE_INI, raw_ini,
                    os.path.join(self.app_folder, "configureUrl.ini")])
        with open(os.path.join(self.app_folder, "release.ini"), "w") as f:
            f.write("[release]\napp = setup.bin\napp-version = %s\nini = configureUrl.ini\n"
                    "ini-version = %s\n" % (RELEASE, RELEASE_INI))

    def start_server_and_seeder(self):
        d = self.d
        d.spawn("server", [os.path.join(self.stage, "nexlo-server"), "--catalogue",
                           self.catalogue, "--address", "127.0.0.2", "--port", "0",
                           "--probe-port1", "0", "--probe-port2", "0", "--log"])
        line = harness.wait_until(
            lambda: re.search(r"main port (\d+), probe ports (\d+) and (\d+)",
                              read_log(d, "server")), 30, 0.1)
        check(line, "the update server did not say where it listens", d, ["server"])
        self.ports = [line.group(1), line.group(2), line.group(3)]

        seeder = os.path.join(d.temp, "seeder")
        d.run([os.path.join(self.stage, "nexlo"), "seed", "--data", seeder, "--app", self.setup,
               "--app-version", RELEASE, "--ini",
               os.path.join(self.app_folder, "configureUrl.ini"), "--ini-version", RELEASE_INI])
        os.makedirs(os.path.join(d.temp, "seeder-home"))
        d.spawn("seeder", ["env", "ZELVO_ROAMING_APPDATA=" + os.path.join(d.temp, "seeder-home"),
                           os.path.join(self.stage, "nexlo"), "run", "--data", seeder,
                           "--server", "127.0.0.2", "--server-port", self.ports[0],
                           "--stun1", self.ports[1], "--stun2", self.ports[2],
                           "--local-address", "127.0.0.1",
                           "--local-port", str(harness.free_udp_port("0.0.0.0")),
                           "--alive", "5", "--app-name", "Zelvo", "--support-time", "900"])
        # 107: logged in and holding the newest release, so it serves it to peers.
        check(harness.wait_until(lambda: " 107 " in read_log(d, "seeder"), 30, 0.1),
              "the seeding engine did not log in holding the release", d, ["seeder", "server"])

    def configure_client(self):
        path = os.path.join(self.d.program_dir, "Configure.ini")
        with open(path, encoding="utf-8") as f:
            conf = f.read()
        self.local_port = harness.free_udp_port("0.0.0.0")
        for key, value in (("Server", "127.0.0.2"), ("ServerPort", self.ports[0]),
                           ("stun1", self.ports[1]), ("stun2", self.ports[2]),
                           ("LocalPort", self.local_port), ("SupportTime", 600),
                           ("alive", 5), ("Appname", "Zelvo")):
            conf = ini_set(conf, key, value)
        with open(path, "w", encoding="utf-8") as f:
            f.write(conf)


def prepare(d):
    d.env["TMPDIR"] = os.path.join(d.temp, "tmp")
    os.makedirs(d.env["TMPDIR"])
    d.env["NEXLO_DEBUG"] = "stderr"   # the engine's lines go to the client's log
    d.start_service()
    d.prepare_program_folder(update_delay=UPDATE_DELAY)


def installed_version(d):
    with open(d.env["ZELVO_VERSION_FILE"], encoding="utf-8") as f:
        m = re.search(r"(?m)^Version=(.*)$", f.read())
    return m.group(1).strip() if m else ""


def download_in_first_run(d, loop, after_start=None):
    """Run 1: the engine starts at the update step and downloads and installs the release;
    `after_start` (given the client) runs first."""
    app = os.path.join(d.shared_data, "App." + RELEASE)
    record = os.path.join(d.shared_data, "upconfig.dat")

    def held():
        try:
            with open(record, "rb") as f:
                # Its record names the version once the file is installed (a NUL-ended text).
                return os.path.getsize(app) > 0 and b"\0%s\0" % RELEASE.encode() in f.read()
        except OSError:
            return False

    client = d.start_client(label="client-1")
    if after_start:
        after_start(client)
    got = harness.wait_until(lambda: held() or client.poll() is not None, DOWNLOAD_PATIENCE, 0.2)
    check(client.poll() is None, "run 1 of the client ended (exit %s)" % client.poll(), d,
          ["client-1"])
    check(got, "run 1: the engine did not hold %s in %s within %d s (App.%s present: %s)"
          % (RELEASE, d.shared_data, DOWNLOAD_PATIENCE, RELEASE, os.path.exists(app)), d,
          ["client-1", "seeder", "server"])
    with open(app, "rb") as f, open(loop.setup, "rb") as g:
        check(f.read() == g.read(), "the downloaded App.%s differs from the published file"
              % RELEASE)
    check(not os.path.exists(loop.marker), "the installer ran during run 1")
    d.end(client)


def case_signed(d, loop, keyboard=False, a11y=False):
    if a11y:
        d.env.pop("NO_AT_BRIDGE", None)   # the programs talk to screen readers
    loop.publish(tamper=False)
    loop.start_server_and_seeder()
    loop.configure_client()
    download_in_first_run(d, loop)

    ravelo = os.path.join(d.program_dir, "Ravelo", "Ravelo")
    client = d.start_client(label="client-2")
    prompt = d.wait_for_window(PROMPT_TITLE, timeout=STEP_PATIENCE)
    if not prompt:
        copy = os.path.join(d.shared_data, "UpgradeSetupFile.exe")
        check(False, "run 2: no \"%s\" window within %d s (client running: %s; %s written: "
              "%s; Ravelo processes: %s)"
              % (PROMPT_TITLE, STEP_PATIENCE, client.poll() is None, copy,
                 os.path.exists(copy), processes_of(d, ravelo)), d, ["client-2"])
    win, (x, y, w, h) = prompt

    theme = harness.Theme(os.path.join(d.program_dir, "Ravelo"),
                          harness.aspect_class(harness.SCREEN_W, harness.SCREEN_H))
    bw, bh = theme.size("MAINBG")
    # Centred, unless the client's always-on-top ticket window lies there already: then off it.
    tickets = [g for _, g in d.top_windows(harness.user_text(d.env, TICKET_TITLE))]
    check((w, h) == (bw, bh) and 0 <= x and x + w <= harness.SCREEN_W and 0 <= y
          and y + h <= harness.SCREEN_H, "the prompt is at x, y, w, h = %s, not of the MAINBG "
          "size %s wholly on the screen" % ((x, y, w, h), (bw, bh)), d, ["client-2"])
    for tx, ty, tw, th in tickets:
        check(x + w <= tx or tx + tw <= x or y + h <= ty or ty + th <= y,
              "the prompt %s covers the ticket window %s" % ((x, y, w, h), (tx, ty, tw, th)),
              d, ["client-2"])
    want = ((harness.SCREEN_W - bw) // 2, (harness.SCREEN_H - bh) // 2, bw, bh)
    check(tickets or (x, y, w, h) == want, "the prompt is at x, y, w, h = %s, want %s (MAINBG, "
          "centred)" % ((x, y, w, h), want), d, ["client-2"])
    d.log("the prompt at %s, ticket windows %s" % ((x, y, w, h), tickets))
    processes = processes_of(d, ravelo)
    check(processes, "a \"%s\" window shows but no Ravelo process runs" % PROMPT_TITLE)
    copy = os.path.join(d.shared_data, "UpgradeSetupFile.exe")
    with open(copy, "rb") as f, open(loop.setup, "rb") as g:
        check(f.read() == g.read(), "UpgradeSetupFile.exe is not a copy of the release")
    check(not os.path.exists(loop.marker), "the installer ran before set up now was chosen")

    cx, cy = theme.centre("SETUPNOW")
    ran = False
    if keyboard:
        # Keys only: the focus starts on set up now; Tab goes to ask later and Shift+Tab
        # back, then Return presses the focused button.
        # Real key presses (XTEST) to the active window: a toolkit ignores sent key events.
        d.run(["xdotool", "windowactivate", "--sync", str(win)], check=False)

        def framed(name):
            # The focus frame's dark outer ring at the middle of the button's left edge.
            l, t, r, b = theme.rects[name]
            shot = d.grab(x + l, y + (t + b) // 2, 1, 1)
            return shot is not None and harness.close(shot.at(0, 0), (20, 20, 20), 12)
        check(harness.wait_until(lambda: framed("SETUPNOW"), 10, 0.1),
              "set up now, the default, is not drawn with the focus frame", d, ["client-2"])
        d.run(["xdotool", "key", "Tab"])
        check(harness.wait_until(lambda: framed("ASKLATER") and not framed("SETUPNOW"), 10, 0.1),
              "Tab did not move the focus frame to ask later", d, ["client-2"])
        d.run(["xdotool", "key", "--delay", "100", "shift+Tab", "Return"])
        ran = harness.wait_until(lambda: os.path.exists(loop.marker), 20, 0.1)
    if a11y:
        # What a screen reader sees: the prompt by its title, its two buttons named in the
        # user's language, the focus and the default on set up now; its click action answers.
        setup, later = (harness.user_text(d.env, t) for t in ("立即安装", "以后再说"))
        pid = processes[0]

        def entry():
            for w in harness.a11y_windows(d, pid):
                if {b["name"] for b in w["buttons"]} == {setup, later}:
                    return w
            return None
        found = harness.wait_until(entry, 20, 0.2)
        check(found, "the prompt's buttons %r, %r are not in the accessibility tree: %s"
              % (setup, later, harness.a11y_windows(d, pid)), d, ["client-2"])
        check(found["name"] == harness.user_text(d.env, PROMPT_TITLE),
              "the prompt's accessible name is %r" % found["name"], d, ["client-2"])
        # What its picture and version line say, which a screen reader cannot read from pixels.
        offered = harness.user_text(d.env, "版本 %s").replace("%s", RELEASE)
        check(offered in (found["description"] or ""), "the prompt's description %r does not "
              "name the version it offers (%r)" % (found["description"], offered), d, ["client-2"])
        for b in found["buttons"]:
            want = {"focused", "sensitive", "showing"} if b["name"] == setup else {"sensitive",
                                                                                  "showing"}
            check(b["role"] == "push button" and b["actions"] == ["click"]
                  and want <= set(b["states"]) and (b["name"] == setup) == ("focused" in b["states"]),
                  "a button of the prompt: %r" % b, d, ["client-2"])
        check(harness.a11y_click(d, pid, found["name"], setup), "no click action on set up now",
              d, ["client-2"])
        ran = harness.wait_until(lambda: os.path.exists(loop.marker), 20, 0.1)
    for _ in range(0 if keyboard or a11y else 3):   # a press before the prompt took input is repeated
        d.click(x + cx, y + cy)
        ran = harness.wait_until(lambda: os.path.exists(loop.marker), 10, 0.1)
        if ran or not d.top_windows(PROMPT_TITLE):
            break
    if not ran:
        ran = harness.wait_until(lambda: os.path.exists(loop.marker), 10, 0.1)
    shot, _ = d.screenshot("after-set-up-now")
    check(ran, "set up now at %d,%d (SETUPNOW centre %d,%d of the prompt) ran no installer "
          "(prompt still shown: %s; screenshot %s)"
          % (x + cx, y + cy, cx, cy, bool(d.top_windows(PROMPT_TITLE)), shot), d, ["client-2"])
    check(harness.wait_until(lambda: not d.top_windows(PROMPT_TITLE, visible=False), 20, 0.1),
          "the prompt did not close after set up now", d, ["client-2"])
    check(harness.wait_until(lambda: not processes_of(d, ravelo), 20, 0.1),
          "Ravelo still runs after its prompt closed: %s" % processes_of(d, ravelo))
    check(client.poll() is None, "the client ended while the prompt ran", d, ["client-2"])
    d.end(client)


def case_tampered(d, loop):
    loop.publish(tamper=True)
    loop.start_server_and_seeder()
    loop.configure_client()
    download_in_first_run(d, loop)

    ravelo = os.path.join(d.program_dir, "Ravelo", "Ravelo")
    client = d.start_client(label="client-2")
    # The engine's socket is bound right after the offer, so its port says the step is done.
    stepped = harness.wait_until(
        lambda: loop.local_port in udp_ports_bound_by(client.pid) or client.poll() is not None,
        STEP_PATIENCE, 0.1)
    check(client.poll() is None, "run 2 of the client ended (exit %s)" % client.poll(), d,
          ["client-2"])
    check(stepped, "run 2 did not reach its update step (no engine on UDP port %d) within %d s"
          % (loop.local_port, STEP_PATIENCE), d, ["client-2"])

    def offered():
        return (d.top_windows(PROMPT_TITLE, visible=False) or processes_of(d, ravelo)
                or os.path.exists(loop.marker))

    harness.wait_until(offered, QUIET_WAIT, 0.1)
    check(not os.path.exists(loop.marker), "the tampered installer ran", d, ["client-2"])
    check(not processes_of(d, ravelo), "Ravelo was started for the tampered installer", d,
          ["client-2"])
    check(not d.top_windows(PROMPT_TITLE, visible=False),
          "a \"%s\" window appeared for the tampered installer" % PROMPT_TITLE, d, ["client-2"])
    check(client.poll() is None, "the client ended after its update step", d, ["client-2"])
    d.end(client)


def case_nolibrary(d, loop):
    library = os.path.join(d.program_dir, "libNexlo.so")
    os.unlink(library)
    client = d.start_client(label="client-1")

    def main_window():
        return [g for _, g in d.top_windows("Pinvo") if g[2] > 100 and g[3] > 100]

    shown = harness.wait_until(lambda: main_window() or client.poll() is not None, 60, 0.1)
    check(client.poll() is None, "without libNexlo.so the client ended (exit %s)"
          % client.poll(), d, ["client-1"])
    check(shown, "without libNexlo.so the client showed no main window \"Pinvo\"", d,
          ["client-1"])
    # Past the update step, which has no engine to start: the client runs on.
    time.sleep(UPDATE_DELAY + 3)
    check(client.poll() is None, "without libNexlo.so the client ended after its update step "
          "(exit %s)" % client.poll(), d, ["client-1"])
    check(main_window(), "without libNexlo.so the main window went after the update step", d,
          ["client-1"])
    with open("/proc/%d/maps" % client.pid) as f:
        check("libNexlo" not in f.read(), "the client loaded a libNexlo.so from elsewhere")
    d.end(client)


def web_engine_helpers(client):
    return [p for p in harness.descendants(client.pid)
            if harness.program_name(p) in ("WebKitWebProcess", "WebKitNetworkProcess")]


def hide_until_light(d, client, label):
    """Hides the client's main window to the tray and waits until it has let go of its page:
    no web engine process is left."""
    def main_window():
        return [w for w, g in d.top_windows("Pinvo") if g[2] > 100 and g[3] > 100]
    shown = harness.wait_until(lambda: main_window() or client.poll() is not None, 60, 0.1)
    check(shown and client.poll() is None, "%s showed no main window" % label, d, [label])
    # The page is in once its coupon ticket window shows; hidden, the window takes it along.
    check(d.wait_for_window(TICKET_TITLE, timeout=60), "%s: no ticket window \"%s\" came with "
          "the page" % (label, TICKET_TITLE), d, [label])
    d.close_window(shown[0])
    check(harness.wait_until(lambda: not main_window(), 20, 0.1),
          "%s: the window manager's close did not hide the main window" % label, d, [label])
    check(harness.wait_until(lambda: not web_engine_helpers(client), 30, 0.1),
          "%s: hidden past the light delay, the client still runs %s" % (
              label, web_engine_helpers(client)), d, [label])


def case_light(d, loop):
    """Both runs hidden in the tray and light well before their update step: run 1's engine
    starts and downloads the release while the client holds no web engine process, and run 2
    offers it through Ravelo while still light."""
    loop.publish(tamper=False)
    loop.start_server_and_seeder()
    loop.configure_client()
    path = os.path.join(d.program_dir, "Configure.ini")
    with open(path, encoding="utf-8") as f:
        conf = f.read()
    conf = ini_set(ini_set(conf, "Time", LIGHT_UPDATE_DELAY), "LightDelay", LIGHT_DELAY)
    with open(path, "w", encoding="utf-8") as f:
        f.write(conf)

    def light_before_the_step(client):
        hide_until_light(d, client, "client-1")
        check(loop.local_port not in udp_ports_bound_by(client.pid),
              "run 1's engine started before the client was light; raise LIGHT_UPDATE_DELAY")
    download_in_first_run(d, loop, light_before_the_step)

    client = d.start_client(label="client-2")
    hide_until_light(d, client, "client-2")
    prompt = d.wait_for_window(PROMPT_TITLE, timeout=STEP_PATIENCE)
    check(prompt, "run 2, light: no \"%s\" window within %d s" % (PROMPT_TITLE, STEP_PATIENCE),
          d, ["client-2"])
    helpers = web_engine_helpers(client)
    check(not helpers, "the prompt came, but the client is no longer light (%s)" % [
        (p, harness.program_name(p)) for p in helpers], d, ["client-2"])
    check(not [w for w, g in d.top_windows("Pinvo") if g[2] > 100],
          "the main window showed itself for the offer", d, ["client-2"])
    copy = os.path.join(d.shared_data, "UpgradeSetupFile.exe")
    with open(copy, "rb") as f, open(loop.setup, "rb") as g:
        check(f.read() == g.read(), "UpgradeSetupFile.exe is not a copy of the release")
    check(client.poll() is None, "the client ended while the prompt ran", d, ["client-2"])
    d.end(client)


CASES = {"signed": case_signed, "tampered": case_tampered, "nolibrary": case_nolibrary,
         "light": case_light, "keyboard": lambda d, loop: case_signed(d, loop, keyboard=True),
         "a11y": lambda d, loop: case_signed(d, loop, a11y=True)}


def main(argv):
    if len(argv) != 5 or argv[1] not in CASES:
        sys.stderr.write(__doc__)
        return 2
    case, stage, signer, key = argv[1:]
    for tool in ("Xvfb", "xdotool", "xwininfo", "xprop", "openbox", "trayer", "dbus-daemon"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return 77
    for f in ("Zelvo", "nexlo", "nexlo-server", "libNexlo.so", "release-key.pub",
              "Ravelo/Ravelo", "Ravelo/theme.xml", "Ravelo/release-key.pub", "demo/version.ini"):
        if not os.path.exists(os.path.join(stage, f)):
            print("skipped: the staged %s is missing" % f)
            return 77
    for f in (signer, key):
        if not os.path.exists(f):
            print("failed: %s is missing" % f)
            return 1
    try:
        with harness.Desktop("update-" + case, stage_dir=stage) as d:
            prepare(d)
            check(installed_version(d) < RELEASE, "the installed version %s is not older "
                  "than %s" % (installed_version(d), RELEASE))
            loop = Loop(d, stage, signer, key)
            try:
                CASES[case](d, loop)
            finally:
                end_strays(d, os.path.join(stage, "Ravelo", "Ravelo"))
    except harness.Skip as e:
        print("skipped: %s" % e)
        return 77
    except Failed as e:
        print("FAILED (%s): %s" % (case, e))
        return 1
    print("passed: %s" % case)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

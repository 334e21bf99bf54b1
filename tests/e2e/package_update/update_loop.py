#!/usr/bin/env python3
"""The packaged self-update, whole, in a real Debian 12 root made with debootstrap.

    update_loop.py DEBS STAGE_DIR SIGNER PRIVATE_KEY CACHE

DEBS holds the zelvo package of this build (package.build); STAGE_DIR the staged update server and
engine host; SIGNER and PRIVATE_KEY sign releases as the build's publisher; CACHE keeps the root
(debian_root.sh makes it when absent). Each run uses the cached root read-only, as the lower layer
of an overlay in a mount namespace of its own, so nothing of a run stays in it.

In the root: apt-get installs zelvo 1.0.0.0; the system bus and polkitd run there, with a test
rule that grants the test user the update action. Then, in order:
  1. polkit's own view of the action (pkaction --verbose) and of the test user (pkcheck);
  2. the root helper called directly as root with a forged release: refused, 1.0.0.0 stays;
  3. the packaged Ravelo as the test user, "set up now" on a tampered release, a signed older
     release and a signed package of another name: each refused with a message, 1.0.0.0 stays;
  4. the loop: the update server and a seeder on loopback serve the signed 1.0.1.0 package; the
     client runs in the root as the test user under Xvfb and downloads it, its next start offers
     it, "set up now" runs pkexec and the helper, dpkg then lists zelvo 1.0.1.0, version.ini says
     1.0.1.0, the old client has ended and the new one runs, sends CurVersion=1.0.1.0 with its
     page requests and its engine logs in holding the new release;
  5. the attacks of a hostile caller, each in the table of attacks(): the caller's terminal
     signalling and hanging up while apt runs (with a second run meanwhile), a 2 GiB sparse
     release, a release the caller cannot read, another user's writes into the test user's data
     folder and a release planted in a common folder, releases signed as another kind, another
     version or the old way, a user polkit refuses, and the README's polkit rule for a process
     outside a local, active session.
Exit 0: passed; 1: failed (the temp folder with logs is kept and named); 77: skipped.
"""

import ctypes
import fcntl
import http.server
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "client"))

import harness  # noqa: E402

INSTALLED = "1.0.0.0"
RELEASE = "1.0.1.0"
RELEASE_INI = "1.0.0.1"
USER, UID = "tester", 2000
PROMPT_TITLE = "Pinvo 升级"
# The client's shared data folder: the user's own.
SHARED = "/home/%s/.local/share/zelvo/documents/Orvex/Zelvo" % USER
ROOT_PATH = "PATH=/usr/sbin:/usr/bin:/sbin:/bin"
TEST_RULE = """// The test user may install updates without a password.
polkit.addRule(function (action, subject) {
    if (action.id == "org.orvex.zelvo.install-update" && subject.user == "%s") {
        return polkit.Result.YES;
    }
});
""" % USER


Failed = harness.Failed


def check(condition, message):
    if not condition:
        raise Failed(message)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class PageService:
    """The service's pages, each a plain page, recording the cookies every request carried."""

    def __init__(self):
        self.cookies = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.cookies.append(self.headers.get("Cookie", ""))
                body = b"<html><head><title>Pinvo</title></head><body>coupons</body></html>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


class Root:
    """The overlay over the cached root, with /proc and /dev, and what runs in it."""

    def __init__(self, d, cache):
        self.d = d
        self.path = os.path.join(d.temp, "root")
        for sub in ("upper", "work", "root"):
            os.makedirs(os.path.join(d.temp, sub))
        self.sh(["mount", "-t", "overlay", "overlay", "-o",
                 "lowerdir=%s,upperdir=%s,workdir=%s" % (os.path.join(cache, "root"),
                                                         os.path.join(d.temp, "upper"),
                                                         os.path.join(d.temp, "work")),
                 self.path])
        self.sh(["mount", "-t", "proc", "proc", os.path.join(self.path, "proc")])
        self.sh(["mount", "--rbind", "/dev", os.path.join(self.path, "dev")])

    def unmount(self):
        """Takes the root's mounts away; until then nothing may delete the temp folder, which
        reaches the machine's /dev through the root."""
        subprocess.run(["umount", "--recursive", "--lazy", self.path], stderr=subprocess.DEVNULL)
        with open("/proc/self/mountinfo") as f:
            mounts = f.read()
        if (" %s " % self.path) in mounts or (" %s/" % self.path) in mounts:
            self.d.keep = True

    def sh(self, argv, **kw):
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
        if result.returncode != 0:
            raise Failed("%s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                result.stdout.decode(errors="replace")[-2000:]))
        return result.stdout.decode(errors="replace")

    def argv(self, argv, user=None, env=()):
        """A command in the root, as root or as the test user (True) or another user (a uid),
        with only `env` and PATH."""
        prefix = ["chroot", self.path]
        if user:
            uid = UID if user is True else user
            prefix += ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--init-groups"]
        return prefix + ["env", "-i", ROOT_PATH, "LC_ALL=C.UTF-8", *env] + list(argv)

    def run(self, argv, user=None, env=(), check_rc=True, timeout=300):
        result = subprocess.run(self.argv(argv, user, env), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=timeout)
        out = result.stdout.decode(errors="replace")
        if check_rc and result.returncode != 0:
            raise Failed("in the root: %s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                             out[-2000:]))
        return result.returncode, out

    def file(self, path):
        return os.path.join(self.path, path.lstrip("/"))

    def write(self, path, text, mode=0o644, owner=None):
        full = self.file(path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(full, mode)
        if owner is not None:
            os.chown(full, owner, owner)

    def installed(self):
        _, out = self.run(["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", "zelvo"],
                          check_rc=False)
        return out.strip()

    def processes(self, program=None):
        """Processes whose root is this root (and whose program is `program`)."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/root" % entry) != self.path:
                    continue
                if program and os.readlink("/proc/%s/exe" % entry) != program:
                    continue
            except OSError:
                continue
            found.append(int(entry))
        return found

    def end_all(self):
        for _ in range(3):
            pids = self.processes()
            if not pids:
                return
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            time.sleep(0.3)


def user_env(d, root):
    home = "/home/" + USER
    return ["HOME=" + home, "USER=" + USER, "LOGNAME=" + USER, "DISPLAY=" + d.env["DISPLAY"],
            "XDG_RUNTIME_DIR=/run/user/%d" % UID, "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
            "LANGUAGE=zh_CN",
            "ASAN_OPTIONS=" + os.environ.get("ASAN_OPTIONS", "detect_leaks=0"),
            "UBSAN_OPTIONS=" + os.environ.get("UBSAN_OPTIONS", "")]


def prepare_root(d, root, deb):
    # The service's host name resolves in the root as on any installed machine.
    root.write("/etc/hosts", "127.0.0.1 localhost\n::1 localhost ip6-localhost\n")
    root.run(["useradd", "--create-home", "--uid", str(UID), "--user-group", USER])
    runtime = root.file("/run/user/%d" % UID)
    os.makedirs(runtime)
    os.chown(runtime, UID, UID)
    os.chmod(runtime, 0o700)
    shutil.copy(deb, root.file("/tmp/" + os.path.basename(deb)))
    d.log("installing %s with apt-get" % os.path.basename(deb))
    _, out = root.run(["apt-get", "install", "--yes", "--quiet",
                       "/tmp/" + os.path.basename(deb)])
    # The cached root holds every dependency: a run that finds it downloads nothing.
    check(not re.search(r"(?m)^Get:\d+ [a-z]+://", out), "apt-get downloaded into the cached root:\n" + out)
    check(root.installed() == "installed " + INSTALLED,
          "after apt-get install dpkg lists zelvo as %r" % root.installed())

    # The system bus and polkitd of the root, as the root's own services would run them.
    root.write("/etc/polkit-1/rules.d/50-zelvo-test.rules", TEST_RULE)
    root.run(["dbus-uuidgen", "--ensure"])
    os.makedirs(root.file("/run/dbus"), exist_ok=True)
    d.spawn("system-bus", root.argv(["dbus-daemon", "--system", "--nofork", "--nopidfile"]))
    check(harness.wait_until(lambda: os.path.exists(root.file("/run/dbus/system_bus_socket")),
                             20, 0.1), "the root's system bus did not start")
    d.spawn("polkitd", root.argv(["setpriv", "--reuid=polkitd", "--regid=polkitd",
                                  "--init-groups", "/usr/lib/polkit-1/polkitd", "--no-debug"]))

    def polkit_answers():
        rc, _ = root.run(["pkaction", "--action-id", "org.orvex.zelvo.install-update"],
                         check_rc=False, timeout=20)
        return rc == 0
    check(harness.wait_until(polkit_answers, 30, 0.2),
          "polkitd in the root does not answer (log: %s)" % read(os.path.join(d.temp,
                                                                             "polkitd.log")))


def check_policy(d, root):
    _, verbose = root.run(["pkaction", "--verbose", "--action-id",
                           "org.orvex.zelvo.install-update"])
    for kind in ("any", "inactive", "active"):
        check(re.search(r"implicit %s:\s+auth_admin_keep" % kind, verbose),
              "the installed action does not ask for an administrator (%s):\n%s"
              % (kind, verbose))
    check("/usr/libexec/zelvo/install-update" in verbose,
          "the installed action does not name the helper:\n%s" % verbose)
    # The decision for a process of the test user (the test rule) and for another user.
    sleeper = subprocess.Popen(root.argv(["sleep", "30"], user=True))
    other = subprocess.Popen(root.argv(["setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups", "sleep", "30"]))
    try:
        time.sleep(0.3)
        rc, out = root.run(["pkcheck", "--action-id", "org.orvex.zelvo.install-update",
                            "--process", str(sleeper.pid)], check_rc=False)
        check(rc == 0, "polkit does not grant the test user the action (%d): %s" % (rc, out))
        rc, out = root.run(["pkcheck", "--action-id", "org.orvex.zelvo.install-update",
                            "--process", str(other.pid)], check_rc=False)
        check(rc != 0, "polkit grants any user the action without authentication: %s" % out)
    finally:
        for p in (sleeper, other):
            p.kill()
            p.wait()


class Releases:
    """Packages made from the build's 1.0.0.0 package, and signed releases of them."""

    def __init__(self, d, deb, signer, key):
        self.d, self.deb, self.signer, self.key = d, deb, signer, key
        self.folder = os.path.join(d.temp, "releases")
        os.makedirs(self.folder)

    def package(self, name, version, package="zelvo", preinst_wait=0):
        tree = os.path.join(self.folder, name + "-tree")
        subprocess.run(["dpkg-deb", "-R", self.deb, tree], check=True)
        control = os.path.join(tree, "DEBIAN", "control")
        with open(control) as f:
            text = f.read()
        text = re.sub(r"(?m)^Version: .*$", "Version: " + version, text)
        text = re.sub(r"(?m)^Package: .*$", "Package: " + package, text)
        with open(control, "w") as f:
            f.write(text)
        postinst = os.path.join(tree, "DEBIAN", "postinst")
        with open(postinst) as f:
            text = f.read()
        with open(postinst, "w") as f:
            f.write(re.sub(r"(?m)^version='.*'$", "version='%s'" % version, text))
        if preinst_wait:
            # A release that keeps the package manager busy for a while, so that what happens to
            # the helper during the install can be seen.
            preinst = os.path.join(tree, "DEBIAN", "preinst")
            with open(preinst) as f:
                text = f.read()
            with open(preinst, "w") as f:
                f.write(text.replace("\n", "\nsleep %d\n" % preinst_wait, 1))
        out = os.path.join(self.folder, "%s_%s.deb" % (package, version))
        # Light compression: these packages only travel within this run.
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-z1", "-b", tree, out],
                       check=True, stdout=subprocess.DEVNULL)
        shutil.rmtree(tree)
        return out

    def signed(self, deb, key=None, kind="release", version=None, legacy=False, out=None):
        """The signed release file; by default signed as the release of the package's version."""
        out = out or deb + ".signed"
        if legacy:
            command = ["sign-legacy"]
        else:
            version = version or subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True,
                                                stdout=subprocess.PIPE).stdout.decode().strip()
            command = ["sign", "--kind", kind, "--file-version", version]
        subprocess.run([self.signer, *command, "--key", key or self.key, deb, out], check=True)
        return out


def give_user(path, root, name):
    """Copies a release into the shared data folder as the client puts it there for Ravelo."""
    target = root.file(SHARED + "/" + name)
    if not os.path.isdir(os.path.dirname(target)):
        # As the client makes it: the user's own folders, below the user's home.
        root.run(["mkdir", "-p", SHARED], user=True)
    shutil.copy(path, target)
    os.chown(target, UID, UID)
    os.chmod(target, 0o644)


def run_ravelo_refusal(d, root, release, label, reason, env=()):
    """Ravelo's set up now on `release` (None: the file already in place) is refused."""
    d.log("%s: Ravelo on %s" % (label, os.path.basename(release) if release else "its file"))
    before = root.installed()
    if release:
        give_user(release, root, "UpgradeSetupFile.exe")
    ravelo = d.spawn(label, root.argv(["/opt/zelvo/Ravelo/Ravelo"], user=True,
                                      env=user_env(d, root) + list(env)))
    prompt = d.wait_for_window(PROMPT_TITLE, timeout=60)
    check(prompt, "%s: no prompt \"%s\" (log: %s)" % (label, PROMPT_TITLE,
                                                       d.client_log(label)))
    win, (x, y, w, h) = prompt
    theme = harness.Theme(root.file("/opt/zelvo/Ravelo"),
                          harness.aspect_class(harness.SCREEN_W, harness.SCREEN_H))
    cx, cy = theme.centre("SETUPNOW")
    box = None
    for _ in range(3):   # a press before the prompt takes input is pressed again
        d.click(x + cx, y + cy)
        box = d.wait_for_window(PROMPT_TITLE, timeout=6, exclude=(win,))
        if box:
            break
    check(box, "%s: set up now showed no message (log: %s)" % (label, d.client_log(label)))
    shot, _ = d.screenshot(label)
    d.log("%s: message %s beside the prompt %s" % (label, box, prompt))
    log = d.client_log(label)
    if reason:
        check(reason in log, "%s: the helper did not refuse with \"%s\" (log: %s)"
              % (label, reason, log))
    else:
        check("install-update" not in log, "%s: the helper ran for a file Ravelo refuses: %s"
              % (label, log))
    # The message box's OK, then the window manager's close if the key did not reach it.
    d.key(box[0], "Return")
    if not harness.wait_until(lambda: ravelo.poll() is not None, 5, 0.1):
        d.close_window(box[0])
    check(harness.wait_until(lambda: ravelo.poll() is not None, 20, 0.1),
          "%s: Ravelo did not end after its message (screenshot %s)" % (label, shot))
    check(root.installed() == before,
          "%s: dpkg lists zelvo as %r" % (label, root.installed()))


def refusals(d, root, releases):
    # 2. The helper itself, called by root with a release signed by someone else.
    forger = os.path.join(d.temp, "forger")
    os.makedirs(forger)
    subprocess.run([releases.signer, "keygen", "--private", forger + "/key.pem", "--public",
                    forger + "/key.pub"], check=True, stdout=subprocess.DEVNULL)
    forged = releases.signed(releases.package("forged", "9.0.0.0"), key=forger + "/key.pem")
    shutil.copy(forged, root.file("/tmp/forged.deb.signed"))
    rc, out = root.run(["/usr/libexec/zelvo/install-update", "/tmp/forged.deb.signed"],
                       check_rc=False)
    check(rc == 4 and "signature" in out,
          "the helper called as root took a forged release (%d): %s" % (rc, out))
    check(root.installed() == "installed " + INSTALLED, "the forged release changed zelvo")

    # 3. Through Ravelo, pkexec and polkit, as the test user.
    good = releases.signed(releases.package("newer", RELEASE))
    with open(good, "rb") as f:
        data = bytearray(f.read())
    data[len(data) // 2] ^= 0x01
    tampered = os.path.join(releases.folder, "tampered.deb.signed")
    with open(tampered, "wb") as f:
        f.write(data)
    older = releases.signed(releases.package("older", "0.9.0.0"))
    other = releases.signed(releases.package("other", RELEASE, package="zelvo-extra"))
    run_ravelo_refusal(d, root, tampered, "ravelo-tampered", None)
    run_ravelo_refusal(d, root, older, "ravelo-older", "not newer than the installed")
    run_ravelo_refusal(d, root, other, "ravelo-other", "not the zelvo package")
    return good


def add_site_values(root, section, values):
    """Appends a section of the site's own values to the installed site.ini, as a site does."""
    with open(root.file("/etc/opt/zelvo/site.ini"), "a", encoding="utf-8") as f:
        f.write("\n[%s]\n" % section + "".join("%s=%s\n" % item for item in values))


def service_urls(root, service):
    """The shipped configureUrl.ini with its addresses moved to this run's service."""
    with open(root.file("/opt/zelvo/configureUrl.ini"), encoding="utf-8") as f:
        return re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:%d" % service.port, f.read())


def configure_service(root, service):
    """The site's addresses name this run's service; the release's configuration too."""
    keys = ("website", "index", "logout", "getTicket", "pcSerial", "clientVersion")
    values = [(key, re.search(r"(?m)^%s=(.*)$" % key, service_urls(root, service)).group(1))
              for key in keys]
    add_site_values(root, "HtmlUrl", values)


def configure_engine(root, ports, local_port):
    with open(root.file("/opt/zelvo/Configure.ini"), encoding="utf-8") as f:
        shipped = f.read()
    values = (("Server", "127.0.0.2"), ("ServerPort", ports[0]), ("stun1", ports[1]),
              ("stun2", ports[2]), ("LocalPort", local_port), ("SupportTime", 600), ("alive", 5),
              ("Appname", "Zelvo"))
    for key, _ in values + (("Time", 3),):
        check(re.search(r"(?m)^%s=" % key, shipped), "the shipped Configure.ini has no %s" % key)
    add_site_values(root, "Configure", (("Time", 3),))
    add_site_values(root, "Nexlo", values)


def serve_release(d, stage, release, root, service):
    catalogue = os.path.join(d.temp, "catalogue", "Zelvo")
    os.makedirs(catalogue)
    shutil.copy(release, os.path.join(catalogue, "zelvo_%s.deb.signed" % RELEASE))
    urls = service_urls(root, service)
    with open(os.path.join(catalogue, "configureUrl.ini"), "w", encoding="utf-8") as f:
        f.write(re.sub(r"(?m)^Version=.*$", "Version=" + RELEASE_INI, urls, count=1))
    with open(os.path.join(catalogue, "release.ini"), "w") as f:
        f.write("[release]\napp = zelvo_%s.deb.signed\napp-version = %s\n"
                "ini = configureUrl.ini\nini-version = %s\n" % (RELEASE, RELEASE, RELEASE_INI))
    d.spawn("server", [os.path.join(stage, "nexlo-server"), "--catalogue",
                       os.path.dirname(catalogue), "--address", "127.0.0.2", "--port", "0",
                       "--probe-port1", "0", "--probe-port2", "0", "--log"])
    line = harness.wait_until(lambda: re.search(r"main port (\d+), probe ports (\d+) and (\d+)",
                                                read(os.path.join(d.temp, "server.log"))), 30, 0.1)
    check(line, "the update server did not start: %s" % read(os.path.join(d.temp, "server.log")))
    ports = [line.group(1), line.group(2), line.group(3)]
    seeder = os.path.join(d.temp, "seeder")
    d.run([os.path.join(stage, "nexlo"), "seed", "--data", seeder, "--app",
           os.path.join(catalogue, "zelvo_%s.deb.signed" % RELEASE), "--app-version", RELEASE,
           "--ini", os.path.join(catalogue, "configureUrl.ini"), "--ini-version", RELEASE_INI])
    os.makedirs(os.path.join(d.temp, "seeder-home"))
    seeder_port = harness.free_udp_port()
    d.spawn("seeder", ["env", "ZELVO_ROAMING_APPDATA=" + os.path.join(d.temp, "seeder-home"),
                       os.path.join(stage, "nexlo"), "run", "--data", seeder, "--server",
                       "127.0.0.2", "--server-port", ports[0], "--stun1", ports[1], "--stun2",
                       ports[2], "--local-address", "127.0.0.1", "--local-port",
                       str(seeder_port), "--alive", "5", "--app-name", "Zelvo",
                       "--support-time", "900"])
    check(harness.wait_until(lambda: " 107 " in read(os.path.join(d.temp, "seeder.log")), 30,
                             0.1), "the seeder did not log in holding the release")
    return ports, seeder_port


def the_loop(d, root, stage, release):
    service = PageService()
    try:
        local_port = harness.free_udp_port()
        configure_service(root, service)
        ports, seeder_port = serve_release(d, stage, release, root, service)
        configure_engine(root, ports, local_port)
        client_program = root.file("/opt/zelvo/Zelvo")
        env = user_env(d, root)

        # Run 1: the engine downloads the release into the shared data folder.
        client = d.spawn("client-1", root.argv(["/opt/zelvo/Zelvo"], user=True, env=env),
                         new_session=True)
        app = root.file(SHARED + "/App." + RELEASE)
        held = harness.wait_until(lambda: os.path.exists(app) and os.path.getsize(app) > 0
                                  and RELEASE.encode() in open(root.file(SHARED + "/upconfig.dat"),
                                                               "rb").read()
                                  if os.path.exists(root.file(SHARED + "/upconfig.dat"))
                                  else False, 120, 0.2)
        check(client.poll() is None, "run 1 of the client ended: %s" % d.client_log("client-1"))
        check(held, "run 1 did not download %s: %s" % (RELEASE, d.client_log("client-1")))
        d.end(client)

        # Run 2: the offer, set up now, pkexec, the helper, the package tools.
        client = d.spawn("client-2", root.argv(["/opt/zelvo/Zelvo"], user=True, env=env),
                         new_session=True)
        prompt = d.wait_for_window(PROMPT_TITLE, timeout=60)
        check(prompt, "run 2 offered nothing: %s" % d.client_log("client-2"))
        win, (x, y, w, h) = prompt
        theme = harness.Theme(root.file("/opt/zelvo/Ravelo"),
                              harness.aspect_class(harness.SCREEN_W, harness.SCREEN_H))
        cx, cy = theme.centre("SETUPNOW")
        requests_before = len(service.cookies)
        logins_before = len(re.findall(r"login from 127\.0\.0\.1:(?!%d)\d+ \(Zelvo\): nothing "
                                       r"to update" % seeder_port,
                                       read(os.path.join(d.temp, "server.log"))))
        installed = False
        for _ in range(3):
            d.click(x + cx, y + cy)
            installed = harness.wait_until(
                lambda: root.installed() == "installed " + RELEASE, 20, 0.2)
            if installed or not d.top_windows(PROMPT_TITLE):
                break
        if not installed:
            installed = harness.wait_until(
                lambda: root.installed() == "installed " + RELEASE, 120, 0.5)
        check(installed, "after set up now dpkg lists zelvo as %r: %s"
              % (root.installed(), d.client_log("client-2")))
        version_ini = read(root.file("/etc/opt/zelvo/version.ini"))
        check("Version=%s" % RELEASE in version_ini, "version.ini says %r" % version_ini)

        # The running client ends and the new version takes its place.
        check(harness.wait_until(lambda: client.poll() is not None, 30, 0.2),
              "the old client still runs after the install: %s" % d.client_log("client-2"))

        def new_client():
            for pid in root.processes(client_program):
                if b"--replace" in open("/proc/%d/cmdline" % pid, "rb").read():
                    return pid
            return None
        pid = harness.wait_until(new_client, 30, 0.2)
        check(pid, "no new client started after the install: %s" % d.client_log("client-2"))
        check(harness.wait_until(lambda: [g for _, g in d.top_windows("Pinvo")
                                          if g[2] > 100 and g[3] > 100], 60, 0.2),
              "the new client shows no main window")
        if not harness.wait_until(lambda: any("CurVersion=%s" % RELEASE in c
                                              for c in service.cookies), 60, 0.2):
            shot, _ = d.screenshot("new-client")
            running = [open("/proc/%d/cmdline" % p, "rb").read().replace(b"\0", b" ")
                       for p in root.processes()]
            raise Failed("the new client does not say %s to the service: %s (screenshot %s, "
                         "processes in the root %s)" % (RELEASE, service.cookies, shot, running))
        earlier = service.cookies[:requests_before]
        check(any("CurVersion=%s" % INSTALLED in c for c in earlier)
              and not any("CurVersion=%s" % RELEASE in c for c in earlier),
              "before the install the client did not say %s: %s" % (INSTALLED, earlier))

        # Its engine logs in holding the release it now runs.
        def logged_in():
            return len(re.findall(r"login from 127\.0\.0\.1:(?!%d)\d+ \(Zelvo\): nothing to "
                                  r"update" % seeder_port,
                                  read(os.path.join(d.temp, "server.log")))) > logins_before
        check(harness.wait_until(logged_in, 60, 0.2),
              "the new client's engine did not log in with %s" % RELEASE)
    finally:
        service.close()

HELPER = "/usr/libexec/zelvo/install-update"
INTRUDER = 2001


def helper_as(root, uid, release, stdin=None, timeout=120):
    """pkexec and the helper as user `uid`, the release named (read with the user's rights) or,
    with `stdin` (a path in the root that the user opens), handed on standard input."""
    if stdin:
        command = ["sh", "-c", 'exec pkexec %s - < "$1"' % HELPER, "sh", stdin]
    else:
        command = ["pkexec", HELPER, release]
    return root.run(command, user=uid, check_rc=False, timeout=timeout)


def user_file(root, uid, path, source=None, mode=0o644):
    """Copies `source` (or nothing) to `path` in the root, owned by `uid`."""
    full = root.file(path)
    if source:
        shutil.copy(source, full)
    else:
        open(full, "wb").close()
    os.chown(full, uid, uid)
    os.chmod(full, mode)
    return path


def attack_terminal_and_parallel(d, root, releases, version):
    """Ctrl-S, Ctrl-Z, Ctrl-C, Ctrl-\\ and a hang-up of the caller's terminal while apt runs, and a
    second run meanwhile: the install completes, the package manager's lock is free at once,
    and the second run is refused as busy."""
    slow = releases.signed(releases.package("slow", version, preinst_wait=4))
    user_file(root, UID, "/home/%s/slow.deb.signed" % USER, slow)
    pid, master = pty.fork()
    if pid == 0:
        os.execvp("chroot", root.argv(["pkexec", HELPER, "/home/%s/slow.deb.signed" % USER],
                                      user=True))

    def in_preinst():
        for p in root.processes():
            try:
                if b"preinst" in open("/proc/%d/cmdline" % p, "rb").read():
                    return True
            except OSError:
                pass
        return False
    try:
        check(harness.wait_until(in_preinst, 60, 0.1), "the slow release never reached dpkg")
        rc, out = helper_as(root, UID, "/home/%s/slow.deb.signed" % USER)
        check(rc == 9 and "another update is being installed" in out,
              "a second run while one installs was not refused as busy (%d): %s" % (rc, out))
        for key in (b"\x13", b"\x1a", b"\x03", b"\x1c"):
            os.write(master, key)
            time.sleep(0.2)
    finally:
        os.close(master)   # the terminal hangs up
    ended = harness.wait_until(lambda: os.waitpid(pid, os.WNOHANG)[0] == pid, 90, 0.2)
    check(ended, "the helper did not end after its terminal hung up")
    check(root.installed() == "installed " + version,
          "after the terminal's signals dpkg lists zelvo as %r" % root.installed())
    rc, out = root.run(["apt-get", "check", "-o", "DPkg::Lock::Timeout=2"], check_rc=False)
    check(rc == 0, "the package manager is left locked or broken (%d): %s" % (rc, out))
    return "installed %s; second run busy; apt-get check passes" % version


def attack_huge_and_sparse(d, root, releases, version):
    """A 2 GiB sparse file (4 KiB of disk), named and on standard input: refused unread."""
    path = user_file(root, UID, "/home/%s/huge.deb.signed" % USER)
    with open(root.file(path), "r+b") as f:
        f.truncate(2 << 30)
    results = []
    for stdin in (None, path):
        started = time.monotonic()
        rc, out = helper_as(root, UID, path, stdin=stdin)
        took = time.monotonic() - started
        check(rc == 10 and "larger than the helper's limit" in out,
              "a 2 GiB release was not refused as too large (%d): %s" % (rc, out))
        check(took < 10, "refusing the 2 GiB release took %.1f s" % took)
        results.append("%.1f s" % took)
    work = root.file("/var/lib/zelvo/install-update")
    check(sorted(os.listdir(work)) == ["lock"], "the helper left %s" % os.listdir(work))
    return "refused as too large in %s; nothing left under /var" % " and ".join(results)


def attack_unreadable(d, root, releases, version):
    """A root:root 0640 release the caller cannot read, and a helper run without PKEXEC_UID."""
    good = releases.signed(releases.package("secret", version))
    path = user_file(root, 0, "/tmp/secret.deb.signed", good, mode=0o640)
    rc, out = helper_as(root, UID, path)
    check(rc == 3, "the helper read a file its caller cannot (%d): %s" % (rc, out))
    # Root calling the helper itself: a named file is read as nobody, never as root.
    rc, out = root.run([HELPER, path], check_rc=False)
    check(rc == 3, "the helper without PKEXEC_UID read a file as root (%d): %s" % (rc, out))
    check(root.installed() != "installed " + version, "the unreadable release was installed")
    return "refused as unreadable for the caller and for a call without PKEXEC_UID"


def attack_other_user(d, root, releases, version):
    """Another user can neither put, change nor remove anything in the test user's data folder,
    and in a common folder an administrator names, what another user put there is never used."""
    shared = root.file(SHARED)
    root.run(["mkdir", "-p", SHARED], user=True)
    user_file(root, UID, SHARED + "/UpgradeSetupFile.exe", releases.signed(
        releases.package("mine", version)))
    for command in ("echo x > '%s/planted'" % SHARED, "rm -f '%s/UpgradeSetupFile.exe'" % SHARED,
                    "mv '%s/UpgradeSetupFile.exe' /tmp/x" % SHARED,
                    "echo x >> '%s/UpgradeSetupFile.exe'" % SHARED):
        rc, _ = root.run(["sh", "-c", command], user=INTRUDER, check_rc=False)
        check(rc != 0, "another user could: %s" % command)
    check(not os.path.exists(shared + "/planted"), "another user planted a file")
    # A common folder (sticky, writable for all): the intruder's signed release is refused
    # by the test user's Ravelo before anything else runs.
    os.makedirs(root.file("/srv/zelvo/Orvex/Zelvo"))
    for folder in ("/srv/zelvo", "/srv/zelvo/Orvex", "/srv/zelvo/Orvex/Zelvo"):
        os.chmod(root.file(folder), 0o1777)
    user_file(root, INTRUDER, "/srv/zelvo/Orvex/Zelvo/UpgradeSetupFile.exe",
              releases.signed(releases.package("planted", version)))
    run_ravelo_refusal(d, root, None, "ravelo-planted", None,
                       env=["ZELVO_COMMON_DOCUMENTS=/srv/zelvo"])
    return "no write, removal or rename by another user; a planted release refused"


def attack_kinds(d, root, releases, version):
    """Signed files that say another kind, another version, or nothing at all."""
    deb = releases.package("kinds", version)
    cases = [("a configuration", dict(kind="configuration", version=version)),
             ("an installer", dict(kind="installer", version=version)),
             ("another version", dict(version="9.9.9.9")),
             ("the old trailer", dict(legacy=True))]
    for what, options in cases:
        signed = releases.signed(deb, out=deb + ".%d.signed" % len(what), **options)
        path = user_file(root, UID, "/home/%s/kind.signed" % USER, signed)
        rc, out = helper_as(root, UID, path, stdin=path)
        check(rc == 4, "a release signed as %s was not refused (%d): %s" % (what, rc, out))
    check(root.installed() != "installed " + version, "a wrongly signed release was installed")
    return "refused as not signed: " + ", ".join(what for what, _ in cases)


def attack_polkit(d, root, releases, version):
    """A user polkit does not authorise: pkexec refuses, and Ravelo's words say so."""
    path = user_file(root, INTRUDER, "/tmp/intruder.deb.signed",
                     releases.signed(releases.package("intruder", version)))
    rc, out = helper_as(root, INTRUDER, path, stdin=path)
    # pkexec's 127: not authorised (here without an agent to ask for a password); the helper
    # never ran.
    check(rc == 127 and "install-update:" not in out,
          "polkit did not refuse another user (%d): %s" % (rc, out))
    return "pkexec exit 127 (Ravelo: not authorised)"


def attack_readme_rule(d, root, releases, version):
    """The README's relaxing rule grants a group's members the action only in a local, active
    session; a process outside any session (as a remote or background login would be) is
    refused, where the rule without those conditions grants it."""
    with open(os.path.join(os.environ["ZELVO_SOURCE_DIR"], "README.md"), encoding="utf-8") as f:
        readme = f.read()
    rule = re.search(r"```js\n(.*?)```", readme, re.S)
    check(rule and "org.orvex.zelvo.install-update" in rule.group(1),
          "the README shows no polkit rule for the update action")
    rule = textwrap.dedent(rule.group(1))
    check("subject.local" in rule and "subject.active" in rule,
          "the README's rule does not ask for a local, active session:\n" + rule)
    root.run(["usermod", "--append", "--groups", "users", "intruder"])
    sleeper = subprocess.Popen(root.argv(["sleep", "60"], user=INTRUDER))
    path = "/etc/polkit-1/rules.d/40-readme.rules"
    try:
        time.sleep(0.3)

        def granted():
            rc, _ = root.run(["pkcheck", "--action-id", "org.orvex.zelvo.install-update",
                              "--process", str(sleeper.pid)], check_rc=False, timeout=20)
            return rc == 0
        # Without the conditions the rule grants the sessionless process: polkitd has read it.
        root.write(path, re.sub(r"\s*&&\s*subject\.local\s*&&\s*subject\.active", "", rule))
        check(harness.wait_until(granted, 20, 0.2),
              "the README's rule without its session conditions did not take effect")
        root.write(path, rule)
        check(harness.wait_until(lambda: not granted(), 20, 0.2),
              "the README's rule grants a process outside a local, active session")
    finally:
        sleeper.kill()
        sleeper.wait()
        os.unlink(root.file(path))
    return "the group's process outside a session is refused (granted without the conditions)"


def attacks(d, root, releases):
    """The attacks of a hostile caller, one by one; a table of what held."""
    root.run(["useradd", "--create-home", "--uid", str(INTRUDER), "--user-group", "intruder"])
    table = [("terminal signals, parallel runs", attack_terminal_and_parallel, "1.0.2.0"),
             ("huge and sparse files", attack_huge_and_sparse, "1.0.3.0"),
             ("unreadable file", attack_unreadable, "1.0.3.0"),
             ("another user, swapped and planted files", attack_other_user, "1.0.3.0"),
             ("kinds of signed file", attack_kinds, "1.0.3.0"),
             ("polkit refusal", attack_polkit, "1.0.3.0"),
             ("the README's polkit rule", attack_readme_rule, "1.0.3.0")]
    for name, attack, version in table:
        d.log("attack: %s: %s" % (name, attack(d, root, releases, version)))



def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    debs, stage, signer, key, cache = argv[1:]
    if os.geteuid() != 0:
        print("skipped: the Debian root, its mounts and chroot need root")
        return 77
    for tool in ("unshare", "chroot", "debootstrap", "Xvfb", "xdotool", "openbox", "trayer",
                 "dbus-daemon", "dpkg-deb"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return 77
    # The root's mounts live in a mount namespace of this run alone: they go with it.
    if os.environ.get("ZELVO_UPDATE_LOOP_NS") != "1":
        os.environ["ZELVO_UPDATE_LOOP_NS"] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "--",
                              sys.executable, os.path.abspath(__file__), *argv[1:]])
    found = [f for f in os.listdir(debs) if re.match(r"zelvo_%s_.*\.deb$" % re.escape(INSTALLED), f)]
    if not found:
        print("failed: no zelvo_%s package in %s (package.build)" % (INSTALLED, debs))
        return 1
    deb = os.path.join(debs, found[0])
    # The publisher's key must be the one whose public half the package installs.
    probe = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE).stdout
    import io
    import tarfile
    with tarfile.open(fileobj=io.BytesIO(probe)) as tar:
        public = tar.extractfile("./etc/opt/zelvo/release-key.pub").read()
    scratch = tempfile.mkdtemp(prefix="zelvo-update-key-")
    try:
        with open(os.path.join(scratch, "key.pub"), "wb") as f:
            f.write(public)
        with open(os.path.join(scratch, "probe"), "w") as f:
            f.write("probe\n")
        subprocess.run([signer, "sign", "--key", key, "--kind", "installer", "--file-version", "1",
                        scratch + "/probe", scratch + "/probe.signed"],
                       check=True, stdout=subprocess.DEVNULL)
        if subprocess.run([signer, "verify", "--public", scratch + "/key.pub",
                           scratch + "/probe.signed"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            print("failed: %s does not sign for the key in %s (build the packages again)"
                  % (key, deb))
            return 1
    finally:
        shutil.rmtree(scratch)
    # The cached root, made or brought up to date under its exclusive lock.
    rc = subprocess.run(["bash", os.path.join(HERE, "debian_root.sh"), "ensure", cache, deb]).returncode
    if rc != 0:
        return rc
    # Read-only from here on: other runs may share it, nothing may change it.
    lock = open(os.path.join(cache, "lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_SH)
    # Orphans of the root's processes (the client Ravelo starts) come back to this process.
    ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)   # PR_SET_CHILD_SUBREAPER
    started = time.monotonic()
    root = None
    try:
        with harness.Desktop("package-update", stage_dir=stage) as d:
            try:
                root = Root(d, cache)
                prepare_root(d, root, deb)
                check_policy(d, root)
                releases = Releases(d, deb, signer, key)
                good = refusals(d, root, releases)
                d.log("refusals done after %.0f s" % (time.monotonic() - started))
                the_loop(d, root, stage, good)
                attacks(d, root, releases)
            finally:
                if root:
                    root.end_all()
                    root.unmount()
    except harness.Skip as e:
        print("skipped: %s" % e)
        return 77
    except Failed as e:
        print("FAILED: %s" % e)
        return 1
    print("passed in %.0f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

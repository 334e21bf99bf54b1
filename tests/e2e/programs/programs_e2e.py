"""The installed programs' command lines, as a user or a packager meets them.

    programs_e2e.py options        every program's --help, --version, an unknown option, a bad
                                   value and a file it cannot use: exit codes and texts
    programs_e2e.py client-start   the real client's failed start on a private desktop: the
                                   message box by hand, the exit code and one line on stderr,
                                   also for a start at logon (no box)

Paths come from the environment: ZELVO_STAGE_DIR (the staged program folder) and ZELVO_SIGN
(zelvo-sign). Exit 77 is a skip.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client"))
import harness  # noqa: E402

STAGE = os.environ.get("ZELVO_STAGE_DIR", "")
VERSION = os.environ.get("ZELVO_VERSION", "")
PROGRAMS = {
    "Zelvo": os.path.join(STAGE, "Zelvo"),
    "Ravelo": os.path.join(STAGE, "Ravelo", "Ravelo"),
    "nexlo-server": os.path.join(STAGE, "nexlo-server"),
    "nexlo": os.path.join(STAGE, "nexlo"),
    "zelvo-sign": os.environ.get("ZELVO_SIGN", ""),
}


Failed = harness.Failed


def run(argv, env=None, timeout=30):
    environment = dict(os.environ)
    # No display: options must be answered before any desktop is reached.
    environment.pop("DISPLAY", None)
    environment.pop("WAYLAND_DISPLAY", None)
    environment.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    environment.update(env or {})
    done = subprocess.run(argv, env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode(
        "utf-8", "replace")


def case_options():
    missing = os.path.join(tempfile.gettempdir(), "zelvo-no-such-file-%d" % os.getpid())
    usage = lambda name: "run %s --help for the usage\n" % name  # noqa: E731
    # (program, arguments, exit code, stream, a regular expression the whole stream matches)
    table = []
    for name in PROGRAMS:
        table += [
            (name, ["--help"], 0, "out", r"Usage: %s\b.*--help +show this text\n.*" % re.escape(name)),
            (name, ["--version"], 0, "out",
             r"%s %s\nCopyright \d{4} .*Apache License, Version 2\.0.*" % (re.escape(name),
                                                                         re.escape(VERSION))),
            (name, ["--bogus"], 2, "err",
             r"%s: unknown option --bogus.*; %s" % (re.escape(name), re.escape(usage(name)))),
        ]
    table += [
        # An unknown option that stands last is refused as unknown, not as lacking a value.
        ("nexlo-server", ["--catalogue", "c", "--verbose"], 2, "err",
         r"nexlo-server: unknown option --verbose; " + re.escape(usage("nexlo-server"))),
        ("nexlo-server", ["--catalogue", "c", "--port", "70000"], 2, "err",
         r'nexlo-server: bad value "70000" for --port; ' + re.escape(usage("nexlo-server"))),
        ("nexlo-server", ["--catalogue", missing], 2, "err",
         r"nexlo-server: catalogue folder %s: No such file or directory; .*\n" % re.escape(missing)),
        ("nexlo", ["run", "--data", "d", "--server", "s", "--until", "x"], 2, "err",
         r'nexlo: bad value "x" for --until; ' + re.escape(usage("nexlo"))),
        ("nexlo", ["seed", "--data", tempfile.gettempdir(), "--app", missing, "--app-version",
                   "1", "--ini", missing, "--ini-version", "1"], 2, "err",
         r"nexlo seed: file %s: No such file or directory\n" % re.escape(missing)),
        ("zelvo-sign", ["sign", "--help"], 0, "out", r"Usage: zelvo-sign .*"),
        ("zelvo-sign", ["verify", "--public", missing, missing], 1, "err",
         r"zelvo-sign: %s: No such file or directory\n" % re.escape(missing)),
        ("zelvo-sign", ["frobnicate"], 2, "err",
         r'zelvo-sign: unknown command "frobnicate".*; ' + re.escape(usage("zelvo-sign"))),
        ("Zelvo", ["1", "--bogus"], 2, "err", r"Zelvo: unknown option --bogus; .*"),
        ("Ravelo", ["--version=1"], 2, "err", r"Ravelo: unknown option --version; .*"),
    ]
    problems = []
    for name, args, code, stream, pattern in table:
        got_code, out, err = run([PROGRAMS[name], *args])
        text = out if stream == "out" else err
        other = err if stream == "out" else out
        what = "%s %s" % (name, " ".join(args))
        if got_code != code:
            problems.append("%s: exit %d, expected %d (stderr: %r)" % (what, got_code, code, err))
        if not re.fullmatch(pattern, text, re.S):
            problems.append("%s: %s is %r, expected /%s/" % (what, stream, text, pattern))
        if stream == "err" and text.count("\n") != 1:
            problems.append("%s: the error is not one line: %r" % (what, text))
        if other:
            problems.append("%s: the other stream is not empty: %r" % (what, other))
    if problems:
        raise Failed("\n".join(problems))
    print("%d command lines answered as intended" % len(table))


def failed_start_folder(d):
    """The staged program folder without its server configuration."""
    for entry in os.listdir(STAGE):
        if entry != "configureUrl.ini":
            os.symlink(os.path.join(STAGE, entry), os.path.join(d.program_dir, entry))


def case_client_start(d):
    failed_start_folder(d)
    line = re.compile(r"Zelvo: cannot start: the server configuration \S+/configureUrl\.ini "
                      r"\(copied from the program folder's\) is missing or lacks a value it "
                      r"needs \(加载配置文件失败, -1016\)\n")
    # At logon: no box, the line, exit 1.
    proc = d.start_client("1", label="logon")
    try:
        code = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        raise Failed("the client started at logon did not end: %s" % d.client_log("logon"))
    log = d.client_log("logon")
    if code != 1 or not line.fullmatch(log):
        raise Failed("at logon: exit %s, stderr %r" % (code, log))
    # By hand: the described box, and the same line; the client ends once the box is closed.
    proc = d.start_client(label="hand")
    found = d.wait_for_window("Pinvo", timeout=60)
    if not found:
        raise Failed("no message box appeared: %s" % d.client_log("hand"))
    time.sleep(0.3)
    if proc.poll() is not None:
        raise Failed("the client ended before its message box was closed")
    d.close_window(found[0])
    try:
        code = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failed("the client did not end after its message box closed")
    log = d.client_log("hand")
    if code != 1 or not line.fullmatch(log):
        raise Failed("by hand: exit %s, stderr %r" % (code, log))
    print("the failed start says why on stderr and exits 1, with the box only by hand")


def main(argv):
    if len(argv) != 2 or argv[1] not in ("options", "client-start"):
        print("Usage: programs_e2e.py options|client-start", file=sys.stderr)
        return 2
    missing = [name for name, path in PROGRAMS.items() if not os.access(path, os.X_OK)]
    if missing:
        print("FAILED: programs not built: %s" % ", ".join(missing), file=sys.stderr)
        return 1
    try:
        if argv[1] == "options":
            case_options()
            return 0
        try:
            desktop = harness.Desktop("client-start")
        except harness.Skip as skip:
            print("SKIPPED: %s" % skip)
            return 77
        with desktop as d:
            try:
                case_client_start(d)
            except Failed:
                d.close(failed=True)
                raise
        return 0
    except Failed as failure:
        print("FAILED %s:\n%s" % (argv[1], failure), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

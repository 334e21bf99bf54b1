#!/bin/bash
# The packaged nexlo-server under a booted systemd: the cached Debian 12 root (debian_root.sh)
# as the lower layer of an overlay, booted with systemd-nspawn. A unit of the test's own installs
# the package, then shows that `systemctl start` fails while another process holds the port (and
# is not restarted), that the journal keeps the reason at priority err without the program's name
# or a second time stamp, that a good start reports "offering 1 release" and a refused reload
# reports itself at priority warning, and that the purge keeps published releases unless the
# operator asked otherwise. It writes one "ok WHAT" or "FAIL WHAT" line per check and powers the
# container off.
#
#   service_boot.sh DEBS CACHE     DEBS holds this build's zelvo and nexlo-server packages
#
# Exit 77 (skip) without root or systemd-nspawn; 1 when a check fails.
set -u
debs="$1"
cache="$2"
here="$(cd "$(dirname "$0")" && pwd)"
export PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

skip() { echo "SKIPPED: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "booting a root with systemd-nspawn needs root"
command -v systemd-nspawn >/dev/null ||
    skip "systemd-nspawn is not installed (apt-get install systemd-container)"
zelvo_deb=$(ls "$debs"/zelvo_*.deb 2>/dev/null | head -n 1)
[ -n "$zelvo_deb" ] || skip "no zelvo package in $debs: package.build did not make one"
server_debs=()
for deb in "$debs"/nexlo-server_*.deb "$debs"/nexlo-tools_*.deb; do
    [ -e "$deb" ] && server_debs+=("$deb")
done

bash "$here/debian_root.sh" ensure "$cache" "$zelvo_deb" || exit $?
exec 9>"$cache/lock"
flock -s 9    # read-only from here on: other runs may share the root, nothing may change it

temp=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-boot-XXXXXX")
trap 'rm -rf "$temp"' EXIT
upper="$temp/upper"
probe="$upper/var/tmp/zelvo-probe"
mkdir -p "$probe" "$temp/work" "$temp/root" "$upper/etc/systemd/system/multi-user.target.wants"
cp "${server_debs[@]}" "$probe/"

cat >"$probe/probe.sh" <<'PROBE'
#!/bin/sh
# Runs inside the booted root as a unit of its own.
result=/var/tmp/zelvo-probe/result
say() { echo "$*" >>"$result"; }
check() {  # check WHAT COMMAND...
    what="$1"
    shift
    if "$@"; then say "ok $what"; else say "FAIL $what"; fi
}
journal() {  # journal PRIORITY: the server's lines of exactly that priority, as stored
    journalctl --sync 2>/dev/null
    journalctl -q -u nexlo-server -p "$1..$1" -o cat
}
plain_lines() {  # no line repeats the program's name or carries a time stamp of its own
    ! journalctl -q -u nexlo-server -o cat | grep -Eq '^(nexlo-server: |[0-9]{4}-[0-9]{2}-[0-9]{2}T)'
}
status_text() { systemctl show -p StatusText --value nexlo-server; }
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
    n=$(($1 * 10))
    shift
    while [ "$n" -gt 0 ]; do
        "$@" && return 0
        sleep 0.1
        n=$((n - 1))
    done
    return 1
}
port_7700_bound() { grep -q ':1E14 ' /proc/net/udp; }
status_is() { [ "$(status_text)" = "$1" ]; }
status_begins() { case "$(status_text)" in "$1"*) return 0 ;; esac; return 1; }

check "the packages install" dpkg -i /var/tmp/zelvo-probe/*.deb
check "the service is enabled" systemctl -q is-enabled nexlo-server
catalogue=/var/lib/nexlo-server/catalogue
mkdir -p "$catalogue/Zelvo"
echo "installer" >"$catalogue/Zelvo/setup.bin"
printf '[configureUrl]\nVersion=7\n' >"$catalogue/Zelvo/configureUrl.ini"
printf '[release]\napp = setup.bin\napp-version = 2.0.0.0\nini = configureUrl.ini\nini-version = 7\n' \
    >"$catalogue/Zelvo/release.ini"

# Another process holds the main port: the start fails and stays failed.
/usr/sbin/nexlo-server --catalogue "$catalogue" --port 7700 --probe-port1 7801 --probe-port2 7802 \
    >/var/tmp/zelvo-probe/blocker.log 2>&1 &
blocker=$!
check "the blocking process binds port 7700" wait_for 20 port_7700_bound
check "systemctl start fails while the port is taken" sh -c '! systemctl start nexlo-server'
check "the failed unit is failed" systemctl -q is-failed nexlo-server
sleep 6
check "the failed start is not restarted" test "$(systemctl show -p NRestarts --value nexlo-server)" = 0
check "the journal keeps the reason at priority err" sh -c 'journalctl --sync; journalctl -q -u nexlo-server -p 3..3 -o cat | grep -q 7700'
check "the status names the reason" sh -c 'systemctl show -p StatusText --value nexlo-server | grep -q 7700'
kill "$blocker"
wait "$blocker"

systemctl reset-failed nexlo-server
check "systemctl start succeeds on a free port" systemctl start nexlo-server
check "the started unit is active" systemctl -q is-active nexlo-server
check "the ready server reports its releases" status_is "offering 1 release"
check "the start-up lines are stored at priority info" sh -c 'journal() { journalctl --sync; journalctl -q -u nexlo-server -p 6..6 -o cat; }; journal | grep -q "^listening on 0.0.0.0, main port 7700"'
printf 'app = gone.bin\n' >"$catalogue/Zelvo/release.ini"
check "a reload with a bad catalogue returns" systemctl reload nexlo-server
check "the refused reload is the status" wait_for 10 status_begins "reload refused, the catalogue in use is kept"
check "the refused reload is stored at priority warning" sh -c 'journalctl --sync; journalctl -q -u nexlo-server -p 4..4 -o cat | grep -q "^reload refused"'
check "the unit stays active after a refused reload" systemctl -q is-active nexlo-server
check "no line repeats the name or a stamp" plain_lines
check "systemctl stop stops the server" systemctl stop nexlo-server

# A purge keeps what the operator published, unless they asked for it to go.
check "the purge succeeds" dpkg --purge nexlo-server
check "the purge keeps the published release" test -f "$catalogue/Zelvo/release.ini"
say "done"
systemctl poweroff
PROBE
chmod 0755 "$probe/probe.sh"
cat >"$upper/etc/systemd/system/zelvo-probe.service" <<'UNIT'
[Unit]
Description=The package test of nexlo-server
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/var/tmp/zelvo-probe/probe.sh
StandardOutput=file:/var/tmp/zelvo-probe/probe.log
StandardError=inherit
UNIT
ln -s ../zelvo-probe.service "$upper/etc/systemd/system/multi-user.target.wants/zelvo-probe.service"

# The overlay lives in a mount namespace of its own, so nothing stays mounted afterwards.
unshare --mount --propagation private -- sh -c '
    mount -t overlay overlay -o "lowerdir=$1/root,upperdir=$2/upper,workdir=$2/work" "$2/root" || exit 1
    exec timeout 240 systemd-nspawn --quiet --register=no --keep-unit --console=pipe \
        --private-network -D "$2/root" --boot
' boot "$cache" "$temp" >"$temp/boot.log" 2>&1
rc=$?
result="$probe/result"
if ! grep -qx done "$result" 2>/dev/null; then
    tail -n 20 "$temp/boot.log" >&2
    [ -f "$probe/probe.log" ] && tail -n 20 "$probe/probe.log" >&2
    echo "FAIL: the booted root did not finish its checks (systemd-nspawn rc $rc)" >&2
    [ -f "$result" ] && cat "$result" >&2
    exit 1
fi
cat "$result"
if grep -q '^FAIL' "$result"; then
    [ -f "$probe/blocker.log" ] && cat "$probe/blocker.log" >&2
    exit 1
fi
exit 0

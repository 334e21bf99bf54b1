#!/bin/bash
# A Debian 12 root made with debootstrap and kept in a cache folder outside the build, with
# polkit, D-Bus and the client package's dependencies installed, so a run that finds it spends no
# download. Runs use it read-only as the lower layer of an overlay; only this script changes it.
#
#   debian_root.sh ensure CACHE DEB    makes CACHE/root when absent or broken, and installs what
#                                      DEB and the project's other packages beside it (the
#                                      server and the tools) depend on, when the root was made
#                                      for other depends
#
# Holds CACHE/lock exclusively while it changes the root; runs hold it shared. The mirror is the
# one this machine's own package sources name for bookworm (ZELVO_DEBIAN_MIRROR overrides it).
# Exit 77 (skip) without root or debootstrap; 1 when the root cannot be made.
set -u

mode="${1:-}"
cache="${2:-}"
deb="${3:-}"
[ "$mode" = ensure ] && [ -n "$cache" ] && [ -f "$deb" ] || {
    echo "usage: debian_root.sh ensure CACHE DEB" >&2
    exit 2
}
export PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: making a debootstrap root needs root" >&2; exit 77; }
command -v debootstrap >/dev/null ||
    { echo "SKIPPED: debootstrap is not installed (apt-get install debootstrap)" >&2; exit 77; }

root="$cache/root"
base="$root/.zelvo-base"        # present once debootstrap has made the root
stamp="$root/.zelvo-depends"    # what the installed dependencies were installed for
# What the root holds beyond the base system: the system bus and polkit (daemon and pkexec).
base_packages="dbus polkitd pkexec"

mirror() {
    if [ -n "${ZELVO_DEBIAN_MIRROR:-}" ]; then
        echo "$ZELVO_DEBIAN_MIRROR"
        return
    fi
    # deb822 sources first ("URIs:" of the stanza whose suites name bookworm), then one-line ones.
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             /Suites:[^\n]*bookworm( |\n|$)/ && !/debian-security/ {
                 for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); split($i, u, " "); print u[1]; exit }
             }' "$file"
    done | head -n 1 | grep . && return
    grep -hE '^deb +(\[[^]]*\] +)?[a-z]+://[^ ]+ +bookworm +' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -E 's/^deb +(\[[^]]*\] +)?//' | awk '{ print $1; exit }'
}

# DEB and the project's other packages beside it: every test of the root then asks for the same
# dependencies, whichever package it installs.
packages() {
    local folder name found
    folder=$(dirname "$deb")
    echo "$deb"
    for name in nexlo-server nexlo-tools; do
        found=$(ls "$folder/${name}"_*.deb 2>/dev/null | head -n 1)
        [ -n "$found" ] && [ "$found" != "$deb" ] && echo "$found"
    done
}

# The dependencies of the packages as the root has to satisfy them.
wanted() {
    local each
    printf '%s\n' "$base_packages"
    packages | while IFS= read -r each; do
        printf '%s\n%s\n' "$(dpkg-deb -f "$each" Depends)" "$(dpkg-deb -f "$each" Recommends)"
    done
}

# in_root CMD...: runs CMD in the root with /proc and /dev, in a mount namespace of its own
# so nothing stays mounted afterwards.
in_root() {
    unshare --mount --propagation private -- sh -c '
        root="$1"; shift
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" || exit 1
        exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"
    ' in_root "$root" "$@"
}

make_root() {
    local url new="$cache/root.new"
    url=$(mirror)
    [ -n "$url" ] || { echo "FAIL: no bookworm package source on this machine to bootstrap from" >&2; return 1; }
    echo "making the Debian 12 root in $root from $url (once; later runs reuse it)"
    rm -rf "$new" "$root"
    if ! debootstrap --variant=minbase bookworm "$new" "$url" >"$cache/debootstrap.log" 2>&1; then
        tail -n 20 "$cache/debootstrap.log" >&2
        echo "FAIL: debootstrap did not make the root (log: $cache/debootstrap.log)" >&2
        return 1
    fi
    # Services are never started inside the root by package scripts; the tests start their own.
    printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
    chmod 0755 "$new/usr/sbin/policy-rc.d"
    touch "$new/.zelvo-base"
    mv "$new" "$root"
}

# Installs the packages with what they need, then removes the packages alone: their dependencies
# stay.
install_depends() {
    local each files="" names=""
    mkdir -p "$root/tmp/zelvo-debs"
    while IFS= read -r each; do
        cp "$each" "$root/tmp/zelvo-debs/"
        files="$files /tmp/zelvo-debs/$(basename "$each")"
        names="$names $(dpkg-deb -f "$each" Package)"
    done < <(packages)
    if ! in_root sh -c "apt-get update -q && apt-get install -y -q $base_packages $files && dpkg --purge $names" \
            >"$cache/depends.log" 2>&1; then
        rm -rf "$root/tmp/zelvo-debs"
        tail -n 20 "$cache/depends.log" >&2
        echo "FAIL: the package's dependencies did not install into the root (log: $cache/depends.log)" >&2
        return 1
    fi
    rm -rf "$root/tmp/zelvo-debs"
    apt_clean
    wanted >"$stamp"
}

apt_clean() {
    in_root apt-get clean >/dev/null 2>&1 || true
}

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ ! -f "$base" ] || [ ! -x "$root/usr/bin/apt-get" ]; then
    make_root || exit 1
fi
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$(wanted)" ] || [ ! -x "$root/usr/bin/pkexec" ]; then
    echo "installing the package's dependencies into the cached root"
    install_depends || exit 1
fi
exit 0

#!/bin/bash
# The Debian packages, built by CPack from the install rules and installed for real by dpkg into a
# throw-away root (dpkg --root with --force-script-chrootless: the maintainer scripts run on this
# machine with DPKG_ROOT pointing at the root, as in a bootstrap). Package dependencies are not
# installed there (--force-depends); the programs use this machine's libraries.
#
#   package_test.sh build  BUILD_DIR WORK [SIGNER KEY PUBLIC SIGN_SCRIPT VERSION]
#                                           CPack writes both .deb files into WORK/debs, and the
#                                           client's is signed as a release beside them
#   package_test.sh files  BUILD_DIR WORK   install, check files, modes, folders and scripts,
#                                           upgrade, remove and purge
#   package_test.sh lint   BUILD_DIR WORK   lintian (only the /opt tags of a vendor package
#                                           allowed), copyright, changelog, a manual page per
#                                           program, the AppStream metainfo, the font dependency
#   package_test.sh reproducible BUILD_DIR WORK SOURCE_DIR [CMAKE OPTION...]
#                                           the packages again, from the same build with new file
#                                           times, are the same bytes; a program built in a second
#                                           build folder (configured with the options given) is
#                                           the same bytes as the packaged one
#   package_test.sh client BUILD_DIR WORK [page-flow]
#                                           the installed client starts under a private Xvfb; with
#                                           "page-flow" (a build with the main window's page flow)
#                                           it also keeps its working configuration in the shared
#                                           data folder
# Exit 77 is a skip.
set -u

mode="$1"
build="$2"
work="$3"
page_flow="${4:-}"
debs="$work/debs"
export PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:$PATH"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}
expect_eq() {  # expect_eq WHAT ACTUAL EXPECTED
    [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}
mode_of() { stat -c '%a' "$1" 2>/dev/null || echo missing; }
owner_of() { stat -c '%u:%g' "$1" 2>/dev/null || echo missing; }

for tool in dpkg dpkg-deb dpkg-query; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (Debian's dpkg tools are needed)"
done
[ "$(id -u)" -eq 0 ] && as_root=1 || as_root=0

deb_of() {
    local found
    found=$(ls "$debs"/"$1"_*.deb 2>/dev/null | head -n 1)
    [ -n "$found" ] || skip "no $1 package in $debs: package.build did not make one"
    echo "$found"
}

# A fresh root with an empty dpkg database and the account files useradd edits.
new_root() {
    local root
    root=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-pkg-XXXXXX") || exit 1
    chmod 0755 "$root"
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
             "$root/etc"
    touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
    printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
    printf 'root:x:0:\n' >"$root/etc/group"
    printf 'root:*:19000:0:99999:7:::\n' >"$root/etc/shadow"
    printf 'root:*::\n' >"$root/etc/gshadow"
    chmod 0640 "$root/etc/shadow" "$root/etc/gshadow"
    echo "$root"
}

run_dpkg() {  # run_dpkg ROOT ARGS...
    local root="$1"
    shift
    dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless \
         --log="$root/dpkg.log" "$@" >>"$root/dpkg-output.log" 2>&1
}

status_of() {  # status_of ROOT PACKAGE
    dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Status} ${Version}' "$2" 2>/dev/null
}

# ---- build -----------------------------------------------------------------------------------
if [ "$mode" = build ]; then
    command -v cpack >/dev/null || skip "cpack is not installed"
    command -v dpkg-shlibdeps >/dev/null ||
        skip "dpkg-shlibdeps is not installed (apt-get install dpkg-dev): the packages' dependencies cannot be computed"
    rm -rf "$debs"
    mkdir -p "$debs"
    cd "$build" || exit 1
    # libarchive reads names outside ASCII only under a UTF-8 locale (a build under "/tmp/新 x").
    if ! LC_ALL=C.UTF-8 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$debs" >"$work/cpack.log" 2>&1; then
        cat "$work/cpack.log"
        echo "FAIL: cpack could not build the packages" >&2
        exit 1
    fi
    ls "$debs"/zelvo_*.deb "$debs"/nexlo-server_*.deb "$debs"/nexlo-tools_*.deb || exit 1
    if [ $# -ge 8 ]; then
        signer="$4" key="$5" public="$6" sign_script="$7" version="$8"
        cmake -DSIGNER="$signer" -DKEY="$key" -DPUBLIC="$public" -DOUT_DIR="$debs" \
            -DVERSION="$version" -P "$sign_script" >"$work/sign.log" 2>&1 ||
            { cat "$work/sign.log"; echo "FAIL: the release was not signed" >&2; exit 1; }
        release=$(ls "$debs"/zelvo_"$version"_*.deb.signed 2>/dev/null | head -n 1)
        [ -n "$release" ] || { echo "FAIL: no signed release beside the packages" >&2; exit 1; }
        "$signer" verify --public "$public" "$release" >/dev/null ||
            { echo "FAIL: the signed release does not verify" >&2; exit 1; }
        # The release is the package followed by its signature trailer, nothing else: 80 bytes
        # and the statement (the kind byte and the package's version), which says it is this
        # release.
        deb="${release%.signed}"
        size=$(stat -c %s "$deb")
        package_version=$(dpkg-deb -f "$deb" Version)
        expect_eq "size of the signed release" "$(stat -c %s "$release")" \
            "$((size + 80 + 1 + ${#package_version}))"
        expect_eq "what the release's signature says" \
            "$("$signer" verify --public "$public" "$release" | sed 's/.*: //')" \
            "release $package_version"
        cmp -s -n "$size" "$deb" "$release" || fail "the signed release does not begin with the package"
        # A key pair the package does not install is refused, and no release is left behind.
        other=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-pkg-key-XXXXXX")
        "$signer" keygen --private "$other/other.pem" --public "$other/other.pub" >/dev/null
        if cmake -DSIGNER="$signer" -DKEY="$other/other.pem" -DPUBLIC="$public" -DOUT_DIR="$debs" \
                -DVERSION="$version" -P "$sign_script" >/dev/null 2>&1; then
            fail "a release signed with a key the package does not install was accepted"
        fi
        [ -e "$release" ] && fail "a release that does not verify was left beside the packages"
        rm -rf "$other"
        cmake -DSIGNER="$signer" -DKEY="$key" -DPUBLIC="$public" -DOUT_DIR="$debs" \
            -DVERSION="$version" -P "$sign_script" >/dev/null 2>&1 || fail "signing again failed"
    fi
    [ "$failures" -eq 0 ] || exit 1
    exit 0
fi

zelvo_deb=$(deb_of zelvo) || exit $?
server_deb=$(deb_of nexlo-server) || exit $?
tools_deb=$(deb_of nexlo-tools) || exit $?

# ---- reproducible: the same commit gives the same packages ------------------------------------
if [ "$mode" = reproducible ]; then
    source_dir="$4"
    shift 4
    command -v cpack >/dev/null || skip "cpack is not installed"
    # Twice from this build, every input file given a new time in between: the same bytes.
    built() {  # built FOLDER: cpack writes the packages into FOLDER
        rm -rf "$1"
        mkdir -p "$1"
        (cd "$build" && LC_ALL=C.UTF-8 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$1" >"$1.log" 2>&1) ||
            { cat "$1.log"; fail "cpack could not build the packages into $1"; }
    }
    first="$work/first"
    again="$work/again"
    built "$first"
    find "$build/stage" "$build/packaging" -type f -exec touch {} +
    sleep 1
    built "$again"
    zelvo_deb=$(ls "$first"/zelvo_*.deb) server_deb=$(ls "$first"/nexlo-server_*.deb)
    tools_deb=$(ls "$first"/nexlo-tools_*.deb)
    for deb in "$first"/*.deb; do
        name=$(basename "$deb")
        if ! cmp -s "$deb" "$again/$name"; then
            fail "$name differs when built again from the same build:"
            diff <(dpkg-deb -c "$deb"; dpkg-deb -I "$deb" md5sums) \
                <(dpkg-deb -c "$again/$name"; dpkg-deb -I "$again/$name" md5sums) >&2
        fi
    done
    # Every file in them carries the release's date from the changelog.
    epoch=$(date -u -d "$(dpkg-parsechangelog -l "$source_dir/CHANGELOG" -S Date)" +%s)
    while read -r stamp; do
        [ "$stamp" = "$epoch" ] || { fail "a packaged file is dated $stamp, not the release's $epoch"; break; }
    done < <(for deb in "$zelvo_deb" "$server_deb" "$tools_deb"; do
                 dpkg-deb --fsys-tarfile "$deb" | tar -t --full-time -v | awk '{ print $4 " " $5 }'
             done | sort -u | while read -r day time; do date -u -d "$day $time" +%s; done)

    # A second build folder builds the signer: the same bytes as the packaged one, Build ID and
    # all, once stripped as the packages strip. It lies elsewhere and deeper, unless the build
    # is sanitized: the sanitizers' own texts name the sources as the compiler was given them
    # ("../client/..."), which no prefix map changes, so there it is a sibling of the build.
    rebuild="$work/rebuild"
    case " $* " in
        *" -DZELVO_SANITIZE=ON "*) rebuild="$build-rebuild" ;;
    esac
    rm -rf "$rebuild"
    cmake -S "$source_dir" -B "$rebuild" -G Ninja "$@" >"$work/rebuild.log" 2>&1 &&
        cmake --build "$rebuild" --target zelvo-sign >>"$work/rebuild.log" 2>&1 ||
        { tail -n 30 "$work/rebuild.log"; fail "the second build folder does not build zelvo-sign"; }
    tools_tree="$work/tools-tree"
    rm -rf "$tools_tree"
    dpkg-deb -x "$tools_deb" "$tools_tree"
    rebuilt=$(find "$rebuild" -type f -name zelvo-sign -perm -u+x | head -n 1)
    if [ -n "$rebuilt" ]; then
        cp "$rebuilt" "$work/zelvo-sign.rebuilt"
        sh "$source_dir/packaging/StripForPackage.sh" "$work/zelvo-sign.rebuilt"
        build_id() { readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: //p'; }
        expect_eq "Build ID of zelvo-sign from the second build folder" \
            "$(build_id "$work/zelvo-sign.rebuilt")" "$(build_id "$tools_tree/usr/bin/zelvo-sign")"
        cmp -s "$work/zelvo-sign.rebuilt" "$tools_tree/usr/bin/zelvo-sign" ||
            fail "zelvo-sign from the second build folder differs from the packaged one"
    fi
    rm -rf "$rebuild" "$tools_tree" "$first" "$again" "$first.log" "$again.log"
    [ "$failures" -eq 0 ] && { echo "the packages are the same bytes when built again"; exit 0; }
    exit 1
fi

# ---- client ----------------------------------------------------------------------------------
if [ "$mode" = client ]; then
    command -v Xvfb >/dev/null || skip "Xvfb is not installed (apt-get install xvfb)"
    command -v xdotool >/dev/null || skip "xdotool is not installed (apt-get install xdotool)"
    root=$(new_root)
    pids=()
    cleanup() {
        local pid
        for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
        for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
        rm -rf "$root"
    }
    trap cleanup EXIT
    run_dpkg "$root" -i "$zelvo_deb" || { cat "$root/dpkg-output.log"; exit 1; }

    # Everything the client writes goes into the root: its per-user folders, the machine-wide
    # folders the package made, the installed-version file.
    home="$root/home/user"
    mkdir -p "$home/local" "$home/roaming" "$home/runtime"
    chmod 0700 "$home/runtime"
    fifo="$root/display-fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" \
        >"$root/xvfb.log" 2>&1 &
    pids+=($!)
    exec 4<"$fifo"
    number=""
    read -r -t 30 number <&4
    exec 4<&-
    [ -n "$number" ] || { cat "$root/xvfb.log"; echo "FAIL: Xvfb did not start" >&2; exit 1; }

    # Run by root, the client runs as an ordinary user (nobody), as on a desktop: the program
    # folder must be usable and the shared data folder writable for it.
    runner=()
    user_uid=""
    if [ "$as_root" -eq 1 ] && command -v setpriv >/dev/null &&
        setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$root/opt/zelvo/Zelvo"; then
        chown -R 65534:65534 "$home"
        runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        user_uid=65534
    fi
    "${runner[@]}" env -i PATH="$PATH" LANGUAGE=zh_CN DISPLAY=":$number" HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
        NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
        ZELVO_LOCAL_APPDATA="$home/local" ZELVO_ROAMING_APPDATA="$home/roaming" \
        ZELVO_VERSION_FILE="$root/etc/opt/zelvo/version.ini" \
        ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
        "$root/opt/zelvo/Zelvo" >"$root/client.log" 2>&1 &
    client=$!
    pids=("$client" "${pids[@]}")

    window=""
    for _ in $(seq 1 120); do
        window=$(DISPLAY=":$number" xdotool search --name '^Pinvo$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        kill -0 "$client" 2>/dev/null || break
        sleep 0.5
    done
    if [ -z "$window" ]; then
        kill -0 "$client" 2>/dev/null && echo "the client is still running" >&2
        tail -n 40 "$root/client.log" >&2
        fail "no top-level window named Pinvo appeared within 60 s"
    else
        echo "the installed client shows its window (0x$(printf '%x' "$window"))"
        # Desktops match the window to its menu entry by the entry's StartupWMClass.
        class=$(grep '^StartupWMClass=' "$root/usr/share/applications/zelvo.desktop" | cut -d= -f2)
        if command -v xprop >/dev/null; then
            DISPLAY=":$number" xprop -id "$window" WM_CLASS | grep -q "\"$class\"\$" ||
                fail "the window's WM_CLASS ($(DISPLAY=":$number" xprop -id "$window" WM_CLASS)) is not the menu entry's StartupWMClass $class"
        fi
    fi
    if [ -n "$window" ] && [ "$page_flow" = page-flow ]; then
        # It read the installed configuration in the program folder and keeps its
        # working copy in its shared data folder, which is the user's own.
        working="$home/local/zelvo/documents/Orvex/Zelvo/configureUrl.ini"
        for _ in $(seq 1 40); do
            [ -f "$working" ] && break
            sleep 0.5
        done
        cmp -s "$working" "$root/opt/zelvo/configureUrl.ini" ||
            fail "the working configureUrl.ini in the shared data folder is not the installed one"
        if [ -n "$user_uid" ]; then
            expect_eq "owner of the working configureUrl.ini" "$(stat -c %u "$working" 2>/dev/null)" "$user_uid"
        fi
    fi
    [ "$failures" -eq 0 ] && exit 0
    exit 1
fi

# ---- lint: Debian's checks of both packages, their documents and manual pages ---------------------
if [ "$mode" = lint ]; then
    command -v lintian >/dev/null || skip "lintian is not installed (apt-get install lintian)"
    command -v appstreamcli >/dev/null || skip "appstreamcli is not installed (apt-get install appstream)"
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-pkg-lint-XXXXXX")
    trap 'rm -rf "$scratch"' EXIT

    # Every tag lintian --pedantic shows fails: the packages carry their own overrides, each
    # with its reason (the /opt and /etc/opt places of an add-on package, the relative links of
    # its program folder, a systemd-only service). Only a build that does not fortify (sanitized
    # or unoptimised, ZELVO_HARDENING without --fortify) may show hardening-no-fortify-functions.
    allowed='^$'
    case " ${ZELVO_HARDENING:-} " in
        *" --fortify "*) ;;
        *) allowed='^I: [a-z-]+: hardening-no-fortify-functions ' ;;
    esac
    lintian --pedantic --display-info --show-overrides --no-cfg "$zelvo_deb" "$server_deb" "$tools_deb" \
        >"$scratch/lintian.txt" 2>&1
    grep -E '^[EWIPX]: ' "$scratch/lintian.txt" | grep -Ev "$allowed" >"$scratch/problems.txt"
    if [ -s "$scratch/problems.txt" ]; then
        cat "$scratch/problems.txt" >&2
        fail "lintian --pedantic finds $(wc -l <"$scratch/problems.txt") tags beyond the shipped overrides"
    fi
    # The overrides are the packages' own and in use (lintian shows what they hide as O:).
    grep -Eq '^O: zelvo: dir-or-file-in-opt' "$scratch/lintian.txt" ||
        fail "lintian did not look into the zelvo package, or its overrides: $(head -n 5 "$scratch/lintian.txt")"
    grep -Eq '^O: nexlo-server: package-supports-alternative-init-but-no-init.d-script' "$scratch/lintian.txt" ||
        fail "nexlo-server's lintian override is not in use"

    for deb in "$zelvo_deb" "$server_deb" "$tools_deb"; do
        package=$(dpkg-deb -f "$deb" Package)
        tree="$scratch/$package"
        dpkg-deb -x "$deb" "$tree"
        doc="$tree/usr/share/doc/$package"
        # The licence as a machine-readable copyright file, the repository's changelog as the
        # package's (a native version, so changelog.gz), its newest entry this very version.
        expect_eq "$package: copyright format" "$(head -n 1 "$doc/copyright" 2>/dev/null)" \
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
        grep -qx 'License: Apache-2.0' "$doc/copyright" 2>/dev/null || fail "$package: copyright names no Apache-2.0 licence"
        zcat "$doc/changelog.gz" >"$scratch/changelog" 2>/dev/null || fail "$package: no changelog.gz"
        expect_eq "$package: the changelog's newest version" \
            "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>/dev/null)" "$(dpkg-deb -f "$deb" Version)"
        # Whoever builds the release signs its entry off: the package's Maintainer.
        expect_eq "$package: the changelog's newest sign-off" \
            "$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer 2>/dev/null)" "$(dpkg-deb -f "$deb" Maintainer)"
        # A manual page for every command the package puts in PATH, which man reads without a
        # warning, with its options and the hand-written FILES, EXIT STATUS and SEE ALSO (and
        # ENVIRONMENT where the program reads any); and its bash completion.
        for program in $(cd "$tree" && find ./usr/bin ./usr/sbin \( -type f -o -type l \) 2>/dev/null | sort); do
            name=$(basename "$program")
            page=$(ls "$tree"/usr/share/man/man[18]/"$name".[18].gz 2>/dev/null | head -n 1)
            if [ -z "$page" ]; then
                fail "$package: ${program#.} has no manual page"
                continue
            fi
            warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
            [ -z "$warnings" ] || fail "$package: man finds fault with $(basename "$page"): $warnings"
            LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >"$scratch/page.txt" 2>/dev/null
            grep -q -- '--version' "$scratch/page.txt" || fail "$package: $(basename "$page") does not describe --version"
            for section in FILES "EXIT STATUS" "SEE ALSO"; do
                grep -qx "$section" "$scratch/page.txt" || fail "$package: $(basename "$page") has no $section"
            done
            [ -f "$tree/usr/share/bash-completion/completions/$name" ] || fail "$package: $name has no bash completion"
        done
        for spare in $(cd "$tree" && ls usr/share/man/man1 usr/share/man/man8 2>/dev/null | grep '\.gz$'); do
            command="${spare%.[18].gz}"
            [ -e "$tree/usr/bin/$command" ] || [ -L "$tree/usr/bin/$command" ] ||
                [ -e "$tree/usr/sbin/$command" ] ||
                fail "$package: the manual page $spare has no command"
        done
    done

    # The catalogue's format has a page of its own.
    page="$scratch/nexlo-tools/usr/share/man/man5/release.ini.5.gz"
    if [ -f "$page" ]; then
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man finds fault with release.ini.5: $warnings"
        LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'ini-version' ||
            fail "release.ini(5) does not describe ini-version"
    else
        fail "nexlo-tools has no release.ini(5)"
    fi

    # The client's AppStream metainfo, as software centres read it.
    metainfo=$(ls "$scratch"/zelvo/usr/share/metainfo/*.metainfo.xml 2>/dev/null | head -n 1)
    if [ -z "$metainfo" ]; then
        fail "the zelvo package has no AppStream metainfo"
    else
        appstreamcli validate --no-net "$metainfo" >"$scratch/appstream.txt" 2>&1 ||
            fail "the metainfo does not validate: $(cat "$scratch/appstream.txt")"
        grep -q '<launchable type="desktop-id">zelvo.desktop</launchable>' "$metainfo" ||
            fail "the metainfo does not launch the menu entry zelvo.desktop"
        [ -f "$scratch/zelvo/usr/share/applications/zelvo.desktop" ] ||
            fail "the metainfo's launchable zelvo.desktop is not in the package"
        grep -q "<url type=\"homepage\">$(dpkg-deb -f "$zelvo_deb" Homepage)</url>" "$metainfo" ||
            fail "the metainfo names no homepage, or another than the package's"
        grep -q '<translation type="gettext">zelvo</translation>' "$metainfo" ||
            fail "the metainfo names no translations"
    fi

    # Without a font that has Chinese glyphs the menu and the message boxes draw as boxes.
    case "$(dpkg-deb -f "$zelvo_deb" Depends)" in
        *fonts-droid-fallback*|*fonts-noto-cjk*) ;;
        *) fail "zelvo does not depend on a font with Chinese glyphs: $(dpkg-deb -f "$zelvo_deb" Depends)" ;;
    esac
    if [ "$failures" -eq 0 ]; then
        echo "lintian, man and appstreamcli accept the packages"
        exit 0
    fi
    exit 1
fi

# ---- files, scripts, upgrade, removal ----------------------------------------------------------
[ "$mode" = files ] || { echo "unknown mode $mode" >&2; exit 2; }
root=$(new_root)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-pkg-scratch-XXXXXX")
trap 'rm -rf "$root" "$scratch"' EXIT

version=$(dpkg-deb -f "$zelvo_deb" Version)
expect_eq "nexlo-server package version" "$(dpkg-deb -f "$server_deb" Version)" "$version"
expect_eq "nexlo-tools package version" "$(dpkg-deb -f "$tools_deb" Version)" "$version"
case ", $(dpkg-deb -f "$server_deb" Depends)," in
    *", nexlo-tools (= $version),"*) ;;
    *) fail "nexlo-server does not depend on this nexlo-tools: $(dpkg-deb -f "$server_deb" Depends)" ;;
esac
depends=$(dpkg-deb -f "$zelvo_deb" Depends)
for need in libwebkit2gtk-4.1-0 libgtk-3-0 libc6 libstdc++6; do
    case "$depends" in *"$need"*) ;; *) fail "zelvo does not depend on $need: $depends" ;; esac
done
for deb in "$zelvo_deb" "$server_deb" "$tools_deb"; do
    # No package is named twice among the dependencies (alternatives count by their first).
    twice=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*//; s/ //g' | sort | uniq -d)
    [ -z "$twice" ] || fail "$(basename "$deb") depends twice on: $twice"
    expect_eq "Homepage of $(basename "$deb")" "$(dpkg-deb -f "$deb" Homepage)" "https://zelvo.orvex.example/"
done

# No private key travels in a package: neither PEM private key text nor the body of the build's
# own (demo) private key appears in any packaged file.
for deb in "$zelvo_deb" "$server_deb" "$tools_deb"; do
    tree="$scratch/$(basename "$deb" .deb)"
    dpkg-deb -x "$deb" "$tree"
    dpkg-deb -e "$deb" "$tree/DEBIAN"
    if grep -rlE -- '-----BEGIN ([A-Z0-9]+ )?PRIVATE KEY-----' "$tree" >/dev/null; then
        fail "$(basename "$deb") holds a private key: $(grep -rlE -- '-----BEGIN ([A-Z0-9]+ )?PRIVATE KEY-----' "$tree")"
    fi
    for pem in "$build"/release-keys/*.pem; do
        [ -f "$pem" ] || continue
        body=$(grep -v -- '-----' "$pem" | head -n 1)
        [ -n "$body" ] && grep -rqF -- "$body" "$tree" && fail "$(basename "$deb") holds $pem"
    done
done

# Every ELF file of both packages carries the build's hardening (ZELVO_HARDENING: the checker's
# options for what this build turns on). The checker is shown to refuse an unhardened program.
hardening_checker="$(dirname "$0")/check_hardening.sh"
read -r -a hardening_options <<<"${ZELVO_HARDENING:-}"
elf_files=()
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] && elf_files+=("$file")
done < <(find "$scratch" -type f -print0)
if [ ${#elf_files[@]} -lt 6 ]; then
    fail "the packages hold ${#elf_files[@]} ELF files, expected the programs and the library"
fi
bash "$hardening_checker" "${hardening_options[@]}" "${elf_files[@]}" ||
    fail "packaged ELF files lack hardening (above)"
if command -v cc >/dev/null; then
    printf 'int main(void) { char b[64]; b[0] = 0; return b[0]; }\n' >"$scratch/plain.c"
    if cc -O0 -no-pie -fno-stack-protector -Wl,-z,norelro -Wl,-z,lazy -o "$scratch/plain" \
        "$scratch/plain.c" 2>/dev/null; then
        bash "$hardening_checker" "$scratch/plain" 2>/dev/null &&
            fail "the hardening check accepts a program built without hardening"
    fi
fi

# The release tools alone, as a publisher installs them: they run, and nothing of the service
# comes with them.
tools_root=$(new_root)
run_dpkg "$tools_root" -i "$tools_deb" || { cat "$tools_root/dpkg-output.log"; fail "nexlo-tools does not install alone"; }
for tool in zelvo-sign nexlo; do
    "$tools_root/usr/bin/$tool" --version >/dev/null 2>&1 || fail "$tool of nexlo-tools does not run"
done
"$tools_root/usr/bin/zelvo-sign" keygen --private "$scratch/publisher.pem" \
    --public "$scratch/publisher.pub" >/dev/null || fail "zelvo-sign of nexlo-tools makes no key pair"
for absent in /usr/sbin/nexlo-server /lib/systemd/system/nexlo-server.service /var/lib/nexlo-server; do
    [ -e "$tools_root$absent" ] && fail "nexlo-tools brings $absent"
done
grep -q '^nexlo-server:' "$tools_root/etc/passwd" && fail "nexlo-tools makes the service user"
[ -f "$tools_root/usr/share/doc/nexlo-tools/PUBLISHING.md" ] || fail "nexlo-tools has no PUBLISHING.md"
rm -rf "$tools_root"

run_dpkg "$root" -i "$zelvo_deb" "$server_deb" "$tools_deb" || { cat "$root/dpkg-output.log"; exit 1; }
expect_eq "zelvo status" "$(status_of "$root" zelvo)" "install ok installed $version"
expect_eq "nexlo-server status" "$(status_of "$root" nexlo-server)" "install ok installed $version"

# The program folder.
opt="$root/opt/zelvo"
for exe in "$opt/Zelvo" "$opt/Ravelo/Ravelo"; do
    expect_eq "mode of ${exe#$root}" "$(mode_of "$exe")" 755
    [ "$as_root" -eq 1 ] && expect_eq "owner of ${exe#$root}" "$(owner_of "$exe")" 0:0
done
for file in "$opt/libNexlo.so" "$opt/theme.xml" "$opt/Ravelo/theme.xml"; do
    expect_eq "mode of ${file#$root}" "$(mode_of "$file")" 644
done
expect_eq "mode of /opt/zelvo" "$(mode_of "$opt")" 755
# Every language's skin is installed (English as the folder's own theme.xml, Chinese in
# skin/zh), and every picture a theme names is where the programs look for it: beside the
# program, whose folder the names are relative to.
for program in "$opt" "$opt/Ravelo"; do
    for theme in "$program/theme.xml" "$program/skin/zh/theme.xml"; do
        [ -f "$theme" ] || fail "${theme#$root} is not installed"
        expect_eq "mode of ${theme#$root}" "$(mode_of "$theme")" 644
        pictures=$(grep -o '"/skin/[^"]*"' "$theme" | tr -d '"' | sort -u)
        [ -n "$pictures" ] || fail "${theme#$root} names no pictures"
        for picture in $pictures; do
            [ -f "$program$picture" ] || fail "${theme#$root} names a missing $picture"
        done
    done
done

# The packaged self-update: the root helper, owned by root and writable by no one else, and the
# polkit action pkexec asks for it (administrator authentication, kept a while, by default).
helper="$root/usr/libexec/zelvo/install-update"
expect_eq "mode of /usr/libexec/zelvo/install-update" "$(mode_of "$helper")" 755
[ "$as_root" -eq 1 ] && expect_eq "owner of the root helper" "$(owner_of "$helper")" 0:0
policy="$root/usr/share/polkit-1/actions/org.orvex.zelvo.install-update.policy"
expect_eq "mode of the polkit action" "$(mode_of "$policy")" 644
grep -q '<action id="org.orvex.zelvo.install-update">' "$policy" || fail "the polkit action has another id"
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/libexec/zelvo/install-update</annotate>' "$policy" ||
    fail "the polkit action does not name the root helper"
for answer in allow_any allow_inactive allow_active; do
    grep -q "<$answer>auth_admin_keep</$answer>" "$policy" || fail "the polkit action's $answer is not auth_admin_keep"
done
if command -v xmllint >/dev/null; then
    xmllint --noout "$policy" || fail "the polkit action is not well-formed XML"
fi
for need in pkexec apt; do
    case ", $depends," in *", $need,"*) ;; *) fail "zelvo does not depend on $need: $depends" ;; esac
done
# Signing binds the cryptography library at run time, where dpkg-shlibdeps cannot see it.
for deb in "$zelvo_deb" "$tools_deb"; do
    case ", $(dpkg-deb -f "$deb" Depends)" in
        *", libssl3"*) ;;
        *) fail "$(basename "$deb") does not depend on the cryptography library: $(dpkg-deb -f "$deb" Depends)" ;;
    esac
done

# The configuration in layers: the shipped defaults in the program folder (package files, no
# conffiles), the site's own file that postinst made in /etc/opt/zelvo, reached through a link.
etc="$root/etc/opt/zelvo"
conffiles=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}' zelvo)
for name in Configure.ini configureUrl.ini; do
    [ -f "$opt/$name" ] && [ ! -L "$opt/$name" ] || fail "/opt/zelvo/$name is not a plain file"
    expect_eq "mode of /opt/zelvo/$name" "$(mode_of "$opt/$name")" 644
    case "$conffiles" in *"/$name "*) fail "$name is a conffile: $conffiles" ;; esac
done
case "$conffiles" in *"site.ini"*) fail "site.ini is a conffile (dpkg would ask about it)" ;; esac
expect_eq "the site file" "$(grep -v '^;' "$etc/site.ini" | grep -c .)" 0
expect_eq "mode of /etc/opt/zelvo/site.ini" "$(mode_of "$etc/site.ini")" 644
linked="$opt/site.ini"
if [ -e "$etc/release-key.pub" ]; then
    linked="$linked $opt/release-key.pub $opt/Ravelo/release-key.pub"
    grep -q -- '-----BEGIN PUBLIC KEY-----' "$etc/release-key.pub" ||
        fail "the installed release key is not a PEM public key"
fi
for link in $linked; do
    expect_eq "${link#$root} resolves to" "$(readlink -f "$link")" "$etc/$(basename "$link")"
done
grep -q '^\[Nexlo\]' "$opt/Configure.ini" || fail "Configure.ini has no [Nexlo] section"
grep -q '^index=http://127.0.0.1:' "$opt/configureUrl.ini" ||
    fail "configureUrl.ini does not name the demo service on the loopback address"

# No folder every user can write: the shared data folders are each user's own, and the
# package's folder under /var/lib is root's.
expect_eq "mode of /var/lib/zelvo" "$(mode_of "$root/var/lib/zelvo")" 755
[ "$as_root" -eq 1 ] && expect_eq "owner of /var/lib/zelvo" "$(owner_of "$root/var/lib/zelvo")" 0:0
for kind in documents appdata; do
    [ -e "$root/var/lib/zelvo/$kind" ] && fail "the package made a machine-wide $kind folder"
done
expect_eq "the installed-version file" "$(cat "$etc/version.ini")" "$(printf '[Zelvo]\nVersion=%s' "$version")"
expect_eq "mode of the installed-version file" "$(mode_of "$etc/version.ini")" 644
[ "$as_root" -eq 1 ] && expect_eq "owner of the installed-version file" "$(owner_of "$etc/version.ini")" 0:0

# What other users can and cannot do there, checked as two unprivileged users.
if [ "$as_root" -eq 1 ] && command -v setpriv >/dev/null; then
    as_user() { setpriv --reuid="$1" --regid="$1" --clear-groups sh -c "$2" 2>/dev/null; }
    as_user 65534 "mkdir -p '$root/var/lib/zelvo/documents'" &&
        fail "a user can make a machine-wide folder under /var/lib/zelvo"
    as_user 65534 "echo x >>'$etc/version.ini'" && fail "a user can change the installed-version file"
    as_user 65534 "echo x >>'$etc/site.ini'" && fail "a user can change the site's settings"
    as_user 65534 "echo x >>'$opt/Configure.ini'" && fail "a user can change the installed Configure.ini"
fi

# The client's command, and the administrator's notes.
expect_eq "/usr/bin/zelvo" "$(readlink "$root/usr/bin/zelvo")" /opt/zelvo/Zelvo
grep -q '/etc/opt/zelvo/site.ini' "$root/usr/share/doc/zelvo/README.admin" 2>/dev/null ||
    fail "README.admin does not tell the administrator about site.ini"

# Every program's bash completion offers its commands and options from its own --help, and
# folders for a folder option.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    # /usr/bin/zelvo names /opt/zelvo/Zelvo absolutely, which is the root's here.
    mkdir -p "$scratch/bin"
    ln -sf "$root/opt/zelvo/Zelvo" "$scratch/bin/zelvo"
    complete_words() {  # complete_words WORD...: what completing the last word offers
        PATH="$scratch/bin:$root/usr/bin:$root/usr/sbin:$PATH" ASAN_OPTIONS=detect_leaks=0 bash -c '
            source /usr/share/bash-completion/bash_completion
            source "$1/usr/share/bash-completion/completions/$2"
            shift
            COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
            _zelvo_complete
            printf "%s\n" "${COMPREPLY[@]}"' complete "$root" "$@" 2>/dev/null | sort | tr '\n' ' '
    }
    mkdir -p "$scratch/complete-me"
    expect_eq "completion of nexlo-server --cat" "$(complete_words nexlo-server --cat)" "--catalogue "
    expect_eq "completion of nexlo's commands" "$(complete_words nexlo "")" "--help --version run seed "
    expect_eq "completion of nexlo run --serv" "$(complete_words nexlo run --serv)" "--server --server-port "
    offered=" $(complete_words zelvo-sign "")"
    for command in keygen sign verify --help --version; do
        case "$offered" in *" $command "*) ;; *) fail "completion of zelvo-sign's commands lacks $command:$offered" ;; esac
    done
    expect_eq "completion of zelvo --re" "$(complete_words zelvo --re)" "--replace "
    expect_eq "completion of a folder option" "$(complete_words nexlo seed --data "$scratch/complete-")" "$scratch/complete-me "
else
    fail "bash-completion is not installed (apt-get install bash-completion): the completions cannot be tried"
fi

# Desktop integration.
autostart="$root/etc/xdg/autostart/zelvo.desktop"
expect_eq "the autostart command" "$(grep '^Exec=' "$autostart")" "Exec=/opt/zelvo/Zelvo 1"
# A removed client leaves an edited autostart entry behind (a conffile); TryExec makes desktops
# skip it then.
expect_eq "the autostart entry's TryExec" "$(grep '^TryExec=' "$autostart")" "TryExec=/opt/zelvo/Zelvo"
case "$conffiles" in
    *"/etc/xdg/autostart/zelvo.desktop "*) ;;
    *) fail "the autostart entry is not a conffile" ;;
esac
expect_eq "the menu entry's command" "$(grep '^Exec=' "$root/usr/share/applications/zelvo.desktop")" "Exec=/opt/zelvo/Zelvo"
expect_eq "the menu entry's icon" "$(grep '^Icon=' "$root/usr/share/applications/zelvo.desktop")" "Icon=zelvo"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$autostart" "$root/usr/share/applications/zelvo.desktop" ||
        fail "a desktop entry does not validate"
fi
for size in 16 24 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/zelvo.png"
    # The PNG signature, then the IHDR chunk's width and height (big-endian) at bytes 16 to 23.
    header=$(od -An -tx1 -N24 "$png" 2>/dev/null | tr -d ' \n')
    expect_eq "PNG signature of the ${size}px icon" "${header:0:16}" 89504e470d0a1a0a
    expect_eq "width of the ${size}px icon" "$((16#${header:32:8}))" "$size"
    expect_eq "height of the ${size}px icon" "$((16#${header:40:8}))" "$size"
done

# nexlo-server: its user, folders, unit and default command line.
passwd_line=$(grep '^nexlo-server:' "$root/etc/passwd")
[ -n "$passwd_line" ] || fail "postinst made no nexlo-server user"
uid=$(echo "$passwd_line" | cut -d: -f3)
[ -n "$uid" ] && [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "nexlo-server is not a system user: $passwd_line"
expect_eq "the service user's shell" "$(echo "$passwd_line" | cut -d: -f7)" /usr/sbin/nologin
grep -q '^nexlo-server:' "$root/etc/group" || fail "postinst made no nexlo-server group"
expect_eq "mode of the catalogue" "$(mode_of "$root/var/lib/nexlo-server/catalogue")" 755
[ "$as_root" -eq 1 ] && expect_eq "owner of the catalogue" "$(owner_of "$root/var/lib/nexlo-server/catalogue")" 0:0
expect_eq "mode of nexlo-server" "$(mode_of "$root/usr/sbin/nexlo-server")" 755
unit="$root/lib/systemd/system/nexlo-server.service"
for line in "User=nexlo-server" "NoNewPrivileges=yes" "ProtectSystem=strict" \
            "EnvironmentFile=-/etc/default/nexlo-server" \
            "Environment=NEXLO_CATALOGUE=/var/lib/nexlo-server/catalogue"; do
    grep -qxF -- "$line" "$unit" || fail "the unit lacks '$line'"
done
grep -qx 'ExecStart=/usr/sbin/nexlo-server --catalogue ${NEXLO_CATALOGUE} .* $NEXLO_SERVER_OPTS' "$unit" ||
    fail "the unit's command line does not end in the site's options"
# systemd's own reading of the unit: every key known and every value parsed (the program and its
# manual page are only in the throw-away root, so systemd's complaints about them are expected).
if command -v systemd-analyze >/dev/null; then
    problems=$(systemd-analyze verify "$unit" 2>&1 |
        grep -v -e "Command /usr/sbin/nexlo-server is not executable" -e "Command 'man nexlo-server(8)' failed")
    [ -z "$problems" ] || fail "systemd finds fault with the unit: $problems"
fi
expect_eq "nexlo-server's conffiles" "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}' nexlo-server)" ""
expect_eq "the site's server options" "$(grep -v '^#' "$root/etc/default/nexlo-server" | grep -c .)" 0
# The unit's command line with the shipped defaults and a site's options after them: the options
# are accepted (the later --port wins), and the empty catalogue of a fresh installation is what
# stops the server (exit 2 with a catalogue message).
server_command() {  # server_command SITE_OPTIONS: the unit's ExecStart as systemd expands it
    local line
    line=$(sed -n 's/^ExecStart=//p' "$unit")
    line=${line//'${NEXLO_CATALOGUE}'/$root$(sed -n 's/^Environment=NEXLO_CATALOGUE=//p' "$unit")}
    echo "${line//'$NEXLO_SERVER_OPTS'/$1}"
}
for site_options in "" "--port 7800 --max-peers 20"; do
    read -r -a command <<<"$(server_command "$site_options")"
    command[0]="$root${command[0]}"
    "${command[@]}" >"$scratch/server.out" 2>"$scratch/server.err"
    expect_eq "exit code of the server on an empty catalogue (site options '$site_options')" "$?" 2
    grep -q -- "--help for the options" "$scratch/server.err" &&
        fail "the shipped server options are refused: $(cat "$scratch/server.err")"
done
[ -x "$(readlink -f "$root/usr/bin/nexlo")" ] || fail "/usr/bin/nexlo does not reach the engine host"

# An upgrade to a newer version asks nothing (stdin is closed), keeps the site's settings and
# the users' shared data, brings the new defaults and moves the installed version along.
newer="$scratch/newer"
dpkg-deb -R "$zelvo_deb" "$newer"
sed -i "s/^Version: .*/Version: $version.1/" "$newer/DEBIAN/control"
sed -i "s/^version='.*'/version='$version.1'/" "$newer/DEBIAN/postinst"
sed -i "s/^alive=.*/alive=45/" "$newer/opt/zelvo/Configure.ini"
echo "; a new line of the template" >>"$newer/opt/zelvo/site-template.ini"
dpkg-deb --root-owner-group -b "$newer" "$scratch/zelvo_newer.deb" >/dev/null
printf '[Nexlo]\nServer=updates.example\n' >>"$etc/site.ini"
cp "$etc/site.ini" "$scratch/site.ini"
# An earlier version's machine-wide folder, writable for all, with what any user may have put
# there: the upgrade removes it whole.
mkdir -p "$root/var/lib/zelvo/appdata/Orvex/Zelvo"
chmod 0777 "$root/var/lib/zelvo/appdata/Orvex/Zelvo"
echo "planted" >"$root/var/lib/zelvo/appdata/Orvex/Zelvo/upconfig.dat"
ln -s /etc/opt/zelvo "$root/var/lib/zelvo/appdata/Orvex/Zelvo/link"
run_dpkg "$root" -i "$scratch/zelvo_newer.deb" </dev/null ||
    { cat "$root/dpkg-output.log"; fail "the upgrade failed"; }
expect_eq "zelvo status after the upgrade" "$(status_of "$root" zelvo)" "install ok installed $version.1"
expect_eq "the installed version after the upgrade" "$(grep '^Version=' "$etc/version.ini")" "Version=$version.1"
cmp -s "$scratch/site.ini" "$etc/site.ini" || fail "the upgrade changed the site's settings"
expect_eq "the new default after the upgrade" "$(grep '^alive=' "$opt/Configure.ini")" "alive=45"
[ -e "$root/var/lib/zelvo/appdata" ] && fail "the upgrade kept the machine-wide shared folder"
[ -d "$etc" ] || fail "removing the old shared folder followed a planted link"
left=$(find "$root/etc" "$root/opt" -name '*.dpkg-*')
[ -z "$left" ] || fail "the upgrade left $left"

# Removal keeps the configuration; a purge removes it and the package's /var/lib/zelvo.
run_dpkg "$root" --remove zelvo nexlo-server nexlo-tools || { cat "$root/dpkg-output.log"; fail "the removal failed"; }
[ -e "$opt/Zelvo" ] && fail "the removal left /opt/zelvo/Zelvo"
[ -e "$etc/version.ini" ] && fail "the removal left an installed version behind"
[ -f "$etc/site.ini" ] || fail "the removal took the site's settings"
[ -f "$root/etc/default/nexlo-server" ] || fail "the removal took the site's server options"
# A published release outlives the purge, unless the site's options say it goes too.
catalogue="$root/var/lib/nexlo-server/catalogue"
mkdir -p "$catalogue/Zelvo"
echo "[release]" >"$catalogue/Zelvo/release.ini"
run_dpkg "$root" --purge nexlo-server || { cat "$root/dpkg-output.log"; fail "the purge failed"; }
[ -f "$catalogue/Zelvo/release.ini" ] || fail "the purge removed the published release"
[ -e "$root/etc/default/nexlo-server" ] && fail "the purge left the site's server options"
grep -q "published releases in /var/lib/nexlo-server are kept" "$root/dpkg-output.log" ||
    fail "the purge does not say it keeps the published releases"
run_dpkg "$root" -i "$server_deb" && run_dpkg "$root" --remove nexlo-server ||
    { cat "$root/dpkg-output.log"; fail "the second installation failed"; }
echo "NEXLO_PURGE_RELEASES=yes" >>"$root/etc/default/nexlo-server"
run_dpkg "$root" --purge zelvo nexlo-server || { cat "$root/dpkg-output.log"; fail "the purge failed"; }
for gone in /var/lib/zelvo /etc/opt/zelvo /opt/zelvo /etc/xdg/autostart/zelvo.desktop \
            /var/lib/nexlo-server /etc/default/nexlo-server; do
    [ -e "$root$gone" ] && fail "the purge left $gone"
done
expect_eq "zelvo after the purge" "$(status_of "$root" zelvo)" ""
if grep -qi "warning\|error" "$root/dpkg-output.log"; then
    # Dependencies are not installed in the throw-away root; anything else is a script's fault.
    if grep -i "warning\|error" "$root/dpkg-output.log" | grep -viq "depend\|problems - leaving\|not empty so not removed"; then
        grep -i "warning\|error" "$root/dpkg-output.log" >&2
        fail "dpkg reported problems beyond the missing dependencies"
    fi
fi

# An installation of the earlier layout, whose whole configuration was conffiles, edited by its
# site: the upgrade asks nothing, carries the edited values (and only those) into site.ini once,
# drops the unedited file and keeps the server's edited options as they were.
old_root=$(new_root)
trap 'rm -rf "$root" "$scratch" "$old_root"' EXIT
shipped="$scratch/$(basename "$zelvo_deb" .deb)/opt/zelvo"
arch=$(dpkg-deb -f "$zelvo_deb" Architecture)
earlier_deb() {  # earlier_deb PACKAGE FILE...: version 0.9 with FILEs (root-relative) as conffiles
    local package="$1" tree="$scratch/earlier-$1" file
    shift
    mkdir -p "$tree/DEBIAN"
    printf 'Package: %s\nVersion: 0.9\nArchitecture: %s\nMaintainer: Orvex <packages@orvex.example>\nDescription: earlier layout\n' \
        "$package" "$arch" >"$tree/DEBIAN/control"
    for file in "$@"; do echo "$file"; done >"$tree/DEBIAN/conffiles"
    dpkg-deb --root-owner-group -b "$tree" "$scratch/earlier-$package.deb" >/dev/null
}
mkdir -p "$scratch/earlier-zelvo/etc/opt/zelvo" "$scratch/earlier-nexlo-server/etc/default" \
    "$scratch/earlier-nexlo-server/usr/bin"
# The earlier server package held the release tools itself.
printf '#!/bin/sh\nexit 0\n' >"$scratch/earlier-nexlo-server/usr/bin/zelvo-sign"
chmod 0755 "$scratch/earlier-nexlo-server/usr/bin/zelvo-sign"
cp "$shipped/Configure.ini" "$shipped/configureUrl.ini" "$scratch/earlier-zelvo/etc/opt/zelvo/"
printf 'NEXLO_CATALOGUE=/var/lib/nexlo-server/catalogue\nNEXLO_SERVER_OPTS="--address 0.0.0.0 --port 7700"\n' \
    >"$scratch/earlier-nexlo-server/etc/default/nexlo-server"
earlier_deb zelvo /etc/opt/zelvo/Configure.ini /etc/opt/zelvo/configureUrl.ini
earlier_deb nexlo-server /etc/default/nexlo-server
run_dpkg "$old_root" -i "$scratch/earlier-zelvo.deb" "$scratch/earlier-nexlo-server.deb" ||
    { cat "$old_root/dpkg-output.log"; fail "the earlier layout does not install"; }
old_etc="$old_root/etc/opt/zelvo"
sed -i 's/^Server=.*/Server=updates.example/; s/^\(Time=.*\)/\1 /' "$old_etc/Configure.ini"
echo "; the site's note" >>"$old_etc/Configure.ini"
printf '[Configure]\nAutoRunDefault = 0\n' >>"$old_etc/Configure.ini"
sed -i 's/--port 7700/--port 7800/' "$old_root/etc/default/nexlo-server"
cp "$old_root/etc/default/nexlo-server" "$scratch/edited-options"
for pass in first again; do
    run_dpkg "$old_root" -i "$zelvo_deb" "$server_deb" "$tools_deb" </dev/null ||
        { cat "$old_root/dpkg-output.log"; fail "the upgrade from the earlier layout failed ($pass)"; }
done
expect_eq "zelvo status after the layout upgrade" "$(status_of "$old_root" zelvo)" "install ok installed $version"
expect_eq "nexlo-server status after the layout upgrade" "$(status_of "$old_root" nexlo-server)" \
    "install ok installed $version"
expect_eq "the migrated site values" "$(grep -v '^;' "$old_etc/site.ini" | grep .)" \
    "$(printf '[Nexlo]\nServer=updates.example\n[Configure]\nAutoRunDefault=0')"
[ -e "$old_etc/Configure.ini" ] && fail "the earlier Configure.ini is still in place"
[ -f "$old_etc/Configure.ini.dpkg-bak" ] || fail "the edited earlier Configure.ini is not kept aside"
for gone in configureUrl.ini configureUrl.ini.dpkg-bak; do
    [ -e "$old_etc/$gone" ] && fail "the unedited earlier configureUrl.ini left $gone"
done
cmp -s "$scratch/edited-options" "$old_root/etc/default/nexlo-server" ||
    fail "the edited server options were not kept"
left=$(find "$old_root/etc" "$old_root/opt" -name '*.dpkg-*' ! -name Configure.ini.dpkg-bak)
[ -z "$left" ] || fail "the layout upgrade left $left"
"$old_root/usr/bin/zelvo-sign" --version >/dev/null 2>&1 ||
    fail "nexlo-tools' zelvo-sign did not replace the earlier server's"
run_dpkg "$old_root" --purge zelvo nexlo-server nexlo-tools || fail "the purge after the layout upgrade failed"
for gone in /etc/opt/zelvo /etc/default/nexlo-server; do
    [ -e "$old_root$gone" ] && fail "the purge after the layout upgrade left $gone"
done

if [ "$failures" -eq 0 ]; then
    echo "the packages install, upgrade, remove and purge as intended"
    exit 0
fi
echo "$failures checks failed" >&2
exit 1

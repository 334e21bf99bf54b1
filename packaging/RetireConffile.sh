# retire_conffile PACKAGE FILE: takes FILE, a conffile of an earlier PACKAGE, out of dpkg's hands,
# as Debian's rm_conffile does (its helper is for debhelper packages): preinst sets an unedited
# FILE aside as FILE.dpkg-remove and an edited one as FILE.dpkg-backup; postinst removes the
# first and keeps the second as FILE.dpkg-bak; an aborted installation puts them back. Only a
# FILE that dpkg lists among PACKAGE's conffiles is touched.
retire_conffile() {
    file="$2"
    path="${DPKG_ROOT:-}$file"
    case "${DPKG_MAINTSCRIPT_NAME:-}:$3" in
        preinst:install|preinst:upgrade)
            [ -n "$4" ] && [ -e "$path" ] || return 0
            recorded=$(dpkg-query -W -f='${Conffiles}' "$1" 2>/dev/null |
                awk -v f="$file" '$1 == f { print $2 }')
            [ -n "$recorded" ] || return 0
            if [ "$(md5sum <"$path" | cut -d' ' -f1)" = "$recorded" ]; then
                mv -f "$path" "$path.dpkg-remove"
            else
                mv -f "$path" "$path.dpkg-backup"
            fi
            ;;
        postinst:configure)
            rm -f "$path.dpkg-remove"
            if [ -e "$path.dpkg-backup" ]; then
                mv -f "$path.dpkg-backup" "$path.dpkg-bak"
            fi
            ;;
        postrm:abort-install|postrm:abort-upgrade)
            for kept in "$path.dpkg-remove" "$path.dpkg-backup"; do
                [ -e "$kept" ] && mv -f "$kept" "$path"
            done
            ;;
        postrm:purge)
            rm -f "$path.dpkg-bak" "$path.dpkg-remove" "$path.dpkg-backup"
            ;;
    esac
    return 0
}

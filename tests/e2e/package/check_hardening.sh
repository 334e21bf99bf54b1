#!/bin/bash
# Checks that ELF files carry the hardening the build asks for, from what readelf reads:
#   PIE        an executable is position independent (ELF type DYN with the PIE flag)
#   RELRO/NOW  a read-only relocation segment and immediate binding
#   STACK      the stack protector's failure handler is imported
#   FORTIFY    fortified libc calls (__*_chk) are imported      (only with --fortify)
#   CET        indirect-branch landing pads (endbr64) at function entries (only with --cet, x86-64):
#              the IBT/SHSTK property note would be better, but it is the AND over every linked
#              object and the distribution's C start files do not carry it, so the compiled code
#              itself is checked (a program built without it has only the few the start files bring)
#   check_hardening.sh [--fortify] [--cet] FILE...
# Prints one line per missing property and exits 1 when there is any.
set -u
fortify=0
cet=0
while [ $# -gt 0 ]; do
    case "$1" in
        --fortify) fortify=1 ;;
        --cet) cet=1 ;;
        *) break ;;
    esac
    shift
done
command -v readelf >/dev/null || { echo "readelf is not installed (binutils)" >&2; exit 2; }
[ $# -gt 0 ] || { echo "no files to check" >&2; exit 2; }

missing=0
lack() {
    echo "$1: $2" >&2
    missing=1
}
for file in "$@"; do
    header=$(readelf -hW "$file" 2>/dev/null) || { lack "$file" "not an ELF file"; continue; }
    dynamic=$(readelf -dW "$file" 2>/dev/null)
    segments=$(readelf -lW "$file" 2>/dev/null)
    symbols=$(readelf --dyn-syms -W "$file" 2>/dev/null)
    grep -qE 'Type:[[:space:]]+DYN' <<<"$header" || lack "$file" "not position independent"
    # A shared library has no PIE flag; an executable with an interpreter must have it.
    if grep -q 'Requesting program interpreter' <<<"$segments"; then
        grep -qE 'FLAGS_1.*PIE' <<<"$dynamic" || lack "$file" "executable without the PIE flag"
    fi
    grep -q 'GNU_RELRO' <<<"$segments" || lack "$file" "no read-only relocations (RELRO)"
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
        lack "$file" "no immediate binding (BIND_NOW)"
    grep -qE 'UND[[:space:]]+__stack_chk_fail' <<<"$symbols" || lack "$file" "no stack protector"
    if [ "$fortify" -eq 1 ]; then
        grep -qE 'UND[[:space:]]+__[a-z0-9_]+_chk(@|$)' <<<"$symbols" ||
            lack "$file" "no fortified libc calls (_FORTIFY_SOURCE)"
    fi
    if [ "$cet" -eq 1 ]; then
        pads=$(LC_ALL=C grep -obUaP '\xf3\x0f\x1e\xfa' "$file" | wc -l)
        [ "$pads" -ge 16 ] || lack "$file" "no control-flow protection (only $pads endbr64)"
    fi
done
exit $missing

#!/usr/bin/env bash
# Draws every skin ROUNDS times, several drawings at once beside busy processes: no drawing may
# abort (the font libraries load their configuration on threads of their own, so a drawing that
# ends while they work is what load brings out).
#   draw_side_by_side.sh SKINGEN LOCALE_DIR [ROUNDS]
set -euo pipefail
skingen="$1" locale="$2" rounds="${3:-50}"
work="$(mktemp -d)"
busy=()
cleanup() {
    local pid
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

for _ in 1 2 3 4; do
    (while :; do :; done) &
    busy+=($!)
done

# draw ROUND: both programs' skins into a folder of the round's own; a failure leaves a log.
draw() {
    local folder="$work/$1" mode
    for mode in --client --updater; do
        mkdir -p "$folder"
        if ! "$skingen" "$mode" "$folder" "$locale" >"$folder.log" 2>&1; then
            echo "round $1: skingen $mode failed with status $?" >>"$folder.log"
            mv "$folder.log" "$work/failed-$1-${mode#--}.log"
            return
        fi
    done
    rm -rf "$folder" "$folder.log"
}

at_once=8
export skingen locale work
export -f draw
seq 1 "$rounds" | xargs -P "$at_once" -I{} bash -c 'draw {}'

failures=("$work"/failed-*.log)
if [ -e "${failures[0]}" ]; then
    echo "${#failures[@]} of $rounds rounds failed:"
    cat "${failures[@]}"
    exit 1
fi
echo "$rounds rounds of every skin drawn, $at_once at a time beside ${#busy[@]} busy processes"

#!/usr/bin/env bash
# Two corvane binaries side by side: one worker each, runs alternating
# old, new, old, new, ..., M samples per CPU-second (user time of the
# process), the steadier figure on a shared machine. Prints each run and
# each binary's range per scene.
#
# usage: bench/side_by_side.sh OLD NEW [RUNS] [PASSES] [scene...]
# (scenes: built-in names or scene files; cornell and sky when none)
set -euo pipefail
old=$1
new=$2
runs=${3:-3}
passes=${4:-64}
shift $(($# < 4 ? $# : 4))
source "$(dirname "$0")/scene_run.sh"

rate() {  # binary scene
    /usr/bin/time -f %U -o "$work/time" "$1" render --scene "$2" --width $width --height $height \
        --passes "$passes" --threads 1 --format rgba -o - --quiet >"$work/frame"
    awk -v n="$((width * height * passes))" '{ printf "%.2f", n / $1 / 1e6 }' "$work/time"
}

for scene in "${scenes[@]}"; do
    : >"$work/old"
    : >"$work/new"
    for ((run = 0; run < runs; ++run)); do
        rate "$old" "$scene" >>"$work/old" && echo >>"$work/old"
        cp "$work/frame" "$work/old_frame"
        rate "$new" "$scene" >>"$work/new" && echo >>"$work/new"
        cmp -s "$work/frame" "$work/old_frame" || { echo "$scene: the frames differ" >&2; exit 1; }
    done
    range() { sort -n "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }
    printf "%-10s old %s  new %s  M samples per CPU-second (runs: old %s; new %s)\n" "$scene" \
        "$(range "$work/old")" "$(range "$work/new")" "$(paste -sd' ' "$work/old")" "$(paste -sd' ' "$work/new")"
done

#!/usr/bin/env bash
# corvane-mpi under mpiexec against `corvane render`: the same bytes for any
# number of ranks, checkpoints that any number of ranks resumes, refusals.
# Usage: mpi_test.sh golden|checkpoint|errors RANKS CORVANE CORVANE_MPI MPIEXEC GOLDEN_FRAMES
set -euo pipefail
case_name=$1 ranks=$2 corvane=$3 corvane_mpi=$4 mpiexec=$5 golden=$6
work=$(mktemp -d)
trap 'kill $(jobs -p) 2> /dev/null || true; rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL ($case_name, $ranks ranks): $*" >&2; exit 1; }
# mpiexec forwards its standard input to rank 0: keep it off the caller's.
mpi() { "$mpiexec" -q -n "$ranks" "$corvane_mpi" "$@" < /dev/null; }
same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }
passes_in() { od -An -tu4 -j32 -N4 "$1" | tr -d ' '; }
# Runs "$@", expecting exit status $expected; its standard error goes to err.
status_of() { set +e; "$@" 2> err; local s=$?; set -e; echo "$s"; }
one_line_saying() {
  [ "$(wc -l < err)" -eq 1 ] || fail "expected one line, got: $(cat err)"
  grep -q -- "$1" err || fail "expected '$1' in: $(cat err)"
}

case $case_name in
golden)
  grep -v '^#' "$golden" | while read -r scene w h passes yaw pitch sha; do
    view=()
    [ "$yaw" = - ] || view=(--yaw "$yaw" --pitch "$pitch")
    args=(render --scene "$scene" --width "$w" --height "$h" --passes "$passes" "${view[@]}" -q)
    got=$(mpi "${args[@]}" --format rgba -o - | sha256sum | cut -d' ' -f1)
    [ "$got" = "$sha" ] || fail "$scene ${w}x$h: $got, golden $sha"
    mpi "${args[@]}" -o mpi.png
    "$corvane" "${args[@]}" -o one.png
    same mpi.png one.png
  done
  # With more ranks than rows, the ranks without rows only take part.
  mpi render --width 5 --height 2 --passes 3 -q -o tiny.pfm
  "$corvane" render --width 5 --height 2 --passes 3 -q -o tiny-one.pfm
  same tiny.pfm tiny-one.pfm
  ;;

checkpoint)
  size=(--scene sky --width 40 --height 30)
  mpi render "${size[@]}" --time 0.3 --checkpoint ck -q -o a.png
  p=$(passes_in ck)
  [ "$p" -ge 1 ] || fail "no passes saved"
  "$corvane" render "${size[@]}" --passes "$p" -q -o b.png
  same a.png b.png
  # corvane resumes what the ranks saved, the ranks resume what corvane saved.
  "$corvane" render "${size[@]}" --passes $((p + 2)) --checkpoint ck -q -o c.png
  "$corvane" render "${size[@]}" --passes $((p + 2)) -q -o d.png
  same c.png d.png
  mpi render "${size[@]}" --passes $((p + 4)) --checkpoint ck -q -o e.pfm
  "$corvane" render "${size[@]}" --passes $((p + 4)) -q -o f.pfm
  same e.pfm f.pfm

  # An interrupted job saves one file and writes no image; it resumes exactly.
  long=(render "${size[@]}" --passes 1048576 --checkpoint ck2 --checkpoint-every 0.05 -q -o g.png)
  "$mpiexec" -q -n "$ranks" "$corvane_mpi" "${long[@]}" < /dev/null &  # not in a subshell: TERM goes to mpiexec
  pid=$!
  saved() { local p; p=$(passes_in ck2 2> /dev/null); [ "${p:-0}" -ge 1 ]; }
  until saved || ! kill -0 "$pid" 2> /dev/null; do sleep 0.02; done
  kill -TERM "$pid"
  if wait "$pid"; then fail "an interrupted job exited 0"; fi
  [ ! -e g.png ] || fail "an interrupted job wrote its image"
  q=$(passes_in ck2)
  mpi render "${size[@]}" --passes $((q + 3)) --checkpoint ck2 -q -o h.png
  "$corvane" render "${size[@]}" --passes $((q + 3)) -q -o i.png
  same h.png i.png
  ;;

errors)
  [ "$(status_of mpi render --width 0 -o x.png)" -eq 2 ] || fail "bad option: $(cat err)"
  one_line_saying --width
  printf 'junk' > ck
  [ "$(status_of mpi render --checkpoint ck -o x.png)" -eq 2 ] || fail "bad checkpoint: $(cat err)"
  one_line_saying "not a Corvane state file"
  [ "$(cat ck)" = junk ] || fail "the refused checkpoint changed"
  [ ! -e x.png ] || fail "a refused job wrote its image"
  # An output that cannot be written ends the job before the render: exit 1, its reason, no image.
  [ "$(status_of mpi render --width 8 --height 6 --passes 1048576 -o missing/x.png)" -eq 1 ] || fail "a failed job: $(cat err)"
  grep -q "cannot write missing/x.png" err || fail "no reason given: $(cat err)"
  [ ! -e missing ] || fail "a failed job left a file"
  ;;

*) fail "unknown case" ;;
esac

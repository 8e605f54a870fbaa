#!/usr/bin/env bash
# corvane-mpi under mpiexec against `corvane render`: the same bytes for any
# number of ranks, checkpoints that any number of ranks resumes, refusals.
# Usage: mpi_test.sh golden|checkpoint|agree|errors|disagree|summary RANKS CORVANE CORVANE_MPI MPIEXEC GOLDEN_FRAMES
set -euo pipefail
case_name=$1 ranks=$2 corvane=$3 corvane_mpi=$4 mpiexec=$5 golden=$6
scenes=$(cd "$(dirname "$golden")/../../examples/scenes" && pwd)  # the shipped scene files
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
    # Every rank reads the scene file: the same frame as the built-in scene.
    args[2]="$scenes/$scene.json"
    got=$(mpi "${args[@]}" --format rgba -o - | sha256sum | cut -d' ' -f1)
    [ "$got" = "$sha" ] || fail "$scene.json ${w}x$h: $got, golden $sha"
    mpi "${args[@]}" -o mpi.png
    "$corvane" "${args[@]}" -o one.png
    same mpi.png one.png
  done
  # Another seed: the ranks make the one process's image of that seed.
  mpi render --width 16 --height 12 --passes 3 --seed 9 -q -o seeded.pfm
  "$corvane" render --width 16 --height 12 --passes 3 --seed 9 -q -o seeded-one.pfm
  same seeded.pfm seeded-one.pfm
  # With more ranks than rows, the ranks without rows only take part.
  mpi render --width 5 --height 2 --passes 3 -q -o tiny.pfm
  "$corvane" render --width 5 --height 2 --passes 3 -q -o tiny-one.pfm
  same tiny.pfm tiny-one.pfm
  # A noise target stops every rank count at the one process's pass, and
  # the feature layers gather like the image, and so does the denoised image.
  mpi render --scene sky --width 24 --height 18 --noise-target 32 --aovs -o noise.exr 2> err
  "$corvane" render --scene sky --width 24 --height 18 --noise-target 32 --aovs -o noise-one.exr 2> err-one
  same noise.exr noise-one.exr
  grep -q " dB estimated" err || fail "no estimate in: $(cat err)"
  [ "$(grep -o '[0-9]* passes' err)" = "$(grep -o '[0-9]* passes' err-one)" ] || fail "$(cat err) / $(cat err-one)"
  mpi render --scene sky --width 24 --height 18 --passes 5 --denoise -q -o denoised.pfm
  "$corvane" render --scene sky --width 24 --height 18 --passes 5 --denoise -q -o denoised-one.pfm
  same denoised.pfm denoised-one.pfm
  mpi render --width 5 --height 2 --noise-target 30 -q -o tiny-noise.pfm
  "$corvane" render --width 5 --height 2 --noise-target 30 -q -o tiny-noise-one.pfm
  same tiny-noise.pfm tiny-noise-one.pfm
  # Lamps, rough and absorbing glass and a clear coat, from the models
  # every rank reads.
  models=$(cd "$scenes/../models" && pwd)
  for model in room/room.gltf glass/rough_glass.gltf glass/tinted_glass.gltf coat/coat.gltf; do
    mpi render --scene "$models/$model" --width 20 --height 14 --passes 4 -q -o model.pfm
    "$corvane" render --scene "$models/$model" --width 20 --height 14 --passes 4 -q -o model-one.pfm
    same model.pfm model-one.pfm
  done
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

  # A scene file's state: saved by the ranks, resumed by corvane, and the other way.
  file=(--scene "$scenes/sky.json" --width 20 --height 14)
  mpi render "${file[@]}" --passes 2 --checkpoint ck3 -q -o j.png
  "$corvane" render "${file[@]}" --passes 4 --checkpoint ck3 -q -o k.png
  mpi render "${file[@]}" --passes 6 --checkpoint ck3 -q -o l.png
  "$corvane" render "${file[@]}" --passes 6 -q -o m.png
  same l.png m.png
  ;;

agree)
  # The ranks take each decision some passes after their wishes, yet all
  # take it after the same pass: each run below ends with one pass count on
  # every rank, the image being corvane's at that count. The ranks render
  # at different paces (rank 0 with two workers, the others with one), and
  # every run is bounded, so that a rank left waiting fails here.
  size=(--scene sky --width 48 --height 36)
  # The last rank starts through a shell that leaves its process id in
  # last.pid and then becomes the rank (exec keeps the id), so that a test
  # can signal that rank alone without searching the launcher's processes.
  last_rank=(bash -c 'echo $$ > last.pid; exec "$@"' last_rank "$corvane_mpi")
  paced() {
    local launch=(timeout -k 5 120 "$mpiexec" -q)
    [ "$ranks" -lt 2 ] || launch+=(-n 1 "$corvane_mpi" "$@" --threads 2 :)
    [ "$ranks" -lt 3 ] || launch+=(-n $((ranks - 2)) "$corvane_mpi" "$@" --threads 1 :)
    "${launch[@]}" -n 1 "${last_rank[@]}" "$@" --threads $((ranks == 1 ? 2 : 1)) < /dev/null
  }
  passes_said() { grep -oE '[0-9]+ pass(es)? in' "$1" | cut -d' ' -f1; }

  # A time budget ends the run: the pass bound is the largest there is.
  paced render "${size[@]}" --passes 1048576 --time 0.2 -o t.pfm 2> err || fail "--time: $(cat err)"
  p=$(passes_said err)
  if [ -z "$p" ] || [ "$p" -ge 1048576 ]; then fail "the budget did not end the run: $(cat err)"; fi
  "$corvane" render "${size[@]}" --passes "$p" -q -o t-one.pfm
  same t.pfm t-one.pfm

  # A noise target stops at corvane's pass while saves fall due after nearly
  # every pass, each collective in between; the state holds that pass too.
  paced render "${size[@]}" --noise-target 30 --checkpoint n.state --checkpoint-every 0.001 -o n.pfm 2> err \
    || fail "--noise-target: $(cat err)"
  "$corvane" render "${size[@]}" --noise-target 30 -o n-one.pfm 2> err-one
  same n.pfm n-one.pfm
  p=$(passes_said err)
  [ "$p" = "$(passes_said err-one)" ] || fail "$(cat err) / $(cat err-one)"
  [ "$(passes_in n.state)" = "$p" ] || fail "the state holds $(passes_in n.state) passes, the image $p"

  # An interrupt that reaches one rank only (the last) stops every rank at
  # one pass and saves it: resumed, the image is corvane's.
  rm -f last.pid
  paced render "${size[@]}" --passes 1048576 --checkpoint i.state --checkpoint-every 0.05 -q -o i.png &
  pid=$!
  saved() { local p; p=$(passes_in i.state 2> /dev/null); [ "${p:-0}" -ge 1 ]; }
  until saved || ! kill -0 "$pid" 2> /dev/null; do sleep 0.02; done
  kill -0 "$pid" 2> /dev/null || fail "the job ended before its first save"
  # A saved pass needs every rank, so the last one has written its id.
  kill -TERM "$(cat last.pid)"
  if wait "$pid"; then fail "an interrupted job exited 0"; fi
  [ ! -e i.png ] || fail "an interrupted job wrote its image"
  q=$(passes_in i.state)
  mpi render "${size[@]}" --passes $((q + 3)) --checkpoint i.state -q -o j.png
  "$corvane" render "${size[@]}" --passes $((q + 3)) -q -o j-one.png
  same j.png j-one.png
  ;;

errors)
  [ "$(status_of mpi render --width 0 -o x.png)" -eq 2 ] || fail "bad option: $(cat err)"
  one_line_saying --width
  printf 'junk' > ck
  [ "$(status_of mpi render --checkpoint ck -o x.png)" -eq 2 ] || fail "bad checkpoint: $(cat err)"
  one_line_saying "not a Corvane state file"
  [ "$(cat ck)" = junk ] || fail "the refused checkpoint changed"
  [ ! -e x.png ] || fail "a refused job wrote its image"
  printf '{"corvane_scene": 1,\n  "camera" {}}' > bad.json
  [ "$(status_of mpi render --scene bad.json -o x.png)" -eq 2 ] || fail "bad scene file: $(cat err)"
  one_line_saying "corvane-mpi render: bad.json:2:12: unexpected '{'"
  [ ! -e x.png ] || fail "a refused job wrote its image"
  # An output that cannot be written ends the job before the render: exit 1, its reason, no image.
  [ "$(status_of mpi render --width 8 --height 6 --passes 1048576 -o missing/x.png)" -eq 1 ] || fail "a failed job: $(cat err)"
  grep -q "cannot write 'missing/x.png'" err || fail "no reason given: $(cat err)"
  [ ! -e missing ] || fail "a failed job left a file"
  # A scene that does not fit in memory while rank 0 reads it: exit 2 and one line, never an abort
  # (not under a sanitizer, whose shadow memory no address-space limit leaves room for).
  case "$(ldd "$corvane_mpi")" in *libasan* | *libtsan*) exit 0 ;; esac
  awk 'BEGIN { print "v 0 0 0\nv 1 0 0\nv 0 1 0"; for (i = 0; i < 3000000; i++) print "f 1 2 3" }' > many.obj
  limited() { (ulimit -v 400000 && "$@"); }
  [ "$(status_of limited mpi render --scene many.obj --width 8 --height 8 -o x.png)" -eq 2 ] || fail "a scene too large: $(cat err)"
  one_line_saying "corvane-mpi render: the scene does not fit in memory ("
  [ ! -e x.png ] || fail "a refused job wrote its image"
  ;;

disagree)
  # Ranks started with different command lines (mpiexec's A : B form, or a
  # job script's mistake): exit 2 on every rank, one line from rank 0 naming
  # what differs and on which ranks, nothing written, and no rank left
  # waiting (each run is bounded, so a hang fails here rather than in CI).
  [ "$ranks" -eq 2 ] && others="rank 1" || others="ranks 1 and 2"
  base="render --width 16 --height 12 --passes 2 -q -o x.png"
  # Rank 0's arguments, then the other ranks'; the later of a repeated option
  # counts. The lists are split into words on purpose: they hold no spaces.
  # shellcheck disable=SC2086
  mpmd() {
    timeout -k 5 60 "$mpiexec" -q -n 1 "$corvane_mpi" $1 : -n $((ranks - 1)) "$corvane_mpi" $2 < /dev/null > out
  }
  while IFS='|' read -r expected first rest; do
    expected=${expected//OTHERS/$others}
    rm -f x.png y.png ck out
    status=$(status_of mpmd "$first" "$rest")
    [ "$status" -eq 2 ] || fail "$first / $rest: exit $status: $(cat err)"
    one_line_saying "$expected"
    grep -q "start every rank with the same command line" err || fail "no advice in: $(cat err)"
    [ ! -s out ] || fail "$first / $rest wrote to standard output"
    for f in x.png y.png ck; do [ ! -e "$f" ] || fail "$first / $rest wrote $f"; done
  done <<CASES
--width differs on OTHERS|$base|$base --width 20
--width differs on OTHERS|$base --width 20|$base
--height differs on OTHERS|$base|$base --height 20
--height differs on OTHERS|$base --height 20|$base
--scene differs on OTHERS|$base|$base --scene sky
--yaw differs on OTHERS|$base --yaw 1|$base --yaw 1.0000001
--passes differs on OTHERS|$base|$base --passes 3
--seed differs on OTHERS|$base|$base --seed 1
--time differs on OTHERS|$base|$base --time 100
--checkpoint differs on OTHERS|$base|$base --checkpoint ck
--checkpoint differs on OTHERS|$base --checkpoint ck|$base
--checkpoint-every differs on OTHERS|$base --checkpoint ck|$base --checkpoint ck --checkpoint-every 5
--output differs on OTHERS|$base|$base -o y.png
--format differs on OTHERS|$base|$base --format pfm
--scene and --width differ on OTHERS|$base|$base --scene sky --width 20
--ground differs on OTHERS|$base|$base --ground
--background differs on OTHERS|$base --background 1,1,1|$base --background 1,1,0.9
'render --help' on OTHERS|$base|render --help
'--help' on rank 0|--help|$base
'--version' on rank 0|--version|$base
CASES

  # Only rank 0 reads a scene file and what it names: ranks started where
  # the files are not (here other working folders) render from its bytes.
  mkdir a b
  printf '%s\n' '{"corvane_scene": 1,' \
    '"camera": {"position": [0, 0.5, 3], "look_at": [0, 0.5, 0], "fov": 40}, "background": "sky",' \
    '"materials": {"clay": {"type": "diffuse", "albedo": [0.7, 0.5, 0.3]}},' \
    '"objects": [{"type": "mesh", "file": "tri.obj", "material": "clay"}]}' > a/s.json
  printf 'v -1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n' > a/tri.obj
  scene=(render --scene s.json --width 16 --height 12 --passes 3 -q -o x.png)
  timeout -k 5 60 "$mpiexec" -q -n 1 -wdir "$work/a" "$corvane_mpi" "${scene[@]}" : \
    -n $((ranks - 1)) -wdir "$work/b" "$corvane_mpi" "${scene[@]}" < /dev/null 2> err || fail "ranks without the files: $(cat err)"
  (cd a && "$corvane" "${scene[@]/x.png/one.png}")
  same a/x.png a/one.png
  [ -z "$(ls b)" ] || fail "a rank wrote into its own folder: $(ls b)"
  # So do an --env map and the floor --ground sizes, for a built-in scene too.
  cp "$scenes/studio.hdr" a/map.hdr
  for lit_scene in sky s.json; do
    lit=(render --scene "$lit_scene" --env map.hdr --env-rotation 45 --ground --width 16 --height 12 --passes 3 -q -o lit.png)
    timeout -k 5 60 "$mpiexec" -q -n 1 -wdir "$work/a" "$corvane_mpi" "${lit[@]}" : \
      -n $((ranks - 1)) -wdir "$work/b" "$corvane_mpi" "${lit[@]}" < /dev/null 2> err || fail "--env on ranks without it: $(cat err)"
    (cd a && "$corvane" "${lit[@]/lit.png/lit-one.png}")
    same a/lit.png a/lit-one.png
  done
  [ -z "$(ls b)" ] || fail "a rank wrote into its own folder: $(ls b)"

  # A usage error on another rank still gets its own line, not this one.
  [ "$(status_of mpmd "$base" "$base --width 0")" -eq 2 ] || fail "a usage error on rank 1: $(cat err)"
  grep -q -- "--width: '0' is out of range .*(rank 1)" err || fail "expected rank 1's usage error in: $(cat err)"
  if grep -q "different settings" err; then fail "a usage error taken for different settings: $(cat err)"; fi

  # What only spells the same render differently, or is each rank's own
  # (--threads, --quiet), is no difference.
  mpmd "$base --yaw 1" "render --spp 2 --height 12 --width 16 --yaw 1.0 --threads 1 -o x.png --format png" \
    || fail "the same render spelt differently: $(cat err)"
  # shellcheck disable=SC2086
  "$corvane" $base --yaw 1 -o one.png
  same x.png one.png
  ;;

summary)
  # The summary counts ranks in words, and says when a binding leaves the
  # ranks fewer cores than the machine has (here: the launcher confined to
  # one core, which its ranks inherit).
  args=(render --width 8 --height 6 --passes 2 -o x.png)
  mpi "${args[@]}" 2> err || fail "exit $?: $(cat err)"
  [ "$ranks" -eq 1 ] && counted="1 rank x" || counted="$ranks ranks x"
  grep -q "$counted" err || fail "expected '$counted' in: $(cat err)"
  if grep -q "bind-to none" err; then fail "a binding noted where there is none: $(cat err)"; fi
  if [ "$(getconf _NPROCESSORS_ONLN)" -gt 1 ]; then
    taskset -c 0 "$mpiexec" -q -n "$ranks" "$corvane_mpi" "${args[@]}" < /dev/null 2> err || fail "exit $?: $(cat err)"
    grep -q "bind-to none" err || fail "the binding was not noted: $(cat err)"
    # One rank asking for one worker: the binding takes nothing away.
    taskset -c 0 "$mpiexec" -q -n 1 "$corvane_mpi" "${args[@]}" --threads 1 < /dev/null 2> err \
      || fail "exit $?: $(cat err)"
    if grep -q "bind-to none" err; then fail "a harmless binding noted: $(cat err)"; fi
  fi
  ;;

*) fail "unknown case" ;;
esac

# What the render benchmarks share, sourced after their own arguments are
# shifted away: the scenes left on the command line (cornell and sky when
# none), the image size and a scratch folder removed on exit.
scenes=("$@")
[ ${#scenes[@]} -gt 0 ] || scenes=(cornell sky)
width=320
height=240
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

#!/bin/sh
# Installs a build into a fresh prefix, then builds and runs a consumer
# against it with find_package and with pkg-config, by g++ and by clang++.
# The consumer's frame must match the golden frame.
# A C consumer (CONSUMER_DIR/../c_consumer) does the same through the C
# interface when the shared library is installed, and saves the frame.
# A consumer's configure and build say nothing that reads as a warning, and
# a C program linked by pkg-config alone runs as it is.
# Usage: install_and_consume.sh BUILD_DIR CONSUMER_DIR GOLDEN_FRAMES GENERATOR [PYTHON_DIR]
# PYTHON_DIR: where the Python module installs under the prefix, if it is built.
set -eu
build=$1 consumer=$2 golden=$3 generator=$4 python_dir=${5:-}
c_consumer=$(dirname "$consumer")/c_consumer

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
# The consumer gets a copy: nothing of the source tree is reachable from it.
cp -r "$consumer" "$work/consumer"

# A Cornell box frame from the golden list (scene width height passes yaw pitch sha256).
set -- $(grep '^cornell [0-9]* [0-9]* [0-9]* - - ' "$golden" | head -n 1)
width=$2 height=$3 passes=$4 sha256=$7

# Runs a configure or build step; fails when it fails or when its output has
# a line that reads as a warning.
quiet() {  # LABEL COMMAND...
    label=$1
    shift
    if ! "$@" >"$work/step.log" 2>&1; then
        cat "$work/step.log" >&2
        echo "$label failed" >&2
        exit 1
    fi
    if grep -n -i -E 'warning|does not exist' "$work/step.log" >&2; then
        echo "$label printed the lines above" >&2
        exit 1
    fi
}

check() {  # LABEL PROGRAM
    got=$("$2" "$width" "$height" "$passes" | sha256sum | cut -d' ' -f1)
    if [ "$got" != "$sha256" ]; then
        echo "$1: frame $got, expected $sha256" >&2
        exit 1
    fi
    echo "$1: golden frame ${width}x${height}, $passes passes"
}

for compiler in g++ clang++; do
    command -v "$compiler" >/dev/null || { echo "$compiler not found" >&2; exit 1; }
    quiet "configure, $compiler" cmake -S "$work/consumer" -B "$work/build-$compiler" -G "$generator" \
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$prefix"
    quiet "build, $compiler" cmake --build "$work/build-$compiler"
    check "find_package, $compiler" "$work/build-$compiler/consumer"

    PKG_CONFIG_PATH=$prefix/lib/pkgconfig
    export PKG_CONFIG_PATH
    # shellcheck disable=SC2046
    quiet "pkg-config build, $compiler" \
        "$compiler" -O2 "$work/consumer/main.cpp" -o "$work/pkg-config-$compiler" $(pkg-config --cflags --libs corvane)
    check "pkg-config, $compiler" "$work/pkg-config-$compiler"
    if readelf -d "$work/pkg-config-$compiler" | grep -q 'libcorvane'; then
        echo "pkg-config corvane linked the shared library, not the static one" >&2
        exit 1
    fi
done

# The C interface in the shared library, from a C program: CMake's
# corvane::shared and pkg-config's corvane-c.
if [ -e "$prefix/include/corvane/corvane.h" ]; then
    cp -r "$c_consumer" "$work/c_consumer"
    quiet "configure, C" cmake -S "$work/c_consumer" -B "$work/build-c" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_PREFIX_PATH="$prefix"
    quiet "build, C" cmake --build "$work/build-c"
    check "find_package corvane::shared, cc" "$work/build-c/c_consumer"
    # shellcheck disable=SC2046
    # The one line a newcomer types, and the program runs without
    # LD_LIBRARY_PATH: the .pc gives the library's folder as an rpath.
    cc -std=c99 -Wall -Wextra -pedantic -Werror "$work/c_consumer/main.c" -o "$work/pkg-config-c" \
       $(pkg-config --cflags --libs corvane-c)
    check "pkg-config corvane-c, cc" "$work/pkg-config-c"
    # corvane_save writes the tool's file.
    "$work/pkg-config-c" "$width" "$height" "$passes" "$work/saved.png" >"$work/frame.rgba"
    "$prefix/bin/corvane" render --width "$width" --height "$height" --passes "$passes" -q -o "$work/tool.png"
    cmp "$work/saved.png" "$work/tool.png"
    echo "corvane_save: the tool's PNG"
fi

# The installed files name the prefix only relative to themselves.
if grep -rl "$prefix" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
    echo "installed package files hold absolute paths of the prefix" >&2
    exit 1
fi
"$prefix/bin/corvane" --version
if [ -n "$python_dir" ]; then
    (cd "$work" && PYTHONPATH="$prefix/$python_dir" /usr/bin/python3 -c \
        'import corvane; r = corvane.Renderer(4, 3); r.render(1); print("python: corvane", corvane.__version__, r.frame().shape)')
fi

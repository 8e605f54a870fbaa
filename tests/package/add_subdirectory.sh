#!/bin/sh
# Configures a parent project that adds Corvane with add_subdirectory: the
# parent keeps its own build type, installs nothing of Corvane, and its own
# code that includes Corvane's headers is compiled with -ffp-contract=off.
# Usage: add_subdirectory.sh SOURCE_DIR PARENT_DIR GENERATOR
set -eu
source=$1 parent=$2 generator=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-parent.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$parent" -B "$work" -G "$generator" -DCORVANE_SOURCE_DIR="$source" >/dev/null

fail() { echo "$1" >&2; exit 1; }
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$work/CMakeCache.txt")
[ -z "$build_type" ] || fail "the parent's build type was set to '$build_type'"
! grep -q 'libcorvane\|corvaneTargets' "$work/corvane/cmake_install.cmake" ||
    fail "Corvane installs itself from a parent project"
grep '"command"' "$work/compile_commands.json" | grep 'consumer/main.cpp' | grep -q -- '-ffp-contract=off' ||
    fail "the parent's code that uses Corvane is compiled without -ffp-contract=off"
echo "parent: build type kept, nothing installed, -ffp-contract=off passed on"

#!/bin/sh
# The renderer knows nothing of files: no source of its modules reaches a
# scene_io or image_files header, the scene file API or an image coder
# (stb_image, OpenEXR), directly or through another header.
# Usage: renderer_without_files.sh CXX SOURCE_DIR BINARY_DIR
set -u
cxx=$1 src=$2/src include=$2/include generated=$3/include
status=0
for module in core integrator accel film denoise images parallel libm api; do
  for source in "$src/$module"/*.cpp; do
    reached=$("$cxx" -std=c++20 -E -H -I"$src" -I"$include" -I"$generated" -DCORVANE_HAVE_OPENEXR=1 "$source" 2>&1 >/dev/null |
              grep -E '/scene_io/|/image_files/|corvane/scene_file\.hpp|corvane/save\.hpp|/stb/|Imf[A-Za-z]*\.h' | head -n 3)
    if [ -n "$reached" ]; then
      echo "${source#$2/} reaches file code:"
      echo "$reached"
      status=1
    fi
  done
done
exit $status

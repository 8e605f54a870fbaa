#!/usr/bin/python3
"""Writes the meshopt test models into this folder with meshoptimizer's own
encoder, gltfpack (npm package `gltfpack`, a devDependency here: run
`npm ci` first). The outputs are committed: the C++ tests need neither.

scene-meshopt.glb: scene.glb packed with its attributes kept (-kv) and the
higher compression (-cc): quantized positions and uvs, normals through the
octahedral filter, triangles by the index codec; no fallback data.
scene-meshopt-float.glb: the same with float positions and uvs (-vpf -vtf),
which go through the exponential filter.
"""
import pathlib
import subprocess

here = pathlib.Path(__file__).resolve().parent
gltfpack = here / 'node_modules' / '.bin' / 'gltfpack'

for output, options in (('scene-meshopt.glb', []), ('scene-meshopt-float.glb', ['-vpf', '-vtf'])):
    subprocess.run([str(gltfpack), '-i', str(here / 'scene.glb'), '-o', str(here / output), '-cc', '-kv', *options],
                   check=True, stdout=subprocess.DEVNULL)

#!/usr/bin/env python3
"""Writes coat.gltf and coat.bin: a sphere of red car paint, a rough red
dielectric base under a smooth clear coat (KHR_materials_clearcoat). Only
the standard library, and the same bytes on every run.

usage: make_coat.py [OUTPUT_FOLDER]   (default: this script's folder)
"""
import json
import math
import os
import struct
import sys

RINGS, SEGMENTS = 48, 96
RADIUS = 0.5


def sphere():
    """Positions, normals and indices of a UV sphere resting on y = 0."""
    positions, normals, indices = [], [], []
    for r in range(RINGS + 1):
        theta = math.pi * r / RINGS
        for s in range(SEGMENTS + 1):
            phi = 2.0 * math.pi * s / SEGMENTS
            n = (math.sin(theta) * math.sin(phi), math.cos(theta), math.sin(theta) * math.cos(phi))
            normals.append(n)
            positions.append((RADIUS * n[0], RADIUS + RADIUS * n[1], RADIUS * n[2]))
    for r in range(RINGS):
        for s in range(SEGMENTS):
            a = r * (SEGMENTS + 1) + s
            b = a + SEGMENTS + 1
            indices += [a, b, a + 1, a + 1, b, b + 1]
    return positions, normals, indices


def write_model(folder):
    blob = bytearray()
    views, accessors = [], []

    def add(values, fmt, kind, component, target, bounds=False):
        while len(blob) % 4:
            blob.append(0)
        start = len(blob)
        for v in values:
            blob.extend(struct.pack("<" + fmt, *(v if isinstance(v, tuple) else (v,))))
        views.append({"buffer": 0, "byteOffset": start, "byteLength": len(blob) - start, "target": target})
        accessor = {"bufferView": len(views) - 1, "componentType": component, "count": len(values), "type": kind}
        if bounds:
            accessor["min"] = [min(p[k] for p in values) for k in range(3)]
            accessor["max"] = [max(p[k] for p in values) for k in range(3)]
        accessors.append(accessor)
        return len(accessors) - 1

    positions, normals, indices = sphere()
    position = add(positions, "fff", "VEC3", 5126, 34962, bounds=True)
    normal = add(normals, "fff", "VEC3", 5126, 34962)
    index = add(indices, "H", "SCALAR", 5123, 34963)
    primitives = [{"attributes": {"POSITION": position, "NORMAL": normal}, "indices": index, "material": 0}]
    gltf = {
        "asset": {"version": "2.0", "generator": "corvane make_coat.py"},
        "extensionsUsed": ["KHR_materials_clearcoat"],
        "scene": 0,
        "scenes": [{"nodes": [0, 1]}],
        "nodes": [{"mesh": 0, "name": "coated sphere"},
                  {"camera": 0, "translation": [0.0, 0.9, 2.8], "rotation": [-0.0708890, 0.0, 0.0, 0.9974842]}],
        "cameras": [{"type": "perspective", "perspective": {"yfov": 0.6, "znear": 0.05, "aspectRatio": 1.0}}],
        "meshes": [{"primitives": primitives}],
        "materials": [
            {"name": "red paint under a clear coat",
             "pbrMetallicRoughness": {"baseColorFactor": [0.6, 0.03, 0.02, 1.0], "metallicFactor": 0.0,
                                      "roughnessFactor": 0.6},
             "extensions": {"KHR_materials_clearcoat": {"clearcoatFactor": 1.0, "clearcoatRoughnessFactor": 0.05}}},
        ],
        "buffers": [{"uri": "coat.bin", "byteLength": len(blob)}],
        "bufferViews": views,
        "accessors": accessors,
    }
    with open(os.path.join(folder, "coat.bin"), "wb") as f:
        f.write(blob)
    with open(os.path.join(folder, "coat.gltf"), "w") as f:
        json.dump(gltf, f, indent=1)
        f.write("\n")


write_model(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))

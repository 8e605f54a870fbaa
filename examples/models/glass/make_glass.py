#!/usr/bin/env python3
"""Writes rough_glass.gltf and tinted_glass.gltf (each with its .bin): a
frosted glass ball (GGX roughness 0.35, a solid of index 1.5) and a thick
amber glass block with rounded edges that absorbs inside by
KHR_materials_volume, both above a small grey plinth so that the glass
has something to show through it. Only the standard library, and the same
bytes on every run.

usage: make_glass.py [OUTPUT_FOLDER]   (default: this script's folder)
"""
import json
import math
import os
import struct
import sys


def sphere(center, radius, rings=48, segments=96):
    """A closed UV sphere: positions, normals, triangles (outward, counter-clockwise)."""
    positions, normals, triangles = [], [], []
    for i in range(rings + 1):
        theta = math.pi * i / rings
        for j in range(segments + 1):
            phi = 2 * math.pi * j / segments
            n = (math.sin(theta) * math.cos(phi), math.cos(theta), -math.sin(theta) * math.sin(phi))
            normals.append(n)
            positions.append(tuple(c + radius * x for c, x in zip(center, n)))
    for i in range(rings):
        for j in range(segments):
            a = i * (segments + 1) + j
            b = a + segments + 1
            if i != 0:
                triangles.append((a, b, a + 1))
            if i != rings - 1:
                triangles.append((a + 1, b, b + 1))
    return positions, normals, triangles


def rounded_box(center, half, rounding, steps=8):
    """A closed box of half-sizes `half` whose edges are rounded by `rounding`:
    a sphere of that radius pushed out to the box's inner corners."""
    positions, normals, triangles = sphere((0.0, 0.0, 0.0), 1.0, rings=4 * steps, segments=8 * steps)
    inner = [h - rounding for h in half]
    out = []
    for p in positions:
        out.append(tuple(c + math.copysign(i, x) + rounding * x for c, i, x in zip(center, inner, p)))
    return out, normals, triangles


def box(center, half):
    """A closed box with flat faces, four corners per face."""
    positions, normals, triangles = [], [], []
    for axis in range(3):
        for sign in (1.0, -1.0):
            n = [0.0, 0.0, 0.0]
            n[axis] = sign
            u = [0.0, 0.0, 0.0]
            v = [0.0, 0.0, 0.0]
            u[(axis + 1) % 3] = 1.0
            v[(axis + 2) % 3] = 1.0
            base = len(positions)
            for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                positions.append(tuple(c + h * (n[k] + du * u[k] + dv * v[k]) for k, (c, h) in enumerate(zip(center, half))))
                normals.append(tuple(n))
            quad = [(base, base + 1, base + 2), (base, base + 2, base + 3)]
            triangles += quad if sign > 0 else [(a, c, b) for a, b, c in quad]
    return positions, normals, triangles


def write(folder, name, parts):
    """parts: (positions, normals, triangles, material) each; one mesh per part."""
    data = bytearray()
    views, accessors, meshes, materials, nodes = [], [], [], [], []
    for positions, normals, triangles, material in parts:
        def view(blob, target):
            while len(data) % 4:
                data.append(0)
            views.append({"buffer": 0, "byteOffset": len(data), "byteLength": len(blob), "target": target})
            data.extend(blob)
            return len(views) - 1
        p = view(b"".join(struct.pack("<3f", *x) for x in positions), 34962)
        lo = [min(x[k] for x in positions) for k in range(3)]
        hi = [max(x[k] for x in positions) for k in range(3)]
        accessors.append({"bufferView": p, "componentType": 5126, "count": len(positions), "type": "VEC3",
                          "min": lo, "max": hi})
        n = view(b"".join(struct.pack("<3f", *x) for x in normals), 34962)
        accessors.append({"bufferView": n, "componentType": 5126, "count": len(normals), "type": "VEC3"})
        i = view(b"".join(struct.pack("<3I", *t) for t in triangles), 34963)
        accessors.append({"bufferView": i, "componentType": 5125, "count": 3 * len(triangles), "type": "SCALAR"})
        materials.append(material)
        meshes.append({"primitives": [{"attributes": {"POSITION": len(accessors) - 3, "NORMAL": len(accessors) - 2},
                                       "indices": len(accessors) - 1, "material": len(materials) - 1}]})
        nodes.append({"mesh": len(meshes) - 1})
    used = sorted({e for m in materials for e in m.get("extensions", {})})
    gltf = {"asset": {"version": "2.0", "generator": "make_glass.py"}, "extensionsUsed": used,
            "scene": 0, "scenes": [{"nodes": list(range(len(nodes)))}], "nodes": nodes, "meshes": meshes,
            "materials": materials, "accessors": accessors, "bufferViews": views,
            "buffers": [{"uri": name + ".bin", "byteLength": len(data)}]}
    with open(os.path.join(folder, name + ".bin"), "wb") as f:
        f.write(bytes(data))
    with open(os.path.join(folder, name + ".gltf"), "w") as f:
        json.dump(gltf, f, indent=1)
        f.write("\n")


PLINTH = {"name": "plinth", "pbrMetallicRoughness": {"baseColorFactor": [0.6, 0.6, 0.6, 1], "metallicFactor": 0,
                                                      "roughnessFactor": 0.8}}


def glass(name, roughness, colour=None, distance=None):
    volume = {"thicknessFactor": 1.0}
    if colour is not None:
        volume["attenuationColor"] = colour
        volume["attenuationDistance"] = distance
    return {"name": name,
            "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1], "metallicFactor": 0, "roughnessFactor": roughness},
            "extensions": {"KHR_materials_transmission": {"transmissionFactor": 1.0},
                           "KHR_materials_ior": {"ior": 1.5}, "KHR_materials_volume": volume}}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    plinth = box((0.0, -0.1, 0.0), (0.9, 0.1, 0.9))
    write(folder, "rough_glass", [sphere((0.0, 0.5, 0.0), 0.5) + (glass("frosted", 0.35),), plinth + (PLINTH,)])
    write(folder, "tinted_glass", [rounded_box((0.0, 0.4, 0.0), (0.55, 0.4, 0.3), 0.08) +
                                   (glass("amber", 0.0, [0.95, 0.55, 0.15], 0.4),), plinth + (PLINTH,)])


if __name__ == "__main__":
    main()

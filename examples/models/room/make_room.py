#!/usr/bin/env python3
"""Writes room.gltf: a closed room lit only by its own lamps, a point light
under the ceiling and a spot on one of two boxes (KHR_lights_punctual),
seen through the model's camera. Core materials only. Only the standard
library, and the same bytes on every run.

usage: make_room.py [OUTPUT_FOLDER]   (default: this script's folder)
"""
import base64
import json
import math
import os
import struct
import sys

W, H, D = 4.0, 3.0, 5.0  # the room: x from -W/2, y from 0, z from -D/2


def quad(corner, u, v):
    """Two triangles (corner, +u, +u+v, +v) facing u x v."""
    n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    length = math.sqrt(sum(c * c for c in n))
    n = tuple(c / length for c in n)
    p = [corner, tuple(a + b for a, b in zip(corner, u)), tuple(a + b + c for a, b, c in zip(corner, u, v)),
         tuple(a + b for a, b in zip(corner, v))]
    return p, [n] * 4, [0, 1, 2, 0, 2, 3]


def box(centre, size):
    """A box's six faces, outward."""
    x, y, z = (c - s / 2 for c, s in zip(centre, size))
    sx, sy, sz = size
    return [quad((x, y, z), (sx, 0, 0), (0, 0, sz)),                 # bottom
            quad((x, y + sy, z), (0, 0, sz), (sx, 0, 0)),            # top
            quad((x, y, z + sz), (sx, 0, 0), (0, sy, 0)),            # front
            quad((x + sx, y, z), (-sx, 0, 0), (0, sy, 0)),           # back
            quad((x, y, z), (0, 0, sz), (0, sy, 0)),                 # left
            quad((x + sx, y, z + sz), (0, 0, -sz), (0, sy, 0))]      # right


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    x0, x1, z0, z1 = -W / 2, W / 2, -D / 2, D / 2
    parts = {  # material -> faces, every wall facing into the room
        "white": [quad((x0, 0, z0), (0, 0, D), (W, 0, 0)),       # floor
                  quad((x0, H, z0), (W, 0, 0), (0, 0, D)),       # ceiling
                  quad((x0, 0, z0), (W, 0, 0), (0, H, 0)),       # back wall
                  quad((x1, 0, z1), (-W, 0, 0), (0, H, 0))],     # wall behind the camera
        "red": [quad((x0, 0, z1), (0, 0, -D), (0, H, 0))],
        "green": [quad((x1, 0, z0), (0, 0, D), (0, H, 0))],
        "clay": box((-0.7, 0.6, -1.0), (0.9, 1.2, 0.9)),
        "metal": box((0.8, 0.35, -0.3), (0.7, 0.7, 0.7)),
    }
    materials = {
        "white": {"baseColorFactor": [0.8, 0.8, 0.8, 1], "metallicFactor": 0, "roughnessFactor": 1},
        "red": {"baseColorFactor": [0.7, 0.12, 0.1, 1], "metallicFactor": 0, "roughnessFactor": 1},
        "green": {"baseColorFactor": [0.15, 0.55, 0.15, 1], "metallicFactor": 0, "roughnessFactor": 1},
        "clay": {"baseColorFactor": [0.75, 0.55, 0.35, 1], "metallicFactor": 0, "roughnessFactor": 0.6},
        "metal": {"baseColorFactor": [0.9, 0.85, 0.8, 1], "metallicFactor": 1, "roughnessFactor": 0.35},
    }
    blob = bytearray()
    accessors, views, primitives, gltf_materials = [], [], [], []
    for index, (name, faces) in enumerate(parts.items()):
        positions, normals, indices = [], [], []
        for p, n, i in faces:
            indices += [len(positions) + k for k in i]
            positions += p
            normals += n
        first = len(accessors)
        for data, kind, fmt in ((positions, "VEC3", "<3f"), (normals, "VEC3", "<3f"), (indices, "SCALAR", "<H")):
            offset = len(blob)
            for item in data:
                blob += struct.pack(fmt, *(item if isinstance(item, tuple) else (item,)))
            while len(blob) % 4:
                blob += b"\0"
            views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(blob) - offset})
            accessor = {"bufferView": len(views) - 1, "componentType": 5126 if fmt != "<H" else 5123,
                        "count": len(data), "type": kind}
            if data is positions:
                accessor["min"] = [min(p[k] for p in data) for k in range(3)]
                accessor["max"] = [max(p[k] for p in data) for k in range(3)]
            accessors.append(accessor)
        primitives.append({"attributes": {"POSITION": first, "NORMAL": first + 1}, "indices": first + 2,
                           "material": index})
        gltf_materials.append({"name": name, "pbrMetallicRoughness": materials[name]})

    def look(eye, target):
        """The quaternion turning -Z towards target, y kept up (yaw then pitch)."""
        d = [t - e for t, e in zip(target, eye)]
        yaw = math.atan2(-d[0], -d[2])
        pitch = math.atan2(d[1], math.hypot(d[0], d[2]))
        cy, sy, cp, sp = math.cos(yaw / 2), math.sin(yaw / 2), math.cos(pitch / 2), math.sin(pitch / 2)
        return [cy * sp, sy * cp, -sy * sp, cy * cp]  # q_yaw(y) * q_pitch(x)

    spot_from, spot_to = (1.5, 2.8, 1.2), (-0.7, 0.9, -1.0)
    gltf = {
        "asset": {"version": "2.0", "generator": "make_room.py"},
        "extensionsUsed": ["KHR_lights_punctual"],
        "extensions": {"KHR_lights_punctual": {"lights": [
            {"name": "ceiling lamp", "type": "point", "color": [1.0, 0.9, 0.75], "intensity": 2000.0},
            {"name": "spot", "type": "spot", "color": [0.8, 0.9, 1.0], "intensity": 12000.0,
             "spot": {"innerConeAngle": 0.3, "outerConeAngle": 0.35}},
        ]}},
        "scene": 0,
        "scenes": [{"nodes": [0, 1, 2, 3]}],
        "nodes": [
            {"name": "room", "mesh": 0},
            {"name": "ceiling lamp", "translation": [0.0, 2.6, 0.2],
             "extensions": {"KHR_lights_punctual": {"light": 0}}},
            {"name": "spot", "translation": list(spot_from), "rotation": look(spot_from, spot_to),
             "extensions": {"KHR_lights_punctual": {"light": 1}}},
            {"name": "camera", "translation": [0.0, 1.5, 2.3], "rotation": look((0, 1.5, 2.3), (0, 0.9, -1.0)),
             "camera": 0},
        ],
        "cameras": [{"type": "perspective", "perspective": {"yfov": 1.0, "znear": 0.05, "aspectRatio": 1.0}}],
        "meshes": [{"primitives": primitives}],
        "materials": gltf_materials,
        "accessors": accessors,
        "bufferViews": views,
        "buffers": [{"byteLength": len(blob),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(bytes(blob)).decode()}],
    }
    with open(os.path.join(out, "room.gltf"), "w") as f:
        json.dump(gltf, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()

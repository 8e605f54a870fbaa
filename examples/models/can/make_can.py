#!/usr/bin/env python3
"""Writes can.gltf, can.bin, can_label.png and can_metal_roughness.png: a
drinks can whose label is a base-colour texture and whose rims are bare
metal by its metallic-roughness texture. Only the standard library, and the
same bytes on every run.

usage: make_can.py [OUTPUT_FOLDER]   (default: this script's folder)
"""
import json
import math
import os
import struct
import sys
import zlib

SEGMENTS = 64
RADIUS = 0.33
HEIGHT = 1.2
WIDTH, HEIGHT_PX = 256, 128
RIM = 0.12  # the share of the height at the top and at the bottom that is bare metal


def png(path, width, height, pixel):
    """An 8-bit RGB PNG of pixel(x, y) -> (r, g, b)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # no filter
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
                chunk(b"IEND", b""))


def on_rim(y):
    v = (y + 0.5) / HEIGHT_PX
    return v < RIM or v > 1.0 - RIM


def label(x, y):
    """Red label with a white wave and a row of dark blocks; silver rims."""
    if on_rim(y):
        return (205, 205, 210)
    u = (x + 0.5) / WIDTH
    v = (y + 0.5) / HEIGHT_PX
    wave = 0.5 + 0.12 * math.sin(u * 4.0 * math.pi)
    if abs(v - wave) < 0.05:
        return (245, 245, 240)
    block = int(u * 16) % 2 == 0 and 0.26 < v < 0.36
    if block:
        return (30, 25, 35)
    return (190, 20, 30)


def metal_roughness(x, y):
    """glTF's channels: green roughness, blue metallic. Rims brushed metal,
    the label a varnish, glossier on its wave."""
    if on_rim(y):
        return (0, 90, 255)
    u = (x + 0.5) / WIDTH
    v = (y + 0.5) / HEIGHT_PX
    wave = 0.5 + 0.12 * math.sin(u * 4.0 * math.pi)
    return (0, 70 if abs(v - wave) < 0.05 else 140, 0)


def geometry():
    """Positions, normals, texture coordinates and indices: the side, with
    a seam of doubled vertices, and two flat caps that read the rim."""
    positions, normals, uvs, indices = [], [], [], []
    for i in range(SEGMENTS + 1):
        a = 2.0 * math.pi * i / SEGMENTS
        x, z = math.sin(a), math.cos(a)
        for y, v in ((0.0, 1.0), (HEIGHT, 0.0)):  # glTF's v runs down the image
            positions.append((RADIUS * x, y, RADIUS * z))
            normals.append((x, 0.0, z))
            uvs.append((i / SEGMENTS, v))
    for i in range(SEGMENTS):
        b0, t0, b1, t1 = 2 * i, 2 * i + 1, 2 * i + 2, 2 * i + 3
        indices += [b0, b1, t1, b0, t1, t0]
    for y, ny, v in ((0.0, -1.0, 1.0 - RIM / 2), (HEIGHT, 1.0, RIM / 2)):
        centre = len(positions)
        positions.append((0.0, y, 0.0))
        normals.append((0.0, ny, 0.0))
        uvs.append((0.5, v))
        for i in range(SEGMENTS):
            a = 2.0 * math.pi * i / SEGMENTS
            positions.append((RADIUS * math.sin(a), y, RADIUS * math.cos(a)))
            normals.append((0.0, ny, 0.0))
            uvs.append((i / SEGMENTS, v))
        for i in range(SEGMENTS):
            p, q = centre + 1 + i, centre + 1 + (i + 1) % SEGMENTS
            indices += [centre, p, q] if ny > 0 else [centre, q, p]
    return positions, normals, uvs, indices


def write_model(folder):
    positions, normals, uvs, indices = geometry()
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

    position = add(positions, "fff", "VEC3", 5126, 34962, bounds=True)
    normal = add(normals, "fff", "VEC3", 5126, 34962)
    uv = add(uvs, "ff", "VEC2", 5126, 34962)
    index = add(indices, "H", "SCALAR", 5123, 34963)
    gltf = {
        "asset": {"version": "2.0", "generator": "corvane make_can.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0, "name": "can"}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": position, "NORMAL": normal, "TEXCOORD_0": uv},
                                    "indices": index, "material": 0}]}],
        "materials": [{"name": "can", "pbrMetallicRoughness": {
            "baseColorTexture": {"index": 0}, "metallicRoughnessTexture": {"index": 1},
            "metallicFactor": 1.0, "roughnessFactor": 1.0}}],
        "textures": [{"source": 0, "sampler": 0}, {"source": 1, "sampler": 0}],
        "samplers": [{"magFilter": 9729, "minFilter": 9729, "wrapS": 10497, "wrapT": 33071}],
        "images": [{"uri": "can_label.png"}, {"uri": "can_metal_roughness.png"}],
        "buffers": [{"uri": "can.bin", "byteLength": len(blob)}],
        "bufferViews": views,
        "accessors": accessors,
    }
    with open(os.path.join(folder, "can.bin"), "wb") as f:
        f.write(blob)
    with open(os.path.join(folder, "can.gltf"), "w") as f:
        json.dump(gltf, f, indent=1)
        f.write("\n")
    png(os.path.join(folder, "can_label.png"), WIDTH, HEIGHT_PX, label)
    png(os.path.join(folder, "can_metal_roughness.png"), WIDTH, HEIGHT_PX, metal_roughness)


if __name__ == "__main__":
    write_model(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))

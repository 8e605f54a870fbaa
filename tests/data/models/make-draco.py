#!/usr/bin/python3
"""Writes the Draco test models into this folder with Draco's own encoder
(draco_transcoder, Debian package `draco`). The outputs are committed: the
C++ tests need neither.

scene-draco.glb: scene.glb as the transcoder writes it (Draco required;
it drops the camera and the extensions it does not know).
scene-draco-fallback.glb: scene.glb with each primitive's Draco data from
scene-draco.glb beside its plain accessors, Draco optional, as a file
readable with or without a Draco decoder.
"""
import json
import pathlib
import struct
import subprocess

here = pathlib.Path(__file__).resolve().parent


def read_glb(path):
    data = path.read_bytes()
    json_length = struct.unpack_from('<I', data, 12)[0]
    document = json.loads(data[20:20 + json_length])
    bin_length = struct.unpack_from('<I', data, 20 + json_length)[0]
    start = 28 + json_length
    return document, data[start:start + bin_length]


def write_glb(path, document, binary):
    text = json.dumps(document, separators=(',', ':')).encode()
    text += b' ' * (-len(text) % 4)
    binary += b'\0' * (-len(binary) % 4)
    total = 12 + 8 + len(text) + 8 + len(binary)
    path.write_bytes(struct.pack('<III', 0x46546C67, 2, total) + struct.pack('<I', len(text)) + b'JSON' + text +
                     struct.pack('<I', len(binary)) + b'BIN\0' + binary)


subprocess.run(['draco_transcoder', '-i', str(here / 'scene.glb'), '-o', str(here / 'scene-draco.glb')], check=True)

plain, plain_bin = read_glb(here / 'scene.glb')
draco, draco_bin = read_glb(here / 'scene-draco.glb')
binary = bytearray(plain_bin)
for mesh, draco_mesh in zip(plain['meshes'], draco['meshes'], strict=True):
    assert mesh['name'] == draco_mesh['name']
    for primitive, draco_primitive in zip(mesh['primitives'], draco_mesh['primitives'], strict=True):
        extension = dict(draco_primitive['extensions']['KHR_draco_mesh_compression'])
        view = draco['bufferViews'][extension['bufferView']]
        binary += b'\0' * (-len(binary) % 4)
        plain['bufferViews'].append({'buffer': 0, 'byteOffset': len(binary), 'byteLength': view['byteLength']})
        binary += draco_bin[view.get('byteOffset', 0):view.get('byteOffset', 0) + view['byteLength']]
        extension['bufferView'] = len(plain['bufferViews']) - 1
        primitive.setdefault('extensions', {})['KHR_draco_mesh_compression'] = extension
plain['buffers'][0]['byteLength'] = len(binary)
plain['extensionsUsed'] = plain.get('extensionsUsed', []) + ['KHR_draco_mesh_compression']
write_glb(here / 'scene-draco-fallback.glb', plain, bytes(binary))

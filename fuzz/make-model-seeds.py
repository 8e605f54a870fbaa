#!/usr/bin/python3
"""Writes the model fuzzer's seeds for glTF's extensions into corpus/model/.

Each seed is the fuzzer's format byte (1: .gltf, 2: .glb) and then the file.
The JSON seeds are one textured triangle whose buffer (with a 1x1 PNG) is a
data URI, and one extension or a family of them, with every factor and
texture the extension has, each texture through a KHR_texture_transform.
The meshopt seeds are tests/data/models' files as gltfpack wrote them (see
make-meshopt.py there), as .glb and with the binary chunk as a data URI.
The outputs are committed; run again after changing this script.
"""
import base64
import json
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
corpus = here / 'corpus' / 'model'
models = here.parent / 'tests' / 'data' / 'models'

# A 1x1 RGBA PNG.
PNG = base64.b64decode('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==')


def triangle_buffer():
    positions = struct.pack('<9f', 0, 0, 0, 1, 0, 0, 0, 1, 0)
    normals = struct.pack('<9f', 0, 0, 1, 0, 0, 1, 0, 0, 1)
    uvs = struct.pack('<6f', 0, 0, 1, 0, 0, 1)
    indices = struct.pack('<3H', 0, 1, 2) + b'\0\0'
    data = positions + normals + uvs + indices + PNG
    views = []
    offset = 0
    for part in (positions, normals, uvs, indices, PNG):
        views.append({'buffer': 0, 'byteOffset': offset, 'byteLength': len(part)})
        offset += len(part)
    views[3]['byteLength'] = 6
    return data, views


def base_document():
    data, views = triangle_buffer()
    return {
        'asset': {'version': '2.0'},
        'scenes': [{'nodes': [0]}],
        'nodes': [{'mesh': 0}],
        'meshes': [{'primitives': [{'attributes': {'POSITION': 0, 'NORMAL': 1, 'TEXCOORD_0': 2}, 'indices': 3, 'material': 0}]}],
        'accessors': [
            {'bufferView': 0, 'componentType': 5126, 'count': 3, 'type': 'VEC3', 'min': [0, 0, 0], 'max': [1, 1, 0]},
            {'bufferView': 1, 'componentType': 5126, 'count': 3, 'type': 'VEC3'},
            {'bufferView': 2, 'componentType': 5126, 'count': 3, 'type': 'VEC2'},
            {'bufferView': 3, 'componentType': 5123, 'count': 3, 'type': 'SCALAR'},
        ],
        'bufferViews': views,
        'buffers': [{'byteLength': len(data), 'uri': 'data:application/octet-stream;base64,' + base64.b64encode(data).decode()}],
        'images': [{'bufferView': 4, 'mimeType': 'image/png'}],
        'samplers': [{'wrapS': 33648, 'wrapT': 33071}],
        'textures': [{'source': 0, 'sampler': 0}],
        'materials': [{'pbrMetallicRoughness': {'baseColorFactor': [0.8, 0.6, 0.4, 1], 'metallicFactor': 0}}],
    }


def texture(rotation):
    """A texture reference through a transform (and the second uv set)."""
    return {'index': 0, 'extensions': {'KHR_texture_transform': {
        'offset': [0.25, -0.5], 'rotation': rotation, 'scale': [2, 0.5], 'texCoord': 0}}}


def with_material_extensions(extensions):
    document = base_document()
    document['materials'][0]['extensions'] = extensions
    document['extensionsUsed'] = sorted(set(extensions) | {'KHR_texture_transform'})
    return document


def transmission():
    return {'transmissionFactor': 0.9, 'transmissionTexture': texture(0.5)}


def volume():
    return {'thicknessFactor': 0.25, 'thicknessTexture': texture(1.0), 'attenuationDistance': 0.5,
            'attenuationColor': [0.9, 0.5, 0.2]}


def clearcoat():
    normal = texture(2.0)
    normal['scale'] = 0.5
    return {'clearcoatFactor': 0.8, 'clearcoatTexture': texture(0.25), 'clearcoatRoughnessFactor': 0.1,
            'clearcoatRoughnessTexture': texture(-1.0), 'clearcoatNormalTexture': normal}


def sheen():
    return {'sheenColorFactor': [0.9, 0.2, 0.4], 'sheenColorTexture': texture(0.75), 'sheenRoughnessFactor': 0.6,
            'sheenRoughnessTexture': texture(3.0)}


def specular():
    return {'specularFactor': 0.7, 'specularTexture': texture(0.1), 'specularColorFactor': [1, 0.8, 0.6],
            'specularColorTexture': texture(-0.3)}


def lights_punctual():
    document = base_document()
    document['extensionsUsed'] = ['KHR_lights_punctual']
    document['extensions'] = {'KHR_lights_punctual': {'lights': [
        {'type': 'point', 'color': [1, 0.9, 0.8], 'intensity': 40, 'range': 10},
        {'type': 'spot', 'color': [0.8, 0.9, 1], 'intensity': 200,
         'spot': {'innerConeAngle': 0.2, 'outerConeAngle': 0.6}},
        {'type': 'directional', 'intensity': 3},
    ]}}
    # Lights hang from nodes (one of them a child, one turned) like a lamp's.
    document['nodes'] = [
        {'mesh': 0, 'children': [1]},
        {'translation': [0, 2, 1], 'extensions': {'KHR_lights_punctual': {'light': 0}}},
        {'translation': [1, 1, 3], 'rotation': [-0.3826834, 0, 0, 0.9238795],
         'extensions': {'KHR_lights_punctual': {'light': 1}}},
        {'rotation': [-0.7071068, 0, 0, 0.7071068], 'extensions': {'KHR_lights_punctual': {'light': 2}}},
    ]
    document['scenes'] = [{'nodes': [0, 2, 3]}]
    return document


def core_texture_transforms():
    """Every core texture through a transform, one with its own uv set."""
    document = base_document()
    document['extensionsUsed'] = ['KHR_texture_transform']
    material = document['materials'][0]
    material['pbrMetallicRoughness']['baseColorTexture'] = texture(0.7)
    material['pbrMetallicRoughness']['metallicRoughnessTexture'] = texture(-0.7)
    material['normalTexture'] = texture(1.5)
    material['occlusionTexture'] = texture(0.0)
    material['emissiveTexture'] = texture(2.5)
    material['emissiveFactor'] = [1, 1, 1]
    material['normalTexture']['extensions']['KHR_texture_transform']['texCoord'] = 1
    document['meshes'][0]['primitives'][0]['attributes']['TEXCOORD_1'] = 2
    return document


def read_glb(path):
    data = path.read_bytes()
    json_length = struct.unpack_from('<I', data, 12)[0]
    document = json.loads(data[20:20 + json_length])
    bin_length = struct.unpack_from('<I', data, 20 + json_length)[0]
    return data, document, data[28 + json_length:28 + json_length + bin_length]


def write(name, format_byte, content):
    (corpus / name).write_bytes(bytes([format_byte]) + content)


def write_json(name, document):
    write(name, 1, json.dumps(document, separators=(',', ':')).encode())


write_json('gltf_lights_punctual', lights_punctual())
write_json('gltf_transmission_volume', with_material_extensions(
    {'KHR_materials_transmission': transmission(), 'KHR_materials_volume': volume(), 'KHR_materials_ior': {'ior': 1.45}}))
write_json('gltf_clearcoat', with_material_extensions({'KHR_materials_clearcoat': clearcoat()}))
write_json('gltf_sheen', with_material_extensions({'KHR_materials_sheen': sheen()}))
write_json('gltf_specular_ior', with_material_extensions(
    {'KHR_materials_specular': specular(), 'KHR_materials_ior': {'ior': 1.7}}))
write_json('gltf_layered_material', with_material_extensions({
    'KHR_materials_transmission': transmission(), 'KHR_materials_volume': volume(), 'KHR_materials_ior': {'ior': 1.5},
    'KHR_materials_specular': specular(), 'KHR_materials_clearcoat': clearcoat(), 'KHR_materials_sheen': sheen(),
    'KHR_materials_emissive_strength': {'emissiveStrength': 5}}))
write_json('gltf_core_texture_transforms', core_texture_transforms())

glb, _, _ = read_glb(models / 'scene-meshopt.glb')
write('glb_meshopt', 2, glb)
_, document, binary = read_glb(models / 'scene-meshopt-float.glb')
document['buffers'][0]['uri'] = 'data:application/octet-stream;base64,' + base64.b64encode(binary).decode()
write_json('gltf_meshopt_float', document)

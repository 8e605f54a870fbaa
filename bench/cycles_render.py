"""Renders a glTF model in Blender's Cycles framed as `corvane render --scene
MODEL` frames it, for bench/compare_cycles.sh.

usage: blender -b --factory-startup -t THREADS --python bench/cycles_render.py -- \
           MODEL BACKGROUND WIDTH HEIGHT SAMPLES PREFIX
BACKGROUND: sky (Corvane's gradient) or white. Writes PREFIX.pfm (linear RGB,
the background seen composited in), PREFIX_alpha.pfm (the object's coverage)
and PREFIX_camera.json (the view, in Corvane's coordinates).
"""
import json
import math
import sys

import numpy

# Blender 3.4's glTF importer still calls np.bool, which NumPy 1.24 removed.
numpy.bool = bool

import bpy  # noqa: E402
from mathutils import Vector  # noqa: E402

FOV_DEGREES = 40.0  # the model view's vertical field of view
PITCH = 0.2         # its start pitch, radians, circling the centre
SKY_TOP = (0.45, 0.65, 1.0)


def f32(x):
    return float(numpy.float32(x))


def to_blender(v):
    """Corvane (x, y, z), y up, is Blender (x, -z, y), z up."""
    return Vector((v[0], -v[2], v[1]))


def framing():
    """The model view's look_at and distance: the centre of the bounds of
    every mesh vertex, three bounding-sphere radii back, in floats."""
    lo = numpy.full(3, numpy.inf, numpy.float32)
    hi = numpy.full(3, -numpy.inf, numpy.float32)
    graph = bpy.context.evaluated_depsgraph_get()
    for obj in bpy.context.scene.objects:
        if obj.type != 'MESH':
            continue
        mesh = obj.evaluated_get(graph).to_mesh()
        for v in mesh.vertices:
            w = obj.matrix_world @ v.co
            p = numpy.array((w.x, w.z, -w.y), numpy.float32)
            lo = numpy.minimum(lo, p)
            hi = numpy.maximum(hi, p)
        obj.evaluated_get(graph).to_mesh_clear()
    look_at = (lo + hi) * numpy.float32(0.5)
    radius = numpy.float32(numpy.linalg.norm((hi - lo).astype(numpy.float32))) * numpy.float32(0.5)
    distance = max(radius * numpy.float32(3.0), numpy.float32(1e-3))
    return [f32(c) for c in look_at], f32(distance)


def eye_of(look_at, distance):
    """Where the orbiting eye stands at yaw 0 and the start pitch."""
    return (look_at[0], look_at[1] + math.sin(PITCH) * distance, look_at[2] + math.cos(PITCH) * distance)


def add_camera(look_at, distance):
    data = bpy.data.cameras.new("corvane_view")
    data.sensor_fit = 'VERTICAL'
    data.angle_y = math.radians(FOV_DEGREES)
    data.clip_start = distance * 1e-3
    data.clip_end = distance * 1e3
    camera = bpy.data.objects.new("corvane_view", data)
    bpy.context.scene.collection.objects.link(camera)
    eye = to_blender(eye_of(look_at, distance))
    camera.location = eye
    camera.rotation_euler = (to_blender(look_at) - eye).to_track_quat('-Z', 'Y').to_euler()
    bpy.context.scene.camera = camera


def single_scattering():
    """Principled BSDFs with GGX's single-scattering lobe, as the glTF
    BRDF has, rather than Cycles' multiple-scattering variant."""
    for material in bpy.data.materials:
        if material.node_tree is None:
            continue
        for node in material.node_tree.nodes:
            if node.type == 'BSDF_PRINCIPLED':
                node.distribution = 'GGX'


def set_world(background):
    world = bpy.data.worlds.new("corvane_background")
    bpy.context.scene.world = world
    world.use_nodes = True
    nodes, links = world.node_tree.nodes, world.node_tree.links
    out = nodes['Background']
    out.inputs['Strength'].default_value = 1.0
    if background == 'white':
        out.inputs['Color'].default_value = (1.0, 1.0, 1.0, 1.0)
        return
    # t = (y + 1) / 2 of the view direction (Blender's z), white to SKY_TOP.
    coords = nodes.new('ShaderNodeTexCoord')
    split = nodes.new('ShaderNodeSeparateXYZ')
    t = nodes.new('ShaderNodeMath')
    t.operation = 'MULTIPLY_ADD'
    t.inputs[1].default_value = 0.5
    t.inputs[2].default_value = 0.5
    mix = nodes.new('ShaderNodeMixRGB')
    mix.inputs['Color1'].default_value = (1.0, 1.0, 1.0, 1.0)
    mix.inputs['Color2'].default_value = SKY_TOP + (1.0,)
    links.new(coords.outputs['Generated'], split.inputs['Vector'])
    links.new(split.outputs['Z'], t.inputs[0])
    links.new(t.outputs['Value'], mix.inputs['Fac'])
    links.new(mix.outputs['Color'], out.inputs['Color'])


def set_render(width, height, samples, path):
    scene = bpy.context.scene
    scene.render.engine = 'CYCLES'
    c = scene.cycles
    c.device = 'CPU'
    c.samples = samples
    c.use_adaptive_sampling = False
    c.use_denoising = False
    c.pixel_filter_type = 'BOX'
    c.filter_width = 1.0
    # Corvane's paths have at most ten segments: nine bounces.
    c.max_bounces = c.diffuse_bounces = c.glossy_bounces = c.transmission_bounces = 9
    c.transparent_max_bounces = 9
    c.volume_bounces = 0
    c.sample_clamp_direct = 0.0
    c.sample_clamp_indirect = 0.0
    c.blur_glossy = 0.0
    c.caustics_reflective = c.caustics_refractive = True
    c.seed = 0
    scene.render.film_transparent = True  # alpha: the object's coverage
    scene.render.resolution_x = width
    scene.render.resolution_y = height
    scene.render.resolution_percentage = 100
    scene.view_settings.view_transform = 'Standard'
    scene.view_settings.look = 'None'
    scene.view_settings.exposure = 0.0
    scene.view_settings.gamma = 1.0
    settings = scene.render.image_settings
    settings.file_format = 'OPEN_EXR'
    settings.color_mode = 'RGBA'
    settings.color_depth = '32'
    scene.render.filepath = path


def background_seen(background, look_at, distance, width, height):
    """Per pixel centre, what an escaping camera ray sees, rows from the
    bottom: the colour composited behind the transparent film."""
    if background == 'white':
        return numpy.ones((height, width, 3), numpy.float32)
    eye = numpy.array(eye_of(look_at, distance))
    forward = numpy.array(look_at) - eye
    forward /= numpy.linalg.norm(forward)
    right = numpy.cross(forward, (0.0, 1.0, 0.0))
    right /= numpy.linalg.norm(right)
    up = numpy.cross(right, forward)
    half_h = math.tan(math.radians(FOV_DEGREES) / 2)
    half_w = half_h * width / height
    u = ((numpy.arange(width) + 0.5) / width * 2 - 1) * half_w
    v = ((numpy.arange(height) + 0.5) / height * 2 - 1) * half_h
    d = forward + u[None, :, None] * right + v[:, None, None] * up
    t = 0.5 * (d[..., 1] / numpy.linalg.norm(d, axis=2) + 1.0)
    return numpy.stack([(1 - t) + c * t for c in SKY_TOP], axis=2).astype(numpy.float32)


def write_pfm(path, image):
    """Rows from the bottom, as PFM keeps them."""
    height, width = image.shape[:2]
    kind = b'PF' if image.ndim == 3 else b'Pf'
    with open(path, 'wb') as f:
        f.write(kind + b'\n%d %d\n-1.0\n' % (width, height))
        f.write(numpy.ascontiguousarray(image, '<f4').tobytes())


def main():
    model, background, width, height, samples, prefix = sys.argv[sys.argv.index('--') + 1:]
    width, height, samples = int(width), int(height), int(samples)
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj)
    bpy.ops.import_scene.gltf(filepath=model)
    look_at, distance = framing()
    add_camera(look_at, distance)
    single_scattering()
    set_world(background)
    set_render(width, height, samples, prefix + '.exr')
    bpy.ops.render.render(write_still=True)

    image = bpy.data.images.load(prefix + '.exr')
    pixels = numpy.empty(width * height * 4, numpy.float32)
    image.pixels.foreach_get(pixels)
    pixels = pixels.reshape(height, width, 4)
    alpha = pixels[..., 3]
    seen = background_seen(background, look_at, distance, width, height)
    write_pfm(prefix + '.pfm', pixels[..., :3] + (1.0 - alpha)[..., None] * seen)
    write_pfm(prefix + '_alpha.pfm', alpha)
    with open(prefix + '_camera.json', 'w') as f:
        json.dump({'look_at': look_at, 'distance': distance, 'fov': FOV_DEGREES, 'pitch': PITCH}, f)


main()

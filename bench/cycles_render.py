"""Renders a glTF model in Blender's Cycles framed as `corvane render --scene
MODEL` frames it (through the model's first camera if it has one, else from
the front), for bench/compare_cycles.sh.

usage: blender -b --factory-startup -t THREADS --python bench/cycles_render.py -- \
           MODEL BACKGROUND WIDTH HEIGHT SAMPLES PREFIX
BACKGROUND: sky (Corvane's gradient), white, or black (nothing but the
model's own lights). Writes PREFIX.pfm (linear RGB,
the background seen composited in), PREFIX_alpha.pfm (the object's coverage)
and PREFIX_camera.json (the view as a Corvane scene file's "camera").
"""
import json
import math
import struct
import sys

import numpy

# Blender 3.4's glTF importer still calls np.bool, which NumPy 1.24 removed.
numpy.bool = bool

import bpy  # noqa: E402
from mathutils import Matrix, Vector  # noqa: E402

FOV_DEGREES = 40.0  # the model view's vertical field of view
PITCH = 0.2         # its start pitch, radians, circling the centre
SKY_TOP = (0.45, 0.65, 1.0)


def f32(x):
    return float(numpy.float32(x))


def to_blender(v):
    """Corvane (x, y, z), y up, is Blender (x, -z, y), z up."""
    return Vector((v[0], -v[2], v[1]))


def to_corvane(v):
    return (v.x, v.z, -v.y)


def gltf_json(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'glTF':
        return json.loads(data)
    length = struct.unpack('<I', data[12:16])[0]
    return json.loads(data[20:20 + length])


FRAME_FILL = 0.8  # the share of the smaller field of view the bounding sphere's outline spans


def framing(width, height):
    """The model view's look_at and distance: the centre of the bounds of
    every mesh vertex, and the distance at which the sphere about it through
    the farthest vertex spans FRAME_FILL of the smaller field of view, in
    floats."""
    points = []
    graph = bpy.context.evaluated_depsgraph_get()
    for obj in bpy.context.scene.objects:
        if obj.type != 'MESH':
            continue
        mesh = obj.evaluated_get(graph).to_mesh()
        for v in mesh.vertices:
            w = obj.matrix_world @ v.co
            points.append((w.x, w.z, -w.y))
        obj.evaluated_get(graph).to_mesh_clear()
    points = numpy.array(points, numpy.float32)
    look_at = (points.min(axis=0) + points.max(axis=0)) * numpy.float32(0.5)
    radius = numpy.float32(numpy.sqrt(((points - look_at) ** 2).sum(axis=1, dtype=numpy.float32)).max())
    half_h = numpy.float32(math.tan(numpy.float32(FOV_DEGREES) * numpy.float32(0.017453292) * numpy.float32(0.5)))
    k = numpy.float32(FRAME_FILL) * min(half_h, numpy.float32(width) * half_h / numpy.float32(height))
    distance = radius * numpy.sqrt(numpy.float32(1) + k * k) / k
    return [f32(c) for c in look_at], f32(distance)


def framed_view(width, height):
    """The model's view without a camera: from the front, slightly above,
    circling the centre. Returns the eye, the direction, the up side and
    the scene file's camera, in Corvane's coordinates."""
    look_at, distance = framing(width, height)
    eye = (look_at[0], look_at[1] + math.sin(PITCH) * distance, look_at[2] + math.cos(PITCH) * distance)
    forward = tuple(l - e for l, e in zip(look_at, eye))
    camera = {'look_at': look_at, 'distance': distance, 'fov': FOV_DEGREES, 'mode': 'orbit', 'yaw': 0,
              'pitch': PITCH}
    return eye, forward, (0.0, 1.0, 0.0), FOV_DEGREES, camera


def model_camera_view(model):
    """The view through the model's first camera (glTF's yfov, vertical),
    as the importer placed it."""
    cameras = [o for o in bpy.context.scene.objects if o.type == 'CAMERA']
    if not cameras:
        return None
    m = cameras[0].matrix_world
    eye = to_corvane(m.translation)
    forward = to_corvane(m.to_3x3() @ Vector((0.0, 0.0, -1.0)))
    up = to_corvane(m.to_3x3() @ Vector((0.0, 1.0, 0.0)))
    yfov = [c for c in gltf_json(model).get('cameras', []) if c.get('type') == 'perspective'][0]['perspective']['yfov']
    fov = f32(math.degrees(yfov))
    look_at = [f32(e + f) for e, f in zip(eye, forward)]
    camera = {'position': [f32(e) for e in eye], 'look_at': look_at, 'up': [f32(u) for u in up], 'fov': fov}
    return eye, forward, up, fov, camera


def add_camera(eye, forward, up, fov):
    data = bpy.data.cameras.new("corvane_view")
    data.sensor_fit = 'VERTICAL'
    data.angle_y = math.radians(fov)
    size = max(Vector(forward).length, 1e-3)
    data.clip_start = size * 1e-4
    data.clip_end = size * 1e4
    camera = bpy.data.objects.new("corvane_view", data)
    bpy.context.scene.collection.objects.link(camera)
    camera.location = to_blender(eye)
    # The camera's -z along the view, its y towards the view's up.
    z = -to_blender(forward).normalized()
    x = to_blender(up).cross(z).normalized()
    y = z.cross(x)
    camera.rotation_euler = Matrix((x, y, z)).transposed().to_euler()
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


def point_lamps():
    """glTF's point and spot lights are points: the importer leaves
    Blender's default radius of a quarter unit, which softens shadows and
    changes what a near surface receives."""
    for light in bpy.data.lights:
        if light.type in ('POINT', 'SPOT'):
            light.shadow_soft_size = 0.0


def set_world(background):
    world = bpy.data.worlds.new("corvane_background")
    bpy.context.scene.world = world
    world.use_nodes = True
    nodes, links = world.node_tree.nodes, world.node_tree.links
    out = nodes['Background']
    out.inputs['Strength'].default_value = 1.0
    if background == 'black':
        out.inputs['Strength'].default_value = 0.0
        return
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


def background_seen(background, forward, world_up, fov, width, height):
    """Per pixel centre, what an escaping camera ray sees, rows from the
    bottom: the colour composited behind the transparent film."""
    if background == 'white':
        return numpy.ones((height, width, 3), numpy.float32)
    if background == 'black':
        return numpy.zeros((height, width, 3), numpy.float32)
    forward = numpy.array(forward) / numpy.linalg.norm(forward)
    right = numpy.cross(forward, world_up)
    right /= numpy.linalg.norm(right)
    up = numpy.cross(right, forward)
    half_h = math.tan(math.radians(fov) / 2)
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
    eye, forward, up, fov, camera = model_camera_view(model) or framed_view(width, height)
    add_camera(eye, forward, up, fov)
    single_scattering()
    point_lamps()
    set_world(background)
    set_render(width, height, samples, prefix + '.exr')
    bpy.ops.render.render(write_still=True)

    image = bpy.data.images.load(prefix + '.exr')
    pixels = numpy.empty(width * height * 4, numpy.float32)
    image.pixels.foreach_get(pixels)
    pixels = pixels.reshape(height, width, 4)
    alpha = pixels[..., 3]
    seen = background_seen(background, forward, up, fov, width, height)
    write_pfm(prefix + '.pfm', pixels[..., :3] + (1.0 - alpha)[..., None] * seen)
    write_pfm(prefix + '_alpha.pfm', alpha)
    with open(prefix + '_camera.json', 'w') as f:
        json.dump(camera, f)


main()

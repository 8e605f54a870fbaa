// The WebAssembly frame against the native frame for the same settings,
// byte for byte: both builds compute the C library's sincosf and tanf with
// the same ported code, so nothing may differ. Each case is compared after
// several pass counts of one progressive run, among them the passes at which
// the C libraries' own functions once gave differing bytes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { corvane, corvaneForTests } from './module.mjs';

const CLI = process.env.CORVANE_CLI || fileURLToPath(new URL('../../build/release/tools/cli/corvane', import.meta.url));

const m = await corvane();
const hooks = await corvaneForTests();
after(() => setImmediate(() => process.exit(process.exitCode ?? 0)));

const cases = [
  { scene: 'cornell', width: 320, height: 240, checkpoints: [3, 20, 49, 52, 60, 100] },
  { scene: 'cornell', width: 640, height: 480, checkpoints: [3, 20] },
  { scene: 'sky', width: 640, height: 480, checkpoints: [19, 30] },
  { scene: 'sky', width: 160, height: 120, checkpoints: [16, 100] },
  { scene: 'cornell', width: 33, height: 17, checkpoints: [7, 100], yaw: 0.3, pitch: 0.2 },
  { scene: 'sky', width: 97, height: 61, checkpoints: [16, 100], yaw: 0.7, pitch: 0.4 },
  { scene: 'sky', width: 64, height: 48, checkpoints: [50], yaw: -12.5, pitch: 1.2 },
  // The denoiser, from one pass (no variance yet) to many.
  { scene: 'cornell', width: 64, height: 48, checkpoints: [1, 8], denoise: true },
  { scene: 'sky', width: 97, height: 61, checkpoints: [2, 30], yaw: 0.7, pitch: 0.4, denoise: true },
];

// How many bytes of two frames differ, after checking their lengths agree.
function differingBytes(web, native) {
  assert.equal(web.length, native.length);
  let differing = 0;
  for (let i = 0; i < web.length; ++i) differing += web[i] !== native[i] ? 1 : 0;
  return differing;
}

function nativeFrame(c, passes) {
  const args = ['render', '--scene', c.scene, '--width', String(c.width), '--height', String(c.height),
                '--passes', String(passes), '--format', 'rgba', '-o', '-', '--quiet'];
  if (c.yaw !== undefined) args.push('--yaw', String(c.yaw), '--pitch', String(c.pitch));
  if (c.denoise) args.push('--denoise');
  return execFileSync(CLI, args, { maxBuffer: 64 << 20 });
}

for (const c of cases) {
  const view = (c.yaw === undefined ? 'start view' : `yaw ${c.yaw}, pitch ${c.pitch}`) + (c.denoise ? ', denoised' : '');
  test(`${c.scene} ${c.width}x${c.height}, ${view}, passes ${c.checkpoints.join(' ')}`, () => {
    m.pt_init(c.width, c.height, c.scene === 'sky');
    if (c.yaw !== undefined) m.pt_set_camera(c.yaw, c.pitch);
    let rendered = 0;
    for (const passes of c.checkpoints) {
      m.pt_render(passes - rendered);
      rendered = passes;
      const web = c.denoise ? m.pt_denoised_frame() : m.pt_frame();
      const differing = differingBytes(web, nativeFrame(c, passes));
      assert.equal(differing, 0, `after ${passes} passes ${differing} of ${web.length} bytes differ`);
    }
  });
}

// The display's transform in both builds: the exposure's 2^EV and the
// filmic curve use exact operations only, so their bytes agree too, plain
// and denoised, over highlights far past white.
test('exposure and the filmic view, bit for bit', () => {
  const [width, height, passes] = [48, 36, 9];
  const renderer = new m.Renderer(m.Scene.builtin('cornell'), width, height);
  renderer.render(passes);
  for (const [exposure, view] of [[1.5, 'standard'], [3.3, 'filmic'], [-2.7, 'filmic'], [0, 'filmic'], [-19.9, 'standard']]) {
    for (const denoise of [false, true]) {
      const filmic = view === 'filmic';
      const web = denoise ? renderer.denoised_frame(exposure, filmic) : renderer.frame(exposure, filmic);
      const args = ['render', '--scene', 'cornell', '--width', String(width), '--height', String(height),
                    '--passes', String(passes), '--exposure', String(exposure), '--view', view,
                    '--format', 'rgba', '-o', '-', '--quiet', ...(denoise ? ['--denoise'] : [])];
      const differing = differingBytes(web, execFileSync(CLI, args, { maxBuffer: 64 << 20 }));
      assert.equal(differing, 0, `${exposure} EV ${view}${denoise ? ', denoised' : ''}: ${differing} bytes differ`);
    }
  }
  assert.throws(() => renderer.frame(20.5, false), (e) => e instanceof Error && /exposure 20\.5 is outside -20 to 20 stops/.test(e.message));
  renderer.delete();
});

// A scene of triangles (found through the BVH), a parallelogram, a lamp of
// two triangles, glass and metal, under a thin lens: written once as text
// and read by both builds.
function triangleScene() {
  const triangles = [];
  const rings = 12, segments = 16, r = 0.45, cx = -0.3, cy = 0.5, cz = -0.2;
  const point = (i, j) => {
    const theta = Math.PI * i / rings, phi = 2 * Math.PI * j / segments;
    return [cx + r * Math.sin(theta) * Math.cos(phi), cy + r * Math.cos(theta), cz - r * Math.sin(theta) * Math.sin(phi)]
      .map((x) => Number(x.toFixed(6)));
  };
  for (let i = 0; i < rings; ++i) {
    for (let j = 0; j < segments; ++j) {
      const a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
      triangles.push({ type: 'triangle', vertices: [a, b, c], material: i % 3 === 0 ? 'steel' : 'clay' });
      triangles.push({ type: 'triangle', vertices: [a, c, d], material: 'clay' });
    }
  }
  return JSON.stringify({
    corvane_scene: 1,
    camera: { position: [0.2, 1.1, 3], look_at: [0, 0.6, 0], fov: 45, aperture: 0.05 },
    background: { color: [0.05, 0.05, 0.08] },
    materials: {
      clay: { type: 'diffuse', albedo: [0.7, 0.5, 0.4] },
      steel: { type: 'metal', albedo: [0.8, 0.8, 0.85], fuzz: 0.1 },
      glass: { type: 'glass' },
      floor: { type: 'checker', even: [0.8, 0.8, 0.8], odd: [0.2, 0.2, 0.2], size: 0.25 },
      lamp: { type: 'emissive', emission: [12, 11, 9] },
    },
    objects: [
      { type: 'parallelogram', corner: [-2, 0, -2], u: [0, 0, 4], v: [4, 0, 0], material: 'floor' },
      { type: 'triangle', vertices: [[-0.4, 2, -0.4], [0.4, 2, 0.4], [0.4, 2, -0.4]], material: 'lamp' },
      { type: 'triangle', vertices: [[-0.4, 2, -0.4], [-0.4, 2, 0.4], [0.4, 2, 0.4]], material: 'lamp' },
      { type: 'sphere', center: [0.5, 0.35, 0.3], radius: 0.35, material: 'glass' },
      ...triangles,
    ],
  });
}

// Both builds read the same files (`scene.json` and what it names) and must
// give the same bytes: natively from a folder, in wasm through `webFrame`.
async function expectSameFrames(files, webFrame, sizes) {
  const { mkdtempSync, writeFileSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const folder = mkdtempSync(join(tmpdir(), 'corvane-fidelity-'));
  try {
    for (const [name, bytes] of Object.entries(files)) writeFileSync(join(folder, name), bytes);
    for (const [width, height, passes] of sizes) {
      const web = webFrame(width, height, passes);
      const native = execFileSync(CLI, ['render', '--scene', join(folder, 'scene.json'), '--width', String(width),
                                        '--height', String(height), '--passes', String(passes), '--format', 'rgba',
                                        '-o', '-', '--quiet'],
                                  { maxBuffer: 64 << 20 });
      const differing = differingBytes(web, native);
      assert.equal(differing, 0, `${width}x${height}, ${passes} passes: ${differing} of ${web.length} bytes differ`);
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// A scene file's text alone, rendered in wasm by the test hook.
const expectSameFramesOfText = (text, sizes) =>
  expectSameFrames({ 'scene.json': text }, (width, height, passes) => hooks.scene_frame_for_tests(text, width, height, passes), sizes);

test('a scene of triangles, bit for bit', () => expectSameFramesOfText(triangleScene(), [[48, 36, 12], [17, 9, 40]]));

// The same scene in metallic-roughness materials (light sampling through
// the BRDF and MIS on every bounce), one of them glowing.
test('metallic-roughness materials, bit for bit', () => {
  const scene = JSON.parse(triangleScene());
  scene.materials.clay = { type: 'pbr', base_color: [0.7, 0.5, 0.4], roughness: 0.6 };
  scene.materials.steel = { type: 'pbr', base_color: [0.8, 0.8, 0.85], metallic: 1, roughness: 0.2 };
  scene.materials.glow = { type: 'pbr', base_color: [0.5, 0.5, 0.5], emission: [3, 2, 1] };
  scene.objects.push({ type: 'sphere', center: [-0.9, 0.2, 0.6], radius: 0.2, material: 'glow' });
  return expectSameFramesOfText(JSON.stringify(scene), [[48, 36, 12], [17, 9, 40]]);
});

// Every lamp (a point, a spot and a soft sun) over every layer of the pbr
// material: a rough absorbing solid, a thin pane, a clear coat on the
// triangles, a sheen.
test('lamps, rough and tinted glass, clear coat and sheen, bit for bit', async () => {
  const scene = JSON.parse(triangleScene());
  Object.assign(scene.materials, {
    clay: { type: 'pbr', base_color: [0.8, 0.1, 0.1], metallic: 0, roughness: 0.5, clearcoat: 1, clearcoat_roughness: 0.1 },
    glass: { type: 'pbr', metallic: 0, roughness: 0.3, transmission: 1, thickness: 1,
      attenuation_color: [0.9, 0.6, 0.3], attenuation_distance: 0.5 },
    pane: { type: 'pbr', metallic: 0, roughness: 0.1, transmission: 0.7 },
    velvet: { type: 'pbr', base_color: [0.2, 0.2, 0.6], metallic: 0, roughness: 0.8, sheen_color: [0.9, 0.9, 0.9], sheen_roughness: 0.5 },
  });
  scene.objects.push(
    { type: 'sphere', center: [-0.9, 0.25, 0.6], radius: 0.25, material: 'velvet' },
    { type: 'sphere', center: [0.9, 0.2, 0.9], radius: 0.2, material: 'pane' },
    { type: 'point', position: [0, 1.6, 1], intensity: 2, color: [1, 0.9, 0.75] },
    { type: 'spot', position: [1.2, 1.8, 1.2], direction: [-0.6, -0.6, -0.53], intensity: 6, inner_angle: '10deg', outer_angle: '25deg' },
    { type: 'sun', direction: [0.3, -1, 0.2], intensity: 1.5, angular_diameter: '2deg' },
  );
  return expectSameFramesOfText(JSON.stringify(scene), [[48, 36, 12], [17, 9, 40]]);
});

// A pbr material's textures moved by offset, rotation and scale (glTF's
// texture transform in a scene file), the images read as the viewer reads
// dropped files: stored in the module's memory, then the scene loaded.
test('textures moved by offset, rotation and scale, bit for bit', async () => {
  const { readFileSync } = await import('node:fs');
  const can = (name) => readFileSync(fileURLToPath(new URL(`../../examples/models/can/${name}`, import.meta.url)));
  const scene = JSON.parse(triangleScene());
  scene.materials.clay = {
    type: 'pbr', base_color: [0.9, 0.8, 0.7], roughness: 0.4,
    base_color_texture: { file: 'label.png', offset: [0.3, -0.2], rotation: '35deg', scale: [3, -2] },
    metallic_roughness_texture: { file: 'metal_roughness.png', rotation: 1.1, scale: [0.5, 2], wrap: 'mirror' },
    normal_texture: { file: 'label.png', offset: [0.1, 0.6], rotation: -0.4, wrap: 'clamp' },
  };
  scene.materials.floor = { type: 'pbr', roughness: 0.7, base_color_texture: { file: 'label.png', scale: [4, 4], rotation: '90deg' } };
  const images = { 'label.png': can('can_label.png'), 'metal_roughness.png': can('can_metal_roughness.png') };
  const files = { 'scene.json': JSON.stringify(scene), ...images };
  const stored = (folder, sceneFiles) => {
    for (const [name, bytes] of Object.entries(sceneFiles)) {
      m.put_file(`${folder}/${name}`, typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes);
    }
    const loaded = m.Scene.load(folder, 'scene.json');
    assert.deepEqual(loaded.info().warnings, []);
    return (width, height, passes) => {
      const renderer = new m.Renderer(loaded, width, height);
      renderer.render(passes);
      const frame = renderer.frame(0, false);
      renderer.delete();
      return frame;
    };
  };
  const transformed = stored('/memory/transformed', files);
  await expectSameFrames(files, transformed, [[48, 36, 12], [17, 9, 40]]);
  // The transforms show in the frame: without them it is another picture.
  for (const texture of [scene.materials.clay.base_color_texture, scene.materials.floor.base_color_texture]) {
    delete texture.offset;
    delete texture.rotation;
    delete texture.scale;
  }
  const plain = stored('/memory/plain', { 'scene.json': JSON.stringify(scene), ...images });
  assert.ok(differingBytes(plain(48, 36, 12), transformed(48, 36, 12)) > 0, 'the base colour transforms change nothing');
});

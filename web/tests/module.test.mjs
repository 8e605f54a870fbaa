// The WebAssembly module on its own, in Node.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { corvane, corvaneForTests } from './module.mjs';

const m = await corvaneForTests();
after(() => setImmediate(() => process.exit(process.exitCode ?? 0)));  // pthreads keep Node alive

test('frames are 4*w*h opaque bytes and passes add up', () => {
  m.pt_init(16, 12, false);
  assert.equal(m.pt_samples(), 0);
  const black = m.pt_frame();
  assert.ok(black instanceof Uint8Array);
  assert.equal(black.length, 16 * 12 * 4);
  assert.ok(black.every((v, i) => v === (i % 4 === 3 ? 255 : 0)));

  m.pt_render(3);
  m.pt_render(2);
  assert.equal(m.pt_samples(), 5);
  const frame = m.pt_frame();
  assert.equal(frame.length, 16 * 12 * 4);
  for (let i = 3; i < frame.length; i += 4) assert.equal(frame[i], 255);
  assert.ok(frame.some((v, i) => i % 4 !== 3 && v > 0), 'the image is lit');

  m.pt_set_camera(0.3, 0.1);
  assert.equal(m.pt_samples(), 0);
  assert.ok(m.pt_threads() >= 1);
});

test('the shipped module has the six calls and the start view, and no test hook', async () => {
  const shipped = await corvane();
  for (const name of ['pt_init', 'pt_render', 'pt_frame', 'pt_samples', 'pt_set_camera', 'pt_threads', 'start_view']) {
    assert.equal(typeof shipped[name], 'function', name);
  }
  assert.equal(shipped.fail_next_pass_for_tests, undefined);
  assert.equal(shipped.INJECTED_FAILURE_FOR_TESTS, undefined);
  assert.deepEqual(shipped.start_view('cornell'), { yaw: 0, pitch: 0 });
  assert.deepEqual(shipped.start_view('sky'), { yaw: 0, pitch: Math.fround(0.3) });
  assert.throws(() => shipped.start_view('moon'), { name: 'Error', message: "unknown scene 'moon' (scenes: cornell, sky)" });
});

test('bad sizes throw an Error with the message and change nothing', () => {
  m.pt_init(8, 6, true);
  m.pt_render(1);
  assert.throws(() => m.pt_init(0, 6, false), { name: 'Error', message: 'image width and height must be at least 1' });
  assert.equal(m.pt_samples(), 1);
  assert.equal(m.pt_frame().length, 8 * 6 * 4);
});

test('a failed pass poisons the renderer; the message reaches JavaScript as an Error', () => {
  m.fail_next_pass_for_tests();
  assert.throws(() => m.pt_render(2), (e) => e instanceof Error && e.message === m.INJECTED_FAILURE_FOR_TESTS);
  const poison = 'called `Result::unwrap()` on an `Err` value: PoisonError { .. }';
  for (const call of [() => m.pt_init(4, 4, false), () => m.pt_render(1), () => m.pt_frame(),
                      () => m.pt_samples(), () => m.pt_set_camera(0, 0)]) {
    assert.throws(call, (e) => e instanceof Error && e.message === poison);
  }
  assert.ok(m.pt_threads() >= 1, 'the thread count still answers');
});

test('the Renderer class gives the flat calls\' frames; files stored in memory load as scenes; a bad one is an Error with its line', async () => {
  const shipped = await corvane();
  for (const [name, width, height, yaw, pitch, passes] of [['cornell', 33, 17, 0.3, 0.2, 5], ['sky', 40, 16, -1.25, 0.4, 7]]) {
    shipped.pt_init(width, height, name === 'sky');
    shipped.pt_set_camera(yaw, pitch);
    shipped.pt_render(passes);
    const renderer = new shipped.Renderer(shipped.Scene.builtin(name), width, height);
    renderer.set_camera(yaw, pitch);
    renderer.render(passes);
    assert.equal(renderer.samples(), passes);
    assert.deepEqual(renderer.frame(0, false), shipped.pt_frame(), name);
    assert.deepEqual(renderer.denoised_frame(0, false), shipped.pt_denoised_frame(), `${name}, denoised`);
    renderer.delete();
  }
  const sky = shipped.Scene.builtin('sky').info();
  // The orbit's lowest eye stands a fiftieth of its distance above the ground below the point it circles.
  assert.ok(Math.abs(0.5 + 4.6 * Math.sin(sky.pitch_range.min) - 0.092) < 1e-5, `${sky.pitch_range.min}`);
  assert.equal(shipped.Scene.builtin('cornell').info().pitch_range.min, -sky.pitch_range.max);

  shipped.put_file('/memory/scenes/lamp.json', new TextEncoder().encode(JSON.stringify({
    corvane_scene: 1, camera: { look_at: [0, 0, 0], distance: 3, fov: 40, mode: 'orbit', pitch: 0.25 },
    materials: { lamp: { type: 'emissive', emission: [4, 4, 4] } },
    objects: [{ type: 'mesh', file: '../models/tri.obj', material: 'lamp' }],
  })));
  shipped.put_file('/memory/models/tri.obj', new TextEncoder().encode('v -1 -1 0\nv 1 -1 0\nv 0 1 0\nf 1 2 3\n'));
  const lamp = shipped.Scene.load('/memory/scenes', 'lamp.json');
  assert.deepEqual({ ...lamp.info(), pitch_range: undefined },
                   { name: 'lamp.json', yaw: 0, pitch: 0.25, orbit: true, pitch_range: undefined, warnings: [] });
  const renderer = new shipped.Renderer(lamp, 8, 8);
  renderer.render(1);
  assert.ok(renderer.frame(0, false).some((v, i) => i % 4 !== 3 && v > 0), 'the lamp is not lit');
  assert.throws(() => shipped.Scene.load('/memory/scenes', 'none.json'), (e) => e instanceof Error && /^none\.json: /.test(e.message));
  shipped.put_file('/memory/bad.json', new TextEncoder().encode('{"corvane_scene": 1,\n "objects": [}'));
  assert.throws(() => shipped.Scene.load('/memory', 'bad.json'), (e) => e instanceof Error && /^bad\.json:2:\d+: /.test(e.message));
});

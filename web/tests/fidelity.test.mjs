// The WebAssembly frame against the native frame for the same settings,
// byte for byte: both builds compute the C library's sincosf and tanf with
// the same ported code, so nothing may differ. Each case is compared after
// several pass counts of one progressive run, among them the passes at which
// the C libraries' own functions once gave differing bytes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { corvane } from './module.mjs';

const CLI = process.env.CORVANE_CLI || fileURLToPath(new URL('../../build/release/tools/cli/corvane', import.meta.url));

const m = await corvane();
after(() => setImmediate(() => process.exit(process.exitCode ?? 0)));

const cases = [
  { scene: 'cornell', width: 320, height: 240, checkpoints: [3, 20, 49, 52, 60, 100] },
  { scene: 'cornell', width: 640, height: 480, checkpoints: [3, 20] },
  { scene: 'sky', width: 640, height: 480, checkpoints: [19, 30] },
  { scene: 'sky', width: 160, height: 120, checkpoints: [16, 100] },
  { scene: 'cornell', width: 33, height: 17, checkpoints: [7, 100], yaw: 0.3, pitch: 0.2 },
  { scene: 'sky', width: 97, height: 61, checkpoints: [16, 100], yaw: 0.7, pitch: 0.4 },
  { scene: 'sky', width: 64, height: 48, checkpoints: [50], yaw: -12.5, pitch: 1.2 },
];

function nativeFrame(c, passes) {
  const args = ['render', '--scene', c.scene, '--width', String(c.width), '--height', String(c.height),
                '--passes', String(passes), '--format', 'rgba', '-o', '-', '--quiet'];
  if (c.yaw !== undefined) args.push('--yaw', String(c.yaw), '--pitch', String(c.pitch));
  return execFileSync(CLI, args, { maxBuffer: 64 << 20 });
}

for (const c of cases) {
  const view = c.yaw === undefined ? 'start view' : `yaw ${c.yaw}, pitch ${c.pitch}`;
  test(`${c.scene} ${c.width}x${c.height}, ${view}, passes ${c.checkpoints.join(' ')}`, () => {
    m.pt_init(c.width, c.height, c.scene === 'sky');
    if (c.yaw !== undefined) m.pt_set_camera(c.yaw, c.pitch);
    let rendered = 0;
    for (const passes of c.checkpoints) {
      m.pt_render(passes - rendered);
      rendered = passes;
      const web = m.pt_frame();
      const native = nativeFrame(c, passes);
      assert.equal(web.length, native.length);
      let differing = 0;
      for (let i = 0; i < web.length; ++i) differing += web[i] !== native[i] ? 1 : 0;
      assert.equal(differing, 0, `after ${passes} passes ${differing} of ${web.length} bytes differ`);
    }
  });
}

// The WebAssembly frame against the native frame for the same settings.
// Emscripten's libm may differ from glibc's by one unit in the last place on
// a few inputs, which would move a few samples. Measured on this project's
// machines: no byte differs on any case below (0 of 76,800 at 160x120), so
// the tolerance, with a margin, is 0.1 % of bytes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { corvane } from './module.mjs';

const CLI = process.env.CORVANE_CLI || fileURLToPath(new URL('../../build/release/tools/cli/corvane', import.meta.url));
const TOLERATED_SHARE = 0.001;

const m = await corvane();
after(() => setImmediate(() => process.exit(process.exitCode ?? 0)));

const cases = [
  { scene: 'cornell', width: 160, height: 120, passes: 16 },
  { scene: 'cornell', width: 160, height: 120, passes: 16, yaw: 0.3, pitch: 0.2 },
  { scene: 'sky', width: 160, height: 120, passes: 16 },
  { scene: 'sky', width: 160, height: 120, passes: 16, yaw: 0.7, pitch: 0.4 },
];

for (const c of cases) {
  test(`${c.scene} ${c.width}x${c.height}, ${c.passes} passes, yaw ${c.yaw ?? '-'}`, () => {
    const args = ['render', '--scene', c.scene, '--width', String(c.width), '--height', String(c.height),
                  '--passes', String(c.passes), '--format', 'rgba', '-o', '-', '--quiet'];
    if (c.yaw !== undefined) args.push('--yaw', String(c.yaw), '--pitch', String(c.pitch));
    const native = execFileSync(CLI, args);

    m.pt_init(c.width, c.height, c.scene === 'sky');
    if (c.yaw !== undefined) m.pt_set_camera(c.yaw, c.pitch);
    m.pt_render(c.passes);
    const web = m.pt_frame();

    assert.equal(web.length, native.length);
    let differing = 0;
    let largest = 0;
    for (let i = 0; i < web.length; ++i) {
      const d = Math.abs(web[i] - native[i]);
      if (d > 0) differing += 1;
      largest = Math.max(largest, d);
    }
    console.log(`${differing} of ${web.length} bytes differ, by at most ${largest}`);
    assert.ok(differing <= TOLERATED_SHARE * web.length, `${differing} bytes differ, by at most ${largest}`);
  });
}

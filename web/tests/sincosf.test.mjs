// The lane sincosf runs on wasm's own double lanes (f64x2); it must give the
// scalar port's bits, which the native tests hold equal to glibc's.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { corvaneForTests } from './module.mjs';

const m = await corvaneForTests();
after(() => setImmediate(() => process.exit(process.exitCode ?? 0)));  // pthreads keep Node alive

test('lane sincosf equals the scalar port on every sampler argument and floats below 120', () => {
  assert.equal(m.sincosf_lane_mismatches_for_tests(), 0);
});

// Samples per second of the WebAssembly module in Node, all of its workers:
// node --no-experimental-fetch bench/web_bench.mjs [path/to/corvane.js] [passes]
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const modulePath = path.resolve(process.argv[2] ?? 'web/dist/corvane.js');
const passes = Number(process.argv[3] ?? 16);
const m = await require(modulePath)();

for (const sky of [false, true]) {
  m.pt_init(320, 240, sky);
  m.pt_render(1);  // warm-up: starts the pool's threads
  const start = process.hrtime.bigint();
  m.pt_render(passes);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const rate = (320 * 240 * passes) / seconds / 1e6;
  console.log(`${sky ? 'sky    ' : 'cornell'} ${rate.toFixed(2)} M samples/s (${m.pt_threads()} threads)`);
}
process.exit(0);

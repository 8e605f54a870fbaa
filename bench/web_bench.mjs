// Samples per second of the WebAssembly module in Node, all of its workers,
// and per CPU-second (the steadier figure on a shared machine):
// node --no-experimental-fetch bench/web_bench.mjs [path/to/corvane.js] [passes]
// and the time pt_frame takes at 640x480.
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
  const cpuStart = process.cpuUsage();
  m.pt_render(passes);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const cpu = process.cpuUsage(cpuStart);
  const cpuSeconds = (cpu.user + cpu.system) / 1e6;
  const samples = (320 * 240 * passes) / 1e6;
  console.log(`${sky ? 'sky    ' : 'cornell'} ${(samples / seconds).toFixed(2)} M samples/s, ` +
              `${(samples / cpuSeconds).toFixed(2)} M per CPU-second (${m.pt_threads()} threads)`);
}
// pt_frame at 640x480: the film's bytes through the module's boundary, the
// median of 51 calls.
m.pt_init(640, 480, false);
m.pt_render(4);
const frameMs = [];
for (let i = 0; i < 51; ++i) {
  const start = process.hrtime.bigint();
  m.pt_frame();
  frameMs.push(Number(process.hrtime.bigint() - start) / 1e6);
}
frameMs.sort((a, b) => a - b);
console.log(`pt_frame 640x480: ${frameMs[25].toFixed(3)} ms (median of 51)`);
process.exit(0);

// The denoiser in WebAssembly beside a pass, alternating, in Node: whether
// it keeps up with the viewer's previews (a pass of about 15 ms) and what it
// costs at full size:
// node --no-experimental-fetch bench/web_denoise_bench.mjs [path/to/corvane.js] [rounds]
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const modulePath = path.resolve(process.argv[2] ?? 'web/dist/corvane.js');
const rounds = Number(process.argv[3] ?? 9);
const m = await require(modulePath)();

const ms = (work) => {
  const start = process.hrtime.bigint();
  work();
  return Number(process.hrtime.bigint() - start) / 1e6;
};
const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];

console.log('| scene | size | pass ms | denoise ms | denoise in passes |\n|---|---|---:|---:|---:|');
for (const [width, height] of [[160, 120], [213, 160], [320, 240], [640, 480]]) {
  for (const sky of [false, true]) {
    m.pt_init(width, height, sky);
    m.pt_render(2);  // warm-up, and a variance to work with
    const passes = [];
    const denoises = [];
    for (let i = 0; i < rounds; ++i) {
      passes.push(ms(() => m.pt_render(1)));
      denoises.push(ms(() => m.pt_denoised_frame()));
    }
    const pass = median(passes);
    const denoise = median(denoises);
    console.log(`| ${sky ? 'sky' : 'cornell'} | ${width}x${height} | ${pass.toFixed(1)} | ${denoise.toFixed(1)} | ` +
                `${(denoise / pass).toFixed(2)} |`);
  }
}
process.exit(0);

// Serves the viewer with the cross-origin isolation headers that
// WebAssembly threads need. Usage: node server.mjs [--port N] [--host H]
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('.', import.meta.url));
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm', '.png': 'image/png', '.json': 'application/json',
};
const ISOLATION = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
  'Cross-Origin-Resource-Policy': 'same-origin',
};

// Only the page's own files and the built module: nothing else under this
// folder (package files, node_modules, tests) and nothing outside it.
const PAGE = new Set(['index.html', 'app.js', 'render-worker.js', 'style.css']);
const MODULE = /^dist\/corvane\.(js|wasm|worker\.js)$/;

function resolve(url_path) {
  const path = decodeURIComponent(new URL(url_path, 'http://x').pathname);
  const relative = path === '/' ? 'index.html' : path.slice(1);
  return PAGE.has(relative) || MODULE.test(relative) ? join(ROOT, relative) : null;
}

export function serve({ port = 8080, host = '127.0.0.1' } = {}) {
  const server = createServer(async (request, response) => {
    try {
      const file = resolve(request.url);  // throws on a malformed address
      if (!file || request.method !== 'GET' && request.method !== 'HEAD') throw new Error('refused');
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
                                'Cache-Control': 'no-cache', ...ISOLATION });
      response.end(request.method === 'HEAD' ? undefined : body);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain', ...ISOLATION });
      response.end('not found\n');
    }
  });
  return new Promise((done) => server.listen(port, host, () => done(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const option = (name, fallback) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : fallback;
  };
  const port = Number(option('--port', process.env.PORT || 8080));
  const host = option('--host', '127.0.0.1');
  const server = await serve({ port, host });
  const address = server.address();
  console.log(`Corvane viewer: http://${address.address}:${address.port}/`);
}

// Serves the viewer with the cross-origin isolation headers that
// WebAssembly threads need. Usage: node server.mjs [--port N] [--host H]
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { open } from 'node:fs/promises';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('.', import.meta.url));
const DEFAULT_PORT = 8080;
const DEFAULT_HOST = '127.0.0.1';
const USAGE = `Usage: node server.mjs [--port N] [--host H]
Serves the Corvane viewer (this folder's page and the module in dist/).
  --port N   the port, 0 to 65535; 0 takes a free one (default: $PORT, else ${DEFAULT_PORT})
  --host H   the address to listen on (default: ${DEFAULT_HOST}; 0.0.0.0 for every interface)
  --help     print this help and exit`;

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm', '.png': 'image/png', '.json': 'application/json',
  '.obj': 'text/plain; charset=utf-8', '.mtl': 'text/plain; charset=utf-8', '.glb': 'model/gltf-binary',
};
const ISOLATION = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
  'Cross-Origin-Resource-Policy': 'same-origin',
};
const METHODS = ['GET', 'HEAD'];

// Only the page's own files and the built module: nothing else under this
// folder (package files, node_modules, tests) and nothing outside it.
const PAGE = new Set(['index.html', 'app.js', 'render-worker.js', 'style.css', 'png.js', 'view-command.js']);
const MODULE = /^dist\/corvane\.(js|wasm|worker\.js)$/;
// The example scenes the build copies beside the module: plain names, no
// dot segments.
const EXAMPLE = /^dist\/examples\/(?:[A-Za-z0-9_-][A-Za-z0-9_.-]*\/)*[A-Za-z0-9_-][A-Za-z0-9_.-]*$/;

function resolve(url_path) {
  const path = decodeURIComponent(new URL(url_path, 'http://x').pathname);
  const relative = path === '/' ? 'index.html' : path.slice(1);
  return PAGE.has(relative) || MODULE.test(relative) || EXAMPLE.test(relative) ? join(ROOT, relative) : null;
}

// The body and its validators from one open file, so that they agree even
// while a rebuild replaces it.
async function load(file) {
  const handle = await open(file, 'r');
  try {
    const [info, body] = [await handle.stat(), await handle.readFile()];
    const etag = `"${createHash('sha256').update(body).digest('base64url').slice(0, 27)}"`;
    return { body, etag, modified: new Date(Math.floor(info.mtimeMs / 1000) * 1000) };
  } finally {
    await handle.close();
  }
}

// If-None-Match wins over If-Modified-Since when both are sent.
function unchanged(headers, { etag, modified }) {
  const tags = headers['if-none-match'];
  if (tags !== undefined) {
    return tags.split(',').map((tag) => tag.trim().replace(/^W\//, '')).some((tag) => tag === etag || tag === '*');
  }
  const since = Date.parse(headers['if-modified-since'] ?? '');
  return !Number.isNaN(since) && modified.getTime() <= since;
}

function plain(response, status, text, extra = {}) {
  response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8',
                               'Content-Length': Buffer.byteLength(text), ...extra });
  response.end(text);
}

async function answer(request, response, isolation) {
  if (!METHODS.includes(request.method)) {
    plain(response, 405, 'method not allowed\n', { Allow: METHODS.join(', '), ...isolation });
    return;
  }
  let file = null;
  try {
    file = resolve(request.url);
  } catch {}  // a malformed address names no file
  const found = file && await load(file).catch(() => null);
  if (!found) {
    plain(response, 404, 'not found\n', isolation);
    return;
  }
  const headers = { 'Cache-Control': 'no-cache', 'ETag': found.etag,
                    'Last-Modified': found.modified.toUTCString(), ...isolation };
  if (unchanged(request.headers, found)) {
    response.writeHead(304, headers);
    response.end();
    return;
  }
  response.writeHead(200, { ...headers, 'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
                            'Content-Length': found.body.length });
  response.end(request.method === 'HEAD' ? undefined : found.body);
}

// `isolated: false` leaves the isolation headers out, as a plain static
// server would: for checking what the page says then.
export function serve({ port = DEFAULT_PORT, host = DEFAULT_HOST, isolated = true } = {}) {
  const isolation = isolated ? ISOLATION : {};
  const server = createServer((request, response) => {
    answer(request, response, isolation).catch(() => {
      if (!response.headersSent) plain(response, 500, 'internal error\n', isolation);
      else response.destroy();
    });
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, host, () => {
      server.off('error', fail);
      done(server);
    });
  });
}

class UsageError extends Error {}

function port_number(text, name) {
  if (!/^[0-9]+$/.test(text) || Number(text) > 65535) {
    throw new UsageError(`${name}: '${text}' is not a port number (0 to 65535)`);
  }
  return Number(text);
}

// --port N, --port=N, --host H, --host=H, --help; PORT in the environment
// gives the default port.
export function parse_arguments(argv, env = {}) {
  const options = { help: false, port: null, host: DEFAULT_HOST };
  for (let i = 0; i < argv.length; ++i) {
    const [name, inline] = argv[i].startsWith('--') && argv[i].includes('=')
      ? [argv[i].slice(0, argv[i].indexOf('=')), argv[i].slice(argv[i].indexOf('=') + 1)]
      : [argv[i], undefined];
    if (name === '--help' || name === '-h') {
      options.help = true;
    } else if (name === '--port' || name === '--host') {
      const value = inline ?? (argv[i + 1]?.startsWith('--') ? undefined : argv[++i]);
      if (value === undefined || value === '') throw new UsageError(`${name} needs a value`);
      if (name === '--port') options.port = port_number(value, '--port');
      else options.host = value;
    } else {
      throw new UsageError(`unknown argument '${argv[i]}'`);
    }
  }
  if (options.port === null) {
    options.port = env.PORT !== undefined && env.PORT !== '' ? port_number(env.PORT, 'PORT') : DEFAULT_PORT;
  }
  return options;
}

const LISTEN_ERRORS = {
  EADDRINUSE: 'the port is already in use',
  EACCES: 'permission denied (ports below 1024 need privileges)',
  EADDRNOTAVAIL: 'no such address on this machine',
  ENOTFOUND: 'unknown host name',
};

async function main() {
  let options;
  try {
    options = parse_arguments(process.argv.slice(2), process.env);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    console.error(`corvane viewer: ${error.message} (see node server.mjs --help)`);
    process.exitCode = 2;
    return;
  }
  if (options.help) {
    console.log(USAGE);
    return;
  }
  try {
    const server = await serve(options);
    const address = server.address();
    const shown = address.family === 'IPv6' ? `[${address.address}]` : address.address;
    console.log(`Corvane viewer: http://${shown}:${address.port}/`);
  } catch (error) {
    const reason = LISTEN_ERRORS[error.code] ?? error.message;
    console.error(`corvane viewer: cannot listen on ${options.host} port ${options.port}: ${reason}`);
    process.exitCode = 1;
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();

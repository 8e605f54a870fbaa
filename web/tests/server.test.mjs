// The viewer's server: isolation headers, only the page's files, methods,
// revalidation, and its command line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { request, createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import { serve } from '../server.mjs';

const SERVER = fileURLToPath(new URL('../server.mjs', import.meta.url));

function fetch_raw(port, path, { method = 'GET', headers = {} } = {}) {
  return new Promise((done, fail) => {
    const req = request({ host: '127.0.0.1', port, path, method, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => done({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', fail);
    req.end();
  });
}

async function with_server(body) {
  const server = await serve({ port: 0 });
  try {
    await body(server.address().port);
  } finally {
    server.close();
  }
}

test('serves the page with the headers WebAssembly threads need, and only the page', () => with_server(async (port) => {
  const page = await fetch_raw(port, '/');
  assert.equal(page.status, 200);
  assert.equal(page.headers['cross-origin-opener-policy'], 'same-origin');
  assert.equal(page.headers['cross-origin-embedder-policy'], 'require-corp');
  assert.match(page.headers['content-type'], /text\/html/);
  for (const path of ['/package.json', '/server.mjs', '/../package.json', '/%2e%2e/package.json', '/..%2fpackage.json', '/node_modules/playwright-core/package.json',
                      '/tests/server.test.mjs', '/%E0%A4%A', '/no-such-file.js']) {
    const refused = await fetch_raw(port, path);
    assert.equal(refused.status, 404, path);
    assert.equal(Number(refused.headers['content-length']), refused.body.length, path);
  }
  assert.equal((await fetch_raw(port, '/app.js')).status, 200, 'still serving after bad requests');
}));

test('serves the example scenes the build copied, nothing beside them; without isolation, no isolation headers', async () => {
  await with_server(async (port) => {
    const index = await fetch_raw(port, '/dist/examples/index.json');
    assert.equal(index.status, 200);
    for (const name of JSON.parse(index.body).files) {
      assert.equal((await fetch_raw(port, `/dist/examples/${name}`)).status, 200, name);
    }
    for (const path of ['/dist/examples/', '/dist/examples/%2e%2e%2f..%2fpackage.json', '/dist/examples/scenes/..%2f..%2f..%2fpackage.json',
                        '/dist/examples/.hidden', '/dist/examples//scenes/sky.json']) {
      assert.equal((await fetch_raw(port, path)).status, 404, path);
    }
  });
  const server = await serve({ port: 0, isolated: false });
  try {
    const page = await fetch_raw(server.address().port, '/');
    assert.equal(page.status, 200);
    assert.equal(page.headers['cross-origin-opener-policy'], undefined);
    assert.equal(page.headers['cross-origin-embedder-policy'], undefined);
  } finally {
    server.close();
  }
});

test('only GET and HEAD: anything else is 405 with Allow', () => with_server(async (port) => {
  for (const [method, path] of [['POST', '/'], ['PUT', '/app.js'], ['DELETE', '/index.html'], ['OPTIONS', '/'],
                                ['PATCH', '/no-such-file.js']]) {
    const response = await fetch_raw(port, path, { method });
    assert.equal(response.status, 405, `${method} ${path}`);
    assert.equal(response.headers.allow, 'GET, HEAD');
  }
}));

test('Content-Length, validators and revalidation with 304', () => with_server(async (port) => {
  const first = await fetch_raw(port, '/app.js');
  assert.equal(first.status, 200);
  assert.equal(Number(first.headers['content-length']), first.body.length);
  assert.equal(first.headers['cache-control'], 'no-cache');
  const { etag, 'last-modified': modified } = first.headers;
  assert.match(etag, /^"[^"]+"$/);
  assert.ok(!Number.isNaN(Date.parse(modified)), modified);

  const head = await fetch_raw(port, '/app.js', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.body.length, 0);
  assert.equal(head.headers['content-length'], first.headers['content-length']);
  assert.equal(head.headers.etag, etag);

  const later = new Date(Date.parse(modified) + 1000).toUTCString();
  const earlier = new Date(Date.parse(modified) - 1000).toUTCString();
  for (const [headers, status] of [
    [{ 'If-None-Match': etag }, 304],
    [{ 'If-None-Match': `"stale", W/${etag}` }, 304],
    [{ 'If-None-Match': '*' }, 304],
    [{ 'If-None-Match': '"stale"' }, 200],
    [{ 'If-Modified-Since': modified }, 304],
    [{ 'If-Modified-Since': later }, 304],
    [{ 'If-Modified-Since': earlier }, 200],
    [{ 'If-Modified-Since': 'not a date' }, 200],
    [{ 'If-None-Match': '"stale"', 'If-Modified-Since': later }, 200],  // the tag decides
  ]) {
    const response = await fetch_raw(port, '/app.js', { headers });
    assert.equal(response.status, status, JSON.stringify(headers));
    if (status === 304) {
      assert.equal(response.body.length, 0);
      assert.equal(response.headers.etag, etag);
      assert.equal(response.headers['cache-control'], 'no-cache');
    }
  }
  const other = await fetch_raw(port, '/style.css', { headers: { 'If-None-Match': etag } });
  assert.equal(other.status, 200, 'a tag belongs to one file');
}));

function run_server(args, env = {}) {
  return new Promise((done) => {
    const child = spawn(process.execPath, [SERVER, ...args], { env: { ...process.env, PORT: '', ...env } });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      if (stdout.includes('\n') && stdout.startsWith('Corvane viewer: http')) child.kill();  // it is listening
    });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('close', (code, signal) => done({ code, signal, stdout, stderr }));
  });
}

const free_port = () => new Promise((done) => {
  const probe = createServer().listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => done(port));
  });
});

test('command line: --help, --port N, --port=N, --host H and PORT are all honoured', async () => {
  const help = await run_server(['--help']);
  assert.equal(help.code, 0);
  assert.match(help.stdout, /^Usage: node server\.mjs \[--port N\] \[--host H\]/);
  assert.match(help.stdout, /--port N/);
  assert.match(help.stdout, /--host H/);

  for (const make_args of [(p) => [['--port', p]], (p) => [[`--port=${p}`]], (p) => [['--host', '127.0.0.1', '--port', p]],
                           (p) => [['--host=127.0.0.1', `--port=${p}`]], (p) => [[], { PORT: p }], (p) => [[`--port=${p}`], { PORT: '1' }]]) {
    const port = String(await free_port());
    const [args, env] = make_args(port);
    const run = await run_server(args, env);
    assert.equal(run.stdout, `Corvane viewer: http://127.0.0.1:${port}/\n`, `${args.join(' ')} ${JSON.stringify(env)}: ${run.stderr}`);
    assert.equal(run.stderr, '');
  }
});

test('command line: a bad port, a missing value, an unknown option or a busy port is one line and a non-zero exit', async () => {
  const busy = await serve({ port: 0 });
  const busy_port = String(busy.address().port);
  try {
    for (const [args, env, code, message] of [
      [['--port', 'abc'], {}, 2, /--port: 'abc' is not a port number \(0 to 65535\)/],
      [['--port=70000'], {}, 2, /--port: '70000' is not a port number/],
      [['--port', '-1'], {}, 2, /--port: '-1' is not a port number/],
      [['--port', '80.5'], {}, 2, /is not a port number/],
      [['--port'], {}, 2, /--port needs a value/],
      [['--port='], {}, 2, /--port needs a value/],
      [['--port', '--host', '127.0.0.1'], {}, 2, /--port needs a value/],
      [['--host'], {}, 2, /--host needs a value/],
      [['--verbose'], {}, 2, /unknown argument '--verbose'/],
      [['8080'], {}, 2, /unknown argument '8080'/],
      [[], { PORT: 'abc' }, 2, /PORT: 'abc' is not a port number/],
      [[], { PORT: '70000' }, 2, /PORT: '70000' is not a port number/],
      [['--port', busy_port], {}, 1, new RegExp(`cannot listen on 127\\.0\\.0\\.1 port ${busy_port}: the port is already in use`)],
      [['--port', '0', '--host', '192.0.2.1'], {}, 1, /cannot listen on 192\.0\.2\.1 port 0: /],
    ]) {
      const run = await run_server(args, env);
      const what = `${args.join(' ')} ${JSON.stringify(env)}`;
      assert.equal(run.code, code, `${what}: ${run.stderr}`);
      assert.equal(run.stdout, '', what);
      assert.match(run.stderr, /^corvane viewer: [^\n]+\n$/, what);
      assert.match(run.stderr, message, what);
    }
  } finally {
    busy.close();
  }
});

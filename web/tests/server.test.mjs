// The viewer's server: isolation headers, and nothing outside the page's files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { serve } from '../server.mjs';

function get(port, path) {
  return new Promise((done, fail) => {
    const req = request({ host: '127.0.0.1', port, path, method: 'GET' }, (response) => {
      response.resume();
      response.on('end', () => done(response));
    });
    req.on('error', fail);
    req.end();
  });
}

test('serves the page with the headers WebAssembly threads need, and only the page', async () => {
  const server = await serve({ port: 0 });
  const port = server.address().port;
  try {
    const page = await get(port, '/');
    assert.equal(page.statusCode, 200);
    assert.equal(page.headers['cross-origin-opener-policy'], 'same-origin');
    assert.equal(page.headers['cross-origin-embedder-policy'], 'require-corp');
    assert.match(page.headers['content-type'], /text\/html/);
    for (const path of ['/package.json', '/server.mjs', '/../package.json', '/%2e%2e/package.json', '/..%2fpackage.json', '/node_modules/playwright-core/package.json',
                        '/tests/server.test.mjs', '/%E0%A4%A', '/no-such-file.js']) {
      assert.equal((await get(port, path)).statusCode, 404, path);
    }
    assert.equal((await get(port, '/app.js')).statusCode, 200, 'still serving after bad requests');
  } finally {
    server.close();
  }
});

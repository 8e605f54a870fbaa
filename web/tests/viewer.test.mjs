// The viewer end to end in Debian's Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { open_viewer } from './browser.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../build/web-artifacts/', import.meta.url));

const passes = (page) => page.evaluate(() => Number(document.getElementById('view').dataset.passes || 0));
const wait_for_passes = (page, n) => page.waitForFunction(
  (min) => Number(document.getElementById('view').dataset.passes || 0) >= min, n, { timeout: 60000 });
const pixels = (page) => page.evaluate(() => {
  const canvas = document.getElementById('view');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  return { width: canvas.width, height: canvas.height, data: Array.from(data) };
});
const at = (image, x, y) => {
  const i = 4 * (image.width * y + x);
  return { r: image.data[i], g: image.data[i + 1], b: image.data[i + 2] };
};

test('the Cornell box sharpens, orbits on drag, pauses, resets, saves a PNG, and the sky scene shows blue', async () => {
  const viewer = await open_viewer();
  const { page } = viewer;
  try {
    await wait_for_passes(page, 16);
    const box = await pixels(page);
    // The walls, as the check runner reads them: a quarter in from each side.
    const left = at(box, Math.round(box.width * 8 / 64), box.height / 2);
    const right = at(box, Math.round(box.width * 56 / 64), box.height / 2);
    assert.ok(left.r > left.g + 30, `left wall ${JSON.stringify(left)}`);
    assert.ok(right.g > right.r + 30, `right wall ${JSON.stringify(right)}`);
    assert.match(await page.textContent('#status'), /passes · .* samples\/s · \d+ worker threads/);

    const before = await passes(page);
    const canvas = await page.locator('#view').boundingBox();
    await page.mouse.move(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
    await page.mouse.down();
    await page.mouse.move(canvas.x + canvas.width / 2 + 120, canvas.y + canvas.height / 2 + 30, { steps: 6 });
    await page.mouse.up();
    await page.waitForFunction((n) => Number(document.getElementById('view').dataset.passes) < n, before);
    await wait_for_passes(page, 4);
    const turned = await pixels(page);
    const changed = turned.data.filter((v, i) => v !== box.data[i]).length;
    assert.ok(changed > turned.data.length / 10, `only ${changed} bytes changed after the drag`);

    // Pause holds the pass count; resume and reset view go on and restart it.
    await page.click('#pause');
    await page.waitForTimeout(300);  // a batch already under way may still land
    const paused_at = await passes(page);
    await page.waitForTimeout(400);
    assert.equal(await passes(page), paused_at, 'passes went on while paused');
    await page.click('#pause');
    await wait_for_passes(page, paused_at + 2);
    const before_reset = await passes(page);
    await page.click('#reset');
    await page.waitForFunction((n) => Number(document.getElementById('view').dataset.passes) < n, before_reset);

    // Save PNG downloads the canvas as a PNG of the renderer's size.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    assert.match(download.suggestedFilename(), /^corvane-cornell\.png$/);
    const png = readFileSync(await download.path());
    assert.deepEqual([...png.subarray(1, 4)], [...Buffer.from('PNG')]);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [box.width, box.height]);

    await page.selectOption('#scene', 'sky');
    await page.waitForFunction(() => Number(document.getElementById('view').dataset.passes) < 4);
    await wait_for_passes(page, 8);
    const sky = await pixels(page);
    let blue = false;
    for (let i = 0; i < sky.data.length && !blue; i += 4) blue = sky.data[i + 2] > sky.data[i] + 20;
    assert.ok(blue, 'expected some blue sky');

    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: `${ARTIFACTS}viewer.png` });
    console.log(`screenshot: ${ARTIFACTS}viewer.png`);
    assert.deepEqual(viewer.console_errors, []);
  } finally {
    await viewer.close();
  }
});

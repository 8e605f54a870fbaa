// The viewer end to end in Debian's Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { start_browser, shown, wait_for_passes, wait_for_new_view, pixels, DESKTOP, PHONE } from './browser.mjs';

const ARTIFACTS = fileURLToPath(new URL('../../build/web-artifacts/', import.meta.url));
const CONTROLS = ['#scene', '#open', '#size', '#cap', '#denoise', '#exposure', '#view-transform', '#pause', '#reset',
                  '#fullscreen', '#save', '#copy'];

let browser = null;
before(async () => { browser = await start_browser(); });
after(() => browser.close());

const at = (image, x, y) => {
  const i = 4 * (image.width * y + x);
  return { r: image.data[i], g: image.data[i + 1], b: image.data[i + 2] };
};
const changed_share = (a, b) => a.data.filter((v, i) => v !== b.data[i]).length / a.data.length;
const status_passes = async (page) => Number((await page.textContent('#status')).match(/^(\d+) pass/)?.[1]);

// A drag with the real mouse: down, moves, up.
async function drag(page, { dx, dy, steps }) {
  const box = await page.locator('#view').boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps });
  await page.mouse.up();
}

// A long drag at the display's pace: the real mouse presses and releases,
// and in between the page gets a pointer move on every animation frame, as
// a person's hand would give it (the test driver alone manages far fewer).
// It sweeps to and fro for at least `seconds` and, however slow the machine,
// until `views` new views have been shown over `frames` animation frames
// (or for a minute, which only a page that stopped following reaches).
// Returns the moves, the seconds and a copy of window.seen at the release.
async function sweep(page, { dx, dy, seconds, views, frames }) {
  const box = await page.locator('#view').boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  const result = await page.evaluate(({ x, y, dx, dy, seconds, views, frames }) => new Promise((done) => {
    const canvas = document.getElementById('view');
    const first_view = Number(canvas.dataset.view);
    const shown = new Set();
    const start = performance.now();
    let moves = 0;
    const move = (now) => {
      const t = (now - start) / (seconds * 1000);
      const along = t % 2 < 1 ? t % 2 : 2 - t % 2;
      canvas.dispatchEvent(new PointerEvent('pointermove', { pointerId: 1, pointerType: 'mouse', isPrimary: true,
        buttons: 1, bubbles: true, clientX: x + dx * along, clientY: y + dy * Math.sin(along * Math.PI) }));
      moves += 1;
      if (Number(canvas.dataset.view) > first_view) shown.add(canvas.dataset.view);
      const enough = t >= 1 && shown.size >= views && moves >= frames;
      if (!enough && now - start < 60000) requestAnimationFrame(move);
      // What the page has seen so far, taken before the pointer is released:
      // the full-size image that follows may land before another call could look.
      else done({ moves, seconds: (now - start) / 1000, seen: window.seen && { ...window.seen, views: [...window.seen.views] } });
    };
    requestAnimationFrame(move);
  }), { x, y, dx, dy, seconds, views, frames });
  await page.mouse.up();
  return result;
}

test('the Cornell box sharpens, turns on drag, pauses, resets, saves a PNG; the sky scene shows blue and says it orbits', async () => {
  const viewer = await browser.open();
  const { page } = viewer;
  try {
    await page.selectOption('#size', '320x240');
    await page.waitForFunction(() => document.getElementById('view').width === 320);
    await wait_for_passes(page, 16);
    const box = await pixels(page);
    // The walls, as the check runner reads them: a quarter in from each side.
    const left = at(box, Math.round(box.width * 8 / 64), box.height / 2);
    const right = at(box, Math.round(box.width * 56 / 64), box.height / 2);
    assert.ok(left.r > left.g + 30, `left wall ${JSON.stringify(left)}`);
    assert.ok(right.g > right.r + 30, `right wall ${JSON.stringify(right)}`);
    // The passes, as they grow, with an averaged rate, the size, the view and the workers.
    const status_format = /^\d+ pass(es)? · \d+\.\d\d M samples\/s · 320 × 240 · yaw 0\.000, pitch 0\.000 · \d+ worker threads?$/;
    assert.match(await page.textContent('#status'), status_format);
    const counted = await status_passes(page);
    await page.waitForFunction((n) => Number(document.getElementById('status').textContent.match(/^(\d+) pass/)?.[1]) > n, counted);
    assert.match(await page.textContent('#hint'), /turns in place/);

    const { view } = await shown(page);
    await drag(page, { dx: 120, dy: 30, steps: 6 });
    await wait_for_new_view(page, view);
    await wait_for_passes(page, 4);
    assert.ok(changed_share(await pixels(page), box) > 0.1, 'the drag left the image as it was');

    // Pause holds the pass count; resume and reset view go on and restart it.
    await page.click('#pause');
    // Once the worker says it has stopped, the batch that was under way has landed.
    await page.waitForFunction(() => document.getElementById('view').dataset.paused === '1');
    const paused_at = (await shown(page)).passes;
    assert.match(await page.textContent('#status'), / · paused$/);
    assert.equal(await status_passes(page), paused_at, 'the status line is behind the image');
    // Nothing may land from here on: a running renderer lands a batch about every 50 ms.
    await page.waitForTimeout(500);
    assert.equal((await shown(page)).passes, paused_at, 'passes went on while paused');
    // Denoise, on at start, turns off and on at once while paused, over the same passes.
    assert.equal(await page.evaluate(() => document.getElementById('view').dataset.denoised), '1');
    const denoised = await pixels(page);
    await page.click('#denoise');
    await page.waitForFunction(() => document.getElementById('view').dataset.denoised === '0');
    assert.ok(changed_share(await pixels(page), denoised) > 0.1, 'the plain image looks like the denoised one');
    assert.equal((await shown(page)).passes, paused_at);
    await page.click('#denoise');
    await page.waitForFunction(() => document.getElementById('view').dataset.denoised === '1');
    assert.equal(changed_share(await pixels(page), denoised), 0, 'the same passes denoised again');
    await page.click('#pause');
    await wait_for_passes(page, paused_at + 2);
    const before_reset = await shown(page);
    await page.click('#reset');
    await wait_for_new_view(page, before_reset.view);
    assert.ok((await shown(page)).passes < before_reset.passes);

    // Save PNG downloads the canvas as a PNG of the renderer's size.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    assert.match(download.suggestedFilename(), /^corvane-cornell\.png$/);
    const png = readFileSync(await download.path());
    assert.deepEqual([...png.subarray(1, 4)], [...Buffer.from('PNG')]);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [box.width, box.height]);

    const before_sky = await shown(page);
    await page.selectOption('#scene', 'sky');
    await wait_for_new_view(page, before_sky.view);
    assert.match(await page.textContent('#hint'), /orbit the camera around the spheres/);
    await wait_for_passes(page, 32);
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

test('a drag shows quick previews that track the pointer, never an unrendered frame, then the full image', async () => {
  const viewer = await browser.open();
  const { page } = viewer;
  try {
    // Every animation frame: is the canvas all black, was its view rendered,
    // is it a preview, which view is it.
    await page.evaluate(() => {
      const canvas = document.getElementById('view');
      const context = canvas.getContext('2d');
      window.seen = null;
      const look = () => {
        const seen = window.seen;
        if (seen) {
          const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
          let lit = false;
          for (let i = 0; i < data.length && !lit; i += 4) lit = data[i] + data[i + 1] + data[i + 2] > 0;
          seen.frames += 1;
          if (!lit) seen.black += 1;
          if (!(Number(canvas.dataset.passes) >= 1)) seen.unrendered += 1;
          if (canvas.dataset.preview === '1') seen.previews += 1;
          seen.status = document.getElementById('status').textContent;
          if (seen.views.at(-1) !== canvas.dataset.view) seen.views.push(canvas.dataset.view);
        }
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    for (const [scene, size, width] of [['cornell', '320x240', 320], ['sky', '640x480', 640]]) {
      await page.selectOption('#scene', scene);
      await page.selectOption('#size', size);
      await page.waitForFunction((w) => document.getElementById('view').width === w, width);
      await wait_for_passes(page, 2);
      const start_view = (await shown(page)).view;
      await page.evaluate(() => { window.seen = { frames: 0, black: 0, unrendered: 0, previews: 0, views: [] }; });
      const { moves, seconds, seen: during } = await sweep(page, { dx: 300, dy: 80, seconds: 2, views: 3, frames: 11 });
      await wait_for_new_view(page, Math.max(...during.views.map(Number)));
      const settled = await shown(page);
      const seen = await page.evaluate(() => window.seen);

      const what = `${scene} ${size}`;
      const shown_views = during.views.filter((v) => Number(v) > start_view).length;
      console.log(`${what}: drag of ${seconds.toFixed(2)} s, ${moves} pointer moves: ${during.frames} animation frames, ` +
                  `${shown_views} views shown (${(shown_views / seconds).toFixed(1)} per second, a new one in ` +
                  `${Math.round(100 * shown_views / during.frames)} % of the frames), ` +
                  `${during.previews} frames of preview; status then: ${during.status}`);
      assert.ok(during.frames > 10, `${what}: only ${during.frames} animation frames sampled`);
      assert.equal(seen.black, 0, `${what}: an all-black frame reached the canvas`);
      assert.equal(seen.unrendered, 0, `${what}: a frame without a pass reached the canvas`);
      assert.ok(during.previews > 0, `${what}: no preview while dragging`);
      assert.ok(shown_views >= 3, `${what}: the view followed the pointer only ${shown_views} times`);
      // Once the pointer is up, the full-size image replaces the preview.
      assert.deepEqual([settled.preview, await page.evaluate(() => document.getElementById('view').width)], [false, width], what);
    }
    assert.deepEqual(viewer.console_errors, []);
  } finally {
    await viewer.close();
  }
});

test('keys: a click gives the image focus, arrows move the camera, r resets, space pauses, f and the button toggle fullscreen', async () => {
  const viewer = await browser.open();
  const { page } = viewer;
  try {
    await wait_for_passes(page, 1);
    assert.match(await page.textContent('#keys'), /arrows .* R .* Space .* F/);
    await page.click('#view');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'view');

    // Paused, a change of view renders exactly one pass: frames to compare.
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.getElementById('pause').textContent === 'Resume');
    const frame_after = async (key) => {
      const { view } = await shown(page);
      await page.keyboard.press(key);
      await wait_for_new_view(page, view);
      assert.equal((await shown(page)).passes, 1, `after ${key}`);
      return pixels(page);
    };
    const start = await frame_after('r');
    const turned_left = await frame_after('ArrowLeft');
    assert.ok(changed_share(turned_left, start) > 0.1, 'ArrowLeft left the view as it was');
    assert.equal(changed_share(await frame_after('ArrowRight'), start), 0, 'ArrowRight should undo ArrowLeft');
    assert.ok(changed_share(await frame_after('ArrowUp'), start) > 0.1, 'ArrowUp left the view as it was');
    assert.equal(changed_share(await frame_after('r'), start), 0, 'r should restore the start view');

    await page.keyboard.press(' ');
    await wait_for_passes(page, 3);

    const screen = page.viewportSize();
    for (const toggle of [() => page.keyboard.press('f'), () => page.click('#fullscreen')]) {
      await toggle();
      await page.waitForFunction(() => document.fullscreenElement?.id === 'stage' &&
                                       document.getElementById('fullscreen').textContent === 'Exit fullscreen');
      const canvas = await page.locator('#view').boundingBox();
      assert.ok(canvas.height >= screen.height - 2 || canvas.width >= screen.width - 2, `canvas ${JSON.stringify(canvas)} does not fill the screen`);
      await page.focus('#view');
      await page.keyboard.press('f');
      await page.waitForFunction(() => document.fullscreenElement === null &&
                                       document.getElementById('fullscreen').textContent === 'Fullscreen');
    }
    assert.deepEqual(viewer.console_errors, []);
  } finally {
    await viewer.close();
  }
});

test('while the module loads, every control is disabled and input is ignored', async () => {
  let release;
  let requested;
  const loaded = new Promise((done) => { release = done; });
  const asked = new Promise((done) => { requested = done; });
  const viewer = await browser.open({
    before_load: (context) => context.route('**/dist/corvane.js', async (route) => {
      requested();
      await loaded;
      await route.continue();
    }),
  });
  const { page } = viewer;
  try {
    await asked;  // the page's script has run and its worker waits for the module
    for (const control of CONTROLS) assert.ok(await page.locator(control).isDisabled(), `${control} is enabled while loading`);
    await page.locator('#view').dispatchEvent('pointerdown', { isPrimary: true, button: 0, clientX: 10, clientY: 10 });
    await page.locator('#view').dispatchEvent('pointermove', { isPrimary: true, clientX: 60, clientY: 10 });
    await page.locator('#view').dispatchEvent('pointerup', { isPrimary: true });
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('r');
    assert.match(await page.textContent('#status'), /^Loading/);

    release();
    await wait_for_passes(page, 1);
    for (const control of CONTROLS) assert.ok(await page.locator(control).isEnabled(), `${control} is still disabled`);
    assert.deepEqual(viewer.console_errors, []);
  } finally {
    release();
    await viewer.close();
  }
});

test('a module that cannot be loaded says so, and the controls stay disabled', async () => {
  const viewer = await browser.open({
    before_load: (context) => context.route('**/dist/corvane.js', (route) => route.fulfill({ status: 404, body: 'not found' })),
  });
  const { page } = viewer;
  try {
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Error: the renderer could not be loaded'));
    for (const control of CONTROLS) assert.ok(await page.locator(control).isDisabled(), `${control} is enabled`);
  } finally {
    await viewer.close();
  }
});

test('the whole viewer fits the screen without scrolling, with targets of at least 24 px', async () => {
  for (const [name, device] of [['1280x800', DESKTOP], ['1920x1080', { viewport: { width: 1920, height: 1080 } }],
                                ['390x844 phone', PHONE]]) {
    const viewer = await browser.open({ device });
    const { page } = viewer;
    try {
      await wait_for_passes(page, 1);
      const { width, height } = device.viewport;
      const page_size = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]);
      assert.ok(page_size[0] <= width && page_size[1] <= height, `${name}: the page is ${page_size.join('x')}`);
      // Touch-only devices are not told about keys.
      for (const selector of [...CONTROLS, '#view', '#status', '#hint', ...(device.hasTouch ? [] : ['#keys'])]) {
        const box = await page.locator(selector).boundingBox();
        assert.ok(box && box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height,
                  `${name}: ${selector} at ${JSON.stringify(box)} is not on screen`);
        if (CONTROLS.includes(selector)) {
          assert.ok(box.width >= 24 && box.height >= 24, `${name}: ${selector} is ${box.width}x${box.height}`);
        }
      }
      // The image takes the room that is left: most of the width or height.
      const canvas = await page.locator('#view').boundingBox();
      assert.ok(canvas.width >= 0.9 * (width - 24) || canvas.height >= 0.6 * height, `${name}: canvas ${JSON.stringify(canvas)}`);
      if (name === '1280x800') {
        mkdirSync(ARTIFACTS, { recursive: true });
        await page.screenshot({ path: `${ARTIFACTS}viewer-1280x800.png` });
      } else if (name.includes('phone')) {
        mkdirSync(ARTIFACTS, { recursive: true });
        await page.screenshot({ path: `${ARTIFACTS}viewer-phone.png` });
      }
      assert.deepEqual(viewer.console_errors, []);
    } finally {
      await viewer.close();
    }
  }
});

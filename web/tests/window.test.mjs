// The viewer's image and the window: fitted size and pixel budget, a
// hidden tab, the orbit's limits, keys on the image; and a page served
// without the headers it needs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { start_browser, shown, wait_for_passes, wait_for_new_view } from './browser.mjs';

let browser = null;
before(async () => { browser = await start_browser(); });
after(() => browser.close());

const status = (page) => page.textContent('#status');
const angles = async (page) => {
  const [, yaw, pitch] = (await status(page)).match(/yaw (-?\d+\.\d+), pitch (-?\d+\.\d+)/);
  return { yaw: Number(yaw), pitch: Number(pitch) };
};
const canvas_size = (page) => page.evaluate(() => {
  const canvas = document.getElementById('view');
  const stage = document.getElementById('stage');
  return { width: canvas.width, height: canvas.height, room: stage.clientWidth / stage.clientHeight };
});

test('a fitted image has the shape of its room in device pixels, within the budget the status line names, and follows a resize', async () => {
  for (const [viewport, scale, budget, megapixels] of [[{ width: 1600, height: 560 }, 2, 307200, '0.31'],
                                                       [{ width: 640, height: 400 }, 2, 1228800, '1.23']]) {
    const viewer = await browser.open({ device: { viewport, deviceScaleFactor: scale } });
    const { page } = viewer;
    try {
      await page.selectOption('#size', `fit:${budget}`);
      // The page settles (the lists fill in, the layout with them, and the
      // image is fitted again once the layout has settled) on an image of
      // its room's shape and size.
      await page.waitForFunction((budget) => {
        const canvas = document.getElementById('view');
        const stage = document.getElementById('stage');
        const room = stage.clientWidth * stage.clientHeight * devicePixelRatio * devicePixelRatio;
        return canvas.dataset.preview === '0' && document.getElementById('status').textContent.includes('fit') &&
               Math.abs(canvas.width / canvas.height - stage.clientWidth / stage.clientHeight) < 0.02 &&
               canvas.width * canvas.height >= Math.min(room, budget) * 0.98;
      }, budget);
      const size = await canvas_size(page);
      const room = await page.evaluate((scale) => {
        const stage = document.getElementById('stage');
        return stage.clientWidth * stage.clientHeight * scale * scale;
      }, scale);
      assert.ok(size.width * size.height <= budget, `${size.width} x ${size.height} is over ${budget}`);
      // Within the budget, every device pixel of the room is rendered; beyond, as many as the budget allows.
      assert.ok(size.width * size.height >= Math.min(room, budget) * 0.98, `${size.width} x ${size.height} for a room of ${room}`);
      assert.ok(Math.abs(size.width / size.height - size.room) < 0.02, `${size.width} x ${size.height} in a room of shape ${size.room}`);
      assert.match(await status(page), new RegExp(` · ${size.width} × ${size.height} \\(fit, at most ${megapixels} MP\\) · `));
      if (viewport.width === 1600) assert.ok(size.width / size.height > 4 / 3 + 0.5, 'not wider than 4:3');

      await page.setViewportSize({ width: viewport.width, height: viewport.height + 200 });
      await page.waitForFunction(({ width, height }) => {
        const canvas = document.getElementById('view');
        const stage = document.getElementById('stage');
        return canvas.dataset.preview === '0' && (canvas.width !== width || canvas.height !== height) &&
               Math.abs(canvas.width / canvas.height - stage.clientWidth / stage.clientHeight) < 0.02;
      }, size);
      assert.deepEqual(viewer.console_errors, []);
    } finally {
      await viewer.close();
    }
  }
});

test('a hidden tab renders nothing until it is shown again', async () => {
  const viewer = await browser.open();
  const { page } = viewer;
  try {
    await wait_for_passes(page, 2);
    const set_hidden = (hidden) => page.evaluate((hidden) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await set_hidden(true);
    await page.waitForFunction(() => document.getElementById('view').dataset.paused === '1');
    const held = (await shown(page)).passes;
    // A running renderer lands a batch about every 50 ms.
    await page.waitForTimeout(500);
    assert.equal((await shown(page)).passes, held, 'passes went on in a hidden tab');
    assert.equal(await page.textContent('#pause'), 'Pause', 'hiding the tab pressed the button');
    await set_hidden(false);
    await wait_for_passes(page, held + 2);
  } finally {
    await viewer.close();
  }
});

test('the orbit stops above the ground and short of the pole; arrows on the image move the camera and never a list', async () => {
  const viewer = await browser.open();
  const { page } = viewer;
  try {
    await page.selectOption('#scene', 'sky');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('pitch 0.300'));
    const box = await page.locator('#view').boundingBox();
    const drag_by = async (dy) => {
      const { view } = await shown(page);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 10, box.y + box.height / 2 + dy, { steps: 8 });
      await page.mouse.up();
      await wait_for_new_view(page, view);
    };
    // The eye circles (0, 0.5, 0) at 4.6 and the ground is y = 0: it stays
    // above by a fiftieth of the distance.
    await drag_by(-300);
    const low = await angles(page);
    const eye_height = 0.5 + 4.6 * Math.sin(low.pitch);
    assert.ok(eye_height > 0 && eye_height < 0.2, `the eye at pitch ${low.pitch} is ${eye_height} above the ground`);
    await drag_by(-100);
    assert.equal((await angles(page)).pitch, low.pitch, 'the eye went further down');
    await drag_by(400);
    assert.equal((await angles(page)).pitch, 1.521, 'the eye passed over the pole');

    // Arrows with the image focused, right after a list was used.
    await page.focus('#scene');
    await page.click('#view');
    const before_keys = await angles(page);
    for (const key of ['ArrowLeft', 'ArrowLeft', 'ArrowDown']) {
      const { view } = await shown(page);
      await page.keyboard.press(key);
      await wait_for_new_view(page, view);
    }
    const after_keys = await angles(page);
    assert.ok(Math.abs(after_keys.yaw - (before_keys.yaw - 0.1)) < 0.0015, `yaw ${before_keys.yaw} to ${after_keys.yaw}`);
    assert.ok(after_keys.pitch < before_keys.pitch);
    assert.deepEqual([await page.inputValue('#scene'), await page.inputValue('#size'), await page.inputValue('#cap')],
                     ['sky', 'fit:307200', '0']);
    assert.deepEqual(viewer.console_errors, []);
  } finally {
    await viewer.close();
  }
});

test('served without the isolation headers, or from a file, the page says which headers it needs and how to serve it', async () => {
  const plain = await start_browser({ isolated: false });
  try {
    const file = pathToFileURL(fileURLToPath(new URL('../index.html', import.meta.url))).href;
    for (const address of [plain.url, file]) {
      const viewer = await plain.open({ address });
      try {
        const text = await status(viewer.page);
        assert.match(text, /^The renderer needs this page served with the headers Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy: require-corp: serve it with scripts\/web\.sh or node web\/server\.mjs\.$/, address);
        assert.ok(await viewer.page.locator('#scene').isDisabled(), address);
        assert.deepEqual(viewer.console_errors, [], address);
      } finally {
        await viewer.close();
      }
    }
  } finally {
    await plain.close();
  }
});

// Shared for the browser tests: the server and Debian's Chromium, started
// once per test file; each test opens the viewer in a fresh context.
import { chromium } from 'playwright-core';
import { serve } from '../server.mjs';

export const CHROMIUM = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';

export const DESKTOP = { viewport: { width: 1280, height: 800 } };
export const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3 };

// `isolated: false` serves the page without the isolation headers.
export async function start_browser({ isolated = true } = {}) {
  const server = await serve({ port: 0, isolated });
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const url = `http://127.0.0.1:${server.address().port}/`;
  return {
    url,
    // The viewer in a new context (or the page at `address`); `before_load(context)`
    // may set up routes first.
    async open({ device = DESKTOP, before_load = null, address = url } = {}) {
      const context = await browser.newContext({ ...device, acceptDownloads: true });
      if (before_load) await before_load(context);
      const page = await context.newPage();
      const console_errors = [];
      page.on('console', (m) => { if (m.type() === 'error') console_errors.push(m.text()); });
      page.on('pageerror', (e) => console_errors.push(String(e)));
      await page.goto(address);
      return { page, context, console_errors, close: () => context.close() };
    },
    async close() {
      await browser.close();
      server.close();
    },
  };
}

// What the page exposes on the canvas about the frame it shows.
export const shown = (page) => page.evaluate(() => {
  const { passes, preview, view } = document.getElementById('view').dataset;
  return { passes: Number(passes || 0), preview: preview === '1', view: Number(view || 0) };
});

export const wait_for_passes = (page, n) => page.waitForFunction(
  (min) => document.getElementById('view').dataset.preview === '0' &&
           Number(document.getElementById('view').dataset.passes || 0) >= min, n, { timeout: 60000 });

// The full-size frame of a view newer than `view`, once it has a pass.
export const wait_for_new_view = (page, view) => page.waitForFunction(
  (old) => {
    const { passes, preview, view: now } = document.getElementById('view').dataset;
    return Number(now) > old && preview === '0' && Number(passes) >= 1;
  }, view, { timeout: 60000 });

export const pixels = (page) => page.evaluate(() => {
  const canvas = document.getElementById('view');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  return { width: canvas.width, height: canvas.height, data: Array.from(data) };
});

import { start_browser, wait_for_passes } from './tests/browser.mjs';
const b = await start_browser();
const v = await b.open();
const { page } = v;
await page.selectOption('#size', process.argv[2] || '640x480');
await wait_for_passes(page, 2);
for (const paused of [false, true, false]) {
  if (paused) await page.keyboard.press(' ');
  const box = await page.locator('#view').boundingBox();
  await page.mouse.move(box.x + 100, box.y + 100);
  await page.mouse.down();
  await page.evaluate(() => { window.f = []; window.st = []; const c = document.getElementById('view'); let last = c.dataset.view;
    const l = () => { if (c.dataset.view !== last) { last = c.dataset.view; window.f.push(performance.now()); } if (!window.stopit) requestAnimationFrame(l); }; window.stopit = false; requestAnimationFrame(l); });
  const t0 = Date.now(); const times = [];
  for (let i = 0; i < 30; ++i) { const s = Date.now(); await page.mouse.move(box.x + 100 + i * 5, box.y + 100 + i); times.push(Date.now() - s); }
  const total = Date.now() - t0;
  await page.mouse.up();
  const f = await page.evaluate(() => { window.stopit = true; return window.f.length; });
  console.log(`paused=${paused}: 30 moves in ${total} ms (median ${times.sort((a, b) => a - b)[15]} ms); views shown ${f}; status ${await page.textContent('#status')}`);
  if (paused) await page.keyboard.press(' ');
  await page.waitForTimeout(1000);
}
await v.close(); await b.close();

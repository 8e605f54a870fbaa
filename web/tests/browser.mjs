// Shared for the browser test: start the server, launch Debian's Chromium.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { serve } from '../server.mjs';

export const CHROMIUM = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';

export async function open_viewer() {
  const server = await serve({ port: 0 });
  const profile = mkdtempSync(join(tmpdir(), 'corvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1000, height: 1000 },
  });
  const page = context.pages()[0] || await context.newPage();
  const console_errors = [];
  page.on('console', (m) => { if (m.type() === 'error') console_errors.push(m.text()); });
  page.on('pageerror', (e) => console_errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  return {
    page, console_errors,
    async close() {
      await context.close();
      server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

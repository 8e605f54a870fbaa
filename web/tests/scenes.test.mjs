// Scenes the viewer opens (dropped, picked, listed), the view as a command
// and as a saved PNG, all against the native command line byte for byte.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import { start_browser, pixels } from './browser.mjs';

const REPO = fileURLToPath(new URL('../../', import.meta.url));
const MODELS = join(REPO, 'tests/data/models');
const CLI = process.env.CORVANE_CLI || join(REPO, 'build/release/tools/cli/corvane');
const CAP = '64';

let browser = null;
before(async () => { browser = await start_browser(); });
after(() => browser.close());

const open_viewer = () => browser.open({
  before_load: (context) => context.grantPermissions(['clipboard-read', 'clipboard-write']),
});

// Files as the page receives them from a drop.
async function drop(page, paths) {
  const files = paths.map((path) => ({ name: path.slice(path.lastIndexOf('/') + 1), bytes: [...readFileSync(path)] }));
  await page.evaluate((files) => {
    const transfer = new DataTransfer();
    for (const { name, bytes } of files) transfer.items.add(new File([new Uint8Array(bytes)], name));
    document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, files);
}

// The frame of `scene` (as the command line names it) at the pass cap.
const wait_capped = (page, scene) => page.waitForFunction((scene) => {
  const { capped, preview, scene: shown } = document.getElementById('view').dataset;
  return capped === '1' && preview === '0' && shown === scene;
}, scene, { timeout: 120000 });

// The copied command's arguments, the output swapped for raw bytes on stdout.
async function copied_arguments(page) {
  await page.click('#copy');
  await page.waitForFunction(() => document.getElementById('copy').dataset.command);
  const command = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(command, await page.evaluate(() => document.getElementById('copy').dataset.command));
  const words = command.split(' ');
  assert.equal(words.shift(), 'corvane');
  return { command, args: words };
}

const raw = (args) => [...args.slice(0, args.indexOf('-o')), '--format', 'rgba', '-o', '-', '--quiet'];

function differing(a, b) {
  assert.equal(a.length, b.length);
  let n = 0;
  for (let i = 0; i < a.length; ++i) n += a[i] !== b[i] ? 1 : 0;
  return n;
}

// The chunks of a PNG file: [{ type, data }].
function chunks(png) {
  const out = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    out.push({ type: png.toString('latin1', at + 4, at + 8), data: png.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  return out;
}

// The pixels of a PNG whose rows are all unfiltered (what the viewer writes).
function unfiltered_pixels(png, width) {
  const data = inflateSync(Buffer.concat(chunks(png).filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const row = width * 4 + 1;
  const rows = [];
  for (let at = 0; at < data.length; at += row) {
    assert.equal(data[at], 0, 'a filtered row');
    rows.push(data.subarray(at + 1, at + row));
  }
  return Buffer.concat(rows);
}

// Each way in, a scene the viewer opens renders the bytes of the command it copies.
const SOURCES = [
  { what: 'a dropped .glb', label: 'scene.glb', cwd: MODELS,
    open: (page) => drop(page, [join(MODELS, 'scene.glb')]) },
  { what: 'an .obj with its .mtl from the Open button', label: 'room.obj', cwd: MODELS,
    open: async (page) => {
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#open')]);
      await chooser.setFiles([join(MODELS, 'room.obj'), join(MODELS, 'room.mtl')]);
    } },
  { what: 'a scene file dropped with the model it names in another folder', label: 'bunny.json', cwd: join(REPO, 'examples/scenes'),
    open: (page) => drop(page, [join(REPO, 'examples/scenes/bunny.json'), join(REPO, 'examples/models/bunny.obj')]) },
  { what: 'an example scene from the list', label: 'examples/scenes/studio.json', cwd: REPO,
    open: (page) => page.selectOption('#scene', 'examples/scenes/studio.json') },
];

test('a scene opened from a drop, the Open button or the list renders the native bytes of its copied command', async () => {
  const viewer = await open_viewer();
  const { page } = viewer;
  try {
    await page.selectOption('#cap', CAP);
    await page.selectOption('#size', 'fit:76800');
    for (const source of SOURCES) {
      await source.open(page);
      await wait_capped(page, source.label);
      const canvas = await pixels(page);
      const { command, args } = await copied_arguments(page);
      assert.match(command, new RegExp(`^corvane render --scene ${source.label} --width ${canvas.width} ` +
                                       `--height ${canvas.height} --passes ${CAP} --yaw \\S+ --pitch \\S+ --denoise -o \\S+\\.png$`));
      const native = execFileSync(CLI, raw(args), { cwd: source.cwd, maxBuffer: 256 << 20, stdio: ['ignore', 'pipe', 'pipe'] });
      const n = differing(canvas.data, native);
      assert.equal(n, 0, `${source.what}: ${n} of ${native.length} bytes differ from ${command}`);
    }
    // The list keeps what was opened, beside the built-in and example scenes.
    const listed = await page.$$eval('#scene option', (options) => options.map((o) => o.text));
    for (const name of ['Cornell box', 'Sky', 'depth.json', 'studio.json', 'scene.glb', 'room.obj', 'bunny.json']) {
      assert.ok(listed.includes(name), `${name} is not in the list: ${listed}`);
    }
    assert.deepEqual(viewer.console_errors, []);
  } finally {
    await viewer.close();
  }
});

test('a file that does not load shows its one-line error, and the picture and the list stay', async () => {
  const viewer = await open_viewer();
  const { page } = viewer;
  const folder = mkdtempSync(join(tmpdir(), 'corvane-viewer-'));
  try {
    await page.selectOption('#cap', CAP);
    await page.selectOption('#size', 'fit:76800');
    await wait_capped(page, 'cornell');
    const before_pixels = await pixels(page);
    const options = await page.$$eval('#scene option', (all) => all.length);
    const { writeFileSync } = await import('node:fs');
    const cases = [
      ['broken.glb', 'glTF but not really'],
      ['typo.json', '{"corvane_scene": 1, "objects": [], "materail": {}}'],
      ['missing.json', '{"corvane_scene": 1, "objects": [{"type": "mesh", "file": "nowhere.obj"}]}'],
      ['notes.txt', 'not a scene'],
    ];
    for (const [name, text] of cases) {
      writeFileSync(join(folder, name), text);
      await drop(page, [join(folder, name)]);
      await page.waitForFunction((name) => document.getElementById('error').textContent.startsWith(name), name);
      const message = await page.textContent('#error');
      assert.doesNotMatch(message, /\n/, name);
      if (name.endsWith('.txt')) continue;
      // The command line says the same of the same file.
      let native = '';
      try {
        execFileSync(CLI, ['render', '--scene', name, '--passes', '1', '-o', 'out.png', '--quiet'], { cwd: folder, stdio: 'pipe' });
      } catch (error) {
        native = error.stderr.toString().trim();
      }
      assert.equal(native, `corvane render: ${message}`, name);
    }
    assert.equal(await page.$$eval('#scene option', (all) => all.length), options);
    assert.equal(await page.inputValue('#scene'), 'cornell');
    assert.equal(differing((await pixels(page)).data, before_pixels.data), 0, 'the picture changed');
  } finally {
    rmSync(folder, { recursive: true, force: true });
    await viewer.close();
  }
});

test('Save PNG writes the pixels, gAMA and text chunks the command line writes for the same view', async () => {
  const viewer = await open_viewer();
  const { page } = viewer;
  const folder = mkdtempSync(join(tmpdir(), 'corvane-viewer-'));
  try {
    await page.selectOption('#scene', 'sky');
    await page.selectOption('#size', '160x120');
    await page.selectOption('#cap', CAP);
    await wait_capped(page, 'sky');
    // An angle the drag made, not a round start value.
    await page.focus('#view');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction(() => !document.getElementById('status').textContent.includes('yaw 0.000'));
    await wait_capped(page, 'sky');
    // A display of its own: the exposure slider and the filmic view.
    await page.$eval('#exposure', (slider) => {
      slider.value = '1.3';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.selectOption('#view-transform', 'filmic');
    await page.waitForFunction(() => document.getElementById('view').dataset.display === '1.3 filmic');
    assert.equal(await page.textContent('#exposure-value'), '+1.3 EV');
    const { command, args } = await copied_arguments(page);
    assert.match(command, / --denoise --exposure 1\.3 --view filmic -o /);
    const output = join(folder, 'native.png');
    execFileSync(CLI, [...args.slice(0, args.indexOf('-o')), '-o', output, '--quiet']);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    assert.equal(download.suggestedFilename(), 'corvane-sky.png');
    const saved = readFileSync(await download.path());
    const native = readFileSync(output);
    const described = (png) => chunks(png).filter((c) => c.type !== 'IDAT').map((c) => `${c.type} ${c.data.toString('latin1')}`);
    assert.deepEqual(described(saved), described(native));
    for (const text of ['Denoised\0yes', 'Exposure\x001.3', 'View\0filmic']) assert.ok(described(saved).includes(`tEXt ${text}`), text);
    const decoded = unfiltered_pixels(saved, 160);
    assert.equal(differing(decoded, execFileSync(CLI, raw(args))), 0, 'saved pixels differ from the native frame');
  } finally {
    rmSync(folder, { recursive: true, force: true });
    await viewer.close();
  }
});

test("a model's warnings are listed in full, a line each, as the command line says them", async () => {
  const viewer = await open_viewer();
  const { page } = viewer;
  try {
    await page.selectOption('#size', 'fit:76800');
    assert.equal(await page.isHidden('#warnings'), true, 'a built-in scene has no warnings');
    await drop(page, [join(MODELS, 'unsupported.gltf')]);
    await page.waitForFunction(() => document.querySelectorAll('#warnings li').length > 0);
    const listed = await page.$$eval('#warnings li', (items) => items.map((li) => li.textContent));
    const native = spawnSync(CLI, ['render', '--scene', 'unsupported.gltf', '--passes', '1', '--width', '4', '--height', '3',
                                   '--quiet', '--format', 'rgba', '-o', '-'], { cwd: MODELS, maxBuffer: 1 << 20 });
    assert.equal(native.status, 0, native.stderr.toString());
    const said = native.stderr.toString().trim().split('\n').map((line) => line.replace(/^corvane render: warning: /, ''));
    assert.deepEqual(listed, said);
    assert.ok(listed.length >= 5, `${listed.length} warnings`);
    assert.equal(await page.textContent('#error'), '', 'warnings are not an error');
    // A scene without warnings empties the list.
    await page.selectOption('#scene', 'sky');
    await page.waitForFunction(() => document.getElementById('warnings').hidden);
    assert.deepEqual(viewer.console_errors, []);
  } finally {
    await viewer.close();
  }
});

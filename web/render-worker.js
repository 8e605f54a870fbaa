// The host thread: owns the WebAssembly renderer, runs passes in batches
// and posts every frame to the page. Messages are handled between batches.
//
// While the view moves the page asks for previews: the renderer is
// re-created at a fraction of the size, so that a view costs less than one
// full pass; the next still view re-creates it at full size. No frame leaves
// here before its view has had at least one pass.
//
// Scenes are opened by key and kept: a built-in name, 'examples/...' for
// the example scenes beside the module (fetched into the module's file
// system on first use), or the key the page gave files it was handed.
importScripts('dist/corvane.js');  // defines createCorvane

const BATCH_SECONDS = 0.05;    // keep camera changes snappy
const MAX_BATCH = 64;
const PREVIEW_SECONDS = 0.015; // what a preview pass may cost
const PREVIEW_REST_MS = 100;   // a preview sharpens only once the view has rested this long
const RATE_WINDOW_MS = 1000;   // samples per second are averaged over this

let corvane = null;
const scenes = new Map();  // key -> the module's Scene
let full = null;        // the size and scene key the page asked for
let installed = null;   // the renderer's own size, and whether it is a preview
let renderer = null;    // the module's Renderer of `installed`
let cap = 0;            // passes at which a view stops (0: none)
let dropped = 0;        // folders of files the page was given
let examples = null;    // the example files, once they are in the file system
let seq = 0;            // the page's number for the view being rendered
let running = true;     // false while paused
let owed_pass = false;  // the view changed and has no pass yet: render one even when paused
let denoise = true;     // frames are denoised (the page's toggle)
let display = { exposure: 0, view: 'standard' };  // how frames show the linear image (the page's controls)
let denoise_ms = 0;     // what the last denoised frame took
let last_post = 0;      // when the last frame was posted
let unposted = false;   // passes were rendered since the last frame posted
let batch = 1;
let scheduled = false;  // a tick is posted
let resting = null;     // the timer of a preview waiting to sharpen
let last_view = 0;      // when the view last changed
const history = [];     // recent batches: { end, samples, seconds }

function record(samples, seconds) {
  const now = performance.now();
  history.push({ end: now, samples, seconds });
  while (history.length > 1 && now - history[0].end > RATE_WINDOW_MS) history.shift();
}

// Samples per second of rendering over the last second: steady, unlike one batch.
function rate() {
  let samples = 0;
  let seconds = 0;
  for (const entry of history) {
    samples += entry.samples;
    seconds += entry.seconds;
  }
  return seconds > 0 ? samples / seconds : 0;
}

// A half down to an eighth of each side: the largest whose pass fits the
// preview budget at the measured rate.
function preview_size() {
  const budget = (rate() || 1e6) * PREVIEW_SECONDS;
  let divisor = 2;
  while (divisor < 8 && (full.width / divisor) * (full.height / divisor) > budget) divisor += 1;
  return { width: Math.max(1, Math.round(full.width / divisor)),
           height: Math.max(1, Math.round(full.height / divisor)) };
}

function install(size, preview) {
  const next = new corvane.Renderer(scenes.get(full.key), size.width, size.height);
  renderer?.delete();
  renderer = next;
  installed = { width: size.width, height: size.height, preview };
}

// Passes left before the cap; a preview is never capped below its one pass.
function passes_left() {
  return cap > 0 && !installed.preview ? Math.max(0, cap - renderer.samples()) : Infinity;
}

function post_frame() {
  const start = performance.now();
  const filmic = display.view === 'filmic';
  const pixels = denoise ? renderer.denoised_frame(display.exposure, filmic) : renderer.frame(display.exposure, filmic);
  if (denoise) denoise_ms = performance.now() - start;
  last_post = performance.now();
  unposted = false;
  postMessage({ type: 'frame', seq, width: installed.width, height: installed.height,
                full_width: full.width, full_height: full.height,
                preview: installed.preview, passes: renderer.samples(), denoised: denoise, ...display,
                capped: passes_left() === 0, samples_per_second: rate(), pixels: pixels.buffer }, [pixels.buffer]);
}

// Every example file under /examples, fetched once.
async function fetch_examples() {
  examples ??= (async () => {
    const base = new URL('dist/examples/', self.location.href);
    const index = await (await fetch(new URL('index.json', base))).json();
    await Promise.all(index.files.map(async (name) => {
      const response = await fetch(new URL(name, base));
      if (!response.ok) throw new Error(`examples/${name}: ${response.status} ${response.statusText}`);
      corvane.put_file(`/examples/${name}`, new Uint8Array(await response.arrayBuffer()));
    }));
  })().catch((error) => {
    examples = null;  // the next choice of an example tries again
    throw error;
  });
  return examples;
}

// The folder a path names (no trailing slash), and the rest.
function split_path(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? ['.', path] : [path.slice(0, slash) || '/', path.slice(slash + 1)];
}

// The folders (relative, '' for its own) a scene file's text names files
// in, as the library reads them. Nothing when it is not JSON: the loader
// says what is wrong with it.
function named_folders(bytes) {
  const paths = corvane.scene_file_references(bytes);
  return [...new Set(paths.map((path) => split_path(path)[0]).map((folder) => (folder === '.' ? '' : folder)))];
}

// Stores a set of files the page was given in a folder of its own and
// returns the folder of the one to load. Files given with their folders
// keep them. Files given loose (dropped together, picked together) are also
// stored in every folder the scene file names, so that its paths
// ("../models/bunny.obj") find them as they would on disk.
function store_files(files, main) {
  const root = `/dropped/${++dropped}`;
  const loose = files.every((file) => !file.name.includes('/'));
  // Deep enough that a scene's '../' stays inside this set's folder.
  const home = loose ? `${root}/a/b/c` : root;
  for (const file of files) corvane.put_file(`${home}/${file.name}`, file.bytes);
  if (loose && main.toLowerCase().endsWith(corvane.file_extensions().scene)) {
    const scene_file = files.find((file) => file.name === main);
    for (const folder of named_folders(scene_file.bytes).filter((folder) => folder !== '')) {
      for (const file of files) {
        if (file !== scene_file) corvane.put_file(`${home}/${folder}/${file.name}`, file.bytes);
      }
    }
  }
  const [sub] = split_path(main);
  return sub === '.' ? home : `${home}/${sub}`;
}

// Opens the scene of `key`: a built-in name, an example's path, or files
// the page read (`files`: [{ name, bytes }], `main` the one to load). The
// page hears 'opened' with what it needs to show the scene, or
// 'open_failed' with the loader's one line; the scene rendering goes on.
async function open_scene({ key, files, main }) {
  try {
    if (!scenes.has(key)) {
      let scene;
      if (files) {
        const folder = store_files(files, main);
        scene = corvane.Scene.load(folder, split_path(main)[1]);
      } else if (key.startsWith('examples/')) {
        await fetch_examples();
        const [folder, name] = split_path(key.slice('examples/'.length));
        scene = corvane.Scene.load(`/examples/${folder}`, name);
      } else {
        scene = corvane.Scene.builtin(key);
      }
      scenes.set(key, scene);
    }
    postMessage({ type: 'opened', key, info: scenes.get(key).info() });
  } catch (error) {
    postMessage({ type: 'open_failed', key, message: String(error && error.message || error) });
  }
}

// While the view moves, passes beyond the first of each view would be thrown
// away at once, and would hold up the next view and the page: wait for a rest.
function rest_left() {
  return installed.preview && !owed_pass ? last_view + PREVIEW_REST_MS - performance.now() : 0;
}

function step() {
  scheduled = false;
  if (!installed || !(running || owed_pass) || rest_left() > 0) return;
  if (!owed_pass && passes_left() === 0) {
    if (unposted) post_frame();
    return;
  }
  // A preview renders one pass at a time so that the next view waits little.
  const passes = owed_pass || installed.preview ? 1 : Math.min(batch, passes_left());
  const start = performance.now();
  renderer.render(passes);
  const seconds = (performance.now() - start) / 1000;
  record(installed.width * installed.height * passes, seconds);
  // A still view's frames are denoised at most a quarter of the time, so
  // that denoising never slows the image's progress by more than that.
  const due = owed_pass || !denoise || installed.preview || passes_left() === 0 ||
              performance.now() - last_post >= 3 * denoise_ms;
  owed_pass = false;
  if (due) post_frame();
  else unposted = true;
  if (!installed.preview) {
    // Aim each batch at BATCH_SECONDS so the frame rate stays steady.
    const per_pass = seconds / passes;
    batch = Math.max(1, Math.min(MAX_BATCH, Math.round(BATCH_SECONDS / Math.max(per_pass, 1e-6))));
  }
}

function handle(message) {
  switch (message.type) {
    case 'open':
      open_scene(message);
      break;
    case 'start':
      full = { width: message.width, height: message.height, key: message.key };
      denoise = message.denoise;
      display = message.display;
      cap = message.cap;
      install(full, false);
      view_changed(message);
      break;
    case 'cap':
      cap = message.cap;
      if (unposted) post_frame();
      break;
    case 'camera':
      if (!installed) break;
      if (message.preview && !installed.preview) install(preview_size(), true);
      if (!message.preview && installed.preview) install(full, false);
      view_changed(message);
      break;
    case 'pause':
      running = false;
      if (unposted) post_frame();  // a paused view shows every pass it has
      // Messages are handled between batches: every frame of a batch begun
      // before the pause has been posted ahead of this.
      postMessage({ type: 'paused', pause: message.pause });
      break;
    case 'resume':
      running = true;
      break;
    case 'denoise':
    case 'display':
      if (message.type === 'denoise') denoise = message.on;
      else display = message.display;
      // Shown at once, paused or not, once the view has a pass.
      if (installed && !owed_pass && renderer.samples() > 0) post_frame();
      break;
  }
}

function view_changed({ seq: view, yaw, pitch }) {
  renderer.set_camera(yaw, pitch);
  seq = view;
  last_view = performance.now();
  owed_pass = true;
  unposted = false;  // the old view's passes are gone
  batch = 1;
}

// Every failure reaches the page as a message, and rendering stops.
function guarded(work) {
  try {
    work();
    schedule();
  } catch (error) {
    running = false;
    owed_pass = false;
    postMessage({ type: 'error', message: String(error && error.message || error) });
  }
}

// A message to ourselves runs the next batch without setTimeout's clamping,
// queued behind any message the page has already sent.
const ticks = new MessageChannel();
ticks.port1.onmessage = () => guarded(step);

function schedule() {
  if (!installed || !(running || owed_pass) || (!owed_pass && passes_left() === 0 && !unposted)) return;
  const wait = rest_left();
  if (wait > 0) {
    resting ??= setTimeout(() => {
      resting = null;
      guarded(step);
    }, wait);
  } else if (!scheduled) {
    scheduled = true;
    ticks.port2.postMessage(null);
  }
}

onmessage = (event) => guarded(() => handle(event.data));

// The module's pthreads load the script again, from its absolute address.
const script = new URL('dist/corvane.js', self.location.href).href;
createCorvane({ locateFile: (file) => new URL('dist/' + file, self.location.href).href,
                mainScriptUrlOrBlob: script }).then((module) => {
  corvane = module;
  postMessage({ type: 'ready', threads: corvane.pt_threads(), version: corvane.version(),
                extensions: corvane.file_extensions() });
}, (error) => postMessage({ type: 'error', message: String(error) }));

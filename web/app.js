// The page: shows each frame, moves the camera on drag and keys, opens
// scenes and models, and drives the renderer in its Web Worker.
import { encode_png } from './png.js';
import { float_text, png_text, render_command } from './view-command.js';

const canvas = document.getElementById('view');
const context = canvas.getContext('2d');
const status_line = document.getElementById('status');
const error_line = document.getElementById('error');
const controls = document.getElementById('controls');
const scene_select = document.getElementById('scene');
const examples_group = document.getElementById('examples');
const opened_group = document.getElementById('opened');
const size_select = document.getElementById('size');
const cap_select = document.getElementById('cap');
const pause_button = document.getElementById('pause');
const denoise_box = document.getElementById('denoise');
const exposure_slider = document.getElementById('exposure');
const exposure_value = document.getElementById('exposure-value');
const view_select = document.getElementById('view-transform');
const warning_list = document.getElementById('warnings');
const fullscreen_button = document.getElementById('fullscreen');
const copy_button = document.getElementById('copy');
const file_input = document.getElementById('files');
const stage = document.getElementById('stage');
const hint = document.getElementById('hint');

// The built-in box's camera stays put and turns; orbit scenes circle their subject.
const TURN_HINT = 'Drag the image to look around: the camera turns in place.';
const ORBIT_HINT = 'Drag the image to orbit the camera around the scene.';
const HINTS = {
  cornell: 'Drag the image to look around: the camera turns in place inside the box.',
  sky: 'Drag the image to orbit the camera around the spheres.',
};
const RADIANS_PER_PIXEL = 0.008;
const RADIANS_PER_KEY = 0.05;
const STATUS_INTERVAL_MS = 250;  // readable, and quiet for screen readers
const RESIZE_SETTLE_MS = 150;    // a window being resized restarts the image once, at the end
const FULL_QUALITY_PASSES = 1024;  // what a copied command renders when no cap is set

const worker = new Worker('render-worker.js');
let threads = 0;
let version = '';
let extensions = { scene: '.json', models: [] };  // the module's, once it is ready
let ready = false;
let paused = false;
const view = { yaw: 0, pitch: 0 };
// Per scene key: { name, yaw, pitch, orbit, pitch_range, warnings } from the module.
const scene_info = new Map();
// Per scene key, the scene as the command line names it.
const command_names = new Map([['cornell', 'cornell'], ['sky', 'sky']]);
let shown_key = null;   // the scene being rendered
let last_full = null;   // the latest full-size frame, for Save PNG and Copy command

// Every change of what is rendered gets the next number; a frame carries the
// number of the view it shows, and frames of a superseded view are dropped.
let seq = 0;
// While the view moves, at most one view is in flight: the next is sent when
// its frame arrives, so every view shown has been rendered and none queue up.
let moving = false;
let in_flight = false;
let moved_since_sent = false;

// The latest view sent, { seq, yaw, pitch, width, height }: what its frames show.
let sent = null;

function send(message) {
  canvas.dataset.capped = '0';  // until a frame of this view reaches the cap
  worker.postMessage({ ...message, seq: ++seq });
  sent = { seq, yaw: message.yaw, pitch: message.pitch, width: message.width ?? sent?.width, height: message.height ?? sent?.height };
}

const angles = () => ({ yaw: view.yaw, pitch: view.pitch });

// The size to render: the fixed one chosen, or the canvas's room in device
// pixels scaled down (keeping its shape) to the pixel budget.
function render_size() {
  const [kind, value] = size_select.value.split(':');
  if (kind !== 'fit') return size_select.value.split('x').map(Number);
  const budget = Number(value);
  const scale = window.devicePixelRatio || 1;
  let width = Math.max(1, Math.round(stage.clientWidth * scale));
  let height = Math.max(1, Math.round(stage.clientHeight * scale));
  if (width * height > budget) {
    const shrink = Math.sqrt(budget / (width * height));
    width = Math.max(1, Math.floor(width * shrink));
    height = Math.max(1, Math.floor(height * shrink));
  }
  return [width, height];
}

function set_view(yaw, pitch) {
  // Single precision, as the renderer takes them: the angles shown and
  // copied are exactly the ones rendered.
  const { min, max } = scene_info.get(shown_key).pitch_range;
  view.yaw = Math.fround(yaw);
  view.pitch = Math.fround(Math.max(min, Math.min(max, pitch)));
}

// Renders the shown scene afresh at the size the page asks for, from the
// scene's start view or (`keep_view`) from the current one.
function start({ keep_view = false } = {}) {
  if (!shown_key) return;  // the first scene is still opening: it starts itself
  const info = scene_info.get(shown_key);
  if (!keep_view) set_view(info.yaw, info.pitch);
  // The hint first: its lines are part of the layout the fitted size is measured in.
  const text = HINTS[shown_key] ?? (info.orbit ? ORBIT_HINT : TURN_HINT);
  hint.textContent = text;
  canvas.setAttribute('aria-label', `Rendered image of ${scene_select.selectedOptions[0]?.text ?? 'the scene'}. ${text}`);
  const [width, height] = render_size();
  moving = in_flight = moved_since_sent = false;
  last_full = null;
  send({ type: 'start', key: shown_key, width, height, denoise: denoise_box.checked, display: display(),
         cap: Number(cap_select.value), ...angles() });
}

// Asks the worker for a scene; it answers 'opened' or 'open_failed'.
function open(key, extra = {}) {
  worker.postMessage({ type: 'open', key, ...extra });
}

function opened(key, info) {
  scene_info.set(key, info);
  if (key.startsWith('file:')) {
    let option = [...opened_group.children].find((o) => o.value === key);
    if (!option) {
      option = new Option(command_names.get(key), key);
      opened_group.append(option);
      opened_group.hidden = false;
    }
    scene_select.value = key;
  }
  if (scene_select.value !== key) return;  // another scene was chosen meanwhile
  shown_key = key;
  show_error('');
  show_warnings(info.warnings);
  start();
}

// A scene that does not load: its one line in the page, and the picture
// and the list stay as they were.
function open_failed(key, message) {
  show_error(message);
  if (scene_select.value === key && shown_key) scene_select.value = shown_key;
}

function show_error(text) {
  error_line.textContent = text;
  error_line.title = text;
}

// The shown scene's warnings, each in full on its own line.
function show_warnings(warnings) {
  warning_list.replaceChildren(...warnings.map((text) => Object.assign(document.createElement('li'), { textContent: text })));
  warning_list.hidden = warnings.length === 0;
}

// How the frames show the image: the exposure in stops (single precision,
// as the renderer takes it) and the view.
const display = () => ({ exposure: Math.fround(Number(exposure_slider.value)), view: view_select.value });

function change_display() {
  const { exposure } = display();
  exposure_value.textContent = `${exposure > 0 ? '+' : ''}${float_text(exposure)} EV`;
  worker.postMessage({ type: 'display', display: display() });
}

function choose_scene() {
  const key = scene_select.value;
  if (scene_info.has(key)) opened(key, scene_info.get(key));
  else open(key);
}

function turn(d_yaw, d_pitch) {
  set_view(view.yaw + d_yaw, view.pitch + d_pitch);
  moving = true;
  moved_since_sent = true;
  send_preview();
}

function send_preview() {
  if (!moving || in_flight || !moved_since_sent) return;
  moved_since_sent = false;
  in_flight = true;
  send({ type: 'camera', preview: true, ...angles() });
}

// The view came to rest: back to the full-size image, which replaces the
// preview once it has its first pass.
function settle() {
  if (!moving) return;
  moving = in_flight = moved_since_sent = false;
  send({ type: 'camera', preview: false, ...angles() });
}

function reset_view() {
  if (!shown_key) return;
  const info = scene_info.get(shown_key);
  set_view(info.yaw, info.pitch);
  moving = in_flight = moved_since_sent = false;
  send({ type: 'camera', preview: false, ...angles() });
}

// Each pause gets the next number, so that the worker's answer to an older
// one (paused, resumed, paused again) is not taken for the latest.
let pauses = 0;

// A hidden tab renders nothing, whatever the button says.
function apply_running() {
  if (paused || document.hidden) worker.postMessage({ type: 'pause', pause: ++pauses });
  else worker.postMessage({ type: 'resume' });
  delete canvas.dataset.paused;
}

function set_paused(value) {
  paused = value;
  pause_button.textContent = paused ? 'Resume' : 'Pause';
  apply_running();
  show_status(last_frame, true);
}

// The worker has stopped and every batch it had begun has landed: until a
// resume or a new view (which gets its one pass) no frame follows.
function stopped(pause) {
  if (pause !== pauses) return;
  canvas.dataset.paused = '1';
  show_status(last_frame, true);
}

function toggle_fullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else stage.requestFullscreen().catch((error) => console.warn(`fullscreen refused: ${error.message}`));
}

const scratch = document.createElement('canvas');  // holds a preview before it is scaled up
const scratch_context = scratch.getContext('2d');

function draw(frame) {
  const { full_width: width, full_height: height } = frame;
  if (canvas.width !== width || canvas.height !== height) {
    // Resized only now, with a picture to put in, so the canvas is never blank.
    canvas.width = width;
    canvas.height = height;
    document.documentElement.style.setProperty('--aspect', `${width} / ${height}`);
  }
  const image = new ImageData(new Uint8ClampedArray(frame.pixels), frame.width, frame.height);
  if (!frame.preview) {
    context.putImageData(image, 0, 0);
    return;
  }
  scratch.width = frame.width;
  scratch.height = frame.height;
  scratch_context.putImageData(image, 0, 0);
  context.imageSmoothingEnabled = true;
  context.drawImage(scratch, 0, 0, canvas.width, canvas.height);
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const megapixels = (pixels) => `${Number((pixels / 1e6).toFixed(2))} MP`;
const angle = (radians) => radians.toFixed(3);
let last_frame = null;
let last_status = 0;
let status_timer = null;

// At most a few times a second, always ending on the latest frame.
function show_status(frame, now_please = false) {
  if (!frame) return;
  const wait = last_status + STATUS_INTERVAL_MS - performance.now();
  if (!now_please && wait > 0) {
    status_timer ??= setTimeout(() => {
      status_timer = null;
      show_status(last_frame, true);
    }, wait);
    return;
  }
  last_status = performance.now();
  const rate = frame.samples_per_second > 0 ? `${(frame.samples_per_second / 1e6).toFixed(2)} M samples/s` : '— samples/s';
  const [kind, budget] = size_select.value.split(':');
  const size = `${canvas.width} × ${canvas.height}${kind === 'fit' ? ` (fit, at most ${megapixels(Number(budget))})` : ''}`;
  const what = frame.preview ? `preview at ${frame.width} × ${frame.height}`
                             : plural(frame.passes, 'pass', 'passes') + (frame.capped ? ' (the cap)' : '');
  status_line.textContent = `${what} · ${rate} · ${size} · yaw ${angle(view.yaw)}, pitch ${angle(view.pitch)} · ` +
                            `${plural(threads, 'worker thread', 'worker threads')}${paused ? ' · paused' : ''}`;
}

function show(frame) {
  if (frame.seq !== seq || frame.passes < 1) return;  // superseded, or nothing rendered yet
  draw(frame);
  canvas.dataset.passes = String(frame.passes);
  canvas.dataset.preview = frame.preview ? '1' : '0';
  canvas.dataset.denoised = frame.denoised ? '1' : '0';
  canvas.dataset.display = `${float_text(frame.exposure)} ${frame.view}`;
  canvas.dataset.view = String(frame.seq);
  canvas.dataset.capped = frame.capped ? '1' : '0';
  canvas.dataset.scene = command_names.get(shown_key);
  last_frame = frame;
  if (!frame.preview) last_full = { ...frame, pixels: new Uint8Array(frame.pixels), key: shown_key, yaw: sent.yaw, pitch: sent.pitch };
  show_status(frame, !frame.preview && frame.passes === 1);
  if (frame.preview) {
    in_flight = false;
    send_preview();
  }
}

function fail(message) {
  status_line.textContent = `Error: ${message}`;
  console.error(message);
}

// A module that cannot be fetched or compiled stops the worker's script.
worker.onerror = (event) => {
  event.preventDefault();
  fail(`the renderer could not be loaded (${event.message || 'no details'})`);
};

worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'ready') {
    threads = message.threads;
    version = message.version;
    extensions = message.extensions;
    ready = true;
    controls.disabled = false;
    open(scene_select.value);
  } else if (message.type === 'opened') {
    opened(message.key, message.info);
  } else if (message.type === 'open_failed') {
    open_failed(message.key, message.message);
  } else if (message.type === 'frame') {
    show(message);
  } else if (message.type === 'paused') {
    stopped(message.pause);
  } else if (message.type === 'error') {
    fail(message.message);
  }
};

// The example scenes the build put beside the module.
fetch('dist/examples/index.json').then((response) => (response.ok ? response.json() : { scenes: [] })).then(({ scenes }) => {
  for (const path of scenes) {
    const key = `examples/${path}`;
    command_names.set(key, key);
    examples_group.append(new Option(path.replace(/^scenes\//, ''), key));
  }
}, () => {});

// Files the user gave: the scene file among them if there is one, else the
// model. Each set of files opens as a new entry of the list.
let file_sets = 0;

function ends_in(name, extension) {
  return name.toLowerCase().endsWith(extension);
}

function main_file(names) {
  return names.find((name) => ends_in(name, extensions.scene)) ??
    names.find((name) => extensions.models.some((extension) => ends_in(name, extension)));
}

async function open_files(list) {
  const files = [...list];
  if (!ready || files.length === 0) return;
  const names = files.map((file) => file.webkitRelativePath || file.name);
  const main = main_file(names);
  if (!main) {
    show_error(`${names.join(', ')}: not a scene or model (${[extensions.scene, ...extensions.models].join(', ')})`);
    return;
  }
  const key = `file:${++file_sets}:${main}`;
  command_names.set(key, main.slice(main.lastIndexOf('/') + 1));
  const contents = await Promise.all(files.map(async (file, i) => ({ name: names[i], bytes: new Uint8Array(await file.arrayBuffer()) })));
  open(key, { files: contents, main });
}

document.getElementById('open').addEventListener('click', () => file_input.click());
file_input.addEventListener('change', () => {
  open_files(file_input.files);
  file_input.value = '';
});
// Files held over the page outline the image, where they will show.
document.addEventListener('dragover', (event) => {
  if (!event.dataTransfer?.types.includes('Files')) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = ready ? 'copy' : 'none';
  stage.classList.toggle('dropping', ready);
});
document.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) stage.classList.remove('dropping');  // left the window
});
document.addEventListener('drop', (event) => {
  stage.classList.remove('dropping');
  if (!event.dataTransfer?.files.length) return;
  event.preventDefault();
  open_files(event.dataTransfer.files);
});

// The command that renders the latest full-size frame's view, at full quality.
function command_of(frame, passes) {
  return {
    scene: command_names.get(frame.key), width: frame.full_width, height: frame.full_height, passes,
    yaw: frame.yaw, pitch: frame.pitch, denoise: frame.denoised, exposure: frame.exposure, view: frame.view,
    output: `corvane-${file_stem(frame.key)}.png`,
  };
}

const file_stem = (key) => command_names.get(key).replace(/^.*\//, '').replace(/\.[^.]*$/, '').replace(/[^A-Za-z0-9_-]/g, '_');

copy_button.addEventListener('click', async () => {
  if (!last_full) return;
  const cap = Number(cap_select.value);
  const text = render_command(command_of(last_full, cap > 0 ? cap : Math.max(FULL_QUALITY_PASSES, last_full.passes)));
  copy_button.dataset.command = text;
  try {
    await navigator.clipboard.writeText(text);
    copy_button.textContent = 'Copied';
  } catch {
    window.prompt('Copy this command:', text);  // no clipboard: the text to copy by hand
  }
  setTimeout(() => { copy_button.textContent = 'Copy command'; }, 1500);
});

// The frame as the command line would save it, metadata and all.
document.getElementById('save').addEventListener('click', async () => {
  if (!last_full) return;
  const frame = last_full;
  const text = png_text({ version, ...command_of(frame, frame.passes) });
  const png = await encode_png(frame.pixels, frame.full_width, frame.full_height, text);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([png], { type: 'image/png' }));
  link.download = `corvane-${file_stem(frame.key)}.png`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
});

// Drag to move the camera: absolute angles, a preview while the pointer moves.
let drag = null;
canvas.addEventListener('pointerdown', (event) => {
  if (!shown_key || !event.isPrimary || event.button !== 0) return;
  drag = { x: event.clientX, y: event.clientY };
  canvas.setPointerCapture(event.pointerId);
  canvas.classList.add('dragging');  // the press itself gives the canvas focus, without a ring
});
canvas.addEventListener('pointermove', (event) => {
  if (!drag) return;
  const d_x = event.clientX - drag.x;
  const d_y = event.clientY - drag.y;
  drag = { x: event.clientX, y: event.clientY };
  if (d_x !== 0 || d_y !== 0) turn(d_x * RADIANS_PER_PIXEL, d_y * RADIANS_PER_PIXEL);
});
for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
  canvas.addEventListener(type, () => {
    if (!drag) return;
    drag = null;
    canvas.classList.remove('dragging');
    settle();
  });
}

// Arrows move the camera (a preview while a key is held), r resets, space
// pauses, f toggles fullscreen. Browser shortcuts with modifiers pass through,
// and so do keys meant for a focused list, box or button.
const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
document.addEventListener('keydown', (event) => {
  if (!shown_key || event.ctrlKey || event.metaKey || event.altKey) return;
  const target = event.target.tagName;
  if (target === 'SELECT' || target === 'INPUT' || (target === 'BUTTON' && (event.key === ' ' || event.key === 'Enter'))) return;
  if (event.key in ARROWS) {
    const [d_yaw, d_pitch] = ARROWS[event.key];
    turn(d_yaw * RADIANS_PER_KEY, d_pitch * RADIANS_PER_KEY);
  } else if (event.key === 'r' || event.key === 'R') {
    reset_view();
  } else if (event.key === ' ') {
    set_paused(!paused);
  } else if (event.key === 'f' || event.key === 'F') {
    toggle_fullscreen();
  } else {
    return;
  }
  event.preventDefault();
});
document.addEventListener('keyup', (event) => {
  if (event.key in ARROWS) settle();
});
window.addEventListener('blur', () => { if (!drag) settle(); });  // a key held as the window lost focus

// A list chosen with the pointer hands the keys back to the image, so that
// the next arrow moves the camera rather than changing the list again.
let list_by_pointer = false;
for (const list of [scene_select, size_select, cap_select, view_select]) {
  list.addEventListener('pointerdown', () => { list_by_pointer = true; });
  list.addEventListener('keydown', () => { list_by_pointer = false; });
  list.addEventListener('change', () => {
    if (list_by_pointer) canvas.focus({ preventScroll: true });
    list_by_pointer = false;
  });
}

document.addEventListener('fullscreenchange', () => {
  fullscreen_button.textContent = document.fullscreenElement ? 'Exit fullscreen' : 'Fullscreen';
});
fullscreen_button.hidden = !document.fullscreenEnabled;
document.addEventListener('visibilitychange', () => { if (ready) apply_running(); });

// The room for the image changed: once it has settled, a fitted image is
// rendered again at its new size, from the same view.
let resize_timer = null;
new ResizeObserver(() => {
  clearTimeout(resize_timer);
  resize_timer = setTimeout(() => {
    if (!shown_key || !size_select.value.startsWith('fit:')) return;
    const [width, height] = render_size();
    if (width !== sent?.width || height !== sent?.height) start({ keep_view: true });
  }, RESIZE_SETTLE_MS);
}).observe(stage);

scene_select.addEventListener('change', choose_scene);
size_select.addEventListener('change', () => start({ keep_view: true }));
cap_select.addEventListener('change', () => worker.postMessage({ type: 'cap', cap: Number(cap_select.value) }));
pause_button.addEventListener('click', () => set_paused(!paused));
fullscreen_button.addEventListener('click', toggle_fullscreen);
document.getElementById('reset').addEventListener('click', reset_view);
denoise_box.addEventListener('change', () => worker.postMessage({ type: 'denoise', on: denoise_box.checked }));
exposure_slider.addEventListener('input', change_display);
view_select.addEventListener('change', change_display);

// The page: shows each frame, moves the camera on drag and keys, and drives
// the renderer in its Web Worker.
const canvas = document.getElementById('view');
const context = canvas.getContext('2d');
const status_line = document.getElementById('status');
const controls = document.getElementById('controls');
const scene_select = document.getElementById('scene');
const size_select = document.getElementById('size');
const pause_button = document.getElementById('pause');
const denoise_box = document.getElementById('denoise');
const fullscreen_button = document.getElementById('fullscreen');
const stage = document.getElementById('stage');
const hint = document.getElementById('hint');

// Each scene's start view, { yaw, pitch }, as the module reports it when ready.
let start_views = null;
// The box's camera stays put and turns; the sky scene's circles the spheres.
const HINTS = {
  cornell: 'Drag the image to look around: the camera turns in place inside the box.',
  sky: 'Drag the image to orbit the camera around the spheres.',
};
const PITCH_LIMIT = Math.PI / 2 - 0.05;  // short of straight up and down
const RADIANS_PER_PIXEL = 0.008;
const RADIANS_PER_KEY = 0.05;
const STATUS_INTERVAL_MS = 250;  // readable, and quiet for screen readers

const worker = new Worker('render-worker.js');
let threads = 0;
let ready = false;
let paused = false;
const view = { yaw: 0, pitch: 0 };

// Every change of what is rendered gets the next number; a frame carries the
// number of the view it shows, and frames of a superseded view are dropped.
let seq = 0;
// While the view moves, at most one view is in flight: the next is sent when
// its frame arrives, so every view shown has been rendered and none queue up.
let moving = false;
let in_flight = false;
let moved_since_sent = false;

function send(message) {
  worker.postMessage({ ...message, seq: ++seq });
}

function start() {
  const [width, height] = size_select.value.split('x').map(Number);
  Object.assign(view, start_views[scene_select.value]);
  moving = in_flight = moved_since_sent = false;
  hint.textContent = HINTS[scene_select.value];
  canvas.setAttribute('aria-label', `Rendered image of the ${scene_select.selectedOptions[0].text}. ${HINTS[scene_select.value]}`);
  send({ type: 'start', width, height, sky: scene_select.value === 'sky', denoise: denoise_box.checked, ...view });
}

function turn(d_yaw, d_pitch) {
  view.yaw += d_yaw;
  view.pitch = Math.max(-PITCH_LIMIT, Math.min(PITCH_LIMIT, view.pitch + d_pitch));
  moving = true;
  moved_since_sent = true;
  send_preview();
}

function send_preview() {
  if (!moving || in_flight || !moved_since_sent) return;
  moved_since_sent = false;
  in_flight = true;
  send({ type: 'camera', preview: true, ...view });
}

// The view came to rest: back to the full-size image, which replaces the
// preview once it has its first pass.
function settle() {
  if (!moving) return;
  moving = in_flight = moved_since_sent = false;
  send({ type: 'camera', preview: false, ...view });
}

function reset_view() {
  Object.assign(view, start_views[scene_select.value]);
  moving = in_flight = moved_since_sent = false;
  send({ type: 'camera', preview: false, ...view });
}

// Each pause gets the next number, so that the worker's answer to an older
// one (paused, resumed, paused again) is not taken for the latest.
let pauses = 0;

function set_paused(value) {
  paused = value;
  pause_button.textContent = paused ? 'Resume' : 'Pause';
  if (paused) worker.postMessage({ type: 'pause', pause: ++pauses });
  else worker.postMessage({ type: 'resume' });
  delete canvas.dataset.paused;
  show_status(last_frame, true);
}

// The worker has stopped and every batch it had begun has landed: until a
// resume or a new view (which gets its one pass) no frame follows.
function stopped(pause) {
  if (!paused || pause !== pauses) return;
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
  const size = `${canvas.width} × ${canvas.height}`;
  const what = frame.preview ? `preview at ${frame.width} × ${frame.height}` : plural(frame.passes, 'pass', 'passes');
  status_line.textContent = `${what} · ${rate} · ${size} · ${plural(threads, 'worker thread', 'worker threads')}${paused ? ' · paused' : ''}`;
}

function show(frame) {
  if (frame.seq !== seq || frame.passes < 1) return;  // superseded, or nothing rendered yet
  draw(frame);
  canvas.dataset.passes = String(frame.passes);
  canvas.dataset.preview = frame.preview ? '1' : '0';
  canvas.dataset.denoised = frame.denoised ? '1' : '0';
  canvas.dataset.view = String(frame.seq);
  last_frame = frame;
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
    start_views = message.start_views;
    ready = true;
    controls.disabled = false;
    start();
  } else if (message.type === 'frame') {
    show(message);
  } else if (message.type === 'paused') {
    stopped(message.pause);
  } else if (message.type === 'error') {
    fail(message.message);
  }
};

// Drag to move the camera: absolute angles, a preview while the pointer moves.
let drag = null;
canvas.addEventListener('pointerdown', (event) => {
  if (!ready || !event.isPrimary || event.button !== 0) return;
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
// and so do keys meant for a focused list or button.
const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
document.addEventListener('keydown', (event) => {
  if (!ready || event.ctrlKey || event.metaKey || event.altKey) return;
  const target = event.target.tagName;
  if (target === 'SELECT' || (target === 'BUTTON' && (event.key === ' ' || event.key === 'Enter'))) return;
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

document.addEventListener('fullscreenchange', () => {
  fullscreen_button.textContent = document.fullscreenElement ? 'Exit fullscreen' : 'Fullscreen';
});
fullscreen_button.hidden = !document.fullscreenEnabled;

scene_select.addEventListener('change', start);
size_select.addEventListener('change', start);
pause_button.addEventListener('click', () => set_paused(!paused));
fullscreen_button.addEventListener('click', toggle_fullscreen);
document.getElementById('reset').addEventListener('click', reset_view);
denoise_box.addEventListener('change', () => worker.postMessage({ type: 'denoise', on: denoise_box.checked }));
document.getElementById('save').addEventListener('click', () => {
  canvas.toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `corvane-${scene_select.value}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }, 'image/png');
});

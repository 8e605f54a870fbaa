// The page: shows each frame, orbits the camera on drag, and drives the
// renderer in its Web Worker.
const canvas = document.getElementById('view');
const context = canvas.getContext('2d');
const status = document.getElementById('status');
const scene_select = document.getElementById('scene');
const size_select = document.getElementById('size');
const pause_button = document.getElementById('pause');

const START_PITCH = { cornell: 0, sky: 0.3 };
const PITCH_LIMIT = Math.PI / 2 - 0.05;  // short of straight up and down
const RADIANS_PER_PIXEL = 0.008;

const worker = new Worker('render-worker.js');
let threads = 0;
let paused = false;
const view = { yaw: 0, pitch: 0 };
let camera_pending = false;

function start() {
  const [width, height] = size_select.value.split('x').map(Number);
  const sky = scene_select.value === 'sky';
  canvas.width = width;
  canvas.height = height;
  view.yaw = 0;
  view.pitch = START_PITCH[scene_select.value];
  worker.postMessage({ type: 'start', width, height, sky });
  if (paused) worker.postMessage({ type: 'pause' });
}

function send_camera() {
  camera_pending = false;
  worker.postMessage({ type: 'camera', yaw: view.yaw, pitch: view.pitch });
}

function show(frame) {
  if (frame.width !== canvas.width || frame.height !== canvas.height) return;  // a stale size
  const image = new ImageData(new Uint8ClampedArray(frame.pixels), frame.width, frame.height);
  context.putImageData(image, 0, 0);
  canvas.dataset.passes = String(frame.passes);
  const rate = frame.samples_per_second > 0 ? `${(frame.samples_per_second / 1e6).toFixed(2)} M samples/s` : '—';
  status.textContent = `${frame.passes} passes · ${rate} · ${threads} worker threads${paused ? ' · paused' : ''}`;
}

worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'ready') {
    threads = message.threads;
    start();
  } else if (message.type === 'frame') {
    show(message);
  } else if (message.type === 'error') {
    status.textContent = `Error: ${message.message}`;
    console.error(message.message);
  }
};

// Drag to orbit: absolute angles, sent at most once per animation frame.
let drag = null;
canvas.addEventListener('pointerdown', (event) => {
  drag = { x: event.clientX, y: event.clientY };
  canvas.setPointerCapture(event.pointerId);
  canvas.classList.add('dragging');
});
canvas.addEventListener('pointermove', (event) => {
  if (!drag) return;
  view.yaw += (event.clientX - drag.x) * RADIANS_PER_PIXEL;
  view.pitch = Math.max(-PITCH_LIMIT, Math.min(PITCH_LIMIT, view.pitch + (event.clientY - drag.y) * RADIANS_PER_PIXEL));
  drag = { x: event.clientX, y: event.clientY };
  if (!camera_pending) {
    camera_pending = true;
    requestAnimationFrame(send_camera);
  }
});
for (const type of ['pointerup', 'pointercancel']) {
  canvas.addEventListener(type, () => {
    drag = null;
    canvas.classList.remove('dragging');
  });
}

scene_select.addEventListener('change', start);
size_select.addEventListener('change', start);
pause_button.addEventListener('click', () => {
  paused = !paused;
  pause_button.textContent = paused ? 'Resume' : 'Pause';
  worker.postMessage({ type: paused ? 'pause' : 'resume' });
});
document.getElementById('reset').addEventListener('click', () => {
  view.yaw = 0;
  view.pitch = START_PITCH[scene_select.value];
  send_camera();
});
document.getElementById('save').addEventListener('click', () => {
  canvas.toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `corvane-${scene_select.value}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }, 'image/png');
});

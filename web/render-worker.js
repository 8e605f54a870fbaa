// The host thread: owns the WebAssembly renderer, runs passes in batches
// and posts every frame to the page. Messages are handled between batches.
importScripts('dist/corvane.js');  // defines createCorvane

const BATCH_SECONDS = 0.05;  // keep camera changes snappy

let corvane = null;
let running = false;
let size = { width: 0, height: 0 };
let batch = 1;
let scheduled = false;

function post_frame(seconds, passes_this_batch) {
  const pixels = corvane.pt_frame();
  const samples_per_second = seconds > 0 ? (size.width * size.height * passes_this_batch) / seconds : 0;
  postMessage({ type: 'frame', width: size.width, height: size.height, pixels: pixels.buffer,
                passes: corvane.pt_samples(), samples_per_second }, [pixels.buffer]);
}

function step() {
  scheduled = false;
  if (!running) return;
  const start = performance.now();
  corvane.pt_render(batch);
  const seconds = (performance.now() - start) / 1000;
  post_frame(seconds, batch);
  // Aim each batch at BATCH_SECONDS so the frame rate stays steady.
  const per_pass = seconds / batch;
  batch = Math.max(1, Math.min(64, Math.round(BATCH_SECONDS / Math.max(per_pass, 1e-6))));
  schedule();
}

function schedule() {
  if (running && !scheduled) {
    scheduled = true;
    setTimeout(step, 0);
  }
}

function handle(message) {
  switch (message.type) {
    case 'start':
      size = { width: message.width, height: message.height };
      corvane.pt_init(message.width, message.height, message.sky);
      batch = 1;
      running = true;
      post_frame(0, 0);
      break;
    case 'camera':
      corvane.pt_set_camera(message.yaw, message.pitch);
      batch = 1;
      post_frame(0, 0);
      break;
    case 'pause':
      running = false;
      break;
    case 'resume':
      running = true;
      break;
  }
  schedule();
}

onmessage = (event) => {
  try {
    handle(event.data);
  } catch (error) {
    running = false;
    postMessage({ type: 'error', message: String(error && error.message || error) });
  }
};

// The module's pthreads load the script again, from its absolute address.
const script = new URL('dist/corvane.js', self.location.href).href;
createCorvane({ locateFile: (file) => new URL('dist/' + file, self.location.href).href,
                mainScriptUrlOrBlob: script }).then((module) => {
  corvane = module;
  postMessage({ type: 'ready', threads: corvane.pt_threads() });
}, (error) => postMessage({ type: 'error', message: String(error) }));

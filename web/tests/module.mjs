// Loads the WebAssembly module in Node (one instance per process).
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let instance = null;

export async function corvane() {
  if (!instance) {
    const createCorvane = require('../dist/corvane.js');
    instance = await createCorvane();
  }
  return instance;
}

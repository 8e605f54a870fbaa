// Loads the WebAssembly module in Node (one instance of each per process).
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const instances = new Map();

async function load(path) {
  if (!instances.has(path)) instances.set(path, await require(path)());
  return instances.get(path);
}

// The module the page ships.
export const corvane = () => load('../dist/corvane.js');
// The same bindings plus the test hook (fail_next_pass_for_tests).
export const corvaneForTests = () => load('./dist/corvane-testing.js');

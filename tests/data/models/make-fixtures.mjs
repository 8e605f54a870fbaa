// Writes the glTF test models (and the bunny as OBJ) into this folder.
// Usage: npm ci && node make-fixtures.mjs
// The outputs are committed: the C++ tests do not need Node.
//
// Documents are built with @gltf-transform/core, written as JSON, then
// patched as plain JSON where a fixture needs what the library would not
// write (material extensions without their extension packages, a node
// matrix, broken references), and packed as .gltf + .bin or .glb by hand.
import { Document, Format, NodeIO } from '@gltf-transform/core';
import bunny from 'bunny';
import { writeFileSync } from 'node:fs';

const here = new URL('.', import.meta.url).pathname;
const io = new NodeIO();

function accessor(doc, buffer, type, array) {
  return doc.createAccessor().setType(type).setArray(array).setBuffer(buffer);
}

// One triangle in the z = 0 plane facing +z, with normals and uvs; indexed
// or not.
function triangle(doc, buffer, material, indexed) {
  const prim = doc.createPrimitive()
    .setAttribute('POSITION', accessor(doc, buffer, 'VEC3', new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0])))
    .setAttribute('NORMAL', accessor(doc, buffer, 'VEC3', new Float32Array([0, 0, 1, 0, 0, 1, 0, 0, 1])))
    .setAttribute('TEXCOORD_0', accessor(doc, buffer, 'VEC2', new Float32Array([0, 0, 1, 0, 0, 0.25])));
  if (indexed) prim.setIndices(accessor(doc, buffer, 'SCALAR', new Uint16Array([0, 1, 2])));
  if (material) prim.setMaterial(material);
  return prim;
}

// The main fixture: materials of every kind, a hierarchy, a camera.
function sceneDocument() {
  const doc = new Document();
  const buffer = doc.createBuffer('data');
  const red = doc.createMaterial('red').setBaseColorFactor([0.75, 0.125, 0.125, 1]).setMetallicFactor(0);
  const gold = doc.createMaterial('gold').setBaseColorFactor([1, 0.75, 0.25, 1]).setMetallicFactor(1).setRoughnessFactor(0.25);
  const glass = doc.createMaterial('glass').setMetallicFactor(0);
  const lamp = doc.createMaterial('lamp').setEmissiveFactor([1, 0.5, 0.25]).setMetallicFactor(0);
  const plain = doc.createMaterial('plain');  // the glTF defaults: metallic 1, roughness 1

  const mesh = (name, ...prims) => {
    const m = doc.createMesh(name);
    for (const p of prims) m.addPrimitive(p);
    return m;
  };
  // Node order: root (translate 1 2 3, scale 2) > turned (90 degrees about
  // +y) > the red and unmaterialled triangles; root > mirrored (scale -1 1 1,
  // later given as a matrix) > gold; glass, lamp, plain and a second red
  // triangle at the top; the camera last.
  const turned = doc.createNode('turned').setRotation([0, Math.SQRT1_2, 0, Math.SQRT1_2])
    .setMesh(mesh('red and none', triangle(doc, buffer, red, true), triangle(doc, buffer, null, false)));
  const mirrored = doc.createNode('mirrored').setMesh(mesh('gold', triangle(doc, buffer, gold, true)));
  const root = doc.createNode('root').setTranslation([1, 2, 3]).setScale([2, 2, 2]).addChild(turned).addChild(mirrored);
  const others = doc.createNode('others').setMesh(mesh('others',
    triangle(doc, buffer, glass, false), triangle(doc, buffer, lamp, true), triangle(doc, buffer, plain, true),
    triangle(doc, buffer, red, false)));
  const camera = doc.createCamera('view').setType('perspective').setYFov(0.5).setZNear(0.1).setAspectRatio(1.5);
  const eye = doc.createNode('eye').setTranslation([0, 1, 5]).setCamera(camera);
  const scene = doc.createScene('scene').addChild(root).addChild(others).addChild(eye);
  doc.getRoot().setDefaultScene(scene);
  return doc;
}

function patchScene(json) {
  const material = (name) => json.materials.find((m) => m.name === name);
  material('glass').extensions = {KHR_materials_transmission: {transmissionFactor: 1}, KHR_materials_ior: {ior: 1.25}};
  material('lamp').extensions = {KHR_materials_emissive_strength: {emissiveStrength: 4}};
  json.extensionsUsed = ['KHR_materials_transmission', 'KHR_materials_ior', 'KHR_materials_emissive_strength'];
  const mirrored = json.nodes.find((n) => n.name === 'mirrored');
  delete mirrored.scale;
  mirrored.matrix = [-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
}

// A 1x1 PNG, inside the file as a data URI.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

// Everything the loader warns about, around one good triangle.
function unsupportedDocument() {
  const doc = new Document();
  const buffer = doc.createBuffer('data');
  const texture = doc.createTexture('wood').setImage(new Uint8Array(png)).setMimeType('image/png');
  const wood = doc.createMaterial('wood').setBaseColorFactor([0.5, 0.25, 0.125, 1]).setMetallicFactor(0)
    .setBaseColorTexture(texture).setNormalTexture(texture);
  const points = doc.createPrimitive().setMode(0)
    .setAttribute('POSITION', accessor(doc, buffer, 'VEC3', new Float32Array([0, 0, 0])));
  const morphed = triangle(doc, buffer, wood, true).addTarget(doc.createPrimitiveTarget()
    .setAttribute('POSITION', accessor(doc, buffer, 'VEC3', new Float32Array([0, 0, 1, 0, 0, 1, 0, 0, 1]))));
  const mesh = doc.createMesh('m').addPrimitive(morphed).addPrimitive(points);
  const flat = doc.createCamera('flat').setType('orthographic').setXMag(1).setYMag(1).setZNear(0.1).setZFar(10);
  const node = doc.createNode('n').setMesh(mesh).setCamera(flat);
  doc.createScene('s').addChild(node);
  return doc;
}

function patchUnsupported(json) {
  json.extensionsUsed = ['KHR_lights_punctual', 'KHR_texture_transform', 'EXT_unknown_thing'];
  json.extensions = {KHR_lights_punctual: {lights: [{type: 'point', color: [1, 1, 1], intensity: 1}]}};
  json.nodes[0].extensions = {KHR_lights_punctual: {light: 0}};
  json.skins = [{joints: [0]}];
}

// Packs a JSON document whose one buffer is `bin`.
function glb(json, bin) {
  const pad = (bytes, fill) => Buffer.concat([bytes, Buffer.alloc((4 - (bytes.length % 4)) % 4, fill)]);
  const text = pad(Buffer.from(JSON.stringify(json)), 0x20);
  const data = pad(Buffer.from(bin), 0);
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(body.length, 0);
    head.writeUInt32LE(type, 4);
    return Buffer.concat([head, body]);
  };
  const body = Buffer.concat([chunk(0x4e4f534a, text), chunk(0x004e4942, data)]);
  const head = Buffer.alloc(12);
  head.write('glTF', 0);
  head.writeUInt32LE(2, 4);
  head.writeUInt32LE(12 + body.length, 8);
  return Buffer.concat([head, body]);
}

async function jsonOf(doc) {
  const { json, resources } = await io.writeJSON(doc, { format: Format.GLB });
  const bin = resources['@glb.bin'];
  return { json: structuredClone(json), bin };
}

// .gltf with its buffer in a .bin beside it.
function writeGltf(name, json, bin) {
  const copy = structuredClone(json);
  copy.buffers[0].uri = `${name}.bin`;
  writeFileSync(`${here}${name}.gltf`, JSON.stringify(copy, null, 1) + '\n');
  writeFileSync(`${here}${name}.bin`, bin);
}

// .gltf with the buffer inside as a data URI: one file.
function writeEmbedded(name, json, bin) {
  const copy = structuredClone(json);
  copy.buffers[0].uri = 'data:application/octet-stream;base64,' + Buffer.from(bin).toString('base64');
  writeFileSync(`${here}${name}.gltf`, JSON.stringify(copy) + '\n');
}

const scene = await jsonOf(sceneDocument());
patchScene(scene.json);
writeGltf('scene', scene.json, scene.bin);
writeFileSync(`${here}scene.glb`, glb(scene.json, scene.bin));

const unsupported = await jsonOf(unsupportedDocument());
patchUnsupported(unsupported.json);
writeEmbedded('unsupported', unsupported.json, unsupported.bin);

// Broken variants of the scene, one fault each, for the error table.
const broken = {
  'bad-accessor': (j) => { j.accessors[0].count = 1000; },
  'bad-buffer-view': (j) => { j.bufferViews[0].byteLength = j.buffers[0].byteLength + 4; },
  'bad-index': (j, bin) => {
    const view = j.bufferViews[j.accessors[j.meshes[0].primitives[0].indices].bufferView];
    const b = Buffer.from(bin);
    b.writeUInt16LE(7, (view.byteOffset || 0) + (j.accessors[j.meshes[0].primitives[0].indices].byteOffset || 0) + 2);
    return b;
  },
  'nan-position': (j, bin) => {
    const a = j.accessors[j.meshes[0].primitives[0].attributes.POSITION];
    const b = Buffer.from(bin);
    b.writeFloatLE(NaN, (j.bufferViews[a.bufferView].byteOffset || 0) + (a.byteOffset || 0) + 4);
    return b;
  },
  'required-extension': (j) => { j.extensionsRequired = ['KHR_texture_basisu']; },
  'node-cycle': (j) => { j.nodes[0].children = [2]; },  // turned holds its own parent
};
for (const [name, patch] of Object.entries(broken)) {
  const json = structuredClone(scene.json);
  const bin = patch(json, scene.bin) || scene.bin;
  writeEmbedded(name, json, bin);
}

// The Stanford bunny as OBJ, for examples/models.
const obj = ['# The Stanford bunny (Stanford 3D Scanning Repository), public domain,',
  '# from the npm package bunny 1.0.1; written by tests/data/models/make-fixtures.mjs.',
  `# ${bunny.positions.length} vertices, ${bunny.cells.length} triangles.`];
for (const [x, y, z] of bunny.positions) obj.push(`v ${x} ${y} ${z}`);
for (const [a, b, c] of bunny.cells) obj.push(`f ${a + 1} ${b + 1} ${c + 1}`);
writeFileSync(new URL('../../../examples/models/bunny.obj', import.meta.url), obj.join('\n') + '\n');

// The bunny as binary glTF, for examples/scenes/studio.json: smooth vertex
// normals (the area-weighted average of its faces'), a gold metal, a camera.
function bunnyDocument() {
  const doc = new Document();
  const buffer = doc.createBuffer('data');
  const positions = new Float32Array(bunny.positions.flat());
  const normals = new Float32Array(positions.length);
  for (const [a, b, c] of bunny.cells) {
    const p = (i) => bunny.positions[i];
    const u = p(b).map((x, k) => x - p(a)[k]);
    const v = p(c).map((x, k) => x - p(a)[k]);
    const n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
    for (const i of [a, b, c]) for (let k = 0; k < 3; ++k) normals[3 * i + k] += n[k];
  }
  for (let i = 0; i < normals.length; i += 3) {
    const length = Math.hypot(normals[i], normals[i + 1], normals[i + 2]) || 1;
    for (let k = 0; k < 3; ++k) normals[i + k] /= length;
  }
  const gold = doc.createMaterial('gold').setBaseColorFactor([1, 0.78, 0.34, 1]).setMetallicFactor(1).setRoughnessFactor(0.15);
  const prim = doc.createPrimitive()
    .setAttribute('POSITION', accessor(doc, buffer, 'VEC3', positions))
    .setAttribute('NORMAL', accessor(doc, buffer, 'VEC3', normals))
    .setIndices(accessor(doc, buffer, 'SCALAR', new Uint16Array(bunny.cells.flat())))
    .setMaterial(gold);
  const mesh = doc.createMesh('bunny').addPrimitive(prim);
  const camera = doc.createCamera('front').setType('perspective').setYFov(0.6).setZNear(0.1).setAspectRatio(4 / 3);
  const scene = doc.createScene('bunny');
  scene.addChild(doc.createNode('bunny').setMesh(mesh));
  scene.addChild(doc.createNode('camera').setCamera(camera).setTranslation([0, 5, 24]));
  return doc;
}

const bunnyGlb = await jsonOf(bunnyDocument());
writeFileSync(new URL('../../../examples/models/bunny.glb', import.meta.url), glb(bunnyGlb.json, bunnyGlb.bin));

// A small equirectangular sky as Radiance HDR (flat scanlines): a blue
// gradient over a grey ground, with a warm sun, for examples/scenes/studio.json.
function studioHdr(width, height) {
  const rows = [];
  for (let y = 0; y < height; ++y) {
    const up = 1 - (y + 0.5) / height * 2;  // +1 at the top row
    for (let x = 0; x < width; ++x) {
      let rgb = up > 0 ? [0.5 + 0.4 * (1 - up), 0.65 + 0.3 * (1 - up), 1.0] : [0.35, 0.33, 0.3];
      const dx = x - width * 0.62, dy = y - height * 0.3;
      if (dx * dx + dy * dy < 2.5) rgb = [60, 52, 40];
      const top = Math.max(...rgb);
      const exponent = Math.ceil(Math.log2(top)) + (top === 2 ** Math.ceil(Math.log2(top)) ? 1 : 0);
      const scale = 256 / 2 ** exponent;
      rows.push(...rgb.map((c) => Math.min(255, Math.floor(c * scale))), exponent + 128);
    }
  }
  const header = Buffer.from(`#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`);
  return Buffer.concat([header, Buffer.from(rows)]);
}
writeFileSync(new URL('../../../examples/scenes/studio.hdr', import.meta.url), studioHdr(128, 64));

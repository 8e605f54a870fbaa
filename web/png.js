// PNG files as the command line writes them: 8-bit RGBA, a gAMA chunk of
// 1/2.2 (the frame's own encoding, so colour-managed viewers decode it as
// rendered), then tEXt chunks, then the image.
const GAMMA = 45455;  // 1/2.2 times 100000

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set(new TextEncoder().encode(type), 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

// tEXt is Latin-1: anything else becomes '?', as a keyword or text must not
// carry bytes a reader would misread.
function latin1(text) {
  return Uint8Array.from(text, (ch) => (ch.charCodeAt(0) < 256 ? ch.charCodeAt(0) : 63));
}

async function zlib(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// `rgba`: width * height * 4 bytes, rows from the top; `text`: [keyword, text]
// pairs in order. Resolves to the file's bytes.
export async function encode_png(rgba, width, height, text) {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  const gamma = new Uint8Array(4);
  new DataView(gamma.buffer).setUint32(0, GAMMA);

  const row = width * 4;
  const raw = new Uint8Array((row + 1) * height);  // each row: filter 0, then its bytes
  for (let y = 0; y < height; ++y) raw.set(rgba.subarray(y * row, (y + 1) * row), y * (row + 1) + 1);

  const parts = [Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), chunk('IHDR', header), chunk('gAMA', gamma)];
  for (const [keyword, value] of text) {
    const data = latin1(`${keyword}\0${value}`);
    parts.push(chunk('tEXt', data));
  }
  parts.push(chunk('IDAT', await zlib(raw)), chunk('IEND', new Uint8Array(0)));
  const file = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) {
    file.set(part, at);
    at += part.length;
  }
  return file;
}

// PNG writing for pictures the core does not make itself (the sprite sheet): 8-bit indexed with
// entry 0 transparent, or 8-bit RGBA. Deflate comes from fflate.
import { zlibSync } from "fflate";

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes, start, end) {
  let c = 0xffffffff;
  for (let i = start; i < end; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunks(list) {
  let size = 8;
  for (const [, data] of list) size += 12 + data.length;
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  out.set([137, 80, 78, 71, 13, 10, 26, 10], 0);
  let p = 8;
  for (const [type, data] of list) {
    view.setUint32(p, data.length);
    for (let i = 0; i < 4; i++) out[p + 4 + i] = type.charCodeAt(i);
    out.set(data, p + 8);
    view.setUint32(p + 8 + data.length, crc32(out, p + 4, p + 8 + data.length));
    p += 12 + data.length;
  }
  return out;
}

function header(width, height, colourType) {
  const h = new Uint8Array(13);
  const v = new DataView(h.buffer);
  v.setUint32(0, width);
  v.setUint32(4, height);
  h[8] = 8;
  h[9] = colourType;
  return h;
}

// Rows with filter byte 0 in front of each, deflated.
function imageData(width, height, bytesPerPixel, pixels) {
  const stride = width * bytesPerPixel;
  const raw = new Uint8Array((stride + 1) * height);
  for (let y = 0; y < height; y++) raw.set(pixels.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
  return zlibSync(raw, { level: 6 });
}

export function encodeIndexedPng(width, height, indices, palette) {
  return chunks([
    ["IHDR", header(width, height, 3)],
    ["PLTE", palette.subarray(0, 768)],
    ["tRNS", new Uint8Array([0])],
    ["IDAT", imageData(width, height, 1, indices)],
    ["IEND", new Uint8Array(0)],
  ]);
}

export function encodeRgbaPng(width, height, rgba) {
  return chunks([
    ["IHDR", header(width, height, 6)],
    ["IDAT", imageData(width, height, 4, rgba)],
    ["IEND", new Uint8Array(0)],
  ]);
}

// The worker that holds the open images: every call into the WebAssembly core, every decode and
// every export runs here, so the page stays responsive. Messages are { id, op, args }; answers are
// { id, result } or { id, error: { code, message } }.
import { init } from "kelpix";
import { zipSync, strToU8 } from "fflate";
import { GIFEncoder, quantize, applyPalette } from "gifenc";
import { encodeIndexedPng, encodeRgbaPng } from "./png.js";
import { layoutSheet, sheetJson } from "./sheet.js";
import { parseFrames, frameBounds, pageNumber } from "./shared.js";

// Undo keeps whole saved images; older steps are dropped once they hold more than this.
const HISTORY_BYTES = 256 * 1024 * 1024;

let kelpix = null;
const docs = new Map();
let nextDoc = 1;

class Doc {
  constructor(image, names, fresh) {
    this.image = image;
    this.bytes = null; // bytes that load to the image as it is, when known (saves making them for undo)
    this.names = names; // page names as the command line would know them; "" for added pages
    this.fresh = fresh; // made by create(): an empty one builds its palette from the first pages
    this.undo = [];
    this.redo = [];
    this.state = 0;
    this.savedState = 0;
    this.nextState = 1;
  }
  snapshot() {
    const empty = this.image.pageCount === 0 && this.fresh;
    return { bytes: empty ? null : this.bytes || this.image.toBytes(), names: this.names.slice(), state: this.state };
  }
  restore(snap) {
    const image = snap.bytes ? kelpix.load(snap.bytes) : kelpix.create();
    this.image.close();
    this.image = image;
    this.bytes = snap.bytes;
    this.names = snap.names.slice();
    this.state = snap.state;
  }
  // Runs a change as one undo step; a change that fails leaves the image as it was.
  change(fn) {
    const before = this.snapshot();
    let result;
    try {
      this.bytes = null;
      result = fn();
    } catch (e) {
      this.restore(before);
      throw e;
    }
    this.undo.push(before);
    this.redo = [];
    this.state = this.nextState++;
    let total = 0;
    for (let i = this.undo.length - 1; i >= 0; i--) {
      total += this.undo[i].bytes ? this.undo[i].bytes.length : 0;
      if (total > HISTORY_BYTES && i < this.undo.length - 1) {
        this.undo.splice(0, i + 1);
        break;
      }
    }
    return result;
  }
}

function doc(id) {
  const d = docs.get(id);
  if (!d) throw Object.assign(new Error("that image is closed"), { code: -1 });
  return d;
}

// The page table as columns, cheap to send for 32,767 pages.
function meta(id) {
  const d = doc(id);
  const pages = d.image.pages();
  const n = pages.length;
  const widths = new Int32Array(n), heights = new Int32Array(n), offsetX = new Int32Array(n), offsetY = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    const p = pages[i];
    widths[i] = p.width;
    heights[i] = p.height;
    offsetX[i] = p.offsetX;
    offsetY[i] = p.offsetY;
  }
  const result = {
    doc: id,
    is16bit: d.image.is16bit,
    count: n,
    widths, heights, offsetX, offsetY,
    names: d.names.join("\n"),
    palette: d.image.is16bit ? null : d.image.palette,
    canUndo: d.undo.length > 0,
    canRedo: d.redo.length > 0,
    dirty: d.state !== d.savedState,
    state: d.state,
  };
  return transfer(result, [widths.buffer, heights.buffer, offsetX.buffer, offsetY.buffer]);
}

function pageList(d) {
  return d.image.pages();
}

// The palette of an 8-bit image as 256 pixels of red, green, blue, alpha in the platform's order
// for a Uint32Array over RGBA bytes: entry 0 transparent, every other entry opaque.
function colorTable(image) {
  const palette = image.palette;
  const bytes = new Uint8Array(1024);
  for (let e = 0; e < 256; e++) {
    bytes[e * 4] = palette[e * 3];
    bytes[e * 4 + 1] = palette[e * 3 + 1];
    bytes[e * 4 + 2] = palette[e * 3 + 2];
    bytes[e * 4 + 3] = e === 0 ? 0 : 255;
  }
  return new Uint32Array(bytes.buffer);
}

// Buffers of large pages that the page drew and handed back, to be filled again: memory used
// before costs far less to fill than fresh memory, which the system must first supply page by page.
const spares = [];
const SPARE_BYTES_KEPT = 256 << 20;
function spareBuffer(bytes) {
  const k = spares.findIndex((b) => b.byteLength === bytes);
  return k >= 0 ? spares.splice(k, 1)[0] : new ArrayBuffer(bytes);
}

// Palette indices to RGBA through the colour table (what image.rgba gives, without decoding the
// page a second time), into a spare buffer where one is at hand.
function rgbaOfIndices(indices, table) {
  const out = new Uint8ClampedArray(spareBuffer(indices.length * 4));
  const words = new Uint32Array(out.buffer);
  const n = indices.length;
  for (let p = 0; p < n; p++) words[p] = table[indices[p]];
  return out;
}

// Page i as the page view shows it: its RGBA, and its indices for an 8-bit image (the page decoded
// once, its RGBA made from the indices).
function pageView(d, index) {
  const p = d.image.page(index);
  const empty = p.width <= 0 || p.height <= 0;
  const indices = empty || d.image.is16bit ? null : d.image.indices(index);
  const rgba = empty ? new Uint8ClampedArray(0) : indices ? rgbaOfIndices(indices, colorTable(d.image)) : d.image.rgba(index);
  const list = [rgba.buffer];
  if (indices) list.push(indices.buffer);
  return transfer({ index, ...p, rgba, indices }, list);
}

// A thumbnail of at most max × max pixels, nearest neighbour: a small page as its RGBA, a larger one
// sampled from its indices (8-bit) or its RGBA (16-bit).
function thumb(d, i, max) {
  const p = d.image.page(i);
  const scale = Math.min(1, max / Math.max(p.width, p.height, 1));
  if (scale === 1) return { i, width: p.width, height: p.height, data: p.width > 0 && p.height > 0 ? d.image.rgba(i) : new Uint8ClampedArray(0) };
  const w = Math.max(1, Math.round(p.width * scale)), h = Math.max(1, Math.round(p.height * scale));
  const out = new Uint8ClampedArray(w * h * 4);
  const dst = new Uint32Array(out.buffer);
  let at;
  if (d.image.is16bit) {
    const rgba = d.image.rgba(i);
    const src = new Uint32Array(rgba.buffer, rgba.byteOffset, rgba.length >> 2);
    at = (k) => src[k];
  } else {
    const indices = d.image.indices(i);
    const table = colorTable(d.image);
    at = (k) => table[indices[k]];
  }
  for (let y = 0; y < h; y++) {
    const row = Math.min(p.height - 1, Math.floor((y + 0.5) / scale)) * p.width;
    for (let x = 0; x < w; x++) dst[y * w + x] = at(row + Math.min(p.width - 1, Math.floor((x + 0.5) / scale)));
  }
  return { i, width: w, height: h, data: out };
}

async function browserDecode(bytes) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]), { premultiplyAlpha: "none", colorSpaceConversion: "none" });
  } catch {
    throw new Error("not a PNG or BMP file the workbench can read");
  }
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  ctx.drawImage(bitmap, 0, 0);
  const rgba = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
  return { width: bitmap.width, height: bitmap.height, rgba };
}

// The core's code for a BMP file of a kind it does not read (compressed ones, for example).
const BMP_KIND_NOT_READ = 101;

// A picture file (a File, read here rather than on the page) as a source for add and replace: PNG
// and BMP files through the core's own readers, as the command line reads them.
async function source(file, adapt) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let src;
  if (bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) {
    src = { png: bytes };
  } else if (bytes.length >= 2 && bytes[0] === 0x42 && bytes[1] === 0x4d) {
    src = { bmp: bytes };
  } else {
    throw new Error(`${file.name} is not a PNG or BMP file`);
  }
  src.adapt = !!adapt;
  return src;
}

// The engine compiles the core's code as it first runs and optimizes what has run for a while, so
// the first edit of a large page would run mostly unoptimized (about half again as long). Just
// after start, before any file is open, a small page is made and refreshed from its BMP and PNG
// files and decoded, a few milliseconds of work, so that the code of the edits is ready.
function warmUp() {
  const side = 128;
  const rgb = new Uint8Array(side * side * 3);
  for (let i = 0; i < rgb.length; i++) rgb[i] = (Math.imul(i, 2654435761) >>> 24) & 0xfc;
  const image = kelpix.create();
  try {
    image.add({ width: side, height: side, rgb });
    const bmp = image.pageBMP(0), png = image.pagePNG(0);
    for (let round = 0; round < 2; round++) {
      image.replace(0, { bmp });
      image.replace(0, { png });
      image.indices(0);
    }
  } catch (failure) {
    console.warn("warming up the core failed", failure); // the edits work all the same, if slower at first
  } finally {
    image.close();
  }
}

function named(name, fn) {
  try {
    return fn();
  } catch (e) {
    e.message = `${name}: ${e.message}`;
    throw e;
  }
}

// Makes the change put(sources) with the sources of the files. A BMP file of a kind that the core
// does not read is decoded by the browser instead, and the change made again.
async function changeFromFiles(d, files, adapt, put) {
  const sources = [];
  for (const f of files) sources.push(await source(f, adapt));
  for (;;) {
    let failed = -1;
    try {
      return d.change(() => put(sources, (k, fn) => {
        failed = k;
        return named(files[k].name, fn);
      }));
    } catch (e) {
      if (e.code !== BMP_KIND_NOT_READ || failed < 0 || !sources[failed].bmp) throw e;
      sources[failed] = { ...(await browserDecode(sources[failed].bmp)), adapt: !!adapt };
    }
  }
}

function pageFile(d, i) {
  return d.image.pagePNG(i);
}

function allPagesZip(d, folder, files) {
  const pages = pageList(d);
  const list = [];
  for (let i = 0; i < pages.length; i++) {
    const file = `${pageNumber(i)}.png`;
    files[folder + file] = [pageFile(d, i), { level: 0 }];
    const p = pages[i];
    list.push({ name: file, width: p.width, height: p.height, offsetX: p.offsetX, offsetY: p.offsetY });
  }
  files[folder + "pages.json"] = strToU8(JSON.stringify(list, null, 1));
}

function transfer(value, list) {
  return { __transfer: list, value };
}

const ops = {
  async init() {
    kelpix = await init();
    setTimeout(warmUp, 0);
    return { version: kelpix.version };
  },

  async open({ file, bytes }) {
    const data = bytes ? new Uint8Array(bytes) : new Uint8Array(await file.arrayBuffer());
    const image = kelpix.load(data);
    const names = image.pages().map((p) => p.name);
    const id = nextDoc++;
    const d = new Doc(image, names, false);
    d.bytes = data;
    docs.set(id, d);
    return meta(id);
  },

  create() {
    const id = nextDoc++;
    docs.set(id, new Doc(kelpix.create(), [], true));
    return meta(id);
  },

  close({ doc: id }) {
    const d = docs.get(id);
    if (d) {
      d.image.close();
      docs.delete(id);
    }
    return true;
  },

  meta({ doc: id }) {
    return meta(id);
  },

  thumbs({ doc: id, pages, max }) {
    const d = doc(id);
    const out = [];
    for (const i of pages) if (i < d.image.pageCount) out.push(thumb(d, i, max));
    return transfer(out, out.map((t) => t.data.buffer));
  },

  page({ doc: id, index }) {
    return pageView(doc(id), index);
  },

  spare({ buffer }) {
    spares.push(buffer);
    let kept = 0;
    for (let k = spares.length - 1; k >= 0; k--) {
      kept += spares[k].byteLength;
      if (kept > SPARE_BYTES_KEPT) {
        spares.splice(0, k + 1);
        break;
      }
    }
    return true;
  },

  async add({ doc: id, files, adapt }) {
    const d = doc(id);
    let first = -1;
    await changeFromFiles(d, files, adapt, (sources, each) => {
      first = -1;
      sources.forEach((s, k) => {
        const at = each(k, () => d.image.add(s));
        if (first < 0) first = at;
        d.names.push("");
      });
    });
    return { first, meta: meta(id) };
  },

  // The answer carries the new page as the page view shows it, which saves asking for it again.
  async replace({ doc: id, index, file, adapt }) {
    const d = doc(id);
    await changeFromFiles(d, [file], adapt, (sources, each) => each(0, () => d.image.replace(index, sources[0])));
    return { meta: meta(id), page: pageView(d, index) };
  },

  delete({ doc: id, index }) {
    const d = doc(id);
    d.change(() => {
      d.image.delete(index);
      d.names.splice(index, 1);
    });
    return meta(id);
  },

  move({ doc: id, from, to }) {
    const d = doc(id);
    d.change(() => {
      d.image.move(from, to);
      const [name] = d.names.splice(from, 1);
      d.names.splice(to, 0, name);
    });
    return meta(id);
  },

  setOffset({ doc: id, index, x, y }) {
    const d = doc(id);
    d.change(() => d.image.setOffset(index, x, y));
    return meta(id);
  },

  undo({ doc: id }) {
    const d = doc(id);
    if (d.undo.length) {
      const now = d.snapshot();
      d.restore(d.undo.pop());
      d.redo.push(now);
    }
    return meta(id);
  },

  redo({ doc: id }) {
    const d = doc(id);
    if (d.redo.length) {
      const now = d.snapshot();
      d.restore(d.redo.pop());
      d.undo.push(now);
    }
    return meta(id);
  },

  save({ doc: id }) {
    const d = doc(id);
    const bytes = d.image.toBytes();
    return transfer({ bytes, state: d.state }, [bytes.buffer]);
  },

  saved({ doc: id, state }) {
    doc(id).savedState = state;
    return meta(id);
  },

  pagePNG({ doc: id, index }) {
    const bytes = doc(id).image.pagePNG(index);
    return transfer(bytes, [bytes.buffer]);
  },

  pageBMP({ doc: id, index }) {
    const bytes = doc(id).image.pageBMP(index);
    return transfer(bytes, [bytes.buffer]);
  },

  paletteFile({ doc: id, format }) {
    const bytes = doc(id).image.paletteFile(format);
    return transfer(bytes, [bytes.buffer]);
  },

  exportAll({ doc: id }) {
    const files = {};
    allPagesZip(doc(id), "", files);
    const zip = zipSync(files);
    return transfer(zip, [zip.buffer]);
  },

  // Every page of every listed image, one folder per image.
  exportBatch({ docs: list }) {
    const files = {};
    const used = new Set();
    for (const { doc: id, name } of list) {
      let base = name.replace(/\.sti$/i, "") || "image";
      for (let k = 2; used.has(base.toLowerCase()); k++) base = `${name.replace(/\.sti$/i, "")} (${k})`;
      used.add(base.toLowerCase());
      allPagesZip(doc(id), base + "/", files);
    }
    const zip = zipSync(files);
    return transfer(zip, [zip.buffer]);
  },

  exportSheet({ doc: id }) {
    const d = doc(id);
    const pages = pageList(d);
    const layout = layoutSheet(pages);
    if (layout.width > 32767 || layout.height > 32767 || layout.width * layout.height > 256 * 1024 * 1024)
      throw new Error(`the sprite sheet would be ${layout.width} × ${layout.height} pixels, too large for one picture`);
    let png;
    if (d.image.is16bit) {
      const rgba = new Uint8Array(layout.width * layout.height * 4);
      pages.forEach((p, i) => blit(rgba, layout.width, d.image.rgba(i), p.width, p.height, layout.rects[i].x, layout.rects[i].y, 4));
      png = encodeRgbaPng(layout.width, layout.height, rgba);
    } else {
      const indices = new Uint8Array(layout.width * layout.height);
      pages.forEach((p, i) => {
        if (p.width > 0 && p.height > 0) blit(indices, layout.width, d.image.indices(i), p.width, p.height, layout.rects[i].x, layout.rects[i].y, 1);
      });
      png = encodeIndexedPng(layout.width, layout.height, indices, d.image.palette);
    }
    const json = strToU8(JSON.stringify(sheetJson(pages, layout, { format: d.image.is16bit ? "RGBA8888" : "I8", version: kelpix.version }), null, 1));
    return transfer({ png, json }, [png.buffer, json.buffer]);
  },

  // The animation: every frame on one canvas that holds them all, placed by their offsets;
  // palette entry 0 is transparent and each frame is cleared before the next.
  exportGif({ doc: id, frames, fps }) {
    const d = doc(id);
    const order = parseFrames(frames, d.image.pageCount);
    if (!order.length) throw new Error("there are no frames to export");
    const pages = order.map((i) => d.image.page(i));
    const box = frameBounds(pages);
    const W = Math.max(1, box.width), H = Math.max(1, box.height);
    if (W * H > 64 * 1024 * 1024) throw new Error("the animation is too large for a GIF");
    const delay = Math.round(1000 / Math.max(0.1, Number(fps) || 10));
    const gif = GIFEncoder();
    let palette;
    if (!d.image.is16bit) {
      const pal = d.image.palette;
      palette = [];
      for (let k = 0; k < 256; k++) palette.push([pal[k * 3], pal[k * 3 + 1], pal[k * 3 + 2]]);
    }
    order.forEach((i, n) => {
      const p = pages[n];
      const x = p.offsetX - box.x, y = p.offsetY - box.y;
      let frame;
      if (d.image.is16bit) {
        const rgba = new Uint8Array(W * H * 4);
        blit(rgba, W, d.image.rgba(i), p.width, p.height, x, y, 4);
        palette = quantize(rgba, 256);
        frame = applyPalette(rgba, palette);
      } else {
        frame = new Uint8Array(W * H);
        if (p.width > 0 && p.height > 0) blit(frame, W, d.image.indices(i), p.width, p.height, x, y, 1);
      }
      gif.writeFrame(frame, W, H, {
        palette,
        delay,
        transparent: !d.image.is16bit,
        transparentIndex: 0,
        dispose: 2,
        repeat: 0,
      });
    });
    gif.finish();
    const bytes = gif.bytes();
    return transfer(bytes, [bytes.buffer]);
  },
};

function blit(dst, dstWidth, src, w, h, x, y, bpp) {
  for (let row = 0; row < h; row++) dst.set(src.subarray(row * w * bpp, (row + 1) * w * bpp), ((y + row) * dstWidth + x) * bpp);
}

self.onmessage = async (e) => {
  const { id, op, args } = e.data;
  try {
    if (!ops[op]) throw new Error(`unknown operation ${op}`);
    let result = await ops[op](args || {});
    let list = [];
    if (result && result.__transfer) {
      list = result.__transfer;
      result = result.value;
    }
    // Answers nested in other answers (meta, page) carry their own transfer lists.
    if (result && typeof result === "object" && !ArrayBuffer.isView(result))
      for (const key of Object.keys(result))
        if (result[key] && result[key].__transfer) {
          list = list.concat(result[key].__transfer);
          result[key] = result[key].value;
        }
    self.postMessage({ id, result }, list);
  } catch (err) {
    self.postMessage({ id, error: { code: typeof err.code === "number" ? err.code : null, message: String(err && err.message ? err.message : err) } });
  }
};

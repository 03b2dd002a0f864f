// The JavaScript face of kelpix over its C interface compiled to WebAssembly. This text is the body
// of both kelpix.js (the ES module) and kelpix.classic.js (a classic script): the assembly step puts
// the loader's factory createKelpixCore and wasmUrl (where kelpix.wasm lies, or null when the wasm
// is inside the loader) in front of it. Every call goes to one kelpix_* function; every failure is a
// KelpixError carrying the C interface's code.

/** A failure of a kelpix call: `code` is the C interface's result code. */
class KelpixError extends Error {
  constructor(code, message) {
    super(message);
    this.name = "KelpixError";
    this.code = code;
  }
}

// Codes of the C interface that this face gives itself.
const E_HANDLE = -1;
const E_NULL = -2;
const E_SIZE = -3;
const E_NO_MEMORY = -4;
const E_RANGE = -8;
const INDEX_RANGE = 20;
const NAME_ROOM = 64;
const SCRATCH_KEEP = 1 << 16;

let ready = null;

/**
 * Compiles and starts the wasm once; every later call gives the same object.
 * options.wasmBinary: the bytes of kelpix.wasm, where fetching it is not wanted.
 */
function init(options) {
  if (ready === null) {
    ready = start(options || {}).catch((failure) => {
      ready = null;  // a failed start may be tried again
      throw failure;
    });
  }
  return ready;
}

async function start(options) {
  const settings = {};
  if (options.wasmBinary) {
    settings.wasmBinary = options.wasmBinary;
  } else if (wasmUrl !== null && typeof process === "object" && process.versions && process.versions.node) {
    // Node: the file beside the module, read directly (its fetch takes no file: URLs).
    const fs = await import("node:fs/promises");
    settings.wasmBinary = await fs.readFile(wasmUrl);
  }
  const core = await createKelpixCore(settings);
  return new Kelpix(core);
}

// The wasm side: calls, the heap, scratch cells for results and texts.
class Core {
  constructor(module) {
    this.m = module;
    this.cells = module._malloc(16 + NAME_ROOM) >>> 0;  // four int results, then a name
    // A block kept for decoded pages up to SCRATCH_KEEP bytes, so that decoding many small pages
    // costs no allocation in the wasm.
    this.scratch = 0;
    this.scratchSize = 0;
    this.decoder = typeof TextDecoder === "function" ? new TextDecoder() : null;
  }
  heap() {
    return this.m.HEAPU8;  // taken anew after every call: growing the memory replaces the views
  }
  cell(index) {
    return this.m.HEAP32[(this.cells >>> 2) + index];
  }
  text(pointer) {
    const heap = this.heap();
    let end = pointer >>> 0;
    while (heap[end] !== 0) ++end;
    return this.decodeText(heap.subarray(pointer >>> 0, end));
  }
  decodeText(bytes) {
    let plain = "";
    for (let i = 0; i < bytes.length; ++i) {
      if (bytes[i] >= 0x80) return this.decoder ? this.decoder.decode(bytes) : plain;
      plain += String.fromCharCode(bytes[i]);
    }
    return plain;
  }
  // UTF-8 text of any length (without TextDecoder, each byte one character).
  decodeAll(bytes) {
    if (this.decoder) return this.decoder.decode(bytes);
    let text = "";
    for (let at = 0; at < bytes.length; at += 4096)
      text += String.fromCharCode.apply(null, bytes.subarray(at, at + 4096));
    return text;
  }
  strerror(code) {
    return this.text(this.m._kelpix_strerror(code));
  }
  fail(what, code) {
    return new KelpixError(code, `${what}: ${this.strerror(code)} (code ${code})`);
  }
  check(what, code) {
    if (code !== 0) throw this.fail(what, code);
  }
  // A block of size bytes of the wasm heap, or a KelpixError -4.
  alloc(what, size) {
    if (size > 0xffff0000) throw this.fail(what, E_NO_MEMORY);
    const pointer = this.m._malloc(Math.max(size, 1)) >>> 0;
    if (pointer === 0) throw this.fail(what, E_NO_MEMORY);
    return pointer;
  }
  // The size bytes at pointer as a new array of Type (Uint8Array or Uint8ClampedArray) with an
  // ArrayBuffer of its own, so that callers may transfer it to a worker.
  copyOut(Type, pointer, size) {
    const out = new Type(size);
    out.set(this.m.HEAPU8.subarray(pointer, pointer + size));
    return out;
  }
  // A block of size bytes for a decoded page, released by release(pointer).
  borrow(what, size) {
    if (size > SCRATCH_KEEP) return this.alloc(what, size);
    if (this.scratchSize < size) {
      if (this.scratch !== 0) this.m._free(this.scratch);
      this.scratch = 0;
      this.scratchSize = 0;
      this.scratch = this.alloc(what, Math.max(size, 4096));
      this.scratchSize = Math.max(size, 4096);
    }
    return this.scratch;
  }
  release(pointer) {
    if (pointer !== this.scratch) this.m._free(pointer);
  }
  // Runs body(pointer) with the bytes copied into the heap.
  withBytes(what, bytes, body) {
    const pointer = this.alloc(what, bytes.length);
    try {
      this.heap().set(bytes, pointer);
      return body(pointer);
    } finally {
      this.m._free(pointer);
    }
  }
  // A buffer the library handed out (pointer and size in cells 0 and 1), copied and released.
  takeBuffer() {
    const pointer = this.cell(0) >>> 0;
    const size = this.cell(1) >>> 0;
    const bytes = this.heap().slice(pointer, pointer + size);
    this.m._kelpix_free(pointer);
    return bytes;
  }
}

// Bytes from what a caller may hand over: a Uint8Array (or any typed array or DataView, taken as its
// bytes), an ArrayBuffer, or an array of numbers.
function bytesOf(core, what, value) {
  if (value instanceof Uint8Array) return value;
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value);
  throw new KelpixError(E_NULL, `${what}: expected a Uint8Array, an ArrayBuffer or an array of bytes`);
}

function isInteger(value) {
  return typeof value === "number" && Number.isInteger(value);
}

// The low 16 bits of an offset, as a signed number (as the command line keeps it).
function offset16(core, what, value) {
  if (!isInteger(value)) throw new KelpixError(E_RANGE, `${what}: an offset must be an integer, not ${String(value)}`);
  return ((value & 0xffff) << 16) >> 16;
}

class Kelpix {
  constructor(module) {
    const core = new Core(module);
    this._core = core;
    /** The library's version, as `kelpix --version` prints it after "kelpix ". */
    this.version = core.text(module._kelpix_version());
    this.KelpixError = KelpixError;
    // Images dropped without close() are released when collected.
    this._registry = typeof FinalizationRegistry === "function"
      ? new FinalizationRegistry((handle) => module._kelpix_close(handle)) : null;
    Object.freeze(this);
  }

  /** The text of a C interface result code. */
  strerror(code) {
    if (!isInteger(code) || code < -0x80000000 || code > 0x7fffffff) return this._core.strerror(12345);
    return this._core.strerror(code);
  }

  /** Reads an STI image from its bytes (copied). */
  load(bytes) {
    const core = this._core;
    const data = bytesOf(core, "load", bytes);
    return core.withBytes("load", data, (pointer) => {
      core.check("load", core.m._kelpix_load(pointer, data.length, core.cells));
      return new Image(this, core.cell(0) >>> 0);
    });
  }

  /** A new empty 8-bit image: no pages, a palette still to be built. */
  create() {
    const core = this._core;
    core.check("create", core.m._kelpix_new(core.cells));
    return new Image(this, core.cell(0) >>> 0);
  }

  /** The most pixels a decoded page may have (0: no limit); beyond it decoding gives code -7. */
  get pixelLimit() {
    return this._core.m._kelpix_get_pixel_limit() >>> 0;
  }
  set pixelLimit(pixels) {
    if (pixels === Infinity) pixels = 0;
    if (!isInteger(pixels) || pixels < 0)
      throw new KelpixError(E_RANGE, `pixelLimit: a whole number of pixels (0 for none), not ${String(pixels)}`);
    this._core.m._kelpix_set_pixel_limit(Math.min(pixels, 0xffffffff));
  }
}

const TRANSPARENT_KEYS = [[255, 0, 255], [0, 255, 255], [255, 255, 0], [1, 2, 3]];

class Image {
  constructor(owner, handle) {
    this._owner = owner;
    this._core = owner._core;
    this._handle = handle;
    if (owner._registry) owner._registry.register(this, handle, this);
  }

  _live(what) {
    if (this._handle === 0) throw this._core.fail(what, E_HANDLE);
    return this._handle;
  }
  _page(what, page) {
    if (!isInteger(page) || page < 0 || page > 0x7fffffff) throw this._core.fail(what, INDEX_RANGE);
    return page;
  }
  // Decodes page i with the C function decode into a buffer of channels bytes a pixel; name is the
  // call's name for a message.
  _decode(name, i, channels, decode, Type) {
    const core = this._core;
    const m = core.m;
    if (this._handle === 0) throw core.fail(`${name}(${String(i)})`, E_HANDLE);
    if (!isInteger(i) || i < 0 || i > 0x7fffffff) throw core.fail(`${name}(${String(i)})`, INDEX_RANGE);
    const cells = core.cells;
    let code = m._kelpix_page_info(this._handle, i, cells, cells + 4, cells + 8, cells + 12);
    if (code !== 0) throw core.fail(`${name}(${i})`, code);
    const size = m.HEAP32[cells >>> 2] * m.HEAP32[(cells >>> 2) + 1] * channels;
    const pointer = size <= core.scratchSize ? core.scratch : core.borrow(`${name}(${i})`, size);
    try {
      code = decode(this._handle, i, pointer, size);
      if (code !== 0) throw core.fail(`${name}(${i})`, code);
      return core.copyOut(Type, pointer, size);
    } finally {
      core.release(pointer);
    }
  }
  // A buffer that call(pointer, sizePointer) hands out.
  _buffer(what, call) {
    const core = this._core;
    core.check(what, call(core.cells, core.cells + 4));
    return core.takeBuffer();
  }

  /** True for a 16-bit (RGB 5-6-5) image, false for an 8-bit palette image. */
  get is16bit() {
    const core = this._core;
    core.check("is16bit", core.m._kelpix_is_16bit(this._live("is16bit"), core.cells));
    return core.cell(0) !== 0;
  }

  /** The number of pages. */
  get pageCount() {
    const core = this._core;
    core.check("pageCount", core.m._kelpix_page_count(this._live("pageCount"), core.cells));
    return core.cell(0);
  }

  /** A snapshot of page i: name, size and display offsets. */
  page(i) {
    const what = `page(${String(i)})`;
    this._live(what);
    return this._info(what, this._page(what, i));
  }
  _info(what, page) {
    const core = this._core;
    const m = core.m;
    const cells = core.cells;
    core.check(what, m._kelpix_page_info(this._handle, page, cells, cells + 4, cells + 8, cells + 12));
    const base = cells >>> 2;
    const ints = m.HEAP32;
    const info = { name: "", width: ints[base], height: ints[base + 1], offsetX: ints[base + 2], offsetY: ints[base + 3] };
    core.check(what, m._kelpix_page_name(this._handle, page, cells + 16, NAME_ROOM));
    const heap = m.HEAPU8;
    const start = cells + 16;
    let end = start;
    while (heap[end] !== 0) ++end;
    if (end > start) info.name = core.decodeText(heap.subarray(start, end));
    return info;
  }

  /** Every page's snapshot, in order. */
  pages() {
    // One call fills a block with the count, four ints a page, then the names, each closed by a
    // zero byte (a byte no UTF-8 text holds elsewhere), all decoded at once.
    const core = this._core;
    const m = core.m;
    core.check("pages", m._kelpix_js_page_table(this._live("pages"), core.cells, core.cells + 4));
    const pointer = core.cell(0) >>> 0;
    const end = pointer + (core.cell(1) >>> 0);
    try {
      const ints = m.HEAP32;
      const base = pointer >>> 2;
      const count = ints[base];
      const names = core.decodeAll(m.HEAPU8.subarray(pointer + 4 + count * 16, end)).split("\0");
      const all = new Array(count);
      for (let i = 0, at = base + 1; i < count; ++i, at += 4)
        all[i] = { name: names[i], width: ints[at], height: ints[at + 1], offsetX: ints[at + 2], offsetY: ints[at + 3] };
      return all;
    } finally {
      m._kelpix_free(pointer);
    }
  }

  /** Page i as palette indices, rows from the top (8-bit images). */
  indices(i) {
    return this._decode("indices", i, 1, this._core.m._kelpix_page_indices, Uint8Array);
  }

  /** Page i as red, green, blue, rows from the top: the pixels that `kelpix e` writes. */
  rgb(i) {
    return this._decode("rgb", i, 3, this._core.m._kelpix_page_rgb, Uint8Array);
  }

  /** Page i as red, green, blue, alpha for ImageData: entry 0 transparent, all else opaque. */
  rgba(i) {
    return this._decode("rgba", i, 4, this._core.m._kelpix_page_rgba, Uint8ClampedArray);
  }

  /** The palette: 256 entries of red, green, blue (a copy). Assigning 768 bytes sets it. */
  get palette() {
    const core = this._core;
    const pointer = core.alloc("palette", 768);
    try {
      core.check("palette", core.m._kelpix_get_palette(this._live("palette"), pointer, 768));
      return core.heap().slice(pointer, pointer + 768);
    } finally {
      core.m._free(pointer);
    }
  }
  set palette(value) {
    const core = this._core;
    const handle = this._live("palette");
    const bytes = bytesOf(core, "palette", value);
    if (bytes.length !== 768) throw core.fail(`palette: ${bytes.length} bytes, not 768`, E_SIZE);
    core.withBytes("palette", bytes, (pointer) => core.check("palette", core.m._kelpix_set_palette(handle, pointer, 768)));
  }

  /** Appends a page from a source; returns its position. */
  add(source) {
    this._put("add", -1, source);
    return this.pageCount - 1;
  }

  /** Replaces page i under the refresh rules (unchanged pixels keep their indices). */
  replace(i, source) {
    const what = `replace(${String(i)})`;
    this._put(what, this._page(what, i), source);
  }

  _put(what, page, source) {
    const core = this._core;
    const m = core.m;
    const handle = this._live(what);
    if (source === null || typeof source !== "object")
      throw new KelpixError(E_NULL, `${what}: the source must be an object such as { width, height, rgb }`);
    const adding = page < 0;
    const adapt = source.adapt ? 1 : 0;
    const hasOffset = source.offsetX !== undefined || source.offsetY !== undefined;
    const offsetX = source.offsetX === undefined ? 0 : offset16(core, what, source.offsetX);
    const offsetY = source.offsetY === undefined ? 0 : offset16(core, what, source.offsetY);
    let transparent = null;
    if (source.transparent !== undefined && source.transparent !== null) {
      if (!adding) throw new KelpixError(E_RANGE, `${what}: transparent is taken by add only`);
      const t = source.transparent;
      if (!Array.isArray(t) || t.length !== 3 || !t.every((c) => isInteger(c) && c >= 0 && c <= 255))
        throw new KelpixError(E_RANGE, `${what}: transparent must be [r, g, b], each 0 to 255`);
      transparent = t;
    }

    const kinds = ["indices", "rgb", "rgba", "png", "bmp"].filter((kind) => source[kind] !== undefined);
    if (kinds.length !== 1)
      throw new KelpixError(E_NULL, `${what}: the source needs exactly one of indices, rgb, rgba, png or bmp`);
    const kind = kinds[0];

    // A BMP file, read by the core as the command line reads it: no decoding here and no copy of
    // its pixels but the one into the wasm.
    if (kind === "bmp") {
      const bmp = bytesOf(core, what, source.bmp);
      const cells = core.cells;
      m.HEAP32[(cells >>> 2) + 2] = offsetX;
      m.HEAP32[(cells >>> 2) + 3] = offsetY;
      const offsetPointer = hasOffset ? cells + 8 : 0;
      let transparentPointer = 0;
      if (transparent !== null) {
        transparentPointer = cells + 16;
        m.HEAPU8.set(transparent, transparentPointer);
      }
      core.withBytes(what, bmp, (pointer) => {
        const code = adding
          ? m._kelpix_add_bmp(handle, pointer, bmp.length, adapt, offsetPointer, transparentPointer, 0)
          : m._kelpix_replace_bmp(handle, page, pointer, bmp.length, adapt, offsetPointer);
        core.check(what, code);
      });
      return;
    }

    if (kind === "png") {
      if (transparent !== null)
        throw new KelpixError(E_RANGE, `${what}: transparent is not taken with png (the file's alpha tells it)`);
      const png = bytesOf(core, what, source.png);
      const cells = core.cells;
      m.HEAP32[(cells >>> 2) + 2] = offsetX;
      m.HEAP32[(cells >>> 2) + 3] = offsetY;
      const offsetPointer = hasOffset ? cells + 8 : 0;
      core.withBytes(what, png, (pointer) => {
        const code = adding
          ? m._kelpix_add_png(handle, pointer, png.length, adapt, offsetPointer, 0)
          : m._kelpix_replace_png(handle, page, pointer, png.length, adapt, offsetPointer);
        core.check(what, code);
      });
      return;
    }

    const { width, height } = source;
    if (!isInteger(width) || !isInteger(height) || width < 0 || height < 0 || width > 0x7fffffff || height > 0x7fffffff)
      throw new KelpixError(E_SIZE, `${what}: width and height must be whole numbers of 0 or more`);
    let pixels = bytesOf(core, what, source[kind]);
    const channels = kind === "indices" ? 1 : kind === "rgb" ? 3 : 4;
    if (pixels.length !== width * height * channels)
      throw core.fail(`${what}: ${pixels.length} bytes of ${kind} for ${width} x ${height} pixels`, E_SIZE);
    if (kind === "rgba") {
      const made = this._opaque(pixels, transparent, adding);
      pixels = made.rgb;
      transparent = made.transparent;
    }

    // The offsets in the cells, the transparent colour behind them.
    const cells = core.cells;
    m.HEAP32[(cells >>> 2) + 2] = offsetX;
    m.HEAP32[(cells >>> 2) + 3] = offsetY;
    const offsetPointer = hasOffset || adding ? cells + 8 : 0;
    let transparentPointer = 0;
    if (transparent !== null) {
      transparentPointer = cells + 16;
      m.HEAPU8.set(transparent, transparentPointer);
    }
    core.withBytes(what, pixels, (pointer) => {
      let code;
      if (kind === "indices") {
        code = adding
          ? m._kelpix_add_indices(handle, width, height, pointer, pixels.length, offsetPointer)
          : m._kelpix_replace_indices(handle, page, width, height, pointer, pixels.length, offsetPointer);
      } else {
        code = adding
          ? m._kelpix_add_rgb(handle, width, height, pointer, pixels.length, offsetPointer, adapt, transparentPointer)
          : m._kelpix_replace_rgb(handle, page, width, height, pointer, pixels.length, offsetPointer, adapt, 0);
      }
      core.check(what, code);
    });
  }

  // RGBA to RGB where every pixel of alpha below 128 takes the colour of entry 0: the palette's
  // entry 0, or, when adding to an image without pages, a colour that no opaque pixel has (or the
  // given transparent colour), which the new palette then starts with.
  _opaque(rgba, transparent, adding) {
    const count = rgba.length / 4;
    let key = transparent;
    if (key === null) {
      if (adding && this.pageCount === 0) {
        const used = new Set();
        for (let i = 0; i < count; ++i)
          if (rgba[i * 4 + 3] >= 128) used.add((rgba[i * 4] << 16) | (rgba[i * 4 + 1] << 8) | rgba[i * 4 + 2]);
        key = TRANSPARENT_KEYS.find(([r, g, b]) => !used.has((r << 16) | (g << 8) | b));
        for (let c = 0; key === undefined; ++c) if (!used.has(c)) key = [c >> 16, (c >> 8) & 255, c & 255];
      } else {
        const palette = this.palette;
        key = [palette[0], palette[1], palette[2]];
      }
    }
    let anyTransparent = false;
    const rgb = new Uint8Array(count * 3);
    for (let i = 0; i < count; ++i) {
      if (rgba[i * 4 + 3] < 128) {
        rgb[i * 3] = key[0];
        rgb[i * 3 + 1] = key[1];
        rgb[i * 3 + 2] = key[2];
        anyTransparent = true;
      } else {
        rgb[i * 3] = rgba[i * 4];
        rgb[i * 3 + 1] = rgba[i * 4 + 1];
        rgb[i * 3 + 2] = rgba[i * 4 + 2];
      }
    }
    return { rgb, transparent: transparent !== null || (anyTransparent && adding && this.pageCount === 0) ? key : null };
  }

  /** Removes page i; the pages behind it move up. */
  delete(i) {
    const what = `delete(${String(i)})`;
    const handle = this._live(what);
    this._core.check(what, this._core.m._kelpix_delete_page(handle, this._page(what, i)));
  }

  /** Moves page `from` to position `to`; the others keep their order, names stay with pages. */
  move(from, to) {
    const what = `move(${String(from)}, ${String(to)})`;
    const handle = this._live(what);
    this._core.check(what, this._core.m._kelpix_move_page(handle, this._page(what, from), this._page(what, to)));
  }

  /** Sets page i's display offsets (their low 16 bits, as the command line keeps them). */
  setOffset(i, x, y) {
    const what = `setOffset(${String(i)})`;
    const handle = this._live(what);
    const core = this._core;
    core.check(what, core.m._kelpix_set_offset(handle, this._page(what, i), offset16(core, what, x), offset16(core, what, y)));
  }

  /** The bytes that saving this image gives. */
  toBytes() {
    const handle = this._live("toBytes");
    return this._buffer("toBytes", (data, size) => this._core.m._kelpix_save_to_memory(handle, data, size));
  }

  /** Page i as the BMP file that `kelpix e` writes. */
  pageBMP(i) {
    const what = `pageBMP(${String(i)})`;
    const handle = this._live(what);
    const page = this._page(what, i);
    return this._buffer(what, (data, size) => this._core.m._kelpix_page_bmp(handle, page, data, size));
  }

  /** Page i as the PNG file that `kelpix e file.sti NNN.png` writes. */
  pagePNG(i) {
    const what = `pagePNG(${String(i)})`;
    const handle = this._live(what);
    const page = this._page(what, i);
    return this._buffer(what, (data, size) => this._core.m._kelpix_page_png(handle, page, data, size));
  }

  /** The palette as a palette file: "gpl" (GIMP), "pal" (JASC-PAL) or "act" (768 bytes). */
  paletteFile(format) {
    const what = `paletteFile(${JSON.stringify(String(format))})`;
    const handle = this._live(what);
    const core = this._core;
    if (format !== "gpl" && format !== "pal" && format !== "act") throw core.fail(what, E_RANGE);
    const name = core.cells + 16;
    core.heap().set([format.charCodeAt(0), format.charCodeAt(1), format.charCodeAt(2), 0], name);
    return this._buffer(what, (data, size) => core.m._kelpix_palette_file(handle, name, data, size));
  }

  /** Frees the image; every later call throws KelpixError with code -1. */
  close() {
    const handle = this._live("close");
    this._handle = 0;
    if (this._owner._registry) this._owner._registry.unregister(this);
    this._core.check("close", this._core.m._kelpix_close(handle));
  }
}

if (typeof Symbol === "function" && typeof Symbol.dispose === "symbol") {
  // `using image = kelpix.load(bytes)` closes it at the end of the block.
  Image.prototype[Symbol.dispose] = function dispose() {
    if (this._handle !== 0) this.close();
  };
}

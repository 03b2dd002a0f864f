// Types of the kelpix package: STI images in JavaScript (WebAssembly).

/** A failure of a kelpix call. `code` is the C interface's result code: 7 damaged or not an STI
 *  image, 17 a 16-bit image, 20 a bad page position, -1 a closed image, -3 a size that does not
 *  match, -4 out of memory, -7 beyond the pixel limit, -8 a number out of range, -9 a damaged
 *  PNG file, -10 a damaged BMP file, 101 a BMP file of a kind not read, … */
export class KelpixError extends Error {
  constructor(code: number, message: string);
  readonly name: "KelpixError";
  readonly code: number;
}

/** A page as it was when asked for. */
export interface PageInfo {
  /** "000.bmp", "001.bmp", … for a loaded page (kept when pages move); "" for an added page. */
  name: string;
  width: number;
  height: number;
  offsetX: number;
  offsetY: number;
}

/** What every source of a page may carry besides its pixels. */
export interface SourceOptions {
  /** Display offsets. add: 0, 0 when absent; replace: kept when both are absent. */
  offsetX?: number;
  offsetY?: number;
  /** Match every colour to the nearest palette entry instead of extending the palette. */
  adapt?: boolean;
  /** add only: the colour that becomes entry 0 of a new palette, as the command line's R G B. */
  transparent?: [number, number, number];
}

export type Bytes = Uint8Array | Uint8ClampedArray | ArrayBuffer | ArrayLike<number>;

export interface IndicesSource extends SourceOptions {
  width: number;
  height: number;
  /** width * height palette indices, rows from the top, kept exactly. */
  indices: Bytes;
}
export interface RgbSource extends SourceOptions {
  width: number;
  height: number;
  /** width * height * 3 bytes: red, green, blue, rows from the top. */
  rgb: Bytes;
}
export interface RgbaSource extends SourceOptions {
  width: number;
  height: number;
  /** width * height * 4 bytes; alpha below 128 is transparent (entry 0). */
  rgba: Bytes;
}
export interface PngSource extends Omit<SourceOptions, "transparent"> {
  /** The bytes of a PNG file, under the command line's PNG rules: alpha below 128 is entry 0; an
   *  indexed PNG whose palette agrees with the image's is taken index for index; one added to an
   *  image without pages brings its palette. Offsets default to the file's oFFs chunk. A damaged
   *  file: KelpixError -9. */
  png: Bytes;
  /** Not taken with png: the file's alpha tells which pixels are transparent. */
  transparent?: undefined;
}
export interface BmpSource extends SourceOptions {
  /** The bytes of a BMP file, read by the core as the command line reads BMP files (24 and 32
   *  bits, 32 bits with alpha, 1, 4 and 8 bits with a colour table; alpha below 128 is entry 0):
   *  no decoding in JavaScript. Not a BMP file or a damaged one: KelpixError -10; a kind not read
   *  (compressed): 101. */
  bmp: Bytes;
}
export type PageSource = IndicesSource | RgbSource | RgbaSource | PngSource | BmpSource;

export type PaletteFormat = "gpl" | "pal" | "act";

/** An STI image held in the wasm; release it with close(). */
export interface Image {
  readonly is16bit: boolean;
  readonly pageCount: number;
  page(i: number): PageInfo;
  pages(): PageInfo[];
  /** Decoded pages: indices (8-bit images only, else KelpixError 17), red-green-blue, and
   *  red-green-blue-alpha for ImageData. Each array has an ArrayBuffer of its own. */
  indices(i: number): Uint8Array;
  rgb(i: number): Uint8Array;
  rgba(i: number): Uint8ClampedArray;
  /** 768 bytes (a copy); assigning other lengths throws KelpixError -3. */
  get palette(): Uint8Array;
  set palette(value: Bytes);
  /** Appends a page; returns its position. */
  add(source: PageSource): number;
  replace(i: number, source: PageSource): void;
  delete(i: number): void;
  move(from: number, to: number): void;
  setOffset(i: number, x: number, y: number): void;
  toBytes(): Uint8Array;
  pagePNG(i: number): Uint8Array;
  pageBMP(i: number): Uint8Array;
  paletteFile(format: PaletteFormat): Uint8Array;
  close(): void;
}

export interface Kelpix {
  /** The same text that `kelpix --version` prints after "kelpix ". */
  readonly version: string;
  readonly KelpixError: typeof KelpixError;
  strerror(code: number): string;
  /** Reads an image from its bytes (copied); damaged or not STI: KelpixError 7. */
  load(bytes: Uint8Array | ArrayBuffer): Image;
  /** A new empty 8-bit image (palette still to be built). */
  create(): Image;
  /** The most pixels a decoded page may have; 0 for no limit. */
  pixelLimit: number;
}

export interface InitOptions {
  /** The bytes of kelpix.wasm, where it should not be fetched or read from beside the module. */
  wasmBinary?: ArrayBuffer | Uint8Array;
}

/** Compiles the wasm once; later calls give the same object. */
export function init(options?: InitOptions): Promise<Kelpix>;

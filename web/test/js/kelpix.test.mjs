// The JavaScript package against the native command line: the same operations give the same bytes;
// the contract's errors, handles and pixel forms.
import { spawnSync } from "node:child_process";
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  bmpFile, bmpPixels, cli, cliVersion, example, join, loadKelpix, packageDir, readFileSync, run, sti16,
  workFolder, writeFileSync,
} from "./helpers.mjs";

const { init, KelpixError, kelpix } = await loadKelpix();
const pad3 = (i) => String(i).padStart(3, "0");

// Asserts that body throws a KelpixError of that code whose message names what.
function throwsKelpix(body, code, what) {
  assert.throws(body, (error) => {
    assert.ok(error instanceof KelpixError, `not a KelpixError: ${error}`);
    assert.ok(error instanceof Error);
    assert.equal(error.code, code, error.message);
    if (what) assert.ok(error.message.includes(what), error.message);
    return true;
  });
}

test("init gives one object; version and package.json agree with the command line", async () => {
  assert.equal(await init(), kelpix);
  const version = cliVersion();
  assert.equal(kelpix.version, version);
  const manifest = JSON.parse(readFileSync(join(packageDir, "package.json"), "utf8"));
  assert.equal(manifest.version, version);
  assert.equal(manifest.name, "kelpix");
  assert.equal(manifest.type, "module");
  assert.equal(kelpix.strerror(7), "not an STI image, or a damaged one");
});

test("pages, pageBMP and rgb give what the command line lists and extracts", () => {
  const { folder, remove } = workFolder();
  try {
    writeFileSync(join(folder, "x.sti"), example);
    const listing = listPages(folder);
    const image = kelpix.load(example);
    const pages = image.pages();
    assert.deepEqual(pages, listing);
    assert.deepEqual(image.page(2), listing[2]);
    for (let i = 0; i < pages.length; ++i) {
      assert.equal(run(folder, "e", "x.sti", `${pad3(i)}.bmp`), 0);
      const file = readFileSync(join(folder, `${pad3(i)}.bmp`));
      assert.deepEqual(Buffer.from(image.pageBMP(i)), file, `page ${i}`);
      assert.deepEqual(image.rgb(i), bmpPixels(file), `page ${i}`);
    }
    image.close();
  } finally {
    remove();
  }
});

test("pagePNG equals `kelpix e x.sti NNN.png`; every page refreshed from its PNG gives the file back", () => {
  const { folder, remove } = workFolder();
  try {
    writeFileSync(join(folder, "x.sti"), example);
    const image = kelpix.load(example);
    const pngs = [];
    for (let i = 0; i < image.pageCount; ++i) {
      assert.equal(run(folder, "e", "x.sti", `${pad3(i)}.png`), 0);
      pngs.push(image.pagePNG(i));
      assert.deepEqual(Buffer.from(pngs[i]), readFileSync(join(folder, `${pad3(i)}.png`)), `page ${i}`);
    }
    const saved = image.toBytes();
    for (let i = 0; i < pngs.length; ++i) if (pngs[i].length) image.replace(i, { png: pngs[i] });
    assert.deepEqual(image.toBytes(), saved);
    // Added to a new image, a PNG brings its palette and its offsets (oFFs), unless offsets are given.
    const fresh = kelpix.create();
    const first = pngs.findIndex((png) => png.length > 0);
    assert.equal(fresh.add({ png: pngs[first] }), 0);
    assert.deepEqual(fresh.palette, image.palette);
    assert.deepEqual(fresh.indices(0), image.indices(first));
    const { offsetX, offsetY } = image.page(first);
    assert.deepEqual([fresh.page(0).offsetX, fresh.page(0).offsetY], [offsetX, offsetY]);
    fresh.add({ png: pngs[first], offsetX: 3, offsetY: -4 });
    assert.deepEqual([fresh.page(1).offsetX, fresh.page(1).offsetY], [3, -4]);
    throwsKelpix(() => fresh.add({ png: pngs[first].subarray(0, pngs[first].length - 5) }), -9, "add");
    assert.equal(fresh.pageCount, 2);
    fresh.close();
    image.close();
  } finally {
    remove();
  }
});

// A page of more than 2 MiB of rows is compressed in parts, which the command line's threads share:
// the package, without threads, writes the same bytes.
test("pagePNG of a large page equals the command line's", () => {
  const { folder, remove } = workFolder();
  try {
    const image = kelpix.load(example);
    const width = 1700, height = 1800;
    const indices = new Uint8Array(width * height);
    for (let y = 0; y < height; ++y)
      for (let x = 0; x < width; ++x) indices[y * width + x] = (Math.floor(x / 24) * 37 + Math.floor(y / 6) * 11) % 256;
    image.replace(0, { width, height, indices });
    writeFileSync(join(folder, "x.sti"), image.toBytes());
    assert.equal(run(folder, "e", "x.sti", "000.png"), 0);
    assert.deepEqual(Buffer.from(image.pagePNG(0)), readFileSync(join(folder, "000.png")));
    image.close();
  } finally {
    remove();
  }
});

// The pages as `kelpix l` lists them.
function listPages(folder) {
  const result = spawnSync(cli, ["l", "x.sti"], { cwd: folder, encoding: "utf8" });
  assert.equal(result.status, 0);
  return result.stdout.split("\n").filter((line) => /^\S+\.bmp\s/.test(line)).map((line) => {
    const [name, , width, height, offsetX, offsetY] = line.trim().split(/\s+/);
    return { name, width: +width, height: +height, offsetX: +offsetX, offsetY: +offsetY };
  });
}

test("toBytes equals the file the command line saves, operation by operation", () => {
  // A picture with colours of the palette and new ones, and one that fills no new entry.
  const width = 5, height = 3;
  const photo = new Uint8Array(width * height * 3).map((_, i) => (i * 37 + 11) & 255);
  const cases = [
    { name: "delete", cli: ["d", "x.sti", "001.bmp"], js: (image) => image.delete(1) },
    { name: "add", cli: ["a", "x.sti", "new.bmp"], js: (image) => image.add({ width, height, rgb: photo }) },
    { name: "add adapted, offsets", cli: ["aa", "x.sti", "new.bmp", 7, -3],
      js: (image) => image.add({ width, height, rgb: photo, adapt: true, offsetX: 7, offsetY: -3 }) },
    { name: "refresh", file: "002.bmp", cli: ["m", "x.sti", "002.bmp"],
      js: (image) => image.replace(2, { width, height, rgb: photo }) },
    { name: "refresh adapted, offsets", file: "001.bmp", cli: ["ma", "x.sti", "001.bmp", -5, 9],
      js: (image) => image.replace(1, { width, height, rgb: photo, adapt: true, offsetX: -5, offsetY: 9 }) },
    { name: "refresh with the page's own pixels", file: "000.bmp", cli: ["m", "x.sti", "000.bmp"],
      js: (image) => image.replace(0, { width: 24, height: 24, rgb: image.rgb(0) }) },
  ];
  for (const one of cases) {
    const { folder, remove } = workFolder();
    try {
      writeFileSync(join(folder, "x.sti"), example);
      const image = kelpix.load(example);
      const pictureName = one.file || "new.bmp";
      if (one.name === "refresh with the page's own pixels")
        writeFileSync(join(folder, pictureName), bmpFile(24, 24, image.rgb(0)));
      else
        writeFileSync(join(folder, pictureName), bmpFile(width, height, photo));
      assert.equal(run(folder, ...one.cli), 0, one.name);
      one.js(image);
      assert.deepEqual(Buffer.from(image.toBytes()), readFileSync(join(folder, "x.sti")), one.name);
      image.close();
    } finally {
      remove();
    }
  }
});

// BMP files of the kinds the command line reads besides the one it writes, pixels given as red,
// green, blue rows from the top: 24 bits stored top-down; 32 bits with an alpha mask (alpha from
// alphaAt(pixel)); 8 bits with a colour table (each pixel an index into table, [r, g, b] entries).
function bmpTopDown(width, height, rgb) {
  const file = bmpFile(width, height, rgb);
  const stride = (width * 3 + 3) & ~3;
  const flipped = Buffer.from(file);
  for (let y = 0; y < height; ++y) file.copy(flipped, 54 + y * stride, 54 + (height - 1 - y) * stride, 54 + (height - y) * stride);
  flipped.writeInt32LE(-height, 22);
  return flipped;
}
function bmp32(width, height, rgb, alphaAt) {
  const bytes = Buffer.alloc(70 + width * height * 4);
  bytes.write("BM", 0, "latin1");
  bytes.writeUInt32LE(bytes.length, 2);
  bytes.writeUInt32LE(70, 10);
  bytes.writeUInt32LE(56, 14);
  bytes.writeInt32LE(width, 18);
  bytes.writeInt32LE(-height, 22);
  bytes.writeUInt16LE(1, 26);
  bytes.writeUInt16LE(32, 28);
  bytes.writeUInt32LE(3, 30);
  [0xff0000, 0xff00, 0xff, 0xff000000].forEach((mask, i) => bytes.writeUInt32LE(mask >>> 0, 54 + 4 * i));
  for (let p = 0; p < width * height; ++p)
    bytes.writeUInt32LE(((alphaAt(p) << 24) | (rgb[p * 3] << 16) | (rgb[p * 3 + 1] << 8) | rgb[p * 3 + 2]) >>> 0, 70 + 4 * p);
  return bytes;
}
function bmp8(width, height, pixels, table) {
  const stride = (width + 3) & ~3;
  const start = 54 + 4 * table.length;
  const bytes = Buffer.alloc(start + stride * height);
  bytes.write("BM", 0, "latin1");
  bytes.writeUInt32LE(bytes.length, 2);
  bytes.writeUInt32LE(start, 10);
  bytes.writeUInt32LE(40, 14);
  bytes.writeInt32LE(width, 18);
  bytes.writeInt32LE(height, 22);
  bytes.writeUInt16LE(1, 26);
  bytes.writeUInt16LE(8, 28);
  bytes.writeUInt32LE(table.length, 46);
  table.forEach(([r, g, b], i) => bytes.set([b, g, r, 0], 54 + 4 * i));
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) bytes[start + (height - 1 - y) * stride + x] = pixels[y * width + x];
  return bytes;
}

test("bmp sources are read as the command line reads BMP files: the same bytes for add and refresh", () => {
  const width = 5, height = 3;
  const photo = new Uint8Array(width * height * 3).map((_, i) => (i * 37 + 11) & 255);
  const table = [[0, 0, 0], [255, 0, 255], [17, 200, 90], [250, 250, 250]];
  const files = {
    "24 bits": bmpFile(width, height, photo),
    "24 bits, top-down": bmpTopDown(width, height, photo),
    "32 bits with alpha": bmp32(width, height, photo, (p) => (p % 4 === 1 ? 0 : 255)),
    "8 bits with a colour table": bmp8(width, height, photo.subarray(0, width * height).map((v) => v & 3), table),
  };
  // An image without pages, as the command line starts one, for adding with a transparent colour.
  const empty = Buffer.alloc(832);
  empty.write("STCI", 0, "latin1");
  const cases = [
    { cli: ["a", "x.sti", "p.bmp"], js: (image, bmp) => image.add({ bmp }) },
    { cli: ["aa", "x.sti", "p.bmp", 7, -3], js: (image, bmp) => image.add({ bmp, adapt: true, offsetX: 7, offsetY: -3 }) },
    { file: "002.bmp", cli: ["m", "x.sti", "002.bmp"], js: (image, bmp) => image.replace(2, { bmp }) },
    { file: "001.bmp", cli: ["ma", "x.sti", "001.bmp", -5, 9],
      js: (image, bmp) => image.replace(1, { bmp: bmp.buffer.slice(bmp.byteOffset, bmp.byteOffset + bmp.length), adapt: true, offsetX: -5, offsetY: 9 }) },
    { start: empty, cli: ["a", "x.sti", "p.bmp", 0, 0, 1, 2, 3], js: (image, bmp) => image.add({ bmp, transparent: [1, 2, 3] }) },
  ];
  for (const [kind, bmp] of Object.entries(files))
    for (const one of cases) {
      const what = `${kind}: ${one.cli.join(" ")}`;
      const { folder, remove } = workFolder();
      try {
        writeFileSync(join(folder, "x.sti"), one.start || example);
        writeFileSync(join(folder, one.file || "p.bmp"), bmp);
        assert.equal(run(folder, ...one.cli), 0, what);
        const image = one.start ? kelpix.create() : kelpix.load(example);
        one.js(image, bmp);
        assert.deepEqual(Buffer.from(image.toBytes()), readFileSync(join(folder, "x.sti")), what);
        image.close();
      } finally {
        remove();
      }
    }
});

test("bmp sources: damaged files, kinds not read and the pixel limit are refused, the image unchanged", () => {
  const image = kelpix.load(example);
  const good = bmpFile(3, 2, new Uint8Array(18).fill(40));
  const compressed = Buffer.from(good);
  compressed.writeUInt16LE(8, 28);
  compressed.writeUInt32LE(1, 30);
  try {
    const cases = [
      [() => image.add({ bmp: Buffer.from("BM not really") }), -10, "add"],
      [() => image.replace(1, { bmp: good.subarray(0, good.length - 1) }), -10, "replace(1)"],
      [() => image.add({ bmp: compressed }), 101, "add"],
      [() => image.add({ bmp: good, png: good }), -2, "add"],
      [() => image.replace(4, { bmp: good }), 20, "replace(4)"],
      [() => { kelpix.pixelLimit = 5; image.add({ bmp: good }); }, -7, "add"],
    ];
    for (const [body, code, what] of cases) throwsKelpix(body, code, what);
  } finally {
    kelpix.pixelLimit = 178956970;
  }
  assert.deepEqual(Buffer.from(image.toBytes()), example);
  assert.equal(image.add({ bmp: good }), 4);
  image.close();
});

test("a 16-bit image: rgb and pageBMP as extracted; operations of 8-bit images refused", () => {
  const { folder, remove } = workFolder();
  try {
    const bytes = sti16(3, 2, [0xf800, 0x07e0, 0x001f, 0xffff, 0x0000, 0x8410]);
    writeFileSync(join(folder, "x.sti"), bytes);
    assert.equal(run(folder, "e", "x.sti", "000.bmp"), 0);
    const file = readFileSync(join(folder, "000.bmp"));
    const image = kelpix.load(bytes);
    assert.equal(image.is16bit, true);
    assert.equal(image.pageCount, 1);
    assert.deepEqual(Buffer.from(image.pageBMP(0)), file);
    assert.deepEqual(image.rgb(0), bmpPixels(file));
    assert.ok(image.rgba(0).every((value, i) => i % 4 !== 3 || value === 255));
    throwsKelpix(() => image.indices(0), 17, "indices(0)");
    throwsKelpix(() => image.toBytes(), 17, "toBytes");
    throwsKelpix(() => image.delete(0), 17);
    image.close();
  } finally {
    remove();
  }
});

test("indices, rgba and the palette agree", () => {
  const image = kelpix.load(example);
  const palette = image.palette;
  assert.equal(palette.length, 768);
  // Results stay as they were while later ones are made (small ones share a block).
  const early = [image.rgba(0), image.rgb(1), image.indices(2)];
  const earlyCopies = early.map((array) => array.slice());
  for (let i = 0; i < image.pageCount; ++i) {
    const indices = image.indices(i), rgb = image.rgb(i), rgba = image.rgba(i);
    assert.ok(rgba instanceof Uint8ClampedArray);
    assert.equal(rgba.length, indices.length * 4);
    for (let p = 0; p < indices.length; ++p) {
      const entry = indices[p];
      assert.deepEqual([...rgb.subarray(p * 3, p * 3 + 3)], [...palette.subarray(entry * 3, entry * 3 + 3)]);
      assert.deepEqual([...rgba.subarray(p * 4, p * 4 + 3)], [...rgb.subarray(p * 3, p * 3 + 3)]);
      assert.equal(rgba[p * 4 + 3], entry === 0 ? 0 : 255);
    }
  }
  early.forEach((array, i) => assert.deepEqual(array, earlyCopies[i]));
  assert.deepEqual(image.rgba(0), early[0]);
  // The palette is a copy; assigning sets it.
  palette[3] ^= 0xff;
  assert.notDeepEqual(image.palette, palette);
  image.palette = palette;
  assert.deepEqual(image.palette, palette);
  throwsKelpix(() => { image.palette = new Uint8Array(767); }, -3, "palette");
  image.close();
});

test("paletteFile: act, gpl and pal", () => {
  const image = kelpix.create();
  const palette = new Uint8Array(768).map((_, i) => (i * 5) & 255);
  image.palette = palette;
  assert.deepEqual(image.paletteFile("act"), palette);
  const gpl = new TextDecoder().decode(image.paletteFile("gpl")).split("\n");
  assert.deepEqual(gpl.slice(0, 5), ["GIMP Palette", "Name: kelpix", "Columns: 16", "#", "  0   5  10\tIndex 0"]);
  assert.equal(gpl[4 + 255], "241 246 251\tIndex 255");
  assert.equal(gpl.length, 4 + 256 + 1);
  const pal = new TextDecoder().decode(image.paletteFile("pal")).split("\r\n");
  assert.deepEqual(pal.slice(0, 5), ["JASC-PAL", "0100", "256", "0 5 10", "15 20 25"]);
  assert.equal(pal.length, 3 + 256 + 1);
  throwsKelpix(() => image.paletteFile("png"), -8, "paletteFile");
  image.close();
});

test("move keeps the others' order and every name; moving back restores the bytes", () => {
  const image = kelpix.load(example);
  const before = image.pages();
  image.move(0, 3);
  assert.deepEqual(image.pages(), [before[1], before[2], before[3], before[0]]);
  image.move(3, 0);
  assert.deepEqual(Buffer.from(image.toBytes()), example);
  image.move(2, 1);
  assert.deepEqual(image.pages().map((page) => page.name), ["000.bmp", "002.bmp", "001.bmp", "003.bmp"]);
  throwsKelpix(() => image.move(0, 4), 20, "move(0, 4)");
  throwsKelpix(() => image.move(-1, 0), 20);
  throwsKelpix(() => image.move(0.5, 0), 20);
  image.close();
});

test("setOffset keeps the low 16 bits, as the command line does", () => {
  const image = kelpix.load(example);
  for (const [given, kept] of [[40000, -25536], [-32768, -32768], [65535, -1], [2 ** 32 + 5, 5], [12, 12]]) {
    image.setOffset(1, given, -given);
    const page = image.page(1);
    assert.equal(page.offsetX, kept, `${given}`);
    assert.equal(page.offsetY, ((-given & 0xffff) << 16) >> 16, `${-given}`);
  }
  throwsKelpix(() => image.setOffset(1, 1.5, 0), -8, "setOffset(1)");
  throwsKelpix(() => image.setOffset(4, 0, 0), 20);
  image.close();
});

test("add and replace from indices and rgba; replace keeps offsets when none are given", () => {
  const image = kelpix.load(example);
  const indices = Uint8Array.from([1, 2, 3, 0, 250, 7]);
  const at = image.add({ width: 3, height: 2, indices, offsetX: -1, offsetY: 2 });
  assert.equal(at, 4);
  assert.deepEqual(image.indices(at), indices);
  assert.deepEqual(image.page(at), { name: "", width: 3, height: 2, offsetX: -1, offsetY: 2 });
  // RGBA: the colours of entries 1 and 2, and alpha below 128, which is entry 0.
  const palette = image.palette;
  const rgba = Uint8Array.from([...palette.subarray(3, 6), 255, ...palette.subarray(6, 9), 128, 9, 9, 9, 127, 1, 1, 1, 0]);
  image.replace(at, { width: 2, height: 2, rgba });
  assert.deepEqual(image.indices(at), Uint8Array.from([1, 2, 0, 0]));
  assert.deepEqual(image.page(at), { name: "", width: 2, height: 2, offsetX: -1, offsetY: 2 });
  // pages() agrees with page(i), the added page's empty name between named pages.
  image.move(at, 1);
  assert.deepEqual(image.pages(), Array.from({ length: 5 }, (_, i) => image.page(i)));
  assert.deepEqual(image.pages().map((page) => page.name), ["000.bmp", "", "001.bmp", "002.bmp", "003.bmp"]);
  // A new image: no pages; transparent pixels become entry 0, whatever colour they carry.
  const fresh = kelpix.create();
  assert.deepEqual(fresh.pages(), []);
  fresh.add({ width: 2, height: 2, rgba: Uint8Array.from([10, 20, 30, 255, 0, 0, 0, 0, 40, 50, 60, 255, 10, 20, 30, 255]) });
  const fi = fresh.indices(0);
  assert.equal(fi[1], 0);
  assert.ok(fi[0] !== 0 && fi[2] !== 0 && fi[0] === fi[3] && fi[0] !== fi[2]);
  fresh.close();
  image.close();
});

test("every failure is a KelpixError with the C interface's code", () => {
  const image = kelpix.load(example);
  const cases = [
    [() => kelpix.load(new Uint8Array(100)), 7, "load"],
    [() => kelpix.load(example.subarray(0, 900)), 7, "load"],
    [() => kelpix.load("not bytes"), -2, "load"],
    [() => image.page(4), 20, "page(4)"],
    [() => image.rgb(-1), 20, "rgb(-1)"],
    [() => image.indices("1"), 20, "indices(1)"],
    [() => image.add({ width: 2, height: 2, rgb: new Uint8Array(11) }), -3, "add"],
    [() => image.add({ width: 2, height: 2 }), -2, "add"],
    [() => image.add({ width: -1, height: 2, indices: [] }), -3, "add"],
    [() => image.add(null), -2, "add"],
    [() => image.add({ width: 40000, height: 1, indices: new Uint8Array(40000) }), 102, "add"],
    [() => image.replace(9, { width: 1, height: 1, indices: [0] }), 20, "replace(9)"],
    [() => image.replace(0, { width: 1, height: 1, rgb: [0, 0, 0], transparent: [1, 2, 3] }), -8, "replace(0)"],
    [() => image.add({ width: 1, height: 1, rgb: [0, 0, 0], transparent: [1, 2] }), -8, "add"],
    [() => { kelpix.pixelLimit = -1; }, -8, "pixelLimit"],
  ];
  for (const [body, code, what] of cases) throwsKelpix(body, code, what);
  image.close();
});

test("a closed image refuses every call with code -1", () => {
  const image = kelpix.load(example);
  image.close();
  const calls = {
    is16bit: () => image.is16bit, pageCount: () => image.pageCount, page: () => image.page(0),
    pages: () => image.pages(), indices: () => image.indices(0), rgb: () => image.rgb(0), rgba: () => image.rgba(0),
    palette: () => image.palette, setPalette: () => { image.palette = new Uint8Array(768); },
    add: () => image.add({ width: 1, height: 1, indices: [0] }), replace: () => image.replace(0, { width: 1, height: 1, indices: [0] }),
    delete: () => image.delete(0), move: () => image.move(0, 1), setOffset: () => image.setOffset(0, 1, 1),
    toBytes: () => image.toBytes(), pagePNG: () => image.pagePNG(0), pageBMP: () => image.pageBMP(0),
    paletteFile: () => image.paletteFile("act"), close: () => image.close(),
  };
  for (const [name, call] of Object.entries(calls)) throwsKelpix(call, -1);
  // A new image made after the close is not reached through the old object.
  const other = kelpix.load(example);
  throwsKelpix(() => image.pageCount, -1);
  assert.equal(other.pageCount, 4);
  other.close();
});

test("the pixel limit refuses larger pages with its own code, and 0 lifts it", () => {
  const image = kelpix.load(example);
  assert.equal(kelpix.pixelLimit, 178956970);
  try {
    kelpix.pixelLimit = 24 * 24 - 1;
    for (const call of [() => image.rgb(0), () => image.rgba(0), () => image.indices(0), () => image.pageBMP(0)])
      throwsKelpix(call, -7);
    assert.equal(image.rgb(3).length, 9 * 9 * 3);
    kelpix.pixelLimit = 0;
    assert.equal(image.rgb(0).length, 24 * 24 * 3);
  } finally {
    kelpix.pixelLimit = 178956970;
  }
  image.close();
});

test("corruption sweep: cut and flipped bytes give KelpixError or an image that works", () => {
  let loaded = 0, refused = 0;
  const tryBytes = (bytes) => {
    let image;
    try {
      image = kelpix.load(bytes);
    } catch (error) {
      assert.ok(error instanceof KelpixError, String(error));
      ++refused;
      return;
    }
    ++loaded;
    try {
      for (let i = 0; i < image.pageCount; ++i)
        for (const call of [() => image.page(i), () => image.rgb(i), () => image.rgba(i), () => image.pageBMP(i)]) {
          try { call(); } catch (error) { assert.ok(error instanceof KelpixError, String(error)); }
        }
      try { image.toBytes(); } catch (error) { assert.ok(error instanceof KelpixError, String(error)); }
    } finally {
      image.close();
    }
  };
  for (let length = 0; length < example.length; ++length) tryBytes(example.subarray(0, length));
  for (let at = 0; at < example.length; ++at)
    for (const mask of [0x01, 0x80, 0xff]) {
      const bytes = Uint8Array.from(example);
      bytes[at] ^= mask;
      tryBytes(bytes);
    }
  assert.ok(loaded > 0 && refused > 0);
});

test("decoded pages small and large own their buffers and leave no memory behind", () => {
  const image = kelpix.create();
  const palette = new Uint8Array(768);
  for (let i = 0; i < 768; ++i) palette[i] = (i * 7) & 0xff;
  image.palette = palette;
  // A small page and one larger than the face's kept decoding block.
  const sizes = [[20, 20], [300, 300]];
  for (const [width, height] of sizes) {
    const indices = new Uint8Array(width * height);
    for (let p = 0; p < indices.length; ++p) indices[p] = (p * 31 + width) & 0xff;
    image.add({ width, height, indices });
  }
  const memory = () => kelpix._core.m.HEAPU8.length;
  image.rgba(1);
  const before = memory();
  for (let round = 0; round < 200; ++round) {
    for (let i = 0; i < sizes.length; ++i) {
      const indices = image.indices(i), rgb = image.rgb(i), rgba = image.rgba(i);
      for (const array of [indices, rgb, rgba]) assert.equal(array.buffer.byteLength, array.length);
      if (round > 0) continue;
      for (let p = 0; p < indices.length; ++p) {
        const entry = indices[p];
        assert.equal(entry, (p * 31 + sizes[i][0]) & 0xff);
        assert.deepEqual([...rgba.subarray(p * 4, p * 4 + 4)],
                         [...palette.subarray(entry * 3, entry * 3 + 3), entry === 0 ? 0 : 255]);
        assert.deepEqual([...rgb.subarray(p * 3, p * 3 + 3)], [...palette.subarray(entry * 3, entry * 3 + 3)]);
      }
    }
  }
  assert.equal(memory(), before);
  image.close();
});

test("loading and closing 10,000 times leaves the wasm memory where it was after 100", () => {
  const memory = () => kelpix._core.m.HEAPU8.length;
  for (let i = 0; i < 100; ++i) kelpix.load(example).close();
  const after100 = memory();
  for (let i = 100; i < 10000; ++i) {
    const image = kelpix.load(example);
    image.rgba(0);
    image.close();
  }
  assert.equal(memory(), after100);
});

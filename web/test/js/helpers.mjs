// What the JavaScript package's tests share: where the package and the command line are, running
// the command line in a folder of its own, and image files written by hand.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "../../..");
// The package folder (KELPIX_JS) and the native command line (KELPIX_CLI), the oracle.
export const packageDir = resolve(process.env.KELPIX_JS || join(root, "build-wasm/js"));
export const cli = resolve(process.env.KELPIX_CLI || join(root, "build/kelpix"));
export const example = readFileSync(join(root, "examples/example.sti"));

export async function loadKelpix() {
  const module = await import(join(packageDir, "kelpix.js"));
  return { ...module, kelpix: await module.init() };
}

// A folder of its own for a test; removed by the returned function.
export function workFolder() {
  const folder = mkdtempSync(join(tmpdir(), "kelpix-js-"));
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

// Runs the command line in folder; returns its status.
export function run(folder, ...args) {
  return spawnSync(cli, args.map(String), { cwd: folder }).status;
}

export function cliVersion() {
  const asked = spawnSync(cli, ["--version"], { encoding: "utf8" });
  // Without --version, the first line of the usage text names the version.
  const text = asked.status === 0 ? asked.stdout : spawnSync(cli, [], { encoding: "utf8" }).stdout;
  return /^kelpix (\S+)/.exec(text)[1];
}

// A 24-bit BMP file of width x height pixels given as red, green, blue rows from the top.
export function bmpFile(width, height, rgb) {
  const stride = (width * 3 + 3) & ~3;
  const bytes = Buffer.alloc(54 + stride * height);
  bytes.write("BM", 0, "latin1");
  bytes.writeUInt32LE(bytes.length, 2);
  bytes.writeUInt32LE(54, 10);
  bytes.writeUInt32LE(40, 14);
  bytes.writeInt32LE(width, 18);
  bytes.writeInt32LE(height, 22);
  bytes.writeUInt16LE(1, 26);
  bytes.writeUInt16LE(24, 28);
  bytes.writeUInt32LE(stride * height, 34);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const from = (y * width + x) * 3;
      const to = 54 + (height - 1 - y) * stride + x * 3;
      bytes[to] = rgb[from + 2];
      bytes[to + 1] = rgb[from + 1];
      bytes[to + 2] = rgb[from];
    }
  return bytes;
}

// The pixels of a bottom-up 24-bit BMP file as red, green, blue rows from the top.
export function bmpPixels(file) {
  const width = file.readInt32LE(18);
  const height = file.readInt32LE(22);
  const stride = (width * 3 + 3) & ~3;
  const rgb = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const from = file.readUInt32LE(10) + (height - 1 - y) * stride + x * 3;
      const to = (y * width + x) * 3;
      rgb[to] = file[from + 2];
      rgb[to + 1] = file[from + 1];
      rgb[to + 2] = file[from];
    }
  return rgb;
}

// A 16-bit image of width x height RGB 5-6-5 words.
export function sti16(width, height, words) {
  const bytes = Buffer.alloc(64 + 2 * words.length);
  bytes.write("STCI", 0, "latin1");
  bytes.writeUInt32LE(2 * words.length, 4);
  bytes.writeUInt32LE(2 * words.length, 8);
  bytes[16] = 4;
  bytes.writeUInt16LE(height, 20);
  bytes.writeUInt16LE(width, 22);
  words.forEach((word, i) => bytes.writeUInt16LE(word, 64 + 2 * i));
  return bytes;
}

// An 8-bit image of one page width x height whose data ends its first row at once (the page
// decodes as index 0 throughout): a few bytes for a page as large as a side allows.
export function sti8OnePage(width, height) {
  const data = Buffer.from([0x00]);
  const bytes = Buffer.alloc(832 + 16 + data.length);
  bytes.write("STCI", 0, "latin1");
  bytes.writeUInt32LE(data.length, 4);
  bytes.writeUInt32LE(data.length, 8);
  bytes.writeUInt16LE(1, 28);
  bytes.writeUInt32LE(0, 832);
  bytes.writeUInt32LE(data.length, 836);
  bytes.writeUInt16LE(height, 844);
  bytes.writeUInt16LE(width, 846);
  data.copy(bytes, 848);
  return bytes;
}

export { readFileSync, writeFileSync, join };

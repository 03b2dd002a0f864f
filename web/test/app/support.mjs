// What the workbench tests share: a static server on 127.0.0.1, headless Chromium, fixtures made
// with the native command line, and readers for what the app downloads.
import http from "node:http";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const appDir = path.resolve(process.env.KELPIX_WEB_DIR || path.join(root, "build-wasm/web"));
export const jsDir = path.resolve(process.env.KELPIX_JS_DIR || path.join(root, "build-wasm/js"));
export const cli = path.resolve(process.env.KELPIX_CLI || path.join(root, "build/kelpix"));

export function serve(dir) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
  const server = http.createServer((req, res) => {
    const file = path.join(dir, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/index.html` })));
}

export function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
}

export const fileUrl = () => pathToFileURL(path.join(appDir, "index.html")).href;

// Opens the app in a fresh context; any error on the page fails the test that reads `errors`.
export async function openApp(browser, url, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  return { context, page, errors };
}

export async function downloadOf(page, testid) {
  const [d] = await Promise.all([page.waitForEvent("download", { timeout: 15000 }), page.getByTestId(testid).click({ timeout: 5000 })]);
  return { name: d.suggestedFilename(), bytes: fs.readFileSync(await d.path()) };
}

export async function downloadsOf(page, testid, n) {
  const got = [];
  const all = new Promise((resolve) => {
    const on = async (d) => {
      got.push({ name: d.suggestedFilename(), bytes: fs.readFileSync(await d.path()) });
      if (got.length === n) {
        page.off("download", on);
        resolve(got);
      }
    };
    page.on("download", on);
  });
  await page.getByTestId(testid).click();
  return all;
}

export const tmp = () => fs.mkdtempSync(path.join(os.tmpdir(), "kelpix-web-"));

export function run(args, cwd) {
  return execFileSync(cli, args, { cwd, encoding: "latin1" });
}
// The native command line, expecting exit status 0.
export function kelpix(cwd, ...args) {
  try {
    return run(args, cwd);
  } catch (e) {
    throw new Error(`kelpix ${args.join(" ")} exited with ${e.status}`);
  }
}

// A 24-bit bottom-up BMP of the given RGB rows from the top.
export function bmp24(width, height, rgbAt) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const b = Buffer.alloc(54 + stride * height);
  b.write("BM", 0, "latin1");
  b.writeUInt32LE(b.length, 2);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(width, 18);
  b.writeInt32LE(height, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const [r, g, bl] = rgbAt(x, y);
      const p = 54 + (height - 1 - y) * stride + x * 3;
      b[p] = bl;
      b[p + 1] = g;
      b[p + 2] = r;
    }
  return b;
}

// Reads a 24-bit BMP into { width, height, rgb } with rows from the top.
export function readBmp(b) {
  const width = b.readInt32LE(18), h = b.readInt32LE(22), height = Math.abs(h);
  const stride = Math.ceil((width * 3) / 4) * 4, off = b.readUInt32LE(10);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const p = off + (h > 0 ? height - 1 - y : y) * stride + x * 3;
      rgb[(y * width + x) * 3] = b[p + 2];
      rgb[(y * width + x) * 3 + 1] = b[p + 1];
      rgb[(y * width + x) * 3 + 2] = b[p];
    }
  return { width, height, rgb };
}

// A 16-bit STI image: the 64-byte header and RGB 5-6-5 words, rows from the top.
export function sti16(width, height, wordAt) {
  const b = Buffer.alloc(64 + width * height * 2);
  b.write("STCI", 0, "latin1");
  b[16] = 4;
  b.writeInt16LE(height, 20);
  b.writeInt16LE(width, 22);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) b.writeUInt16LE(wordAt(x, y), 64 + (y * width + x) * 2);
  return b;
}

// The list report as rows { name, width, height, offsetX, offsetY }.
export function listOf(dir, sti) {
  return kelpix(dir, "l", sti)
    .split("\n")
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length === 6 && /^\d/.test(f[2]))
    .map(([name, , w, h, x, y]) => ({ name, width: +w, height: +h, offsetX: +x, offsetY: +y }));
}

// A small sprite: an outlined body on magenta, a different pose per frame.
export function spriteBmp(frame) {
  const w = 12 + frame * 2, h = 16;
  return bmp24(w, h, (x, y) => {
    const cx = w / 2 + (frame % 2 ? 1 : -1), d = Math.hypot(x + 0.5 - cx, y + 0.5 - 8) ;
    if (d > 6.5) return [255, 0, 255];
    if (d > 5.5) return [20, 20, 30];
    if (y < 6) return [240, 200, 150];
    return frame % 2 ? [40, 120, 220] : [220, 60, 40];
  });
}

// An 8-bit STI image with no pages: the command line adds to an existing file only.
export function emptySti() {
  const b = Buffer.alloc(832);
  b.write("STCI", 0, "latin1");
  return b;
}

// sprite.sti: four frames with different sizes and display offsets, saved by the command line.
export function makeSprite(dir) {
  for (let f = 0; f < 4; f++) fs.writeFileSync(path.join(dir, `f${f}.bmp`), spriteBmp(f));
  fs.writeFileSync(path.join(dir, "sprite.sti"), emptySti());
  kelpix(dir, "a", "sprite.sti", "f0.bmp", "-6", "-16", "255", "0", "255");
  kelpix(dir, "a", "sprite.sti", "f1.bmp", "-7", "-15");
  kelpix(dir, "a", "sprite.sti", "f2.bmp", "-8", "-16");
  kelpix(dir, "a", "sprite.sti", "f3.bmp", "-9", "-14");
  return path.join(dir, "sprite.sti");
}

// big.sti: 32,767 small pages, the most an STI file holds.
export function makeBig(dir) {
  fs.writeFileSync(path.join(dir, "p.bmp"), spriteBmp(1));
  fs.writeFileSync(path.join(dir, "list.txt"), "p.bmp\n".repeat(32767));
  fs.writeFileSync(path.join(dir, "big.sti"), emptySti());
  kelpix(dir, "a", "big.sti", "@list.txt", "-7", "-15", "255", "0", "255");
  return path.join(dir, "big.sti");
}

// The workbench in headless Chromium, served over http and opened from disk: each feature, with
// saved and exported bytes compared with the native command line's.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { unzipSync, strFromU8 } from "fflate";
import * as S from "./support.mjs";

const dir = S.tmp();
const sprite = S.makeSprite(dir);
const big = S.makeBig(dir);
const bad = path.join(dir, "bad.sti");
fs.writeFileSync(bad, fs.readFileSync(sprite).subarray(0, 900)); // page table cut short
const notSti = path.join(dir, "notes.sti");
fs.writeFileSync(notSti, "these are notes, not an image\n");
const rgb16 = path.join(dir, "photo.sti");
fs.writeFileSync(rgb16, S.sti16(5, 3, (x, y) => ((x * 6) << 11) | ((y * 20) << 5) | (x + y * 5)));
const { init } = await import(path.join(S.jsDir, "kelpix.js"));
const kx = await init();
const spriteImage = kx.load(fs.readFileSync(sprite));

// A copy of sprite.sti changed by the command line, in a directory of its own.
function cliCopy(...runs) {
  const d = S.tmp();
  fs.copyFileSync(sprite, path.join(d, "x.sti"));
  for (const f of fs.readdirSync(dir)) if (f.endsWith(".bmp")) fs.copyFileSync(path.join(dir, f), path.join(d, f));
  for (const args of runs) S.kelpix(d, args[0], "x.sti", ...args.slice(1));
  return fs.readFileSync(path.join(d, "x.sti"));
}
function cliExtract(sti, name) {
  const d = S.tmp();
  fs.writeFileSync(path.join(d, "x.sti"), sti);
  S.kelpix(d, "e", "x.sti", name);
  return fs.readFileSync(path.join(d, name));
}

const canvasPixels = (page, testid) =>
  page.evaluate((id) => {
    const c = document.querySelector(`[data-testid=${id}]`);
    return { width: c.width, height: c.height, data: c.width ? [...c.getContext("2d").getImageData(0, 0, c.width, c.height).data] : [] };
  }, testid);
const status = (page) => page.getByTestId("status").textContent();
const tile = (page, i) => page.locator(`[data-testid=page-tile][data-page="${i}"]`);

async function openSprite(page, files = [sprite]) {
  await page.getByTestId("open").setInputFiles(files);
  await page.waitForFunction(() => /4 pages/.test(document.querySelector("[data-testid=status]").textContent));
  await page.waitForFunction(() => document.querySelector("[data-testid=page-canvas]").width > 0);
}
async function select(page, i) {
  await tile(page, i).click();
  await page.waitForFunction((i) => document.querySelector("[data-testid=page-canvas]").getAttribute("aria-label").startsWith(`Page ${i},`), i);
}
async function saved(page) {
  const d = await S.downloadOf(page, "save");
  return d;
}
function bmpFixture(name, buf) {
  const d = S.tmp();
  fs.writeFileSync(path.join(d, name), buf);
  return path.join(d, name);
}
// The 24-bit BMP file given as a run-length encoded 8-bit one (each pixel a run of its own): a kind
// that the command line does not read and the browser does.
function rle8(bmp24) {
  const { width, height, rgb } = S.readBmp(bmp24);
  const colours = [];
  const at = new Map();
  const rows = [];
  for (let y = height - 1; y >= 0; y--) {
    for (let x = 0; x < width; x++) {
      const c = rgb.subarray((y * width + x) * 3, (y * width + x) * 3 + 3);
      const key = c.join();
      if (!at.has(key)) at.set(key, colours.push([...c]) - 1);
      rows.push(1, at.get(key));
    }
    rows.push(0, y === 0 ? 1 : 0); // end of the row, of the picture after the last
  }
  const start = 54 + 4 * colours.length;
  const b = Buffer.alloc(start + rows.length);
  b.write("BM", 0, "latin1");
  b.writeUInt32LE(b.length, 2);
  b.writeUInt32LE(start, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(width, 18);
  b.writeInt32LE(height, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(8, 28);
  b.writeUInt32LE(1, 30);
  b.writeUInt32LE(rows.length, 34);
  b.writeUInt32LE(colours.length, 46);
  colours.forEach(([r, g, bl], i) => b.set([bl, g, r, 0], 54 + 4 * i));
  b.set(rows, start);
  return b;
}
// Asserts that the page view holds page i of the image sti at 1:1, entry 0 transparent, as the
// command line extracts it.
async function showsPage(page, sti, i, what) {
  const got = await canvasPixels(page, "page-canvas");
  const want = S.readBmp(cliExtract(sti, `${String(i).padStart(3, "0")}.bmp`));
  const image = kx.load(sti);
  const pal = image.palette;
  image.close();
  assert.equal(got.width, want.width, what);
  assert.equal(got.height, want.height, what);
  for (let k = 0; k < want.width * want.height; k++) {
    const rgb = [...want.rgb.subarray(k * 3, k * 3 + 3)];
    const px = got.data.slice(k * 4, k * 4 + 4);
    if (px[3] === 0) assert.deepEqual(rgb, [pal[0], pal[1], pal[2]], `${what}: pixel ${k} of page ${i}`);
    else assert.deepEqual(px, [...rgb, 255], `${what}: pixel ${k} of page ${i}`);
  }
}

// A page of 1536 × 1400 pixels in 200 colours, magenta transparent (large enough that the page
// view hands its buffers back to the worker for the next page), and the same pattern shifted for
// replacing it.
const largeColour = (shift) => (x, y) => {
  const c = ((x >> 5) + (y >> 5) * 7 + shift) % 200;
  return c === 0 ? [255, 0, 255] : [c, (c * 37) & 255, 255 - c];
};
const large = S.tmp();
fs.writeFileSync(path.join(large, "p.bmp"), S.bmp24(1536, 1400, largeColour(0)));
fs.writeFileSync(path.join(large, "large.sti"), S.emptySti());
S.kelpix(large, "a", "large.sti", "p.bmp", "0", "0", "255", "0", "255");
fs.writeFileSync(path.join(large, "000.bmp"), S.bmp24(1536, 1400, largeColour(3)));
fs.copyFileSync(path.join(large, "large.sti"), path.join(large, "replaced.sti"));
S.kelpix(large, "m", "replaced.sti", "000.bmp");

// A digest of RGBA pixels (FNV-1a over their words), every transparent pixel counted as 0.
function pixelDigest(words) {
  let h = 0x811c9dc5;
  for (let k = 0; k < words.length; k++) h = Math.imul(h ^ (words[k] >>> 24 === 0 && words[k] !== 0 ? 0 : words[k]), 16777619) >>> 0;
  return h;
}
const canvasDigest = (page) =>
  page.evaluate(`(() => {
    const c = document.querySelector("[data-testid=page-canvas]");
    const words = new Uint32Array(c.getContext("2d").getImageData(0, 0, c.width, c.height).data.buffer);
    return (${pixelDigest.toString()})(words);
  })()`);
const pageDigest = (sti) => {
  const image = kx.load(sti);
  const rgba = image.rgba(0);
  image.close();
  return pixelDigest(new Uint32Array(rgba.buffer));
};

const browser = await S.launch();
const { server, url: httpUrl } = await S.serve(S.appDir);
after(async () => {
  await browser.close();
  server.close();
});

for (const [mode, url] of [["http", httpUrl], ["file", S.fileUrl()]]) {
  describe(`workbench over ${mode}`, () => {
    let app;
    before(async () => (app = await S.openApp(browser, url)));
    after(async () => {
      assert.deepEqual(app.errors, []);
      await app.context.close();
    });

    test("opens several files, tells damaged ones in plain words, and goes on", async () => {
      const { page } = app;
      assert.equal(await page.getByTestId("error").isVisible(), false);
      await page.getByTestId("open").setInputFiles([bad, notSti, sprite]);
      await page.waitForFunction(() => /4 pages/.test(document.querySelector("[data-testid=status]").textContent));
      assert.match(await status(page), /sprite\.sti.*4 pages.*8-bit/);
      await assert.doesNotReject(page.getByTestId("error").waitFor({ state: "visible" }));
      const text = await page.getByTestId("error").textContent();
      assert.match(text, /notes\.sti/);
      assert.match(text, /damaged or not an STI file/);
      assert.equal(await page.getByRole("tab").count(), 1);
    });

    test("the page view holds the page at 1:1 with entry 0 transparent, as kelpix e draws it", async () => {
      const { page } = app;
      for (const i of [0, 3]) {
        await select(page, i);
        await showsPage(page, fs.readFileSync(sprite), i, "opened");
      }
    });

    test("zoom scales by CSS with crisp pixels, the anchor sits at minus the offsets", async () => {
      const { page } = app;
      await select(page, 2);
      for (const z of ["1", "8", "16"]) {
        await page.getByTestId("zoom").selectOption(z);
        const m = await page.evaluate(() => {
          const c = document.querySelector("[data-testid=page-canvas]").getBoundingClientRect();
          const a = document.querySelector("[data-testid=anchor]").getBoundingClientRect();
          return { w: c.width, h: c.height, ax: a.left - c.left, ay: a.top - c.top, render: getComputedStyle(document.querySelector("[data-testid=page-canvas]")).imageRendering };
        });
        assert.deepEqual(m, { w: 16 * z, h: 16 * z, ax: 8 * z, ay: 16 * z, render: "pixelated" });
      }
    });

    test("the inspector and the palette name the pixel's index and colour; a chosen entry is highlighted", async () => {
      const { page } = app;
      await select(page, 0);
      await page.getByTestId("zoom").selectOption("8");
      const box = await page.getByTestId("page-canvas").boundingBox();
      const indices = spriteImage.indices(0);
      for (const [x, y] of [[6, 8], [0, 0], [6, 2]]) {
        await page.mouse.move(box.x + x * 8 + 4, box.y + y * 8 + 4);
        const idx = indices[y * 12 + x];
        const pal = spriteImage.palette;
        const hex = "#" + [0, 1, 2].map((c) => pal[idx * 3 + c].toString(16).padStart(2, "0")).join("");
        const text = await page.getByTestId("inspector").textContent();
        assert.match(text, new RegExp(`x ${x}, y ${y}\\b.*index ${idx}\\b.*${hex}`));
      }
      const swatches = page.locator("[data-testid=palette] [data-index]");
      assert.equal(await swatches.count(), 256);
      const idx = indices[8 * 12 + 6];
      await page.locator(`[data-testid=palette] [data-index="${idx}"]`).hover();
      assert.match(await page.locator("#palette-info").textContent(), new RegExp(`Entry ${idx}\\b`));
      await page.locator(`[data-testid=palette] [data-index="${idx}"]`).click();
      const used = indices.filter((v) => v === idx).length;
      assert.match(await page.locator("#palette-info").textContent(), new RegExp(`used by ${used} pixel`));
      await page.locator(`[data-testid=palette] [data-index="${idx}"]`).click();
    });

    test("edits save byte for byte what the command line saves; a replaced page is shown at once", async () => {
      const { page } = app;
      // The command line's m of that BMP file on a copy of sprite.sti.
      const cliRefresh = (name, bmp) => {
        const d = S.tmp();
        fs.copyFileSync(sprite, path.join(d, "x.sti"));
        fs.writeFileSync(path.join(d, name), bmp);
        S.kelpix(d, "m", "x.sti", name);
        return fs.readFileSync(path.join(d, "x.sti"));
      };
      // 13 × 7 pixels (not a multiple of 4) in the sprites' colours.
      const colours = [[255, 0, 255], [20, 20, 30], [240, 200, 150], [40, 120, 220]];
      const oddSprite = S.bmp24(13, 7, (x, y) => colours[(x + 2 * y) % 4]);
      const cases = [
        ["delete page 1", async () => { await select(page, 1); await page.getByTestId("delete").click(); }, cliCopy(["d", "001.bmp"])],
        ["add a BMP", async () => page.getByTestId("add").setInputFiles(path.join(dir, "f2.bmp")), cliCopy(["a", "f2.bmp"])],
        ["replace page 2, refresh rules", async () => {
          await select(page, 2);
          await page.getByTestId("replace").setInputFiles(bmpFixture("002.bmp", S.spriteBmp(3)));
        }, cliRefresh("002.bmp", S.spriteBmp(3)), 2],
        ["replace page 1 from a run-length BMP, which the browser reads", async () => {
          await select(page, 1);
          await page.getByTestId("replace").setInputFiles(bmpFixture("001.bmp", rle8(oddSprite)));
        }, cliRefresh("001.bmp", oddSprite), 1],
        ["replace page 0 adapted", async () => {
          await select(page, 0);
          await page.getByTestId("adapt").check();
          await page.getByTestId("replace").setInputFiles(bmpFixture("000.bmp", S.bmp24(12, 16, (x, y) => [x * 20, y * 15, 100])));
          await page.getByTestId("adapt").uncheck();
        }, (() => { const d = S.tmp(); fs.copyFileSync(sprite, path.join(d, "x.sti")); fs.writeFileSync(path.join(d, "000.bmp"), S.bmp24(12, 16, (x, y) => [x * 20, y * 15, 100])); S.kelpix(d, "ma", "x.sti", "000.bmp"); return fs.readFileSync(path.join(d, "x.sti")); })(), 0],
      ];
      for (const [what, act, want, shown] of cases) {
        await openSprite(page);
        const before = await status(page);
        await act();
        await page.waitForFunction((b) => document.querySelector("[data-testid=status]").textContent !== b, before);
        assert.match(await status(page), /unsaved changes/, what);
        if (shown !== undefined) await showsPage(page, want, shown, what);
        const d = await saved(page);
        assert.equal(d.name, "sprite.sti", what);
        assert.ok(Buffer.compare(d.bytes, want) === 0, `${what}: saved bytes differ from the command line's`);
        assert.doesNotMatch(await status(page), /unsaved/, what);
      }
    });

    test("a large page is whole on the page view when opened and when replaced", async () => {
      const { page } = app;
      await page.getByTestId("open").setInputFiles(path.join(large, "large.sti"));
      await page.waitForFunction(() => /^Page 0, 1536 by 1400/.test(document.querySelector("[data-testid=page-canvas]").getAttribute("aria-label")));
      assert.equal(await canvasDigest(page), pageDigest(fs.readFileSync(path.join(large, "large.sti"))));
      await page.getByTestId("replace").setInputFiles(path.join(large, "000.bmp"));
      await page.waitForFunction(() => /unsaved changes/.test(document.querySelector("[data-testid=status]").textContent));
      const replaced = fs.readFileSync(path.join(large, "replaced.sti"));
      assert.equal(await canvasDigest(page), pageDigest(replaced));
      assert.ok((await saved(page)).bytes.equals(replaced));
    });

    test("offsets by number and by dragging, moves, undo and redo", async () => {
      const { page } = app;
      await openSprite(page);
      await select(page, 1);
      await page.getByTestId("offset-x").fill("5");
      await page.getByTestId("offset-x").press("Enter");
      await page.getByTestId("offset-y").fill("-70000"); // kept as its low 16 bits
      await page.getByTestId("offset-y").press("Tab");
      await page.waitForFunction(() => document.querySelector("[data-testid=offset-y]").value === "-4464");
      await page.getByTestId("zoom").selectOption("4");
      const box = await page.getByTestId("page-canvas").boundingBox();
      await page.mouse.move(box.x + 10, box.y + 10);
      await page.mouse.down();
      await page.mouse.move(box.x + 10 + 12, box.y + 10 - 8, { steps: 4 });
      await page.mouse.up();
      await page.waitForFunction(() => document.querySelector("[data-testid=offset-x]").value === "8");
      assert.equal(await page.getByTestId("offset-y").inputValue(), "-4466");
      await page.getByTestId("move-down").click();
      await page.waitForFunction(() => /Page 2,/.test(document.querySelector("[data-testid=page-canvas]").getAttribute("aria-label")));
      let d = await saved(page);
      const rows = S.listOf(dir, path.join(dir, "sprite.sti")).map((r) => ({ ...r }));
      fs.writeFileSync(path.join(dir, "moved.sti"), d.bytes);
      const got = S.listOf(dir, "moved.sti");
      assert.deepEqual(got.map((r) => [r.width, r.offsetX, r.offsetY]), [rows[0], rows[2], { ...rows[1], offsetX: 8, offsetY: -4466 }, rows[3]].map((r) => [r.width, r.offsetX, r.offsetY]));
      assert.ok(cliExtract(d.bytes, "002.bmp").equals(cliExtract(fs.readFileSync(sprite), "001.bmp")));
      for (let k = 0; k < 4; k++) await page.getByTestId("undo").click();
      await page.waitForFunction(() => document.querySelector("[data-testid=undo]").disabled);
      d = await saved(page);
      assert.ok(d.bytes.equals(fs.readFileSync(sprite)), "undoing every change gives the opened file back");
      for (let k = 0; k < 4; k++) await page.getByTestId("redo").click();
      await page.waitForFunction(() => document.querySelector("[data-testid=redo]").disabled);
      assert.ok((await saved(page)).bytes.equals(fs.readFileSync(path.join(dir, "moved.sti"))));
    });

    test("a new image builds its palette from the first page, as kelpix a does", async () => {
      const { page } = app;
      await page.getByTestId("new").click();
      await page.waitForFunction(() => /0 pages/.test(document.querySelector("[data-testid=status]").textContent));
      await page.getByTestId("add").setInputFiles([path.join(dir, "f0.bmp"), path.join(dir, "f1.bmp")]);
      await page.waitForFunction(() => /2 pages/.test(document.querySelector("[data-testid=status]").textContent));
      const d = await saved(page);
      assert.equal(d.name, "new.sti");
      const c = S.tmp();
      fs.writeFileSync(path.join(c, "new.sti"), kx.create().toBytes());
      for (const f of ["f0.bmp", "f1.bmp"]) fs.copyFileSync(path.join(dir, f), path.join(c, f));
      fs.writeFileSync(path.join(c, "list.txt"), "f0.bmp\nf1.bmp\n");
      S.kelpix(c, "a", "new.sti", "@list.txt");
      assert.ok(d.bytes.equals(fs.readFileSync(path.join(c, "new.sti"))));
    });

    test("exports: page BMP, sprite sheet and palette files", async () => {
      const { page } = app;
      await openSprite(page);
      await select(page, 3);
      const b = await S.downloadOf(page, "export-bmp");
      assert.equal(b.name, "003.bmp");
      assert.ok(b.bytes.equals(cliExtract(fs.readFileSync(sprite), "003.bmp")));
      const rows = S.listOf(dir, "sprite.sti");

      const [sheet, json] = await S.downloadsOf(page, "export-sheet", 2);
      assert.deepEqual([sheet.name, json.name], ["sheet.png", "sheet.json"]);
      const meta = JSON.parse(json.bytes.toString());
      const png = readIndexedPng(sheet.bytes);
      assert.deepEqual([meta.meta.image, meta.meta.size], ["sheet.png", { w: png.width, h: png.height }]);
      assert.ok(Buffer.from(png.palette).equals(Buffer.from(spriteImage.palette)));
      meta.frames.forEach((f, i) => {
        assert.deepEqual([f.frame.w, f.frame.h, f.offset.x, f.offset.y], [rows[i].width, rows[i].height, rows[i].offsetX, rows[i].offsetY]);
        const want = spriteImage.indices(i);
        for (let y = 0; y < f.frame.h; y++)
          assert.ok(Buffer.from(png.indices.subarray((f.frame.y + y) * png.width + f.frame.x, (f.frame.y + y) * png.width + f.frame.x + f.frame.w)).equals(Buffer.from(want.subarray(y * f.frame.w, (y + 1) * f.frame.w))), `sheet row ${y} of page ${i}`);
      });

      for (const fmt of ["gpl", "pal", "act"]) {
        await page.getByTestId("palette-format").selectOption(fmt);
        const f = await S.downloadOf(page, "export-palette");
        assert.equal(f.name, `palette.${fmt}`);
        assert.ok(f.bytes.equals(Buffer.from(spriteImage.paletteFile(fmt))));
        if (fmt === "act") assert.ok(f.bytes.equals(fs.readFileSync(sprite).subarray(64, 832)), "act is the file's palette");
      }
    });

    test("exports: page PNG, every page as a zip, every open file as a zip", async () => {
      const { page } = app;
      await openSprite(page);
      await select(page, 3);
      const p = await S.downloadOf(page, "export-png");
      assert.equal(p.name, "003.png");
      assert.ok(p.bytes.equals(Buffer.from(spriteImage.pagePNG(3))));
      assert.ok(p.bytes.equals(cliExtract(fs.readFileSync(sprite), "003.png")));

      const z = await S.downloadOf(page, "export-all");
      assert.equal(z.name, "pages.zip");
      const files = unzipSync(z.bytes);
      const rows = S.listOf(dir, "sprite.sti");
      assert.deepEqual(JSON.parse(strFromU8(files["pages.json"])), rows.map((r, i) => ({ name: `00${i}.png`, width: r.width, height: r.height, offsetX: r.offsetX, offsetY: r.offsetY })));
      for (let i = 0; i < 4; i++) assert.ok(Buffer.from(files[`00${i}.png`]).equals(Buffer.from(spriteImage.pagePNG(i))));

      // Every open file as one zip, a folder per file: in an app of its own with just two files open.
      const batch = await S.openApp(browser, url);
      try {
        await batch.page.getByTestId("open").setInputFiles([sprite, rgb16]);
        await batch.page.waitForFunction(() => /16-bit/.test(document.querySelector("[data-testid=status]").textContent));
        const all = unzipSync((await S.downloadOf(batch.page, "export-batch")).bytes);
        assert.deepEqual(Object.keys(all).filter((k) => k.endsWith(".png")).sort(), ["photo/000.png", "sprite/000.png", "sprite/001.png", "sprite/002.png", "sprite/003.png"]);
        assert.ok(Buffer.from(all["sprite/003.png"]).equals(p.bytes));
        assert.ok(Buffer.from(all["photo/000.png"]).equals(cliExtract(fs.readFileSync(rgb16), "000.png")));
        assert.deepEqual(batch.errors, []);
      } finally {
        await batch.context.close();
      }
    });

    test("a 16-bit image shows its picture and says so", async () => {
      const { page } = app;
      await page.getByTestId("open").setInputFiles(rgb16);
      await page.waitForFunction(() => /1 pages.*16-bit/.test(document.querySelector("[data-testid=status]").textContent));
      await page.waitForFunction(() => document.querySelector("[data-testid=page-canvas]").width === 5);
      const got = await canvasPixels(page, "page-canvas");
      const want = S.readBmp(cliExtract(fs.readFileSync(rgb16), "000.bmp"));
      for (let k = 0; k < 15; k++) assert.deepEqual(got.data.slice(k * 4, k * 4 + 4), [...want.rgb.subarray(k * 3, k * 3 + 3), 255]);
      assert.ok((await S.downloadOf(page, "export-bmp")).bytes.equals(cliExtract(fs.readFileSync(rgb16), "000.bmp")));
    });

    test("animation plays the frames placed by their offsets, and exports as a GIF", async () => {
      const { page } = app;
      await openSprite(page);
      await page.getByTestId("frames").fill("3,1");
      await page.getByTestId("fps").fill("30");
      await page.getByTestId("play").click();
      // Frames 3 and 1 span x -9..9, y -15..2 around the anchor.
      await page.waitForFunction(() => document.querySelector("[data-testid=anim-canvas]").dataset.frame === "1");
      const seen = new Set();
      for (let k = 0; k < 40 && seen.size < 2; k++) seen.add(await page.evaluate(() => document.querySelector("[data-testid=anim-canvas]").dataset.frame));
      const c = await canvasPixels(page, "anim-canvas");
      assert.deepEqual([c.width, c.height], [18, 17]);
      await page.getByTestId("play").click();
      assert.equal(await page.getByTestId("play").getAttribute("aria-pressed"), "false");

      const g = await S.downloadOf(page, "export-gif");
      assert.equal(g.name, "animation.gif");
      const gif = readGif(g.bytes);
      assert.deepEqual([gif.width, gif.height], [18, 17]);
      assert.equal(gif.frames.length, 2);
      for (const f of gif.frames) assert.deepEqual([f.transparent, f.transparentIndex, f.delay], [true, 0, 3]);
    });

    test("closing with unsaved changes asks first", async () => {
      const { context, page } = await S.openApp(browser, url);
      await openSprite(page);
      let asked = 0;
      page.on("dialog", (d) => {
        if (d.type() === "beforeunload") asked++;
        d.dismiss();
      });
      await page.getByTestId("delete").click();
      await page.waitForFunction(() => /3 pages/.test(document.querySelector("[data-testid=status]").textContent));
      await page.close({ runBeforeUnload: true });
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(asked, 1);
      await context.close();
    });

    test("32,767 pages: only the tiles in view exist, and the last page can be reached", async () => {
      const { page } = app;
      await page.getByTestId("open").setInputFiles(big);
      await page.waitForFunction(() => /32767 pages/.test(document.querySelector("[data-testid=status]").textContent));
      await tile(page, 0).waitFor();
      assert.ok((await page.locator("[data-testid=page-tile]").count()) < 200);
      await page.locator("#overview").evaluate((el) => (el.scrollTop = el.scrollHeight));
      await page.locator('[data-testid=page-tile][data-page="32766"][data-drawn]').waitFor();
      assert.ok((await page.locator("[data-testid=page-tile]").count()) < 200);
      await tile(page, 32766).click();
      await page.waitForFunction(() => /^Page 32766,/.test(document.querySelector("[data-testid=page-canvas]").getAttribute("aria-label")));
      await page.getByTestId("export-png").waitFor();
      assert.equal((await S.downloadOf(page, "export-bmp")).name, "32766.bmp");
    });

    test("keyboard: pages are chosen with the arrow keys, offsets nudged, every control labelled", async () => {
      const { page } = app;
      await openSprite(page);
      await page.locator("#overview").focus();
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      await page.waitForFunction(() => /^Page 2,/.test(document.querySelector("[data-testid=page-canvas]").getAttribute("aria-label")));
      await page.locator("#stage").focus();
      await page.keyboard.press("Shift+ArrowLeft");
      await page.waitForFunction(() => document.querySelector("[data-testid=offset-x]").value === "-18");
      const unlabelled = await page.evaluate(() =>
        [...document.querySelectorAll("button, input, select, [role=listbox], [role=option]")]
          .filter((el) => !(el.getAttribute("aria-label") || el.labels?.length || el.textContent.trim()))
          .map((el) => el.outerHTML.slice(0, 80)));
      assert.deepEqual(unlabelled, []);
      const unreachable = await page.evaluate(() =>
        [...document.querySelectorAll("[data-testid]")]
          .filter((el) => el.matches("button, input, select") && el.tabIndex < 0 && el.dataset.testid !== "open")
          .map((el) => el.dataset.testid));
      assert.deepEqual(unreachable, []);
    });

    test("at 200 % zoom nothing is cut off sideways and every control can be reached", async () => {
      const { context, page } = await S.openApp(browser, url, { width: 640, height: 400 });
      await openSprite(page);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth));
      for (const id of ["save", "zoom", "replace", "export-sheet", "palette", "play", "export-gif"]) {
        await page.getByTestId(id).scrollIntoViewIfNeeded();
        assert.ok(await page.getByTestId(id).isVisible(), id);
      }
      await context.close();
    });
  });
}

// The IHDR, PLTE and inflated indices of an 8-bit indexed PNG without filters other than 0.
function readIndexedPng(b) {
  let p = 8, width = 0, height = 0, palette = null;
  const idat = [];
  while (p < b.length) {
    const len = b.readUInt32BE(p), type = b.toString("latin1", p + 4, p + 8), data = b.subarray(p + 8, p + 8 + len);
    if (type === "IHDR") [width, height] = [data.readUInt32BE(0), data.readUInt32BE(4)];
    if (type === "PLTE") palette = data;
    if (type === "IDAT") idat.push(data);
    p += 12 + len;
  }
  const raw = Buffer.from(fflateUnzlib(Buffer.concat(idat)));
  const indices = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    assert.equal(raw[y * (width + 1)], 0);
    indices.set(raw.subarray(y * (width + 1) + 1, (y + 1) * (width + 1)), y * width);
  }
  return { width, height, palette, indices };
}
import { unzlibSync as fflateUnzlib } from "fflate";

// The screen size and each frame's graphic control extension of a GIF.
function readGif(b) {
  assert.equal(b.toString("latin1", 0, 6), "GIF89a");
  const width = b.readUInt16LE(6), height = b.readUInt16LE(8);
  let p = 13 + (b[10] & 0x80 ? 3 << ((b[10] & 7) + 1) : 0);
  const frames = [];
  let gce = null;
  const skipBlocks = () => {
    while (b[p]) p += b[p] + 1;
    p++;
  };
  while (p < b.length && b[p] !== 0x3b) {
    if (b[p] === 0x21) {
      if (b[p + 1] === 0xf9) gce = { transparent: !!(b[p + 3] & 1), delay: b.readUInt16LE(p + 4), transparentIndex: b[p + 6] };
      p += 2;
      skipBlocks();
    } else if (b[p] === 0x2c) {
      const flags = b[p + 9];
      p += 10 + (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0) + 1;
      skipBlocks();
      frames.push(gce);
      gce = null;
    } else throw new Error(`unexpected GIF block ${b[p]}`);
  }
  return { width, height, frames };
}

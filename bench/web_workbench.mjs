// The workbench in headless Chromium: with 32,767 pages, how long until the first pages show after
// the file is chosen, until the last page shows after scrolling to it, and the longest main-thread
// task while the file loads; and how long replacing a 4096² page takes, from choosing the file to
// the new page on screen, against the whole run of the command line's `m` (reading, replacing and
// saving) on the same files: the benchmark's refresh workload, made by bench_make, whose page comes
// as a 24-bit BMP file and as the indexed PNG file that `kelpix e` writes. Medians of several runs,
// over http and from disk.
// Run after tools/build-web.sh: node bench/web_workbench.mjs [runs] [--replace-only]
//   KELPIX_BENCH_MAKE  the workload maker (default build-bench/bench/bench_make, built when missing)
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import * as S from "../web/test/app/support.mjs";

const args = process.argv.slice(2);
const replaceOnly = args.includes("--replace-only");
const runs = Number(args.find((a) => /^\d+$/.test(a)) || 5);
const dir = S.tmp();
const big = replaceOnly ? null : S.makeBig(dir);
const browser = await S.launch();
const { server, url } = await S.serve(S.appDir);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

// The refresh workload: refresh.sti (one 4096² page), refresh/000.bmp (that page as extracted) and
// refresh/000.png (the same page as `kelpix e` writes it as PNG; `m` takes it for page 000.bmp).
let make = process.env.KELPIX_BENCH_MAKE || path.join(S.root, "build-bench/bench/bench_make");
if (!fs.existsSync(make)) {
  const build = path.join(S.root, "build-bench");
  execFileSync("cmake", ["-S", S.root, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKELPIX_BUILD_TESTS=OFF"], { stdio: "ignore" });
  execFileSync("cmake", ["--build", build, "-j2", "--target", "bench_make"], { stdio: "ignore" });
  make = path.join(build, "bench/bench_make");
}
execFileSync(make, [dir, "--side", "4096", "--pages", "4"], { stdio: "ignore" });
const refreshSti = path.join(dir, "refresh.sti");
const refreshDir = path.join(dir, "refresh");
S.kelpix(refreshDir, "e", refreshSti, "000.png");
const sources = ["000.bmp", "000.png"].map((name) => ({ name, file: path.join(refreshDir, name) }));
// The command line's `m` on a fresh copy, as the benchmark's workload K times it: the whole run,
// from starting the program to its end, the image saved. It runs right before each run of the
// workbench, so that both see the machine alike.
function cliReplace(source) {
  const copy = path.join(dir, "k.sti");
  fs.copyFileSync(refreshSti, copy);
  const t0 = performance.now();
  S.kelpix(refreshDir, "m", copy, source.name);
  return performance.now() - t0;
}

for (const [mode, target] of [["http", url], ["file", S.fileUrl()]]) {
  const first = [], last = [], longest = [];
  for (let r = 0; r < (replaceOnly ? 0 : runs); r++) {
    const { context, page } = await S.openApp(browser, target);
    await page.evaluate(() => {
      window.__long = [];
      new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => e.duration))).observe({ type: "longtask", buffered: false });
      document.querySelector("[data-testid=open]").addEventListener("change", () => (window.__chosen = performance.now()), { capture: true });
    });
    await page.getByTestId("open").setInputFiles(big);
    await page.locator('[data-testid=page-tile][data-page="0"][data-drawn]').waitFor();
    first.push(await page.evaluate(() => performance.now() - window.__chosen));
    await page.waitForTimeout(300);
    longest.push(await page.evaluate(() => Math.max(0, ...window.__long)));
    last.push(await page.evaluate(() => new Promise((resolve) => {
      const ov = document.getElementById("overview");
      const t0 = performance.now();
      ov.scrollTop = ov.scrollHeight;
      const poll = () => (document.querySelector('[data-testid=page-tile][data-page="32766"][data-drawn]') ? resolve(performance.now() - t0) : requestAnimationFrame(poll));
      poll();
    })));
    await context.close();
  }
  if (!replaceOnly)
    console.log(`${mode}: first pages ${median(first).toFixed(0)} ms (target 1000), last page after scrolling ${median(last).toFixed(0)} ms (target 300), longest main-thread task while loading ${median(longest).toFixed(0)} ms (target 100)`);
  for (const source of sources) {
    const replace = [], cli = [];
    for (let r = 0; r < runs; r++) {
      cli.push(cliReplace(source));
      const { context, page } = await S.openApp(browser, target);
      await page.getByTestId("open").setInputFiles(refreshSti);
      await page.waitForFunction(() => document.getElementById("page-canvas").width === 4096);
      // The new page is on screen when the page view puts its pixels on the canvas after the change.
      await page.evaluate(() => {
        const put = CanvasRenderingContext2D.prototype.putImageData;
        CanvasRenderingContext2D.prototype.putImageData = function (...args) {
          const result = put.apply(this, args);
          if (this.canvas.id === "page-canvas" && window.__chosen && /unsaved/.test(document.querySelector("[data-testid=status]").textContent))
            window.__shown = performance.now();
          return result;
        };
        document.querySelector("[data-testid=replace]").addEventListener("change", () => (window.__chosen = performance.now()), { capture: true });
      });
      await page.getByTestId("replace").setInputFiles(source.file);
      await page.waitForFunction(() => window.__shown !== undefined, null, { timeout: 60000 });
      replace.push(await page.evaluate(() => window.__shown - window.__chosen));
      await context.close();
    }
    const replaceMs = median(replace), cliMs = median(cli);
    console.log(`${mode}: replacing a 4096² page from ${source.name} ${replaceMs.toFixed(0)} ms, the command line's m ${cliMs.toFixed(0)} ms: ${(replaceMs / cliMs).toFixed(2)} × (target 2)`);
  }
}
await browser.close();
server.close();
fs.rmSync(dir, { recursive: true, force: true });

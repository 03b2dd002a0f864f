// The workbench in headless Chromium: with 32,767 pages, how long until the first pages show after
// the file is chosen, until the last page shows after scrolling to it, and the longest main-thread
// task while the file loads; and how long replacing a 4096² page from its BMP file takes, from
// choosing the file to the new page on screen, against the command line's `m` on the same files
// (the benchmark's refresh workload, made by bench_make). Medians of several runs, over http and
// from disk.
// Run after tools/build-web.sh: node bench/web_workbench.mjs [runs]
//   KELPIX_BENCH_MAKE  the workload maker (default build-bench/bench/bench_make, built when missing)
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import * as S from "../web/test/app/support.mjs";

const runs = Number(process.argv[2] || 5);
const dir = S.tmp();
const big = S.makeBig(dir);
const browser = await S.launch();
const { server, url } = await S.serve(S.appDir);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

// The refresh workload: refresh.sti (one 4096² page) and refresh/000.bmp (that page as extracted).
let make = process.env.KELPIX_BENCH_MAKE || path.join(S.root, "build-bench/bench/bench_make");
if (!fs.existsSync(make)) {
  const build = path.join(S.root, "build-bench");
  execFileSync("cmake", ["-S", S.root, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKELPIX_BUILD_TESTS=OFF"], { stdio: "ignore" });
  execFileSync("cmake", ["--build", build, "-j2", "--target", "bench_make"], { stdio: "ignore" });
  make = path.join(build, "bench/bench_make");
}
execFileSync(make, [dir, "--side", "4096", "--pages", "4"], { stdio: "ignore" });
const refreshSti = path.join(dir, "refresh.sti");
const refreshBmp = path.join(dir, "refresh", "000.bmp");
// The command line's `m` on a fresh copy each run, as the benchmark's workload K times it.
const cliTimes = [];
for (let r = 0; r < runs; r++) {
  const copy = path.join(dir, "k.sti");
  fs.copyFileSync(refreshSti, copy);
  const t0 = performance.now();
  S.kelpix(path.dirname(refreshBmp), "m", copy, "000.bmp");
  cliTimes.push(performance.now() - t0);
}
const cliReplace = median(cliTimes);
console.log(`command line: m of a 4096² page ${cliReplace.toFixed(0)} ms`);

for (const [mode, target] of [["http", url], ["file", S.fileUrl()]]) {
  const first = [], last = [], longest = [];
  for (let r = 0; r < runs; r++) {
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
  const replace = [];
  for (let r = 0; r < runs; r++) {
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
    await page.getByTestId("replace").setInputFiles(refreshBmp);
    await page.waitForFunction(() => window.__shown !== undefined, null, { timeout: 60000 });
    replace.push(await page.evaluate(() => window.__shown - window.__chosen));
    await context.close();
  }
  const replaceMs = median(replace);
  console.log(`${mode}: first pages ${median(first).toFixed(0)} ms (target 1000), last page after scrolling ${median(last).toFixed(0)} ms (target 300), longest main-thread task while loading ${median(longest).toFixed(0)} ms (target 100), replacing a 4096² page ${replaceMs.toFixed(0)} ms = ${(replaceMs / cliReplace).toFixed(2)} × the command line's m (target 2)`);
}
await browser.close();
server.close();
fs.rmSync(dir, { recursive: true, force: true });

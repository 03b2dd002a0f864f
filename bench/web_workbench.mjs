// The workbench with 32,767 pages in headless Chromium: how long until the first pages show after
// the file is chosen, until the last page shows after scrolling to it, and the longest main-thread
// task while the file loads. Medians of several runs, over http and from disk.
// Run after tools/build-web.sh: node bench/web_workbench.mjs [runs]
import fs from "node:fs";
import path from "node:path";
import * as S from "../web/test/app/support.mjs";

const runs = Number(process.argv[2] || 5);
const dir = S.tmp();
const big = S.makeBig(dir);
const browser = await S.launch();
const { server, url } = await S.serve(S.appDir);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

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
  console.log(`${mode}: first pages ${median(first).toFixed(0)} ms (target 1000), last page after scrolling ${median(last).toFixed(0)} ms (target 300), longest main-thread task while loading ${median(longest).toFixed(0)} ms (target 100)`);
}
await browser.close();
server.close();
fs.rmSync(dir, { recursive: true, force: true });

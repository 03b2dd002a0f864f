// The JavaScript side of the benchmark: the package in Node, and in headless Chromium when one is
// given, doing what capi_bench does; medians of RUNS runs printed as "where name milliseconds".
//   node bench.mjs PACKAGE_DIR PAGES.sti PALETTE.sti PHOTO.rgb SIDE RUNS [CHROMIUM]
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { basename, dirname, extname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [packageDir, pagesPath, palettePath, photoPath, sideText, runsText, chromium] = process.argv.slice(2);
const side = Number(sideText);
const runs = Number(runsText);

// The workload, the same text in Node and in the page.
const workload = `
  async function workload(kelpix, pagesSti, paletteSti, photo, side, runs) {
    const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];
    const result = {};
    let times = [];
    for (let run = 0; run < runs; ++run) {
      const image = kelpix.load(pagesSti);
      const start = performance.now();
      const pages = image.pages();
      for (let i = 0; i < pages.length; ++i) image.rgba(i);
      times.push(performance.now() - start);
      image.close();
    }
    result["pages+rgba"] = median(times);
    times = [];
    for (let run = 0; run < runs; ++run) {
      const image = kelpix.load(paletteSti);
      const start = performance.now();
      image.add({ width: side, height: side, rgb: photo, adapt: true });
      times.push(performance.now() - start);
      image.close();
    }
    result["add-adapt"] = median(times);
    return result;
  }`;
const runWorkload = new Function(`${workload}; return workload;`)();

const pagesSti = readFileSync(pagesPath);
const paletteSti = readFileSync(palettePath);
const photo = readFileSync(photoPath);
const { init } = await import(pathToFileURL(join(resolve(packageDir), "kelpix.js")).href);
const node = await runWorkload(await init(), pagesSti, paletteSti, photo, side, runs);
for (const [name, ms] of Object.entries(node)) console.log(`node ${name} ${ms.toFixed(2)}`);

if (chromium) {
  const here = dirname(fileURLToPath(import.meta.url));
  const require = createRequire(join(here, "../../web/package.json"));
  const driver = require("playwright-core").chromium;
  const files = { "/pages.sti": pagesSti, "/palette.sti": paletteSti, "/photo.rgb": photo, "/index.html": Buffer.from("<!doctype html>") };
  const types = { ".js": "text/javascript", ".wasm": "application/wasm", ".html": "text/html" };
  const server = createServer((request, response) => {
    const path = request.url.split("?")[0];
    let body = files[path];
    if (!body) {
      try { body = readFileSync(join(packageDir, basename(path))); } catch { body = null; }
    }
    response.writeHead(body ? 200 : 404, { "content-type": types[extname(path)] || "application/octet-stream" });
    response.end(body ?? "");
  });
  await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
  const browser = await driver.launch({
    executablePath: chromium,
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    timeout: 600000,
  });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    const inPage = await page.evaluate(`(async () => {
      ${workload}
      const { init } = await import("./kelpix.js");
      const get = async (name) => new Uint8Array(await (await fetch(name)).arrayBuffer());
      return workload(await init(), await get("./pages.sti"), await get("./palette.sti"), await get("./photo.rgb"), ${side}, ${runs});
    })()`);
    for (const [name, ms] of Object.entries(inPage)) console.log(`chromium ${name} ${ms.toFixed(2)}`);
  } finally {
    await browser.close();
    server.close();
  }
}

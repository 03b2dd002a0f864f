// The package in headless Chromium: the ES module served over HTTP and the classic script in a page
// opened from disk give what Node gives. Skipped when there is no Chromium (CHROMIUM names it;
// default /usr/bin/chromium), unless KELPIX_REQUIRE_BROWSER is set.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { example, loadKelpix, packageDir, workFolder } from "./helpers.mjs";

const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
const missing = !existsSync(chromium) && !process.env.KELPIX_REQUIRE_BROWSER;

// What the page computes, in the page and here alike: a summary of every result.
const summarize = `
  function summarize(kelpix, bytes) {
    const digest = (data) => {
      let hash = 2166136261 >>> 0;
      for (let i = 0; i < data.length; ++i) hash = Math.imul(hash ^ data[i], 16777619) >>> 0;
      return data.length + ":" + hash;
    };
    const image = kelpix.load(bytes);
    const pages = image.pages();
    const result = {
      version: kelpix.version,
      pages,
      rgba: pages.map((_, i) => digest(image.rgba(i))),
      bmp: pages.map((_, i) => digest(image.pageBMP(i))),
      gpl: digest(image.paletteFile("gpl")),
    };
    image.add({ width: 3, height: 1, rgb: [1, 2, 3, 200, 100, 50, 9, 9, 9], adapt: true, offsetX: 4 });
    image.move(4, 0);
    result.saved = digest(image.toBytes());
    image.close();
    try { image.close(); } catch (error) { result.closed = error.name + " " + error.code; }
    return result;
  }`;
const summarizeHere = new Function(`${summarize}; return summarize;`)();

test("Chromium gives what Node gives", { skip: missing && `no Chromium at ${chromium}` }, async () => {
  const { kelpix } = await loadKelpix();
  const expected = summarizeHere(kelpix, example);
  expected.closed = "KelpixError -1";

  const { chromium: driver } = await import("playwright-core");
  const { folder, remove } = workFolder();
  const types = { ".js": "text/javascript", ".wasm": "application/wasm", ".html": "text/html", ".sti": "application/octet-stream" };
  const files = { "/example.sti": example };
  const server = createServer((request, response) => {
    const path = request.url.split("?")[0];
    const body = files[path] ?? (existsSync(join(packageDir, path)) ? readFileSync(join(packageDir, path)) : null);
    response.writeHead(body ? 200 : 404, { "content-type": types[extname(path)] || "text/plain" });
    response.end(body ?? "");
  });
  await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
  const browser = await driver.launch({
    executablePath: chromium,
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--allow-file-access-from-files"],
  });
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));

    // The ES module over HTTP, the wasm fetched beside it.
    files["/index.html"] = Buffer.from("<!doctype html><title>kelpix</title>");
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    const fromModule = await page.evaluate(`(async () => {
      ${summarize}
      const { init } = await import("./kelpix.js");
      const kelpix = await init();
      const bytes = new Uint8Array(await (await fetch("./example.sti")).arrayBuffer());
      return summarize(kelpix, bytes);
    })()`);
    assert.deepEqual(fromModule, expected);

    // The classic script in a page opened from disk, the wasm inside it.
    writeFileSync(join(folder, "kelpix.classic.js"), readFileSync(join(packageDir, "kelpix.classic.js")));
    writeFileSync(join(folder, "page.html"), `<!doctype html><script src="kelpix.classic.js"></script>
      <script>${summarize}
      window.result = kelpix.init().then((k) => summarize(k, Uint8Array.from(atob("${example.toString("base64")}"), (c) => c.charCodeAt(0))));
      </script>`);
    await page.goto(pathToFileURL(join(folder, "page.html")).href);
    const fromDisk = await page.evaluate("window.result");
    assert.deepEqual(fromDisk, expected);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    server.close();
    remove();
  }
});

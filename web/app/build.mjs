// Builds the workbench into one folder that works served over http and opened from disk:
// index.html, app.css and app.js, a classic script that carries the worker's code (with the
// WebAssembly package inside it) as text, so the worker starts from a Blob URL.
// Usage: node web/app/build.mjs <kelpix package dir> <output dir>
import * as esbuild from "esbuild";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const [pkgDir, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
if (!pkgDir || !outDir) {
  console.error("usage: node build.mjs <kelpix package dir> <output dir>");
  process.exit(2);
}

// The package's classic build defines one global object with init(); find its name by running it.
const classic = ["kelpix.classic.js", "kelpix.iife.js"].map((f) => path.join(pkgDir, f)).find((f) => fs.existsSync(f));
if (!classic) {
  console.error(`no classic-script build of the kelpix package in ${pkgDir}`);
  process.exit(1);
}
const classicText = fs.readFileSync(classic, "utf8");
const sandbox = { console };
sandbox.self = sandbox.globalThis = sandbox.window = sandbox;
vm.createContext(sandbox);
vm.runInContext(classicText, sandbox, { filename: classic });
const globalName = Object.keys(sandbox).find((k) => !["console", "self", "globalThis", "window"].includes(k) && sandbox[k] && typeof sandbox[k].init === "function");
if (!globalName) {
  console.error(`${classic} defines no global with init()`);
  process.exit(1);
}

const shim = `export const init = (...a) => self[${JSON.stringify(globalName)}].init(...a);`;
const common = { bundle: true, format: "iife", target: "es2020", minify: true, legalComments: "none", logLevel: "warning" };

const workerBuild = await esbuild.build({
  ...common,
  entryPoints: [path.join(here, "src/worker.js")],
  write: false,
  plugins: [{
    name: "kelpix",
    setup(b) {
      b.onResolve({ filter: /^kelpix$/ }, () => ({ path: "kelpix", namespace: "kelpix" }));
      b.onLoad({ filter: /.*/, namespace: "kelpix" }, () => ({ contents: shim, loader: "js" }));
    },
  }],
});
const workerSource = classicText + "\n;" + workerBuild.outputFiles[0].text;

fs.mkdirSync(outDir, { recursive: true });
await esbuild.build({
  ...common,
  entryPoints: [path.join(here, "src/main.js")],
  outfile: path.join(outDir, "app.js"),
  plugins: [{
    name: "worker-source",
    setup(b) {
      b.onResolve({ filter: /^worker-source$/ }, () => ({ path: "worker-source", namespace: "worker-source" }));
      b.onLoad({ filter: /.*/, namespace: "worker-source" }, () => ({ contents: `export default ${JSON.stringify(workerSource)};`, loader: "js" }));
    },
  }],
});
for (const f of ["index.html", "app.css"]) fs.copyFileSync(path.join(here, f), path.join(outDir, f));
const license = path.join(here, "../../LICENSE");
if (fs.existsSync(license)) fs.copyFileSync(license, path.join(outDir, "LICENSE"));
console.log(`workbench built into ${outDir} (kelpix from ${path.basename(classic)}, global ${globalName})`);

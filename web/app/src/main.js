// The workbench page: the views and controls. Every image lives in the worker (worker.js); this
// side keeps only the page table, the palette and the pixels on screen.
import WORKER_SOURCE from "worker-source";
import { parseFrames, frameBounds, pageNumber, ERROR_WORDS } from "./shared.js";

const $ = (id) => document.getElementById(id);

// ---- The worker, made from a Blob so that it also starts from a page opened from disk ----------
const worker = new Worker(URL.createObjectURL(new Blob([WORKER_SOURCE], { type: "text/javascript" })));
let callSeq = 0;
const pending = new Map();
worker.onmessage = (e) => {
  const { id, result, error } = e.data;
  const p = pending.get(id);
  pending.delete(id);
  if (error) p.reject(Object.assign(new Error(error.message), { code: error.code }));
  else p.resolve(result);
};
worker.onerror = (e) => showError(`The workbench could not start its engine: ${e.message || "unknown failure"}`);
function call(op, args, transfer = []) {
  const id = ++callSeq;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    worker.postMessage({ id, op, args }, transfer);
  });
}
const ready = call("init");

// ---- State -------------------------------------------------------------------------------------
const docs = []; // { id, name, handle, meta, names, selected, thumbs: Map, gen }
let current = null;
let zoom = 4;
let pageData = null; // { index, width, height, offsetX, offsetY, rgba, indices } of the page in view
let chosenEntry = -1;
let dragging = null;

function words(e) {
  return (e && e.code != null && ERROR_WORDS[e.code]) || (e && e.message) || String(e);
}
function showError(text) {
  $("error-text").textContent = text;
  $("error").hidden = false;
}
function clearError() {
  $("error").hidden = true;
}
// Runs a user action; a failure is shown in plain words and the app goes on.
async function action(what, fn) {
  clearError();
  try {
    await ready;
    return await fn();
  } catch (e) {
    console.error(e);
    showError(`${what}: ${words(e)}.`);
  }
}

function download(bytes, name, type = "application/octet-stream") {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// ---- Documents ---------------------------------------------------------------------------------
function setMeta(doc, meta) {
  doc.meta = meta;
  doc.names = meta.names.split("\n");
  doc.thumbs = new Map();
  doc.gen = (doc.gen || 0) + 1;
  if (doc.selected >= meta.count) doc.selected = meta.count - 1;
  if (doc.selected < 0 && meta.count > 0) doc.selected = 0;
}

function addDoc(meta, name, handle) {
  const doc = { id: meta.doc, name, handle: handle || null, selected: meta.count ? 0 : -1, scrollTop: 0, fitZoom: true };
  setMeta(doc, meta);
  docs.push(doc);
  switchTo(doc);
}

// Opens each file as a tab of its own; the files that fail are told together at the end.
async function openFiles(files, handles = []) {
  clearError();
  const failed = [];
  await ready;
  for (let k = 0; k < files.length; k++) {
    const file = files[k];
    try {
      addDoc(await call("open", { file }), file.name, handles[k]);
    } catch (e) {
      failed.push(`Could not open ${file.name}: ${words(e)}.`);
    }
  }
  if (failed.length) showError(failed.join(" "));
}

function switchTo(doc) {
  if (current) current.scrollTop = $("overview").scrollTop;
  stopAnimation();
  current = doc;
  chosenEntry = -1;
  renderTabs();
  refreshAll(true);
  $("overview").scrollTop = doc ? doc.scrollTop : 0;
  renderTiles();
}

async function closeDoc(doc) {
  if (doc.meta.dirty && !confirm(`${doc.name} has unsaved changes. Close it anyway?`)) return;
  const at = docs.indexOf(doc);
  docs.splice(at, 1);
  await call("close", { doc: doc.id });
  if (current === doc) switchTo(docs[Math.min(at, docs.length - 1)] || null);
  else renderTabs();
}

function renderTabs() {
  const tabs = $("tabs");
  tabs.textContent = "";
  for (const doc of docs) {
    const tab = document.createElement("div");
    tab.className = "tab" + (doc === current ? " current" : "");
    const name = document.createElement("button");
    name.type = "button";
    name.className = "tab-name";
    name.setAttribute("role", "tab");
    name.setAttribute("aria-selected", String(doc === current));
    name.textContent = (doc.meta.dirty ? "● " : "") + doc.name;
    name.title = doc.meta.dirty ? `${doc.name} (unsaved changes)` : doc.name;
    name.onclick = () => switchTo(doc);
    const close = document.createElement("button");
    close.type = "button";
    close.className = "tab-close";
    close.textContent = "×";
    close.setAttribute("aria-label", `Close ${doc.name}`);
    close.onclick = () => closeDoc(doc);
    tab.append(name, close);
    tabs.append(tab);
  }
}

function applyMeta(meta, select, page) {
  setMeta(current, meta);
  if (select != null) current.selected = Math.max(-1, Math.min(select, meta.count - 1));
  if (page && page.index === current.selected) {
    // The page that came along is shown first, the rest of the window follows.
    updateStatus();
    showPage(page);
    renderTabs();
    refreshAll(false);
  } else {
    renderTabs();
    refreshAll(true);
  }
}

function refreshAll(reloadPage) {
  updateStatus();
  updateControls();
  updatePalette();
  layoutOverview();
  if (reloadPage) loadPage();
}

function updateStatus() {
  const s = $("status");
  if (!current) {
    s.textContent = "No image open: open or drop STI files.";
    return;
  }
  const m = current.meta;
  s.textContent = `${current.name}: ${m.count} pages, ${m.is16bit ? "16-bit" : "8-bit"}${m.dirty ? ", unsaved changes" : ""}`;
}

function updateControls() {
  const has = !!current;
  const m = has ? current.meta : null;
  const page = has && current.selected >= 0;
  const set = (id, on) => ($(id).disabled = !on);
  set("save", has);
  $("save-back").hidden = !(has && current.handle && current.handle.createWritable);
  set("undo", has && m.canUndo);
  set("redo", has && m.canRedo);
  set("offset-x", page);
  set("offset-y", page);
  set("replace", page);
  set("add", has && !m.is16bit);
  set("delete", page && !m.is16bit);
  set("move-up", page && !m.is16bit && current.selected > 0);
  set("move-down", page && !m.is16bit && current.selected < m.count - 1);
  for (const id of ["export-png", "export-bmp"]) set(id, page);
  for (const id of ["export-all", "export-sheet", "export-gif", "play"]) set(id, has && m.count > 0);
  set("export-batch", docs.some((d) => d.meta.count > 0));
  set("export-palette", has && !m.is16bit);
  document.title = has ? `${m.dirty ? "● " : ""}${current.name} – kelpix workbench` : "kelpix workbench";
}

// ---- Overview: only the tiles in view exist ----------------------------------------------------
const TILE_W = 110, TILE_H = 124, THUMB = 96;
const tiles = new Map(); // page index -> element
let columns = 1;
let thumbQueued = false;
let thumbBusy = false;

function layoutOverview() {
  const ov = $("overview");
  const count = current ? current.meta.count : 0;
  columns = Math.max(1, Math.floor(ov.clientWidth / TILE_W));
  $("overview-space").style.height = `${Math.ceil(count / columns) * TILE_H}px`;
  for (const el of tiles.values()) el.remove();
  tiles.clear();
  renderTiles();
}

function tileLabel(i) {
  const m = current.meta;
  const name = current.names[i] || "new page";
  return `Page ${i}, ${name}, ${m.widths[i]} by ${m.heights[i]}, offsets ${m.offsetX[i]}, ${m.offsetY[i]}`;
}

function makeTile(i) {
  const m = current.meta;
  const el = document.createElement("div");
  el.className = "tile";
  el.id = `tile-${i}`;
  el.dataset.testid = "page-tile";
  el.setAttribute("data-testid", "page-tile");
  el.dataset.page = String(i);
  el.setAttribute("role", "option");
  el.setAttribute("aria-selected", String(i === current.selected));
  el.setAttribute("aria-label", tileLabel(i));
  el.style.transform = `translate(${(i % columns) * TILE_W}px, ${Math.floor(i / columns) * TILE_H}px)`;
  const box = document.createElement("div");
  box.className = "thumb";
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 0;
  box.append(canvas);
  const name = document.createElement("div");
  name.className = "name";
  name.textContent = `${pageNumber(i)}${current.names[i] === "" ? " (new)" : ""}`;
  const dims = document.createElement("div");
  dims.className = "dims";
  dims.textContent = `${m.widths[i]}×${m.heights[i]} · ${m.offsetX[i]}, ${m.offsetY[i]}`;
  el.append(box, name, dims);
  const t = current.thumbs.get(i);
  if (t) drawThumb(el, t);
  return el;
}

function renderTiles() {
  const ov = $("overview");
  if (!current) {
    for (const el of tiles.values()) el.remove();
    tiles.clear();
    return;
  }
  const count = current.meta.count;
  const firstRow = Math.max(0, Math.floor(ov.scrollTop / TILE_H) - 1);
  const lastRow = Math.ceil((ov.scrollTop + ov.clientHeight) / TILE_H) + 1;
  const first = firstRow * columns;
  const last = Math.min(count - 1, (lastRow + 1) * columns - 1);
  for (const [i, el] of tiles) {
    if (i < first || i > last) {
      el.remove();
      tiles.delete(i);
    }
  }
  const space = $("overview-space");
  const frag = document.createDocumentFragment();
  for (let i = first; i <= last; i++) {
    if (!tiles.has(i)) {
      const el = makeTile(i);
      tiles.set(i, el);
      frag.append(el);
    }
  }
  space.append(frag);
  if (tiles.has(current.selected)) ov.setAttribute("aria-activedescendant", `tile-${current.selected}`);
  else ov.removeAttribute("aria-activedescendant");
  queueThumbs();
}

function queueThumbs() {
  if (thumbQueued) return;
  thumbQueued = true;
  requestAnimationFrame(fetchThumbs);
}

async function fetchThumbs() {
  thumbQueued = false;
  if (!current || thumbBusy) return;
  const doc = current, gen = doc.gen;
  const want = [];
  for (const i of tiles.keys()) if (!doc.thumbs.has(i)) want.push(i);
  if (!want.length) return;
  thumbBusy = true;
  try {
    await ready;
    // Small batches, so that a scroll made meanwhile is served soon.
    for (let k = 0; k < want.length; k += 48) {
      const part = want.slice(k, k + 48).filter((i) => tiles.has(i));
      if (!part.length) continue;
      const list = await call("thumbs", { doc: doc.id, pages: part, max: THUMB });
      if (doc !== current || doc.gen !== gen) break;
      for (const t of list) {
        doc.thumbs.set(t.i, t);
        const el = tiles.get(t.i);
        if (el) drawThumb(el, t);
      }
      if (doc.thumbs.size > 4000) doc.thumbs.clear();
    }
  } catch (e) {
    showError(`Could not draw the pages: ${words(e)}.`);
  } finally {
    thumbBusy = false;
  }
  if (current && [...tiles.keys()].some((i) => !current.thumbs.has(i))) queueThumbs();
}

function drawThumb(el, t) {
  const canvas = el.querySelector("canvas");
  if (t.width > 0 && t.height > 0) {
    canvas.width = t.width;
    canvas.height = t.height;
    canvas.getContext("2d").putImageData(new ImageData(t.data, t.width, t.height), 0, 0);
    const s = Math.max(1, Math.min(4, Math.floor(Math.min(94 / t.width, 76 / t.height))));
    canvas.style.width = `${t.width * s}px`;
    canvas.style.height = `${t.height * s}px`;
  }
  el.dataset.drawn = "1";
}

function selectPage(i, focusTile) {
  if (!current || i < 0 || i >= current.meta.count) return;
  const old = tiles.get(current.selected);
  if (old) old.setAttribute("aria-selected", "false");
  current.selected = i;
  scrollToPage(i);
  const el = tiles.get(i);
  if (el) el.setAttribute("aria-selected", "true");
  $("overview").setAttribute("aria-activedescendant", `tile-${i}`);
  if (focusTile) $("overview").focus();
  updateControls();
  loadPage();
}

function scrollToPage(i) {
  const ov = $("overview");
  const top = Math.floor(i / columns) * TILE_H;
  if (top < ov.scrollTop) ov.scrollTop = top;
  else if (top + TILE_H > ov.scrollTop + ov.clientHeight) ov.scrollTop = top + TILE_H - ov.clientHeight;
  renderTiles();
}

// ---- Page view ---------------------------------------------------------------------------------
let pageSeq = 0;
// Page buffers from this size on are handed back to the worker once drawn.
const SPARE_BYTES = 1 << 20;
async function loadPage() {
  const seq = ++pageSeq;
  if (!current || current.selected < 0) {
    pageData = null;
    drawPage();
    return;
  }
  try {
    await ready;
    const data = await call("page", { doc: current.id, index: current.selected });
    if (seq !== pageSeq) return;
    pageData = data;
  } catch (e) {
    if (seq !== pageSeq) return;
    pageData = null;
    showError(`Could not show page ${current.selected}: ${words(e)}.`);
  }
  drawPage();
}

// Shows a page that came with an answer; a page asked for earlier is no longer awaited.
function showPage(data) {
  ++pageSeq;
  pageData = data;
  drawPage();
}

// Puts the pixels of a page just come on the canvas, once. A canvas of the same size is kept (its
// pixels are all replaced), which saves a large page a new backing store. An 8-bit page's RGBA is
// not needed after that (the inspector reads its indices): its buffer goes back to the worker to
// be filled with the next page.
function putPixels(canvas, p) {
  const w = p ? Math.max(0, p.width) : 0, h = p ? Math.max(0, p.height) : 0;
  if (p && p.drawn) return;
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  if (!p) return;
  if (w > 0 && h > 0) canvas.getContext("2d").putImageData(new ImageData(p.rgba, w, h), 0, 0);
  p.drawn = true;
  if (p.indices && p.rgba.byteLength >= SPARE_BYTES) {
    const buffer = p.rgba.buffer;
    p.rgba = null;
    call("spare", { buffer }, [buffer]);
  }
}

function drawPage() {
  const canvas = $("page-canvas");
  const p = pageData;
  putPixels(canvas, p);
  canvas.setAttribute("aria-label", p ? `Page ${p.index}, ${p.width} by ${p.height} pixels` : "No page");
  if (p && current.fitZoom && p.width > 0 && p.height > 0) {
    // The first page of a newly opened image is shown as large as fits.
    current.fitZoom = false;
    const area = $("stage-scroll");
    const fit = [16, 8, 4, 2, 1].find((z) => p.width * z <= area.clientWidth - 80 && p.height * z <= area.clientHeight - 80) || 1;
    zoom = fit;
    $("zoom").value = String(fit);
  }
  // An offset being typed for this page (not yet committed) is left as typed: an earlier change
  // that finishes meanwhile redraws the page.
  for (const [id, value] of [["offset-x", p ? p.offsetX : 0], ["offset-y", p ? p.offsetY : 0]]) {
    const input = $(id);
    if (!(p && input.dataset.typing === String(p.index))) {
      input.value = value;
      delete input.dataset.typing;
    }
  }
  drawHighlight();
  layoutStage();
}

function layoutStage() {
  const p = pageData;
  const stage = $("stage"), canvas = $("page-canvas"), hl = $("highlight"), anchor = $("anchor");
  anchor.hidden = !p;
  if (!p) {
    stage.style.width = stage.style.height = "0px";
    return;
  }
  const w = Math.max(0, p.width), h = Math.max(0, p.height);
  const ox = p.offsetX + (dragging ? dragging.dx : 0), oy = p.offsetY + (dragging ? dragging.dy : 0);
  const minX = Math.min(0, -ox), minY = Math.min(0, -oy), maxX = Math.max(w, -ox), maxY = Math.max(h, -oy);
  const pad = 24, z = zoom;
  stage.style.width = `${(maxX - minX) * z + 2 * pad}px`;
  stage.style.height = `${(maxY - minY) * z + 2 * pad}px`;
  for (const el of [canvas, hl]) {
    el.style.left = `${-minX * z + pad}px`;
    el.style.top = `${-minY * z + pad}px`;
    el.style.width = `${w * z}px`;
    el.style.height = `${h * z}px`;
  }
  anchor.style.left = `${(-ox - minX) * z + pad}px`;
  anchor.style.top = `${(-oy - minY) * z + pad}px`;
}

function paletteColour(i) {
  const pal = current && current.meta.palette;
  return pal ? [pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]] : [0, 0, 0];
}
const hex = (c) => "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");

function inspect(e) {
  const p = pageData;
  if (!p || p.width <= 0 || p.height <= 0) return;
  const r = $("page-canvas").getBoundingClientRect();
  const x = Math.floor(((e.clientX - r.left) / r.width) * p.width);
  const y = Math.floor(((e.clientY - r.top) / r.height) * p.height);
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
  const k = y * p.width + x;
  let text;
  if (p.indices) {
    const idx = p.indices[k];
    const c = paletteColour(idx);
    text = `x ${x}, y ${y} · index ${idx}${idx === 0 ? " (transparent)" : ""} · ${hex(c)} (${c.join(", ")})`;
  } else {
    const c = [p.rgba[k * 4], p.rgba[k * 4 + 1], p.rgba[k * 4 + 2]];
    text = `x ${x}, y ${y} · ${hex(c)} (${c.join(", ")})`;
  }
  $("inspector").textContent = text;
}

function drawHighlight() {
  const hl = $("highlight");
  const p = pageData;
  if (!p || !p.indices || chosenEntry < 0 || p.width <= 0 || p.height <= 0) {
    hl.width = hl.height = 0;
    hl.hidden = true;
    return;
  }
  hl.hidden = false;
  hl.width = p.width;
  hl.height = p.height;
  const img = new ImageData(p.width, p.height);
  const out = new Uint32Array(img.data.buffer);
  const [r, g, b] = paletteColour(chosenEntry);
  // A colour that stands out from the chosen one: magenta or green by its brightness.
  const mark = r * 0.3 + g * 0.59 + b * 0.11 > 128 ? 0xffff00ff : 0xff00ff40;
  const dim = 0xa0000000;
  let used = 0;
  for (let k = 0; k < p.indices.length; k++) {
    if (p.indices[k] === chosenEntry) {
      out[k] = mark;
      used++;
    } else out[k] = dim;
  }
  hl.getContext("2d").putImageData(img, 0, 0);
  $("palette-info").textContent = `Entry ${chosenEntry} (${hex([r, g, b])}) is used by ${used} pixel${used === 1 ? "" : "s"} of page ${p.index}.`;
}

// ---- Palette -----------------------------------------------------------------------------------
function buildPalette() {
  const box = $("palette");
  for (let i = 0; i < 256; i++) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "swatch";
    b.dataset.index = String(i);
    b.setAttribute("aria-pressed", "false");
    const show = () => {
      if (!current || !current.meta.palette) return;
      const c = paletteColour(i);
      $("palette-info").textContent = `Entry ${i}${i === 0 ? " (transparent)" : ""}: ${hex(c)} (${c.join(", ")})`;
    };
    b.addEventListener("mouseenter", show);
    b.addEventListener("focus", show);
    b.addEventListener("click", () => {
      chosenEntry = chosenEntry === i ? -1 : i;
      for (const s of box.children) s.setAttribute("aria-pressed", String(Number(s.dataset.index) === chosenEntry));
      drawHighlight();
    });
    box.append(b);
  }
}

function updatePalette() {
  const box = $("palette");
  const pal = current && current.meta.palette;
  for (const s of box.children) {
    const i = Number(s.dataset.index);
    const c = pal ? paletteColour(i) : null;
    s.style.backgroundColor = c ? hex(c) : "transparent";
    s.disabled = !pal;
    s.title = c ? `Entry ${i}: ${hex(c)} (${c.join(", ")})` : "";
    s.setAttribute("aria-label", c ? `Palette entry ${i}${i === 0 ? ", transparent" : ""}, ${hex(c)}` : `Palette entry ${i}`);
    s.setAttribute("aria-pressed", String(i === chosenEntry));
  }
  if (current && !pal) $("palette-info").textContent = "A 16-bit image has no palette.";
}

// ---- Animation ---------------------------------------------------------------------------------
let anim = null;

function stopAnimation() {
  if (anim) clearTimeout(anim.timer);
  anim = null;
  $("play").setAttribute("aria-pressed", "false");
  $("play").textContent = "Play";
}

async function startAnimation() {
  const doc = current;
  const order = parseFrames($("frames").value, doc.meta.count);
  if (!order.length) throw new Error("there are no frames");
  if (order.length > 2000) throw new Error("at most 2000 frames can be played at once");
  const m = doc.meta;
  const pages = order.map((i) => ({ width: m.widths[i], height: m.heights[i], offsetX: m.offsetX[i], offsetY: m.offsetY[i] }));
  const box = frameBounds(pages);
  const cache = new Map();
  for (const i of new Set(order)) {
    const p = await call("page", { doc: doc.id, index: i });
    cache.set(i, p.width > 0 && p.height > 0 ? await createImageBitmap(new ImageData(p.rgba, p.width, p.height)) : null);
  }
  if (doc !== current) return;
  const canvas = $("anim-canvas");
  canvas.width = Math.max(1, box.width);
  canvas.height = Math.max(1, box.height);
  const s = Math.max(1, Math.min(8, Math.floor(Math.min(260 / canvas.width, 260 / canvas.height))));
  canvas.style.width = `${canvas.width * s}px`;
  canvas.style.height = `${canvas.height * s}px`;
  const ctx = canvas.getContext("2d");
  anim = { frame: 0, timer: 0 };
  $("play").setAttribute("aria-pressed", "true");
  $("play").textContent = "Stop";
  const draw = (n, alpha) => {
    const bmp = cache.get(order[n]);
    if (!bmp) return;
    ctx.globalAlpha = alpha;
    ctx.drawImage(bmp, pages[n].offsetX - box.x, pages[n].offsetY - box.y);
  };
  const tick = () => {
    if (!anim) return;
    const n = anim.frame % order.length;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    if ($("onion").checked && order.length > 1) draw((n + order.length - 1) % order.length, 0.3);
    draw(n, 1);
    ctx.globalAlpha = 1;
    canvas.dataset.frame = String(order[n]);
    anim.frame++;
    const fps = Math.max(1, Math.min(60, Number($("fps").value) || 10));
    anim.timer = setTimeout(tick, 1000 / fps);
  };
  tick();
}

// ---- Edits -------------------------------------------------------------------------------------
// An answer may bring the selected page as the page view shows it (replace does), which is then
// shown without asking the worker for it.
async function edit(what, op, args, select) {
  stopAnimation();
  await action(what, async () => {
    const result = await call(op, { doc: current.id, ...args });
    const meta = result.meta || result;
    applyMeta(meta, typeof select === "function" ? select(result) : select, result.page);
  });
}

async function setOffsets(x, y) {
  if (!current || current.selected < 0) return;
  const i = current.selected;
  // Offsets are stored as 16-bit numbers: show what the page keeps.
  const wrap = (v) => ((((Math.trunc(v) + 32768) % 65536) + 65536) % 65536) - 32768;
  if (wrap(x) === current.meta.offsetX[i] && wrap(y) === current.meta.offsetY[i]) {
    drawPage();
    return;
  }
  await edit("Could not change the offsets", "setOffset", { index: i, x, y }, i);
}

// ---- Saving and exporting ----------------------------------------------------------------------
async function save() {
  const doc = current;
  const { bytes, state } = await call("save", { doc: doc.id });
  download(bytes, doc.name);
  applyMeta(await call("saved", { doc: doc.id, state }));
}

async function saveBack() {
  const doc = current;
  const { bytes, state } = await call("save", { doc: doc.id });
  if (doc.handle.requestPermission && (await doc.handle.requestPermission({ mode: "readwrite" })) !== "granted")
    throw new Error("the browser did not allow writing to the file");
  const w = await doc.handle.createWritable();
  await w.write(bytes);
  await w.close();
  applyMeta(await call("saved", { doc: doc.id, state }));
}

// ---- Wiring ------------------------------------------------------------------------------------
function wire() {
  buildPalette();
  const open = $("open");
  $("open-button").onclick = async () => {
    if (window.showOpenFilePicker) {
      let handles;
      try {
        handles = await window.showOpenFilePicker({ multiple: true, types: [{ description: "STI images", accept: { "application/octet-stream": [".sti"] } }] });
      } catch {
        return; // cancelled
      }
      await openFiles(await Promise.all(handles.map((h) => h.getFile())), handles);
    } else open.click();
  };
  open.onchange = async () => {
    const files = [...open.files];
    open.value = "";
    await openFiles(files);
  };
  $("new").onclick = () => action("Could not start a new image", async () => addDoc(await call("create"), "new.sti"));
  $("save").onclick = () => action(`Could not save ${current.name}`, save);
  $("save-back").onclick = () => action(`Could not write ${current.name}`, saveBack);
  $("undo").onclick = () => edit("Could not undo", "undo", {});
  $("redo").onclick = () => edit("Could not redo", "redo", {});
  $("error-close").onclick = clearError;

  $("zoom").onchange = () => {
    zoom = Number($("zoom").value);
    layoutStage();
  };
  for (const id of ["offset-x", "offset-y"]) {
    $(id).addEventListener("input", () => {
      if (current && current.selected >= 0) $(id).dataset.typing = String(current.selected);
    });
    $(id).addEventListener("change", () => {
      delete $("offset-x").dataset.typing;
      delete $("offset-y").dataset.typing;
      const x = Number($("offset-x").value), y = Number($("offset-y").value);
      if (Number.isFinite(x) && Number.isFinite(y)) setOffsets(x, y);
    });
  }

  const canvas = $("page-canvas");
  canvas.addEventListener("pointermove", (e) => {
    inspect(e);
    if (dragging) {
      dragging.dx = Math.round((e.clientX - dragging.x) / zoom);
      dragging.dy = Math.round((e.clientY - dragging.y) / zoom);
      layoutStage();
    }
  });
  canvas.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || !pageData) return;
    dragging = { x: e.clientX, y: e.clientY, dx: 0, dy: 0 };
    canvas.setPointerCapture(e.pointerId);
    canvas.classList.add("dragging");
  });
  const endDrag = () => {
    if (!dragging) return;
    const d = dragging;
    dragging = null;
    canvas.classList.remove("dragging");
    if (d.dx || d.dy) setOffsets(pageData.offsetX + d.dx, pageData.offsetY + d.dy);
    else layoutStage();
  };
  canvas.addEventListener("pointerup", endDrag);
  canvas.addEventListener("pointercancel", endDrag);
  $("stage").addEventListener("keydown", (e) => {
    const step = e.shiftKey ? 10 : 1;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (moves[e.key] && pageData) {
      e.preventDefault();
      setOffsets(pageData.offsetX + moves[e.key][0], pageData.offsetY + moves[e.key][1]);
    } else if (e.key === "+" || e.key === "-") {
      const levels = [1, 2, 4, 8, 16];
      const at = Math.max(0, Math.min(4, levels.indexOf(zoom) + (e.key === "+" ? 1 : -1)));
      $("zoom").value = String(levels[at]);
      $("zoom").dispatchEvent(new Event("change"));
    }
  });

  const ov = $("overview");
  ov.addEventListener("scroll", () => renderTiles(), { passive: true });
  ov.addEventListener("click", (e) => {
    const tile = e.target.closest(".tile");
    if (tile) selectPage(Number(tile.dataset.page), true);
  });
  ov.addEventListener("keydown", (e) => {
    if (!current || !current.meta.count) return;
    const i = current.selected, n = current.meta.count;
    const perPage = columns * Math.max(1, Math.floor(ov.clientHeight / TILE_H));
    const to = { ArrowLeft: i - 1, ArrowRight: i + 1, ArrowUp: i - columns, ArrowDown: i + columns, Home: 0, End: n - 1, PageUp: i - perPage, PageDown: i + perPage }[e.key];
    if (e.altKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
      e.preventDefault();
      $(e.key === "ArrowUp" ? "move-up" : "move-down").click();
    } else if (to !== undefined) {
      e.preventDefault();
      selectPage(Math.max(0, Math.min(n - 1, to)), false);
    } else if (e.key === "Delete") {
      e.preventDefault();
      $("delete").click();
    }
  });
  new ResizeObserver(() => {
    const keep = current ? current.selected : -1;
    layoutOverview();
    if (keep >= 0) scrollToPage(keep);
  }).observe(ov);

  // The files go to the worker as they are: it reads them, off the page's thread.
  $("replace").onchange = async (e) => {
    const files = [...e.target.files];
    e.target.value = "";
    if (files.length) await edit(`Could not replace page ${current.selected} with ${files[0].name}`, "replace", { index: current.selected, file: files[0], adapt: $("adapt").checked }, current.selected);
  };
  $("add").onchange = async (e) => {
    const files = [...e.target.files];
    e.target.value = "";
    if (files.length) await edit("Could not add the pages", "add", { files, adapt: $("adapt").checked }, (r) => r.first);
  };
  $("delete").onclick = () => edit(`Could not delete page ${current.selected}`, "delete", { index: current.selected }, current.selected);
  $("move-up").onclick = () => edit("Could not move the page", "move", { from: current.selected, to: current.selected - 1 }, current.selected - 1);
  $("move-down").onclick = () => edit("Could not move the page", "move", { from: current.selected, to: current.selected + 1 }, current.selected + 1);

  const name = (i, ext) => `${pageNumber(i)}.${ext}`;
  $("export-png").onclick = () => action("Could not export the page", async () => download(await call("pagePNG", { doc: current.id, index: current.selected }), name(current.selected, "png"), "image/png"));
  $("export-bmp").onclick = () => action("Could not export the page", async () => download(await call("pageBMP", { doc: current.id, index: current.selected }), name(current.selected, "bmp"), "image/bmp"));
  $("export-all").onclick = () => action("Could not export the pages", async () => download(await call("exportAll", { doc: current.id }), "pages.zip", "application/zip"));
  $("export-batch").onclick = () => action("Could not export the files", async () => download(await call("exportBatch", { docs: docs.filter((d) => d.meta.count > 0).map((d) => ({ doc: d.id, name: d.name })) }), "pages.zip", "application/zip"));
  $("export-sheet").onclick = () => action("Could not make the sprite sheet", async () => {
    const { png, json } = await call("exportSheet", { doc: current.id });
    download(png, "sheet.png", "image/png");
    download(json, "sheet.json", "application/json");
  });
  $("export-gif").onclick = () => action("Could not make the GIF", async () => download(await call("exportGif", { doc: current.id, frames: $("frames").value, fps: Number($("fps").value) }), "animation.gif", "image/gif"));
  $("export-palette").onclick = () => action("Could not export the palette", async () => {
    const f = $("palette-format").value;
    download(await call("paletteFile", { doc: current.id, format: f }), `palette.${f}`);
  });
  $("play").onclick = () => {
    if (anim) stopAnimation();
    else action("Could not play the animation", startAnimation);
  };
  $("frames").addEventListener("change", () => anim && (stopAnimation(), $("play").click()));

  // Drag and drop: STI files open; where the browser hands out file handles, keep them for saving back.
  let depth = 0;
  window.addEventListener("dragenter", (e) => {
    if (e.dataTransfer && [...e.dataTransfer.types].includes("Files")) {
      depth++;
      $("drop").hidden = false;
    }
  });
  window.addEventListener("dragleave", () => {
    if (--depth <= 0) {
      depth = 0;
      $("drop").hidden = true;
    }
  });
  window.addEventListener("dragover", (e) => e.preventDefault());
  window.addEventListener("drop", async (e) => {
    e.preventDefault();
    depth = 0;
    $("drop").hidden = true;
    const items = [...e.dataTransfer.items].filter((it) => it.kind === "file");
    const handlePromises = items.map((it) => (it.getAsFileSystemHandle ? it.getAsFileSystemHandle().catch(() => null) : Promise.resolve(null)));
    const files = items.map((it) => it.getAsFile()).filter(Boolean);
    const handles = await Promise.all(handlePromises);
    await openFiles(files, handles.map((h) => (h && h.kind === "file" ? h : null)));
  });

  window.addEventListener("beforeunload", (e) => {
    if (docs.some((d) => d.meta.dirty)) {
      e.preventDefault();
      e.returnValue = "";
    }
  });
  window.addEventListener("keydown", (e) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    const k = e.key.toLowerCase();
    const inText = e.target.matches("input[type=text], input[type=number]");
    if (k === "o") {
      e.preventDefault();
      $("open-button").click();
    } else if (k === "s" && current) {
      e.preventDefault();
      $(current.handle ? "save-back" : "save").click();
    } else if (!inText && k === "z" && current) {
      e.preventDefault();
      $(e.shiftKey ? "redo" : "undo").click();
    } else if (!inText && k === "y" && current) {
      e.preventDefault();
      $("redo").click();
    }
  });
  refreshAll(true);
}

wire();

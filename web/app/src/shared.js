// Helpers used by both the page and the worker.

// "0-7", "3,5,9", "7-0" (backwards), blanks allowed; an empty text means every page.
export function parseFrames(text, count) {
  const out = [];
  const t = String(text).trim();
  if (t === "") {
    for (let i = 0; i < count; i++) out.push(i);
    return out;
  }
  for (const part of t.split(",")) {
    const m = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/.exec(part);
    if (!m) throw new Error(`"${part.trim()}" is not a page number or range`);
    const a = Number(m[1]);
    const b = m[2] === undefined ? a : Number(m[2]);
    if (a >= count || b >= count) throw new Error(`page ${Math.max(a, b)} does not exist (the image has ${count} pages)`);
    const step = a <= b ? 1 : -1;
    for (let i = a; ; i += step) {
      out.push(i);
      if (out.length > 100000) throw new Error("too many frames");
      if (i === b) break;
    }
  }
  return out;
}

// The rectangle, relative to the anchor, that holds every listed page placed by its offsets.
export function frameBounds(pages) {
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (const p of pages) {
    minX = Math.min(minX, p.offsetX);
    minY = Math.min(minY, p.offsetY);
    maxX = Math.max(maxX, p.offsetX + p.width);
    maxY = Math.max(maxY, p.offsetY + p.height);
  }
  if (!pages.length) return { x: 0, y: 0, width: 0, height: 0 };
  return { x: minX, y: minY, width: maxX - minX, height: maxY - minY };
}

// Page 3 is "003", page 1234 is "1234".
export function pageNumber(i) {
  return String(i).padStart(3, "0");
}

export const ERROR_WORDS = {
  2: "the palette is full: no entry is left for a new colour",
  7: "it is damaged or not an STI file",
  17: "that is not possible on a 16-bit image",
  20: "there is no such page",
  102: "a page side is beyond 32767 pixels",
  [-3]: "the picture's size does not match",
  [-4]: "there is not enough memory",
};

// The sprite sheet: pages laid out in rows, in page order, one pixel apart, on a sheet about as
// wide as it is high; and the JSON that describes it, in the frames/meta shape that sprite-sheet
// tools read and write, with each page's display offsets added.
import { pageNumber } from "./shared.js";

export function layoutSheet(pages, gap = 1) {
  let area = 0, widest = 0;
  for (const p of pages) {
    area += (p.width + gap) * (p.height + gap);
    widest = Math.max(widest, p.width);
  }
  const target = Math.max(widest, Math.ceil(Math.sqrt(area)));
  const rects = [];
  let x = 0, y = 0, rowHeight = 0, sheetWidth = 0;
  for (const p of pages) {
    if (x > 0 && x + p.width > target) {
      x = 0;
      y += rowHeight + gap;
      rowHeight = 0;
    }
    rects.push({ x, y, w: p.width, h: p.height });
    sheetWidth = Math.max(sheetWidth, x + p.width);
    x += p.width + gap;
    rowHeight = Math.max(rowHeight, p.height);
  }
  return { rects, width: Math.max(1, sheetWidth), height: Math.max(1, y + rowHeight) };
}

export function sheetJson(pages, layout, { image = "sheet.png", format = "I8", version = "" } = {}) {
  const frames = pages.map((p, i) => {
    const r = layout.rects[i];
    return {
      filename: pageNumber(i),
      frame: { x: r.x, y: r.y, w: r.w, h: r.h },
      rotated: false,
      trimmed: false,
      spriteSourceSize: { x: 0, y: 0, w: r.w, h: r.h },
      sourceSize: { w: r.w, h: r.h },
      offset: { x: p.offsetX, y: p.offsetY },
      pivot: { x: r.w ? -p.offsetX / r.w : 0, y: r.h ? -p.offsetY / r.h : 0 },
    };
  });
  return {
    frames,
    meta: {
      app: "kelpix workbench",
      version,
      image,
      format,
      size: { w: layout.width, h: layout.height },
      scale: "1",
    },
  };
}

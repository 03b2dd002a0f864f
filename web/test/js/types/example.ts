// Compiled by tsc --noEmit against kelpix.d.ts: the interface as a TypeScript user writes it.
import { init, KelpixError, type Image, type PageInfo, type PageSource } from "kelpix";

async function main(bytes: Uint8Array): Promise<Uint8Array> {
  const kelpix = await init();
  const version: string = kelpix.version;
  kelpix.pixelLimit = 0;
  const image: Image = kelpix.load(bytes);
  const pages: PageInfo[] = image.pages();
  const first: PageInfo = image.page(0);
  const pixels: Uint8ClampedArray = image.rgba(0);
  const indices: Uint8Array = image.indices(0);
  const sources: PageSource[] = [
    { width: 1, height: 1, indices: [0] },
    { width: 1, height: 1, rgb: new Uint8Array(3), adapt: true, transparent: [255, 0, 255] },
    { width: 1, height: 1, rgba: new Uint8ClampedArray(4), offsetX: 1, offsetY: 2 },
    { png: new Uint8Array(8) },
    { bmp: new Uint8Array(8), adapt: true, transparent: [1, 2, 3] },
  ];
  for (const source of sources) image.add(source);
  image.replace(0, sources[0]);
  image.move(0, pages.length - 1);
  image.setOffset(0, first.offsetX, -1);
  image.palette = image.palette;
  const files: Uint8Array[] = [image.pageBMP(0), image.pagePNG(0), image.paletteFile("gpl"), image.rgb(0), indices];
  const is16: boolean = image.is16bit;
  try {
    image.delete(image.pageCount - 1);
  } catch (error) {
    if (error instanceof KelpixError) console.log(error.code, error.message, kelpix.strerror(error.code));
  }
  console.log(version, pixels.length, files.length, is16);
  const saved = image.toBytes();
  image.close();
  return saved;
}

// Misuse that the declarations must refuse.
async function refused(image: Image): Promise<void> {
  // @ts-expect-error: no such palette format
  image.paletteFile("png");
  // @ts-expect-error: a source needs its pixels
  image.add({ width: 1, height: 1 });
  // @ts-expect-error: pageCount is read-only
  image.pageCount = 3;
}

export { main, refused };

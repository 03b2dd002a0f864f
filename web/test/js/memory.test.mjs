// Running out of wasm memory is a KelpixError -4, and the module goes on working. In a file of its
// own: the wasm memory, once grown for this, stays large for the rest of the process.
import { test } from "node:test";
import assert from "node:assert/strict";
import { example, loadKelpix, sti8OnePage } from "./helpers.mjs";

const { KelpixError, kelpix } = await loadKelpix();

test("a page too large for memory gives -4; the next calls work", () => {
  const huge = kelpix.load(sti8OnePage(32767, 32767));
  assert.deepEqual(huge.page(0), { name: "000.bmp", width: 32767, height: 32767, offsetX: 0, offsetY: 0 });
  kelpix.pixelLimit = 0;
  try {
    // rgba, rgb: no buffer for the result can be had; pageBMP: the library's own picture of the
    // page cannot (an allocation failure inside the wasm, caught there).
    for (const call of [() => huge.rgba(0), () => huge.rgb(0), () => huge.pageBMP(0)])
      assert.throws(call, (error) => error instanceof KelpixError && error.code === -4 && /out of memory/.test(error.message));
  } finally {
    kelpix.pixelLimit = 178956970;
  }
  assert.equal(huge.pageCount, 1);
  huge.close();
  const image = kelpix.load(example);
  assert.equal(image.pages().length, 4);
  assert.equal(image.rgb(0).length, 24 * 24 * 3);
  assert.equal(image.toBytes().length, example.length);
  image.close();
});

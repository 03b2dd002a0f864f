// Reads the BMP files that the command line takes (uncompressed, 24 bits per pixel, a Windows
// information header of 40 bytes or more or an OS/2 core header, rows either way up) into RGB rows
// from the top. Any other BMP gives null, so that the caller can let the browser decode it.
export function readBmp24(bytes) {
  if (bytes.length < 26 || bytes[0] !== 0x42 || bytes[1] !== 0x4d) return null;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const dataOffset = v.getUint32(10, true);
  const headerSize = v.getUint32(14, true);
  let width, height, bits, compression = 0;
  if (headerSize === 12) {
    width = v.getUint16(18, true);
    height = v.getUint16(20, true);
    bits = v.getUint16(24, true);
  } else if (headerSize >= 40 && bytes.length >= 54) {
    width = v.getInt32(18, true);
    height = v.getInt32(22, true);
    bits = v.getUint16(28, true);
    compression = v.getUint32(30, true);
  } else {
    return null;
  }
  if (bits !== 24 || compression !== 0 || width <= 0 || height === 0) return null;
  const topDown = height < 0;
  height = Math.abs(height);
  const stride = Math.ceil((width * 3) / 4) * 4;
  if (dataOffset + stride * (height - 1) + width * 3 > bytes.length) throw new Error("the BMP file is cut short");
  const rgb = new Uint8Array(width * height * 3);
  // Each row copied whole, then red and blue change places.
  const row = width * 3;
  for (let y = 0; y < height; y++) {
    const s = dataOffset + (topDown ? y : height - 1 - y) * stride;
    const d = y * row;
    rgb.set(bytes.subarray(s, s + row), d);
    for (let k = d, end = d + row; k < end; k += 3) {
      const blue = rgb[k];
      rgb[k] = rgb[k + 2];
      rgb[k + 2] = blue;
    }
  }
  return { width, height, rgb };
}

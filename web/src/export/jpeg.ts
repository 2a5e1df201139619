// Encoded images of 8-bit RGB renders, through the browser's own encoders.

/** A canvas holding the pixels (opaque). */
export function rgbCanvas(rgb: Uint8Array, w: number, h: number): OffscreenCanvas {
  const rgba = new Uint8ClampedArray(w * h * 4);
  for (let i = 0, j = 0; i < w * h; i++, j += 3) {
    rgba[i * 4] = rgb[j];
    rgba[i * 4 + 1] = rgb[j + 1];
    rgba[i * 4 + 2] = rgb[j + 2];
    rgba[i * 4 + 3] = 255;
  }
  const canvas = new OffscreenCanvas(w, h);
  const g = canvas.getContext("2d");
  if (!g) throw new Error("no 2D canvas to encode with");
  g.putImageData(new ImageData(rgba, w, h), 0, 0);
  return canvas;
}

export async function encodeJpeg(rgb: Uint8Array, w: number, h: number, quality: number): Promise<Uint8Array> {
  const blob = await rgbCanvas(rgb, w, h).convertToBlob({ type: "image/jpeg", quality });
  return new Uint8Array(await blob.arrayBuffer());
}

export function encodePng(rgb: Uint8Array, w: number, h: number): Promise<Blob> {
  return rgbCanvas(rgb, w, h).convertToBlob({ type: "image/png" });
}

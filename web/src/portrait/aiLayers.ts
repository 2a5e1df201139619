// Region masks the retouch engine makes from the picture itself: the magic brush's region (a
// flood fill in CIELAB from the clicked point) and the skin-smoothing layer's mask (the skin map).

import { WHITE_D65, xyzToLab } from "../colour/lab";
import { SRGB_TO_XYZ, srgbDecode } from "../develop/renderer/colour";
import type { SourcePixels } from "./sourcePixels";

/** CIELAB of every pixel of an 8-bit sRGB picture, three floats a pixel. */
export function labOf(pic: SourcePixels): Float32Array {
  const table = Array.from({ length: 256 }, (_, v) => srgbDecode(v / 255));
  const out = new Float32Array(pic.w * pic.h * 3);
  const m = SRGB_TO_XYZ;
  for (let i = 0; i < pic.w * pic.h; i++) {
    const r = table[pic.px[i * 3]];
    const g = table[pic.px[i * 3 + 1]];
    const b = table[pic.px[i * 3 + 2]];
    const lab = xyzToLab([m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b, m[6] * r + m[7] * g + m[8] * b], WHITE_D65);
    out.set(lab, i * 3);
  }
  return out;
}

/**
 * The region around (x, y) (fractions) whose colours lie within `tolerance` (CIELAB distance)
 * of the clicked pixel's, connected to it (4-neighbours): 255 inside, 0 outside, with a
 * one-pixel soft rim so the mask's edge is not stair-stepped.
 */
export function floodRegion(pic: SourcePixels, x: number, y: number, tolerance: number, lab: Float32Array = labOf(pic)): Uint8Array {
  const { w, h } = pic;
  const out = new Uint8Array(w * h);
  const sx = Math.min(w - 1, Math.max(0, Math.floor(x * w)));
  const sy = Math.min(h - 1, Math.max(0, Math.floor(y * h)));
  const seed = sy * w + sx;
  const L = lab[seed * 3];
  const A = lab[seed * 3 + 1];
  const B = lab[seed * 3 + 2];
  const t2 = tolerance * tolerance;
  const near = (i: number) => (lab[i * 3] - L) ** 2 + (lab[i * 3 + 1] - A) ** 2 + (lab[i * 3 + 2] - B) ** 2 <= t2;
  const stack = [seed];
  out[seed] = 255;
  while (stack.length) {
    const i = stack.pop()!;
    const px = i % w;
    const py = (i - px) / w;
    const next = [px > 0 ? i - 1 : -1, px < w - 1 ? i + 1 : -1, py > 0 ? i - w : -1, py < h - 1 ? i + w : -1];
    for (const j of next) {
      if (j < 0 || out[j]) continue;
      if (!near(j)) continue;
      out[j] = 255;
      stack.push(j);
    }
  }
  // The soft rim: outside pixels touching the region take half.
  const rim: number[] = [];
  for (let i = 0; i < w * h; i++) {
    if (out[i]) continue;
    const px = i % w;
    if ((px > 0 && out[i - 1] === 255) || (px < w - 1 && out[i + 1] === 255) || (i >= w && out[i - w] === 255) || (i + w < w * h && out[i + w] === 255)) rim.push(i);
  }
  for (const i of rim) out[i] = 128;
  return out;
}

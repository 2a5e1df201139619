// Noise reduction on the tone pass's output (display-encoded, so noise is about even across
// tones): single hot or dead pixels first, then luminance through a bilateral filter whose range
// follows the strength (steps larger than the noise are edges and stay sharp) with `detail`
// mixing some of the original grain back, then chroma averaged over a wider reach, weighted by
// how alike the neighbours' luminance is so colour does not bleed over edges. The filter's
// reach is in the pass's pixels; its range shrinks with the source pixels each pixel already
// averages (`uNoiseAvg`), so a downscaled view or export is not smoothed twice. A layer adds its
// share to both strengths inside its mask (`dLocal`).

import { layersChangeDetail } from "./layers";
import type { Operator } from "./types";

export const noise: Operator = {
  name: "noise",
  stage: "denoise",
  reads: ["noise"],
  glsl: `
uniform float noise_luma;    // luminance strength 0..1
uniform float noise_keep;    // share of the original luminance detail kept
uniform float noise_color;   // colour strength 0..1 (full effect from 0.25)
uniform float noise_single;  // 0..1
vec3 noiseStep(vec3 c) {
  float local = dLocal().y;
  float luma01 = clamp(noise_luma + local, 0.0, 1.0);
  // Luminance range in encoded units (0: off).
  float noise_h = luma01 > 0.0 ? 0.004 + luma01 * 0.4 : 0.0;
  float noise_chroma = clamp((noise_color + local) * 4.0, 0.0, 1.0);
  if (noise_single > 0.0) {
    float lo = 1e9, hi = -1e9;
    vec3 sum = vec3(0.0);
    for (int j = -1; j <= 1; j++) for (int i = -1; i <= 1; i++) {
      if (i == 0 && j == 0) continue;
      vec3 t = dTap(ivec2(i, j));
      float y = luma(t);
      lo = min(lo, y);
      hi = max(hi, y);
      sum += t;
    }
    float y = luma(c);
    float thr = mix(0.3, 0.03, noise_single) / uNoiseAvg;
    if (y > hi + thr || y < lo - thr) c = sum / 8.0;
  }
  if (noise_h <= 0.0 && noise_chroma <= 0.0) return c;
  float Y = luma(c);
  vec3 C = c - Y;
  float h = max(noise_h / uNoiseAvg, 1e-5);
  float ys = 0.0, yw = 0.0;
  if (noise_h > 0.0) {
    for (int j = -2; j <= 2; j++) for (int i = -2; i <= 2; i++) {
      float yi = luma(dTap(ivec2(i, j)));
      float dy = (yi - Y) / h;
      float w = exp(-0.5 * (float(i * i + j * j) / 2.25 + dy * dy));
      ys += w * yi;
      yw += w;
    }
    Y = mix(ys / yw, Y, noise_keep);
  }
  if (noise_chroma > 0.0) {
    vec3 cs = vec3(0.0);
    float cw = 0.0;
    float hy = max(0.08 / uNoiseAvg, 0.01);
    for (int j = -3; j <= 3; j++) for (int i = -3; i <= 3; i++) {
      vec3 t = dTap(ivec2(i, j) * 2);
      float yi = luma(t);
      float dy = (yi - luma(c)) / hy;
      float w = exp(-0.5 * (float(i * i + j * j) / 4.0 + dy * dy));
      cs += w * (t - yi);
      cw += w;
    }
    C = mix(C, cs / cw, noise_chroma);
  }
  return Y + C;
}`,
  apply: "c = noiseStep(c);",
  set(p, a) {
    const n = a.noise;
    p.f("noise_luma", Math.min(100, Math.max(0, Number(n.luma) || 0)) / 100);
    p.f("noise_keep", (Math.min(100, Math.max(0, Number(n.detail ?? 50))) / 100) * 0.3);
    p.f("noise_color", Math.max(0, Number(n.color) || 0) / 100);
    p.f("noise_single", Math.min(1, Math.max(0, (Number(n.singlePixel) || 0) / 100)));
  },
  active: (a) => (Number(a.noise.luma) || 0) > 0 || (Number(a.noise.color) || 0) > 0 || (Number(a.noise.singlePixel) || 0) > 0 || layersChangeDetail(a, ["noise"]),
};

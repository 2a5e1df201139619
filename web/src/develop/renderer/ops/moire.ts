// Moiré: false colour in fine repeating detail. Chroma is replaced by its mean over a wide,
// sparse neighbourhood of similar luminance; the amount (with a layer's share inside its mask,
// `dLocal`) mixes it in.

import { layersChangeDetail } from "./layers";
import type { Operator } from "./types";

export const moire: Operator = {
  name: "moire",
  stage: "denoise",
  reads: ["moire"],
  glsl: `
uniform float moire_amount;
vec3 moireStep(vec3 c) {
  float amount = clamp(moire_amount + dLocal().z, 0.0, 1.0);
  if (amount <= 0.0) return c;
  float Y = luma(c);
  vec3 cs = vec3(0.0);
  float cw = 0.0;
  for (int j = -2; j <= 2; j++) for (int i = -2; i <= 2; i++) {
    vec3 t = dTap(ivec2(i, j) * 3);
    float yi = luma(t);
    float dy = (yi - Y) / 0.15;
    float w = exp(-0.5 * dy * dy);
    cs += w * (t - yi);
    cw += w;
  }
  return Y + mix(c - Y, cs / cw, amount);
}`,
  apply: "c = moireStep(c);",
  set(p, a) {
    p.f("moire_amount", Math.min(1, Math.max(0, (Number(a.moire) || 0) / 100)));
  },
  active: (a) => (Number(a.moire) || 0) > 0 || layersChangeDetail(a, ["moire"]),
};

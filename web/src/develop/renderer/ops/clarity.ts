// Clarity and structure: local contrast in stops, from the cached edge-aware decomposition of
// the source's log luminance. The decomposition holds, per scale, the coefficients of a guided
// filter (base = a I + b), so the base follows every edge the pixel's own luminance I has, at
// any zoom, and the detail I - base is near zero across a hard edge: no halo. Detail larger
// than a soft limit is edge the filter kept and is left alone. Structure is the fine scale,
// clarity the coarse one; both are invariant to exposure (log domain).

import { clarityModeOf } from "../../adjust";
import type { Operator } from "./types";

const MODES = { natural: 0, punch: 1, neutral: 2, classic: 3 } as const;

export const clarity: Operator = {
  name: "clarity",
  stage: "local",
  reads: ["clarity", "structure", "clarityMode"],
  glsl: `
uniform float clarity_k;
uniform float clarity_s;
uniform int clarity_mode;
float clarityDetail(sampler2D t, vec2 uv, float I, float limit) {
  vec4 ab = bilinUv(t, uv);
  float d = I - (ab.x * I + ab.y);
  return d * exp(-d * d / (2.0 * limit * limit));
}
vec3 clarityStep(vec3 c, vec3 c0, vec2 uv) {
  if (clarity_k == 0.0 && clarity_s == 0.0) return c;
  float I = log2(max(luma(c0), 1e-6));
  float g = 0.0;
  if (clarity_k != 0.0) g += clarity_k * clarityDetail(uCoarse, uv, I, 0.5);
  if (clarity_s != 0.0) g += clarity_s * clarityDetail(uFine, uv, I, 0.35);
  // Deep shadows carry mostly noise: fade the boost out below about 1 % grey.
  g *= smoothstep(-9.0, -6.5, I);
  vec3 o = c * exp2(g);
  if (clarity_mode == 1 || clarity_mode == 3) {
    // Punch and classic move colour with contrast.
    float y = luma(o);
    o = y + (o - y) * (1.0 + clamp(abs(g), 0.0, 1.0) * (clarity_mode == 1 ? 0.6 : 0.3));
  } else if (clarity_mode == 0) {
    // Natural: a little colour, less than the contrast.
    float y = luma(o);
    o = y + (o - y) * (1.0 + 0.1 * clamp(g, -1.0, 1.0));
  }
  return o;
}`,
  apply: "c = clarityStep(c, c0, uv);",
  set(p, a) {
    const mode = MODES[clarityModeOf(a)] ?? 0;
    const scale = [0.8, 1.0, 0.8, 1.3][mode];
    p.f("clarity_k", ((Number(a.clarity) || 0) / 100) * scale);
    p.f("clarity_s", ((Number(a.structure) || 0) / 100) * 0.9);
    p.i("clarity_mode", mode);
  },
};

// Dehaze, first among the scene-linear tone operators (before exposure): the haze model
// I = J t + A (1 - t). The transmission t comes from the dark channel (the smallest of r, g, b
// relative to the haze light A): its edge-aware local mean from the coarse decomposition, but
// never above the pixel's own, so bright objects in front of the haze are not taken for haze
// and edges keep no halo. A negative amount adds an even veil of haze. `dehazeTone` tints A.

import { SRGB_TO_REC2020, apply3 } from "../colour";
import type { Operator } from "./types";

export const dehaze: Operator = {
  name: "dehaze",
  stage: "local",
  reads: ["dehaze", "dehazeTone"],
  glsl: `
uniform float dehaze_amount;
uniform vec3 dehaze_A;
// Also used by the layers, with their own amount.
vec3 dehazeWith(vec3 c, vec2 uv, float dehaze_amount) {
  if (dehaze_amount == 0.0) return c;
  float a = max(luma(dehaze_A), 1e-6);
  if (dehaze_amount < 0.0) {
    float veil = -dehaze_amount * 0.6;
    return mix(c, dehaze_A, veil);
  }
  float local = bilinUv(uCoarse, uv).z;
  float own = min(min(c.r, c.g), c.b);
  float dark = clamp(min(local, own) / a, 0.0, 1.0);
  float t = max(1.0 - 0.95 * dark, 0.1);
  float tt = mix(1.0, t, dehaze_amount);
  return max((c - dehaze_A) / tt + dehaze_A, vec3(0.0));
}
vec3 dehazeStep(vec3 c, vec2 uv) { return dehazeWith(c, uv, dehaze_amount); }`,
  apply: "c = dehazeStep(c, uv);",
  set(p, a, ctx) {
    p.f("dehaze_amount", Math.min(1, Math.max(-1, (Number(a.dehaze) || 0) / 100)));
    const t = Array.isArray(a.dehazeTone) && a.dehazeTone.length === 3 && a.dehazeTone.every((v) => Number.isFinite(v) && v >= 0) ? apply3(SRGB_TO_REC2020, a.dehazeTone) : [1, 1, 1];
    const l = 0.2627 * t[0] + 0.678 * t[1] + 0.0593 * t[2];
    const s = l > 1e-4 ? ctx.hazeLight / l : ctx.hazeLight;
    p.v3("dehaze_A", [t[0] * s, t[1] * s, t[2] * s]);
  },
};

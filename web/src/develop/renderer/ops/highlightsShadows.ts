// Highlights and shadows: a gain in stops driven by the neighbourhood's brightness, taken from
// the blurred log-luminance of the `blur` program, not the pixel's own. A mask that follows
// every edge would flatten the picture; one that ignores edges would halo. Blending a little of
// the pixel's own luminance into a wide, smooth mask keeps both in check.

import type { Operator } from "./types";

export const highlightsShadows: Operator = {
  name: "highlightsShadows",
  stage: "tone",
  reads: ["highlights", "shadows", "exposure"],
  glsl: `
uniform float hs_high;
uniform float hs_shadow;
uniform float hs_ev;
// Also used by the layers, with their own amounts and exposure.
vec3 hsApply(vec3 c, vec2 uv, float high, float shadow, float ev) {
  if (high == 0.0 && shadow == 0.0) return c;
  float own = log2(max(luma(c), 1e-5));
  float area = texture(uMaskBlur, uv).r + ev;
  float l = mix(area, own, 0.3);
  float ws = 1.0 - smoothstep(-7.5, -2.0, l);
  float wh = smoothstep(-3.2, 0.3, l);
  return c * exp2(shadow * ws + high * wh);
}
vec3 highlightsShadowsStep(vec3 c, vec2 uv) { return hsApply(c, uv, hs_high, hs_shadow, hs_ev); }`,
  apply: "c = highlightsShadowsStep(c, uv);",
  set(p, a) {
    p.f("hs_high", ((Number(a.highlights) || 0) / 100) * 1.5);
    p.f("hs_shadow", ((Number(a.shadows) || 0) / 100) * 1.5);
    p.f("hs_ev", Number(a.exposure) || 0);
  },
};

// Purple (and green) fringes: lateral colour that a lens profile does not remove lives along
// high-contrast edges. Where the luminance range around a pixel is large and the pixel's hue is
// purple to magenta or a strong green, its chroma is pulled towards neutral.

import type { Operator } from "./types";

export const defringe: Operator = {
  name: "defringe",
  stage: "denoise",
  reads: ["defringe"],
  glsl: `
uniform float defringe_amount;
vec3 defringeStep(vec3 c) {
  if (defringe_amount <= 0.0) return c;
  float lo = 1e9, hi = -1e9;
  for (int j = -2; j <= 2; j++) for (int i = -2; i <= 2; i++) {
    float y = luma(dTap(ivec2(i, j)));
    lo = min(lo, y);
    hi = max(hi, y);
  }
  float edge = smoothstep(0.15, 0.4, hi - lo);
  float Y = luma(c);
  vec3 C = c - Y;
  float purple = smoothstep(0.0, 0.05, min(C.b - C.g, C.r - C.g + 0.05));
  float green = smoothstep(0.03, 0.1, C.g - max(C.r, C.b));
  float w = edge * max(purple, green) * defringe_amount;
  return Y + C * (1.0 - w);
}`,
  apply: "c = defringeStep(c);",
  set(p, a) {
    p.f("defringe_amount", Math.min(1, Math.max(0, (Number(a.defringe) || 0) / 100)));
  },
  active: (a) => (Number(a.defringe) || 0) > 0,
};

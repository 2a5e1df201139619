// Post-crop vignette on display-linear values: a gain in stops that starts at the midpoint's
// radius and is full at the edge. "elliptic" follows the crop frame, "circular" reaches the
// corners, "fill" reaches the middle of the shorter side (stronger).

import { vignetteMethodOf } from "../../adjust";
import type { Operator } from "./types";

const METHODS = { elliptic: 0, circular: 1, fill: 2 } as const;

export const vignette: Operator = {
  name: "vignette",
  stage: "colour",
  reads: ["vignette"],
  glsl: `
uniform float vignette_amount;
uniform float vignette_mid;
uniform int vignette_method;
vec3 vignetteStep(vec3 c) {
  if (vignette_amount == 0.0) return c;
  vec2 half_ = uOutSize * 0.5;
  vec2 d = cP - half_;
  float r = vignette_method == 0 ? length(d / half_) * 0.70710678
          : vignette_method == 1 ? length(d) / length(half_)
          : length(d) / min(half_.x, half_.y);
  float r0 = mix(0.05, 0.9, vignette_mid);
  float f = smoothstep(r0, 1.0 + 0.5 * (1.0 - vignette_mid), r);
  return c * exp2(1.6 * vignette_amount * f);
}`,
  apply: "c = vignetteStep(c);",
  set(p, a) {
    p.f("vignette_amount", Math.min(1, Math.max(-1, (Number(a.vignette.amount) || 0) / 100)));
    p.f("vignette_mid", Math.min(1, Math.max(0, Number(a.vignette.midpoint ?? 50) / 100)));
    p.i("vignette_method", METHODS[vignetteMethodOf(a)] ?? 1);
  },
};

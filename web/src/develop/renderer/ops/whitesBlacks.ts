// Whites and blacks, scene-linear: whites lift or lower the brightest tones only (the gain fades
// in above the upper mid-tones), blacks move the black point.

import type { Operator } from "./types";

export const whitesBlacks: Operator = {
  name: "whitesBlacks",
  stage: "tone",
  reads: ["whites", "blacks"],
  glsl: `
uniform float whitesBlacks_white;
uniform float whitesBlacks_black;
vec3 whitesBlacksStep(vec3 c) {
  if (whitesBlacks_white != 0.0) c *= exp2(whitesBlacks_white * smoothstep(0.05, 1.0, luma(c)));
  if (whitesBlacks_black != 0.0) c = (c - whitesBlacks_black) / (1.0 - whitesBlacks_black);
  return c;
}`,
  apply: "c = whitesBlacksStep(c);",
  set(p, a) {
    p.f("whitesBlacks_white", ((Number(a.whites) || 0) / 100) * 0.8);
    p.f("whitesBlacks_black", (-(Number(a.blacks) || 0) / 100) * 0.02);
  },
};

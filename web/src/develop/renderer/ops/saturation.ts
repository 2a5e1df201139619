// Saturation scales OkLCh chroma evenly; vibrance favours the muted colours and spares the
// already saturated ones.

import type { Operator } from "./types";

export const saturation: Operator = {
  name: "saturation",
  stage: "colour",
  reads: ["saturation", "vibrance"],
  glsl: `
uniform float sat_gain;
uniform float sat_vib;
vec3 saturationStep(vec3 c) {
  if (sat_gain == 1.0 && sat_vib == 0.0) return c;
  vec3 lab = toOklab(c);
  float ch = length(lab.yz);
  float g = sat_gain * (1.0 + sat_vib * (1.0 - smoothstep(0.0, 0.2, ch)));
  return fromOklab(vec3(lab.x, lab.yz * max(g, 0.0)));
}`,
  apply: "c = saturationStep(c);",
  set(p, a) {
    p.f("sat_gain", 1 + (Number(a.saturation) || 0) / 100);
    p.f("sat_vib", (Number(a.vibrance) || 0) / 100);
  },
};

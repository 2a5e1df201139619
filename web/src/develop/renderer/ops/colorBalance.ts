// Colour balance wheels in Oklab: each wheel pushes a, b towards its hue by its amount and
// shifts lightness by its `lum`, weighted by its tonal range. `gradeBlend` widens the overlap of
// the ranges, `gradeBias` moves the split between shadows and highlights.

import type { Wheel } from "../../adjust";
import { okHue } from "./hue";
import type { Operator } from "./types";

function wheel(w: Wheel | undefined): number[] {
  const amt = (Number(w?.amount) || 0) / 100;
  const h = okHue(Number(w?.hue) || 0);
  return [Math.cos(h) * amt * 0.06, Math.sin(h) * amt * 0.06, ((Number(w?.lum) || 0) / 100) * 0.15, 0];
}

export const colorBalance: Operator = {
  name: "colorBalance",
  stage: "colour",
  reads: ["balance", "gradeBlend", "gradeBias"],
  glsl: `
uniform bool cb_on;
uniform vec4 cb_wheel[4];
uniform vec3 cb_split;
vec3 colorBalanceStep(vec3 c) {
  if (!cb_on) return c;
  vec3 lab = toOklab(c);
  float L = clamp(lab.x, 0.0, 1.0);
  float s = cb_split.z;
  float ws = 1.0 - smoothstep(cb_split.x - s, cb_split.x + s, L);
  float wh = smoothstep(cb_split.y - s, cb_split.y + s, L);
  float wm = max(0.0, 1.0 - ws - wh);
  vec3 d = cb_wheel[0].xyz + cb_wheel[1].xyz * ws + cb_wheel[2].xyz * wm + cb_wheel[3].xyz * wh;
  return fromOklab(vec3(lab.x + d.z, lab.yz + d.xy));
}`,
  apply: "c = colorBalanceStep(c);",
  set(p, a) {
    const b = a.balance;
    const wheels = [wheel(b.master), wheel(b.shadows), wheel(b.mids), wheel(b.highs)];
    const on = wheels.some((w) => w.some((v) => v !== 0));
    const bias = (Number(a.gradeBias) || 0) / 100;
    const blend = Math.min(100, Math.max(0, Number(a.gradeBlend ?? 50))) / 100;
    p.i("cb_on", on ? 1 : 0);
    p.v4v("cb_wheel", wheels.flat());
    p.v3("cb_split", [0.33 + 0.15 * bias, 0.66 + 0.15 * bias, 0.04 + 0.2 * blend]);
  },
};

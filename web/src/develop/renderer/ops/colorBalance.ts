// Colour balance wheels in Oklab: each wheel pushes a, b towards its hue by its amount and
// shifts lightness by its `lum`, weighted by its tonal range. `gradeBlend` widens the overlap of
// the ranges, `gradeBias` moves the split between shadows and highlights.

import type { Wheel } from "../../adjust";
import { okHue } from "./hue";
import type { Operator } from "./types";

/** A wheel as its Oklab push (a, b), lightness shift and 0. */
export function wheel(w: Wheel | undefined): number[] {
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
  return balanceWith(c, cb_wheel[0], cb_wheel[1], cb_wheel[2], cb_wheel[3], cb_split);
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

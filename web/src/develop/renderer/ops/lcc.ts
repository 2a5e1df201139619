// Lens-cast calibration: the per-channel gains of a white reference shot (a 48 x rows grid),
// applied to camera RGB at the recorded position before white balance, mixed by the amount.

import type { Operator } from "./types";

export const lcc: Operator = {
  name: "lcc",
  stage: "camera",
  reads: ["lcc"],
  glsl: `
uniform bool lcc_on;
uniform float lcc_amount;
uniform sampler2D lcc_gain;
vec3 lccStep(vec3 c, vec2 suv) {
  if (!lcc_on) return c;
  return c * mix(vec3(1.0), texture(lcc_gain, suv).rgb, lcc_amount);
}`,
  apply: "c = lccStep(c, suv);",
  set(p, a, ctx) {
    const rec = a.lcc as { amount?: unknown } | null;
    p.i("lcc_on", ctx.lcc ? 1 : 0);
    const amount = typeof rec?.amount === "number" && Number.isFinite(rec.amount) ? rec.amount : 100;
    p.f("lcc_amount", Math.min(1, Math.max(0, amount / 100)));
    p.tex("lcc_gain", ctx.lcc);
  },
};

/** The gain grid of an LCC record (w x h x 3, row by row), or null for none or a malformed one. */
export function lccGrid(v: unknown): { w: number; h: number; gain: Float32Array } | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as { w?: unknown; h?: unknown; gain?: unknown };
  const w = Number(o.w);
  const h = Number(o.h);
  if (!Number.isInteger(w) || !Number.isInteger(h) || w < 1 || h < 1 || w * h > 1 << 20 || !Array.isArray(o.gain) || o.gain.length !== w * h * 3) return null;
  const gain = new Float32Array(w * h * 3);
  for (let i = 0; i < gain.length; i++) {
    const g = Number(o.gain[i]);
    gain[i] = Number.isFinite(g) && g > 0 ? Math.min(8, Math.max(0.125, g)) : 1;
  }
  return { w, h, gain };
}

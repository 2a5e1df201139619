// Tone curves on display-encoded values, evaluated by `evalCurve` and baked into one float
// table: red, green and blue hold the channel curve after the master curve, alpha the luma
// curve. The table is read with texelFetch and interpolated here, so no float filtering is
// needed and the curve keeps full precision.

import type { Curves, Point } from "../../adjust";
import { evalCurve } from "../../curve";
import type { Operator } from "./types";
import { ROW_CURVES } from "../tables";

export const CURVE_TABLE = 4096;

const isIdentity = (pts: Point[]) => pts.length === 2 && pts[0].x === 0 && pts[0].y === 0 && pts[1].x === 1 && pts[1].y === 1;

export function curvesIdentity(c: Curves): boolean {
  return [c.master, c.r, c.g, c.b, c.luma].every((p) => Array.isArray(p) && isIdentity(p));
}

/** The baked table: CURVE_TABLE RGBA entries over 0..1. */
export function bakeCurves(c: Curves): Float32Array {
  const m = evalCurve(c.master);
  const r = evalCurve(c.r);
  const g = evalCurve(c.g);
  const b = evalCurve(c.b);
  const l = evalCurve(c.luma);
  const out = new Float32Array(CURVE_TABLE * 4);
  for (let i = 0; i < CURVE_TABLE; i++) {
    const x = i / (CURVE_TABLE - 1);
    const y = m(x);
    out[i * 4] = r(y);
    out[i * 4 + 1] = g(y);
    out[i * 4 + 2] = b(y);
    out[i * 4 + 3] = l(x);
  }
  return out;
}

export const curves: Operator = {
  name: "curves",
  stage: "tone",
  reads: ["curves"],
  glsl: `
uniform bool curves_on;
vec4 curvesAt(float x) { return tableAt(uTables, ${ROW_CURVES}, ${CURVE_TABLE}, x); }
vec3 curvesStep(vec3 c) {
  if (!curves_on) return c;
  c = vec3(curvesAt(c.r).r, curvesAt(c.g).g, curvesAt(c.b).b);
  // The luma curve moves brightness and leaves colour differences alone.
  float y = luma(c);
  return c + (curvesAt(y).a - y);
}`,
  apply: "c = curvesStep(c);",
  set(p, a) {
    p.i("curves_on", curvesIdentity(a.curves) ? 0 : 1);
  },
};

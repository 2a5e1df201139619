// Calibration: the working primaries turned and saturated (one matrix, white kept), and a
// green-magenta tint of the shadows.

import { calibMatrix } from "../colour";
import type { Operator } from "./types";

export const calibration: Operator = {
  name: "calibration",
  stage: "colour",
  reads: ["calib"],
  glsl: `
uniform mat3 calib_m;
uniform float calib_tint;
vec3 calibrationStep(vec3 c) {
  c = calib_m * c;
  if (calib_tint != 0.0) c.g *= 1.0 - calib_tint * (1.0 - smoothstep(0.0, 0.2, luma(c)));
  return c;
}`,
  apply: "c = calibrationStep(c);",
  set(p, a) {
    p.m3("calib_m", calibMatrix(a.calib));
    p.f("calib_tint", ((Number(a.calib.shadowTint) || 0) / 100) * 0.15);
  },
};

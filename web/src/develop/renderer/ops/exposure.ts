// Exposure in stops: a plain gain on scene-linear values.

import type { Operator } from "./types";

export const exposure: Operator = {
  name: "exposure",
  stage: "tone",
  reads: ["exposure"],
  glsl: `uniform float exposure_gain;`,
  apply: "c *= exposure_gain;",
  set(p, a) {
    p.f("exposure_gain", Math.pow(2, Number(a.exposure) || 0));
  },
};

// A 3D .cube LUT, applied to display-encoded sRGB (the space grading LUTs are made for) and
// mixed with the unaltered colour by its amount.

import { REC2020_TO_SRGB, SRGB_TO_REC2020 } from "../colour";
import { glslMat3 } from "../gl";
import type { Operator } from "./types";

export const lut3d: Operator = {
  name: "lut3d",
  stage: "colour",
  reads: ["lut"],
  glsl: `
uniform bool lut_on;
uniform float lut_amount;
uniform float lut_size;
uniform vec3 lut_min;
uniform vec3 lut_max;
uniform highp sampler3D lut_table;
vec3 lut3dStep(vec3 c) {
  if (!lut_on) return c;
  vec3 e = clamp(srgbEnc(${glslMat3(REC2020_TO_SRGB)} * c), 0.0, 1.0);
  vec3 t = clamp((e - lut_min) / (lut_max - lut_min), 0.0, 1.0);
  vec3 g = texture(lut_table, (t * (lut_size - 1.0) + 0.5) / lut_size).rgb;
  vec3 graded = ${glslMat3(SRGB_TO_REC2020)} * srgbDec(g);
  return mix(c, graded, lut_amount);
}`,
  apply: "c = lut3dStep(c);",
  set(p, a, ctx) {
    const on = Boolean(a.lut && ctx.lut);
    p.i("lut_on", on ? 1 : 0);
    p.f("lut_amount", Math.min(1, Math.max(0, (Number(a.lut?.amount ?? 100) || 0) / 100)));
    p.f("lut_size", ctx.lut?.size ?? 2);
    p.v3("lut_min", ctx.lut?.min ?? [0, 0, 0]);
    p.v3("lut_max", ctx.lut?.max ?? [1, 1, 1]);
    p.tex("lut_table", ctx.lut?.tex ?? null, 0x806f /* TEXTURE_3D */);
  },
};

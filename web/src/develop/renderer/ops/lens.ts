// Lens corrections from the photo's profile. Distortion and lateral colour are part of the
// geometry map (`LENS_GLSL`, used by every tone pass's sampling), so a corrected pixel is
// resampled once; light falloff is a gain at the recorded position, first in the tone stage,
// in linear light before exposure. The maths is `lens.ts`'s, which the tests hold against the
// calibration library.

import type { LensModel } from "../../lens";
import type { Operator } from "./types";

export const LENS_GLSL = `
uniform bool lens_on;
uniform bool lens_tca;
uniform bool lens_vig;
uniform vec2 lens_c;       // image centre, full-size pixels
uniform float lens_norm;   // full-size pixels -> normalised
uniform float lens_scale;  // autoScale
uniform vec4 lens_d;       // distortion factor c0..c3
uniform float lens_d4;     // and c4
uniform vec3 lens_tr;      // red v, c, b
uniform vec3 lens_tb;      // blue v, c, b
uniform vec3 lens_k;       // vignetting k1..k3
uniform float lens_vigScale;
uniform float lens_falloff;
// Corrected full-size point -> where channel ch (0 red, 1 green, 2 blue) of it was recorded.
vec2 lensMap(vec2 s, int ch) {
  if (!lens_on) return s;
  vec2 u = (s - lens_c) * lens_norm * lens_scale;
  float r = length(u);
  u *= lens_d.x + r * (lens_d.y + r * (lens_d.z + r * (lens_d.w + r * lens_d4)));
  if (lens_tca && ch != 1) {
    vec3 t = ch == 0 ? lens_tr : lens_tb;
    float q = length(u);
    u *= t.x + q * (t.y + q * t.z);
  }
  return u / lens_norm + lens_c;
}
// The gain that undoes the falloff at a recorded full-size point.
float lensGain(vec2 s) {
  if (!lens_on || !lens_vig) return 1.0;
  float r = length(s - lens_c) * lens_norm * lens_vigScale;
  float r2 = r * r;
  float v = 1.0 + r2 * (lens_k.x + r2 * (lens_k.y + r2 * lens_k.z));
  return 1.0 + lens_falloff * (1.0 / max(v, 0.05) - 1.0);
}`;

export function setLens(p: { i(n: string, v: number): void; f(n: string, v: number): void; v2(n: string, a: number, b: number): void; v3(n: string, v: readonly number[]): void; v4(n: string, v: readonly number[]): void }, m: LensModel | null): void {
  p.i("lens_on", m ? 1 : 0);
  if (!m) return;
  p.i("lens_tca", m.tcaR && m.tcaB ? 1 : 0);
  p.i("lens_vig", m.vig ? 1 : 0);
  p.v2("lens_c", m.cx, m.cy);
  p.f("lens_norm", m.norm);
  p.f("lens_scale", m.scale);
  p.v4("lens_d", m.dist.slice(0, 4));
  p.f("lens_d4", m.dist[4]);
  p.v3("lens_tr", m.tcaR ?? [1, 0, 0]);
  p.v3("lens_tb", m.tcaB ?? [1, 0, 0]);
  p.v3("lens_k", m.vig ?? [0, 0, 0]);
  p.f("lens_vigScale", m.vigScale);
  p.f("lens_falloff", m.falloff);
}

export const lens: Operator = {
  name: "lens",
  stage: "tone",
  reads: ["lens"],
  glsl: "",
  // `src` is the recorded full-size position of this point (green channel).
  apply: "c *= lensGain(src);",
  set(p, _a, ctx) {
    setLens(p, ctx.lens);
  },
};

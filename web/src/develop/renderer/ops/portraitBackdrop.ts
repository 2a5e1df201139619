// The backdrop: everything outside the person mask (its edge softened by `feather`), in
// scene-linear light. The blur goes towards the neighbourhood picture (the smooth source-space
// mask) and grows with the distance from the person: a coarse mip level of the person mask says
// how far away a pixel is. Linear in the slider (value / 100):
//   clean    up to 0.9 of the fine and 0.5 of the coarse detail removed
//   uniform  chroma 0.8 of the way to the neighbourhood's
//   blur     0.35 of the way to the neighbourhood next to the person, all of it far away
//   feather  the person's edge read from mip level 0 (sharp) up to 3
//   bright   0.7 stop;  sat  chroma x (1 + v)

import type { Adjust } from "../../adjust";
import { share } from "./portraitMasks";
import type { Operator } from "./types";

export function backdropUniforms(a: Pick<Adjust, "backdrop">): number[] {
  const b = a.backdrop;
  return [share(b, "clean"), share(b, "uniform"), share(b, "blur"), share(b, "feather"), share(b, "bright", false), share(b, "sat", false)];
}

export const portraitBackdrop: Operator = {
  name: "portraitBackdrop",
  stage: "local",
  reads: ["backdrop"],
  glsl: `
uniform int bd_on;
uniform vec4 bd_a;
uniform vec2 bd_b;
vec3 portraitBackdropStep(vec3 c, vec3 c0, vec2 uv) {
  if (bd_on == 0 || uPortraitLayer < 0) return c;
  float person = pmWide(PM_PERSON, uv, bd_a.w * 3.0);
  float out_ = 1.0 - clamp(max(person, pm(PM_PERSON, uv)), 0.0, 1.0);
  if (out_ <= 0.0) return c;
  float far = 1.0 - clamp(pmWide(PM_PERSON, uv, 3.0) * 2.0, 0.0, 1.0);
  float I = log2(max(luma(c0), 1e-6));
  float g = -bd_a.x * (0.9 * portraitDetail(uFine, uv, I) + 0.5 * portraitDetail(uCoarse, uv, I)) + bd_b.x * 0.7;
  vec3 o = c * exp2(g);
  vec4 nb = texture(uMaskBlur, uv);
  vec3 seen = max(nb.gba, vec3(0.0)) * (luma(c) / max(luma(c0), 1e-6)) * exp2(bd_b.x * 0.7);
  o = mix(o, seen, bd_a.z * mix(0.35, 1.0, far));
  vec3 lab = toOklab(max(o, vec3(0.0)));
  vec3 near = toOklab(max(seen, vec3(0.0)));
  vec2 ab = mix(lab.yz, near.yz / max(near.x, 1e-4) * lab.x, bd_a.y * 0.8) * (1.0 + bd_b.y);
  return mix(c, fromOklab(vec3(lab.x, ab)), out_);
}`,
  apply: "c = portraitBackdropStep(c, c0, uv);",
  set(p, a) {
    const u = backdropUniforms(a);
    p.i("bd_on", u.some((v) => v !== 0) ? 1 : 0);
    p.v4("bd_a", u.slice(0, 4));
    p.v2("bd_b", u[4], u[5]);
  },
};

// Hair colour and shine in the hair mask, and the flyaway clean-up at its outline (`faceFix`
// flyOut, flyIn). Linear in the slider (value / 100):
//   shine   highlights up by 0.8 of their fine detail, 0.15 stop on the brightest strands
//   bright  0.7 stop;  sat  chroma x (1 + v);  warm  0.03 of Oklab b;  hue  a turn of v x 60°
//   grey    light, colourless strands take 0.9 of the hair's own colour and 0.4 stop less
//   flyOut  the outline band outside the hair and the person goes 0.9 of the way to the
//           neighbourhood;  flyIn  fine dark detail of hair-side skin lifted

import type { Adjust } from "../../adjust";
import { PEOPLE_MAX, PEOPLE_SLOTS, setSlots, share } from "./portraitMasks";
import type { Operator } from "./types";

export function hairUniforms(a: Pick<Adjust, "hair" | "faceFix">): number[][] {
  const h = a.hair;
  return [
    [share(h, "shine"), share(h, "bright", false), share(h, "sat", false), share(h, "warm", false)],
    [share(h, "hue", false), share(h, "grey"), share(a.faceFix, "flyOut"), share(a.faceFix, "flyIn")],
  ];
}

export const portraitHair: Operator = {
  name: "portraitHair",
  stage: "local",
  reads: ["hair", "faceFix", "people"],
  glsl: `
// Per person: two rows a slot, and each face's slot.
uniform int hair_u_on;
uniform vec4 hair_u[${PEOPLE_SLOTS * 2}];
uniform vec4 hair_u_slot[${PEOPLE_MAX / 4}];
vec3 portraitHairStep(vec3 c, vec3 c0, vec2 uv) {
  if (hair_u_on == 0) return c;
  int s = portraitSlot(hair_u_slot, uv);
  if (s < 0) return c;
  vec4 hair_a = hair_u[s * 2], hair_b = hair_u[s * 2 + 1];
  float h = pm(PM_HAIR, uv);
  float band = hair_b.z > 0.0 ? clamp(pmWide(PM_HAIR, uv, 2.0) * 3.0, 0.0, 1.0) * (1.0 - h) * (1.0 - pm(PM_PERSON, uv)) : 0.0;
  float side = hair_b.w > 0.0 ? pm(PM_SKIN, uv) * clamp(pmWide(PM_HAIR, uv, 2.0) * 3.0, 0.0, 1.0) * (1.0 - h) : 0.0;
  if (h + band + side <= 0.0) return c;
  vec4 nb = texture(uMaskBlur, uv);
  vec3 seen = max(nb.gba, vec3(0.0)) * (luma(c) / max(luma(c0), 1e-6));
  if (h <= 0.0) {
    float I = log2(max(luma(c0), 1e-6));
    c = c * exp2(-side * hair_b.w * min(portraitDetail(uFine, uv, I), 0.0));
    return mix(c, seen, band * hair_b.z * 0.9);
  }
  float I = log2(max(luma(c0), 1e-6));
  float dF = portraitDetail(uFine, uv, I);
  float g = hair_a.x * (0.8 * max(dF, 0.0) + 0.15 * smoothstep(nb.r, nb.r + 0.5, I)) + hair_a.y * 0.7;
  vec3 lab = toOklab(max(c * exp2(g * h), vec3(0.0)));
  vec3 own = toOklab(max(seen, vec3(0.0)));
  float greyish = smoothstep(0.05, 0.015, length(lab.yz)) * smoothstep(own.x, own.x + 0.2, lab.x);
  vec2 ab = mix(lab.yz, own.yz, hair_b.y * 0.9 * greyish);
  float L = lab.x * exp2(-hair_b.y * 0.4 * greyish / 3.0);
  ab *= 1.0 + hair_a.z;
  ab.y += hair_a.w * 0.03;
  float t = hair_b.x * PI / 3.0;
  ab = vec2(ab.x * cos(t) - ab.y * sin(t), ab.x * sin(t) + ab.y * cos(t));
  vec3 o = fromOklab(vec3(L, ab));
  o = mix(c, o, h);
  return mix(o, seen, band * hair_b.z * 0.9);
}`,
  apply: "c = portraitHairStep(c, c0, uv);",
  set(p, a, ctx) {
    setSlots(p, "hair_u", a, ctx, hairUniforms);
  },
};

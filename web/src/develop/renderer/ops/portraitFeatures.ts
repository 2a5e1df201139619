// Eyes, brows, teeth, lips, make-up and the face clean-up (`faceFix`, and the eye, teeth and
// lip keys of `skinRetouch`), each in its feature mask drawn from the face mesh. Within the
// eye mask the white is told from the iris by its low chroma and high lightness. Strengths are
// linear in the slider (value / 100):
//   sclera  up to 70 % less chroma and 0.3 stop;  iris  0.8 of the fine detail added
//   catch, catchAdd  the iris's highlights up by 1.2 of their detail, 0.3 stop brighter
//   redEye  the red above the eye's yellow removed, 0.5 stop darker where it was
//   liner, lash, shadow  0.6, 0.8 x dark detail, 0.4 stop down in the ring around the eye
//   brow, browFill  0.6 stop down, 0.7 of the way to the brow's own darkness; browTidy smooths
//   irisTint, irisHue  chroma up to 0.08 towards hue irisHue x 180°
//   eyes (skin)  0.35 stop up in the eye;  teeth  0.5 stop up, teethCool 0.9 of the yellow out
//   lips (skin, -100..100) and lipSat  chroma x (1 + v);  lipLight 0.5 stop;  lipSmooth, lipGloss
//   lipTint, lipHue  chroma 0.1 towards hue lipHue x 180°
//   blush  0.04 of red chroma on the cheeks; contour 0.4 stop down at the face's rim;
//   highlight 0.3 stop up on the cheeks
//   glare  highlights near the eyes above the neighbourhood down by 0.9 of their excess
//   braces, stubble, faceHair  dark detail lifted in the teeth, lower face and hair-side skin
//   teethAlign  the row of teeth evened out: what lies darker than the local mean (the gaps
//           and the shadow of a tooth standing back) lifted by 0.8 of its depth

import type { Adjust } from "../../adjust";
import { PEOPLE_MAX, PEOPLE_SLOTS, setSlots, share } from "./portraitMasks";
import type { Operator } from "./types";

/** The feature operator's uniforms: [eye, eye2, brow, lips, lips2, makeup, fix, misc]. */
export function featureUniforms(a: Pick<Adjust, "skinRetouch" | "faceFix">): number[][] {
  const f = a.faceFix;
  const s = a.skinRetouch;
  return [
    [share(f, "sclera"), share(f, "iris"), Math.max(share(f, "catch"), share(f, "catchAdd")), share(f, "redEye")],
    [share(f, "liner"), share(f, "lash"), share(f, "shadow"), share(s, "eyes")],
    [share(f, "brow"), share(f, "browFill"), share(f, "browTidy"), share(f, "irisTint")],
    [share(s, "lips", false), share(f, "lipSat", false), share(f, "lipLight", false), share(s, "lipSmooth")],
    [share(f, "lipGloss"), share(f, "lipTint"), share(f, "lipHue", false), share(f, "irisHue", false)],
    [share(f, "blush"), share(f, "contour"), share(f, "highlight"), share(s, "teeth")],
    [share(f, "glare"), share(f, "braces"), share(f, "stubble"), share(f, "faceHair")],
    [share(s, "teethCool"), share(s, "nostrils"), share(s, "teethAlign"), 0],
  ];
}

export const portraitFeatures: Operator = {
  name: "portraitFeatures",
  stage: "local",
  reads: ["skinRetouch", "faceFix", "people"],
  glsl: `
// Per person: eight rows a slot, and each face's slot.
uniform int feat_u_on;
uniform vec4 feat_u[${PEOPLE_SLOTS * 8}];
uniform vec4 feat_u_slot[${PEOPLE_MAX / 4}];
vec2 featTint(vec2 ab, float hue, float amount) { return ab + amount * vec2(cos(hue), sin(hue)); }
vec3 portraitFeatureStep(vec3 c, vec3 c0, vec2 uv) {
  if (feat_u_on == 0) return c;
  float eyes = pm(PM_EYES, uv);
  float lips = pm(PM_LIPS, uv);
  float teeth = pm(PM_TEETH, uv);
  float brows = pm(PM_BROWS, uv);
  float cheeks = pm(PM_CHEEKS, uv);
  float skin = pm(PM_SKIN, uv);
  // The lids and the skin around the eyes: make-up and glare stay on the face.
  float near = clamp(pmWide(PM_EYES, uv, 2.0) * 3.0 - eyes * 3.0, 0.0, 1.0) * (1.0 - eyes) * skin;
  float around = clamp(pmWide(PM_EYES, uv, 3.0) * 4.0, 0.0, 1.0) * (1.0 - eyes) * skin;
  float rim = skin * clamp(1.0 - pmWide(PM_SKIN, uv, 3.0), 0.0, 1.0);
  float hairSide = skin * clamp(pmWide(PM_HAIR, uv, 3.0) * 3.0, 0.0, 1.0);
  float lower = skin * (1.0 - cheeks) * (1.0 - around) * (1.0 - brows);
  if (eyes + lips + teeth + brows + cheeks + skin + near + around <= 0.0) return c;
  int s = portraitSlot(feat_u_slot, uv);
  if (s < 0) return c;
  int r = s * 8;
  vec4 u0 = feat_u[r], u1 = feat_u[r + 1], u2 = feat_u[r + 2], u3 = feat_u[r + 3];
  vec4 u4 = feat_u[r + 4], u5 = feat_u[r + 5], u6 = feat_u[r + 6], u7 = feat_u[r + 7];
  float I = log2(max(luma(c0), 1e-6));
  float dF = portraitDetail(uFine, uv, I);
  float dC = portraitDetail(uCoarse, uv, I);
  vec4 nb = texture(uMaskBlur, uv);
  vec3 lab0 = toOklab(max(c, vec3(0.0)));
  float white = smoothstep(0.06, 0.02, length(lab0.yz)) * smoothstep(0.35, 0.6, lab0.x);
  float sclera = eyes * white;
  float iris = eyes * (1.0 - white);
  float g = 0.0;
  g += sclera * u0.x * 0.3 + iris * (u0.y * 0.8 * dF + u0.z * (1.2 * max(dF, 0.0) + 0.3 * smoothstep(0.0, 0.3, dF)));
  g += eyes * u1.w * 0.35;
  float redExcess = max(lab0.y - max(lab0.z, 0.0) - 0.02, 0.0);
  g -= eyes * u0.w * 0.5 * smoothstep(0.0, 0.05, redExcess);
  g -= near * (u1.x * 0.6 * smoothstep(0.0, 0.5, 1.0 - near) + u1.y * 0.8 * max(-dF, 0.0)) + around * u1.z * 0.4;
  g -= brows * u2.x * 0.6;
  g += brows * u2.y * 0.7 * min(nb.r - I, 0.0);
  g -= clamp(pmWide(PM_BROWS, uv, 2.0) * 2.0, 0.0, 1.0) * (1.0 - brows) * u2.z * max(-dF, 0.0);
  g += lips * (u3.z * 0.5 - u3.w * 0.9 * dF + u4.x * 0.8 * max(dF, 0.0));
  float dT = dF + dC;
  // The gaps between teeth are edges the edge-aware detail keeps in its base, so their depth is
  // taken against the plain local mean of the decomposition's fine window (base = a I + b over
  // a window whose mean is b / (1 - a)).
  float gaps = u7.z > 0.0 ? max(portraitMean(uFine, uv, I) - I, 0.0) : 0.0;
  g += teeth * (u5.w * 0.5 - u6.y * min(dT, 0.0) + u7.z * 0.8 * gaps);
  g -= rim * u5.y * 0.4;
  g += cheeks * u5.z * 0.3;
  g -= around * u6.x * 0.9 * max(I - nb.r - 0.2, 0.0);
  g -= (lower * u6.z + hairSide * u6.w) * min(dF, 0.0);
  g -= skin * u7.y * 0.5 * min(dC, 0.0) * (1.0 - cheeks) * clamp(pmWide(PM_LIPS, uv, 4.0) * 4.0, 0.0, 1.0);
  vec3 o = c * exp2(g);
  vec3 lab = toOklab(max(o, vec3(0.0)));
  vec2 ab = lab.yz;
  ab *= 1.0 - sclera * u0.x * 0.7;
  ab.x -= eyes * u0.w * redExcess;
  ab = mix(ab, featTint(ab, u4.w * PI, 0.08), iris * u2.w);
  ab *= 1.0 + lips * (u3.x + u3.y);
  ab = mix(ab, featTint(ab * 0.5, u4.z * PI, 0.1), lips * u4.y);
  ab.y -= teeth * u7.x * 0.9 * max(ab.y, 0.0);
  ab += cheeks * u5.x * vec2(0.04, 0.01);
  return fromOklab(vec3(lab.x, ab));
}`,
  apply: "c = portraitFeatureStep(c, c0, uv);",
  set(p, a, ctx) {
    setSlots(p, "feat_u", a, ctx, featureUniforms);
  },
};

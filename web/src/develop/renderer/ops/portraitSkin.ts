// Skin retouching in the skin mask, in scene-linear light among the local operators. The
// frequency separation is edge-aware: its layers are the fine and coarse scales of the cached
// guided-filter decomposition of log luminance (detail = I - (a I + b)), so smoothing never
// bleeds across the edge of an eye, a lip or the face. Colour moves work in Oklab against the
// neighbourhood (the smooth source-space mask); dodge and burn work on the face's mesh regions.
//
// Strengths are linear in the slider (value / 100) and scaled to these limits:
//   smooth      removes up to 0.85 of the coarse and 0.9 of the fine detail (stops)
//   texture     gives back up to 0.8 of the fine detail smooth removed
//   sharp       adds 0.8 of the fine detail
//   blemish, moles   lift dark detail (spots) by up to 0.9 of its depth
//   even, uniform    move chroma towards the neighbourhood's (0.7, 0.5 of the way)
//   redness     takes up to 0.8 of the red that exceeds the skin's yellow
//   shine       takes up to 0.8 of the highlight above the neighbourhood (stops)
//   glow        adds 0.25 of the neighbourhood's light, brightest parts most
//   bright, warm, skinSat   0.5 stop, 0.02 of Oklab b, 50 % chroma
//   volumes, contour  0.3 stop up on the cheeks, 0.4 stop down along the face's rim
//   lines (nasolabial .. neck)  lift the dark detail of the folds by up to its depth
//   eyeBags, eyeLift  lift under-eye darkness by its depth, up to 0.35 stop brighter
//   toneMatch, bodyLift  chroma towards, and 0.5 stop up, where skin is not face

import type { Adjust } from "../../adjust";
import { PEOPLE_MAX, PEOPLE_SLOTS, setSlots, share } from "./portraitMasks";
import type { Operator } from "./types";

const VOLUMES = ["volume", "volFore", "volCheek", "volEye", "volNose", "volChin", "volMid", "volBrow", "volMouth"] as const;
const LINES = ["nasolabial", "forehead", "eyeLines", "mouthLines", "cheekLines", "neck"] as const;

const mean = (g: unknown, keys: readonly string[]): number => keys.reduce((s, k) => s + share(g, k), 0) / keys.length;
const most = (g: unknown, keys: readonly string[]): number => Math.max(...keys.map((k) => share(g, k)));

/** The skin operator's uniforms from `skinRetouch`: [fs, colour, tone, volume, body]. */
export function skinUniforms(a: Pick<Adjust, "skinRetouch">): number[][] {
  const g = a.skinRetouch;
  return [
    [share(g, "smooth"), share(g, "texture"), share(g, "sharp"), Math.max(share(g, "blemish"), share(g, "moles"))],
    [share(g, "even"), share(g, "uniform"), share(g, "redness"), share(g, "shine")],
    [share(g, "glow"), share(g, "bright", false), share(g, "warm", false), share(g, "skinSat", false)],
    [Math.min(1, most(g, VOLUMES) * 0.6 + mean(g, VOLUMES) * 0.4), share(g, "contour"), most(g, LINES), Math.max(share(g, "eyeBags"), share(g, "eyeLift"))],
    [share(g, "toneMatch"), share(g, "bodyLift"), share(g, "eyeLift"), share(g, "aegyo")],
  ];
}

export const portraitSkin: Operator = {
  name: "portraitSkin",
  stage: "local",
  reads: ["skinRetouch", "people"],
  glsl: `
// Per person: five rows a slot (fs, col, tone, vol, body), and each face's slot.
uniform int skin_u_on;
uniform vec4 skin_u[${PEOPLE_SLOTS * 5}];
uniform vec4 skin_u_slot[${PEOPLE_MAX / 4}];
// The detail of one scale of the decomposition at uv: the luminance's departure from its
// edge-aware base, in stops.
float portraitDetail(sampler2D t, vec2 uv, float I) {
  vec4 ab = bilinUv(t, uv);
  return I - (ab.x * I + ab.y);
}
// The plain (not edge-aware) mean of log luminance over one scale's window: b / (1 - a); I
// where the window is all edge (a near 1) and the mean cannot be told.
float portraitMean(sampler2D t, vec2 uv, float I) {
  vec4 ab = bilinUv(t, uv);
  float k = 1.0 - ab.x;
  return k > 0.05 ? ab.y / k : I;
}
vec3 portraitSkinStep(vec3 c, vec3 c0, vec2 uv) {
  if (skin_u_on == 0) return c;
  float m = pm(PM_SKIN, uv);
  if (m <= 0.0) return c;
  int s = portraitSlot(skin_u_slot, uv);
  if (s < 0) return c;
  vec4 skin_fs = skin_u[s * 5], skin_col = skin_u[s * 5 + 1], skin_tone = skin_u[s * 5 + 2];
  vec4 skin_vol = skin_u[s * 5 + 3], skin_body = skin_u[s * 5 + 4];
  float I = log2(max(luma(c0), 1e-6));
  float dF = portraitDetail(uFine, uv, I);
  float dC = portraitDetail(uCoarse, uv, I);
  vec4 nb = texture(uMaskBlur, uv);
  float g = -skin_fs.x * (0.85 * dC + 0.9 * dF * (1.0 - 0.8 * skin_fs.y));
  g += skin_fs.z * 0.8 * dF;
  g -= skin_fs.w * 0.9 * min(dF + dC, 0.0);
  g -= skin_col.w * 0.8 * max(I - nb.r - 0.15, 0.0);
  // Dodge and burn on the mesh's regions, all inside the skin.
  float cheeks = pm(PM_CHEEKS, uv);
  float folds = pm(PM_FOLDS, uv);
  float eyesNear = clamp(pmWide(PM_EYES, uv, 3.0) * 4.0 - pm(PM_EYES, uv) * 4.0, 0.0, 1.0);
  float rim = clamp(1.0 - pmWide(PM_SKIN, uv, 3.0), 0.0, 1.0);
  g += skin_vol.x * 0.3 * cheeks - skin_vol.y * 0.4 * rim;
  g -= skin_vol.z * folds * min(dF + dC, 0.0);
  g += eyesNear * (skin_body.z * 0.35 - skin_vol.w * min(dC, 0.0));
  float face = clamp(pmWide(PM_CHEEKS, uv, 4.0) * 6.0, 0.0, 1.0);
  g += skin_body.y * 0.5 * (1.0 - face);
  g += skin_tone.y * 0.5;
  vec3 o = c * exp2(g * m);
  vec3 lab = toOklab(max(o, vec3(0.0)));
  vec3 near = toOklab(max(nb.gba, vec3(0.0)));
  vec2 nab = near.yz / max(near.x, 1e-4) * lab.x;
  float ev = clamp(skin_col.x * 0.7 + skin_col.y * 0.5 + skin_body.x * 0.6 * (1.0 - face), 0.0, 1.0);
  vec2 ab = mix(lab.yz, nab, ev);
  ab.x -= skin_col.z * 0.8 * max(ab.x - 0.7 * max(ab.y, 0.0), 0.0);
  ab.y += skin_tone.z * 0.02;
  ab *= 1.0 + skin_tone.w * 0.5;
  vec3 e = fromOklab(vec3(lab.x, ab));
  vec3 glow = max(nb.gba, vec3(0.0)) * (luma(c) / max(luma(c0), 1e-6));
  e += skin_tone.x * 0.25 * glow * smoothstep(0.05, 0.6, luma(glow));
  return mix(c, e, m);
}`,
  apply: "c = portraitSkinStep(c, c0, uv);",
  set(p, a, ctx) {
    setSlots(p, "skin_u", a, ctx, skinUniforms);
  },
};

// Camera profiles and looks. In the camera stage (after the camera matrix, which a DNG
// profile's forward matrix replaces): the HueSatMap, the exposure offset (BaselineExposureOffset,
// a look's `lutBase`), then the LookTable, both as 3D HSV textures on linear ProPhoto RGB, as
// the DNG format defines them. After the tone model (`look`): a camera look's display table and
// the base curve composed after it, the camera-match tint bands and the camera-JPEG match. The
// profile tone curve is the tone model's base curve for base "profile" (`tone.ts`).

import type { Adjust } from "../../adjust";
import { PROPHOTO_TO_REC2020, REC2020_TO_PROPHOTO, REC2020_TO_SRGB, SRGB_TO_REC2020, mul3, type M3 } from "../colour";
import { glslMat3 } from "../gl";
import type { Operator } from "./types";

const TEXTURE_3D = 0x806f;
export const TINT_BANDS = 16;

/** Rec. 709 (sRGB) linear <-> working Rec. 2020, for the camera-JPEG match's matrix. */
const SRGB_M = REC2020_TO_SRGB;

/** The camera-JPEG match {m, c} when it is well formed: m 9 numbers, c 17 knots. */
export function jpegMatchOf(a: Pick<Adjust, "jpegMatch">): { m: M3; c: number[] } | null {
  const j = a.jpegMatch as { m?: unknown; c?: unknown } | null | undefined;
  if (!j || !Array.isArray(j.m) || j.m.length !== 9 || !Array.isArray(j.c) || j.c.length !== 17) return null;
  if (![...j.m, ...j.c].every((v) => typeof v === "number" && Number.isFinite(v))) return null;
  return { m: j.m as M3, c: j.c as number[] };
}

/** The match in the working primaries: Rec. 2020 -> 709, the record's matrix, 709 -> Rec. 2020. */
export function jpegMatchMatrix(m: M3): M3 {
  return mul3(SRGB_TO_REC2020, mul3(m, SRGB_M));
}

/** The camera-match tint: 16 bands of three channel gains, or null. */
export function tintBandsOf(t: unknown): number[] | null {
  if (!Array.isArray(t) || t.length !== TINT_BANDS) return null;
  const out: number[] = [];
  for (const b of t) {
    if (!Array.isArray(b) || b.length !== 3 || !b.every((v) => typeof v === "number" && Number.isFinite(v) && v > 0)) return null;
    out.push(b[0], b[1], b[2]);
  }
  return out;
}

export const profileMaps: Operator = {
  name: "profileMaps",
  stage: "camera",
  reads: ["profile"],
  glsl: `
uniform bool pm_hsmOn;
uniform bool pm_lookOn;
uniform float pm_gain;
uniform highp sampler3D pm_hsm;
uniform highp sampler3D pm_look;
uniform vec3 pm_hsmDims;
uniform vec3 pm_lookDims;
uniform bool pm_hsmSrgb;
uniform bool pm_lookSrgb;
// A DNG hue/saturation/value map on linear ProPhoto RGB: hue in 0..6, saturation and value of
// the largest channel; the table gives (hue shift in degrees, saturation scale, value scale).
vec3 pmHsv(vec3 c, highp sampler3D t, vec3 dims, bool srgbV) {
  vec3 p = max(${glslMat3(REC2020_TO_PROPHOTO)} * c, 0.0);
  float v = max(p.r, max(p.g, p.b));
  if (v <= 0.0) return c;
  float mn = min(p.r, min(p.g, p.b));
  float s = (v - mn) / v;
  float h = 0.0;
  if (v > mn) {
    float d = v - mn;
    if (v == p.r) h = (p.g - p.b) / d;
    else if (v == p.g) h = 2.0 + (p.b - p.r) / d;
    else h = 4.0 + (p.r - p.g) / d;
    if (h < 0.0) h += 6.0;
  }
  float vv = srgbV ? srgbEnc1(clamp(v, 0.0, 1.0)) : clamp(v, 0.0, 1.0);
  vec3 q = vec3((h / 6.0 * dims.x + 0.5) / (dims.x + 1.0), (s * (dims.y - 1.0) + 0.5) / dims.y, (vv * (dims.z - 1.0) + 0.5) / dims.z);
  vec3 m = texture(t, q).rgb;
  h = mod(h + m.x / 60.0, 6.0);
  s = clamp(s * m.y, 0.0, 1.0);
  v *= m.z;
  // HSV back to RGB.
  float f = h - floor(h);
  float a = v * (1.0 - s);
  float b = v * (1.0 - s * f);
  float e = v * (1.0 - s * (1.0 - f));
  int k = int(floor(h));
  vec3 o = k == 0 ? vec3(v, e, a) : k == 1 ? vec3(b, v, a) : k == 2 ? vec3(a, v, e) : k == 3 ? vec3(a, b, v) : k == 4 ? vec3(e, a, v) : vec3(v, a, b);
  return ${glslMat3(PROPHOTO_TO_REC2020)} * o;
}
vec3 profileMapsStep(vec3 c) {
  // A Capture One table takes the profile's place (the texel is still camera RGB here).
  if (camera_c1On) return c;
  if (pm_hsmOn) c = pmHsv(c, pm_hsm, pm_hsmDims, pm_hsmSrgb);
  c *= pm_gain;
  if (pm_lookOn) c = pmHsv(c, pm_look, pm_lookDims, pm_lookSrgb);
  return c;
}`,
  apply: "c = profileMapsStep(c);",
  set(p, _a, ctx) {
    const pr = ctx.profile;
    p.i("pm_hsmOn", pr?.hsm ? 1 : 0);
    p.i("pm_lookOn", pr?.lookMap ? 1 : 0);
    p.f("pm_gain", pr?.gain ?? 1);
    p.tex("pm_hsm", pr?.hsm?.tex ?? null, TEXTURE_3D);
    p.tex("pm_look", pr?.lookMap?.tex ?? null, TEXTURE_3D);
    p.v3("pm_hsmDims", pr?.hsm?.dims ?? [1, 1, 1]);
    p.v3("pm_lookDims", pr?.lookMap?.dims ?? [1, 1, 1]);
    p.i("pm_hsmSrgb", pr?.hsm?.srgb ? 1 : 0);
    p.i("pm_lookSrgb", pr?.lookMap?.srgb ? 1 : 0);
  },
};

export const look: Operator = {
  name: "look",
  stage: "tone",
  reads: ["profile", "base", "jpegMatch"],
  glsl: `
uniform bool look_disp;

uniform bool look_curve;
uniform highp sampler3D look_dispTex;
uniform highp sampler3D look_curveTex;
uniform float look_dispN;
uniform float look_curveN;
uniform bool look_tintOn;
uniform vec3 look_tint[${TINT_BANDS}];
uniform bool look_jpeg;
uniform mat3 look_jpegM;
uniform float look_jpegC[17];
// A table of sRGB-encoded sRGB in and out, red slowest: the texture's x is blue.
vec3 lookTable(highp sampler3D t, float n, vec3 e) {
  vec3 q = clamp(e, 0.0, 1.0).bgr * (n - 1.0) / n + 0.5 / n;
  return texture(t, q).rgb;
}
float lookJpegCurve(float x) {
  float p = clamp(x, 0.0, 1.0) * 16.0;
  int i = min(int(floor(p)), 15);
  return mix(look_jpegC[i], look_jpegC[i + 1], p - float(i));
}
vec3 lookStep(vec3 c) {
  if (look_disp || look_curve) {
    vec3 e = srgbEnc(${glslMat3(REC2020_TO_SRGB)} * srgbDec(c));
    if (look_disp) e = lookTable(look_dispTex, look_dispN, e);
    if (look_curve) e = lookTable(look_curveTex, look_curveN, e);
    c = srgbEnc(${glslMat3(SRGB_TO_REC2020)} * srgbDec(e));
  }
  if (look_tintOn) {
    // Gains by display luminance, interpolated between the sixteenths' centres.
    vec3 l = srgbDec(c);
    float y = clamp(srgbEnc1(clamp(luma(l), 0.0, 1.0)), 0.0, 1.0) * 16.0 - 0.5;
    int i = clamp(int(floor(y)), 0, 15);
    int j = min(i + 1, 15);
    vec3 g = mix(look_tint[i], look_tint[j], clamp(y - float(i), 0.0, 1.0));
    c = srgbEnc(l * g);
  }
  if (look_jpeg) {
    vec3 l = look_jpegM * srgbDec(c);
    float A = max(luma(l), 1e-6);
    float g = max(0.001, srgbDec1(lookJpegCurve(srgbEnc1(A))) / A);
    c = srgbEnc(l * g);
  }
  return c;
}`,
  apply: "c = lookStep(c);",
  set(p, a, ctx) {
    const pr = ctx.profile;
    p.i("look_disp", pr?.disp ? 1 : 0);
    p.i("look_curve", pr?.curve ? 1 : 0);
    p.tex("look_dispTex", pr?.disp?.tex ?? null, TEXTURE_3D);
    p.tex("look_curveTex", pr?.curve?.tex ?? null, TEXTURE_3D);
    p.f("look_dispN", pr?.disp?.n ?? 2);
    p.f("look_curveN", pr?.curve?.n ?? 2);
    p.i("look_tintOn", pr?.tint ? 1 : 0);
    if (pr?.tint) p.v3v("look_tint", pr.tint);
    const j = ctx.raw ? jpegMatchOf(a) : null;
    p.i("look_jpeg", j ? 1 : 0);
    if (j) {
      p.m3("look_jpegM", jpegMatchMatrix(j.m));
      p.fv("look_jpegC", j.c);
    }
  },
};

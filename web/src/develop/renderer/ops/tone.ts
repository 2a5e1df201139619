// The tone model: scene-linear in, display-encoded (sRGB curve, working primaries) out.
// The base curve gives raw photos their rendering: "linear" is none (scene values straight
// through the display curve), any other base a filmic curve with a soft shoulder. A raster photo
// already carries its rendering, so its base is always linear and an untouched record
// reproduces it. Contrast follows `toneModel`: "c1" bends the display-encoded values about their
// middle, "hv" scales scene contrast in stops about middle grey before the base curve.

import { srgbDecode, srgbEncode } from "../colour";
import type { Operator } from "./types";
import { ROW_TONE, TABLE_W } from "../tables";

export const tone: Operator = {
  name: "tone",
  stage: "tone",
  reads: ["base", "toneModel", "contrast", "brightness"],
  glsl: `
uniform bool tone_filmic;
uniform bool tone_profile;
uniform int tone_model;
uniform float tone_contrast;
uniform float tone_bright;
vec3 toneFilmic(vec3 x) {
  x = max(x, 0.0) * 0.8;
  return x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
}
// An S-curve through 0, 0.5 and 1; values outside 0..1 pass with their excess.
float toneS(float x, float g) {
  float y = clamp(x, 0.0, 1.0);
  float s = y < 0.5 ? 0.5 * pow(2.0 * y, g) : 1.0 - 0.5 * pow(2.0 * (1.0 - y), g);
  return s + (x - y);
}
float toneBright(float x, float g) {
  float y = clamp(x, 0.0, 1.0);
  return pow(y, g) + (x - y);
}
vec3 toneStep(vec3 c) {
  if (tone_model == 1 && tone_contrast != 0.0) {
    vec3 p = max(c, 0.0);
    c = 0.18 * pow(p / 0.18, vec3(1.0 + 0.5 * tone_contrast));
  }
  if (tone_filmic) c = toneFilmic(c);
  vec3 e = srgbEnc(c);
  // The camera profile's tone curve as the base (on encoded values; above white unchanged).
  if (tone_profile) e = vec3(tableAt(uTables, ${ROW_TONE}, ${TABLE_W}, e.r).r, tableAt(uTables, ${ROW_TONE}, ${TABLE_W}, e.g).r, tableAt(uTables, ${ROW_TONE}, ${TABLE_W}, e.b).r) + max(e - 1.0, 0.0);
  if (tone_model == 0 && tone_contrast != 0.0) {
    float g = tone_contrast >= 0.0 ? 1.0 + tone_contrast : 1.0 / (1.0 - 0.5 * tone_contrast);
    e = vec3(toneS(e.r, g), toneS(e.g, g), toneS(e.b, g));
  }
  if (tone_bright != 0.0) {
    float g = exp2(-0.7 * tone_bright);
    e = vec3(toneBright(e.r, g), toneBright(e.g, g), toneBright(e.b, g));
  }
  return e;
}`,
  apply: "c = toneStep(c);",
  set(p, a, ctx) {
    // Base "profile" takes the profile's own curve; a camera look's table carries its tone, so
    // under a look the base is linear.
    const curve = a.base === "profile" && ctx.profile?.tone ? ctx.profile.tone : null;
    p.i("tone_filmic", ctx.raw && a.base !== "linear" && !curve && !ctx.profile?.isLook ? 1 : 0);
    p.i("tone_profile", curve ? 1 : 0);
    p.i("tone_model", a.toneModel === "hv" ? 1 : 0);
    p.f("tone_contrast", (Number(a.contrast) || 0) / 100);
    p.f("tone_bright", (Number(a.brightness) || 0) / 100);
  },
};

/** The base curve on display values 0..1, as `toneStep` applies it to a raw photo without contrast or brightness. */
export function baseCurveAt(base: string, v: number): number {
  const x = srgbDecode(v);
  if (base === "linear") return v;
  const s = Math.max(x, 0) * 0.8;
  return srgbEncode((s * (2.51 * s + 0.03)) / (s * (2.43 * s + 0.59) + 0.14));
}

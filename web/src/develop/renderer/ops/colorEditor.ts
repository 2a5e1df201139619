// The colour editor: the eight hue bands and the free colour ranges. With `colorModel` "oklab"
// they work in OkLCh (perceptually even hue and lightness); "hsv" keeps the older HSV model on
// display-encoded values. Band weights interpolate between neighbouring band centres, so the
// eight weights always sum to one and no hue falls between bands.

import { HSL_CENTERS, type Adjust } from "../../adjust";
import { REC2020_TO_SRGB, SRGB_TO_REC2020 } from "../colour";
import { glslMat3 } from "../gl";
import { okHue } from "./hue";
import type { Operator } from "./types";

export const MAX_RANGES = 8;

const deg = (v: number) => (v * Math.PI) / 180;

export function bandHues(model: string): number[] {
  return HSL_CENTERS.map((h) => (model === "hsv" ? deg(h) : okHue(h)));
}

type RangeLike = { hue?: number; width?: number; smooth?: number; invert?: boolean; satLo?: number; satHi?: number; lumLo?: number; lumHi?: number };

/** A hue range's uniforms for `hueRangeWeight`: its hue in the model's angles, shape and limits. */
export function rangeParams(r: RangeLike, model: string): { hue: number; shape: number[]; lim: number[] } {
  return {
    hue: model === "hsv" ? deg(Number(r.hue) || 0) : okHue(Number(r.hue) || 0),
    shape: [deg(Math.max(1, Number(r.width) || 25)) / 2, Math.min(1, Math.max(0, Number(r.smooth) || 0)), r.invert ? 1 : 0, 0],
    lim: [r.satLo ?? 0, r.satHi ?? 1, r.lumLo ?? 0, r.lumHi ?? 1],
  };
}

function rangesOf(a: Adjust) {
  const list = Array.isArray(a.colorRanges) ? a.colorRanges.slice(0, MAX_RANGES) : [];
  const hue: number[] = [];
  const shape: number[] = [];
  const delta: number[] = [];
  const lim: number[] = [];
  for (const r of list) {
    const q = rangeParams(r, a.colorModel);
    hue.push(q.hue);
    shape.push(...q.shape);
    delta.push(Number(r.dHue) || 0, Number(r.dSat) || 0, Number(r.dLum) || 0);
    lim.push(...q.lim);
  }
  return { n: list.length, hue, shape, delta, lim };
}

export const colorEditor: Operator = {
  name: "colorEditor",
  stage: "colour",
  reads: ["hsl", "colorRanges", "colorModel"],
  glsl: `
uniform bool ce_on;
uniform bool ce_hsv;
uniform float ce_center[8];
uniform vec3 ce_band[8];
uniform int ce_n;
uniform float ce_rHue[${MAX_RANGES}];
uniform vec4 ce_rShape[${MAX_RANGES}];
uniform vec3 ce_rDelta[${MAX_RANGES}];
uniform vec4 ce_rLim[${MAX_RANGES}];
// (dHue radians, chroma factor, lightness shift) of hue h, saturation s (0..1), lightness l.
vec3 ceDelta(float h, float s, float l) {
  vec3 d = bandDelta(h, ce_center, ce_band);
  for (int k = 0; k < ${MAX_RANGES}; k++) {
    if (k >= ce_n) break;
    d += ce_rDelta[k] * hueRangeWeight(h, s, l, ce_rHue[k], ce_rShape[k], ce_rLim[k]);
  }
  return vec3(d.x * (PI / 6.0) / 100.0, 1.0 + d.y / 100.0, d.z / 100.0);
}
vec3 colorEditorStep(vec3 c) {
  if (!ce_on) return c;
  if (ce_hsv) {
    // HSV hues are those of display sRGB; in the working primaries they would be shifted.
    // The HSV model works within the sRGB gamut.
    vec3 e = clamp(srgbEnc(${glslMat3(REC2020_TO_SRGB)} * c), 0.0, 1.0);
    vec3 hsv = rgbToHsv(e);
    vec3 d = ceDelta(hsv.x * 2.0 * PI, hsv.y, hsv.z);
    hsv.x = fract(hsv.x + d.x / (2.0 * PI));
    hsv.y = clamp(hsv.y * d.y, 0.0, 1.0);
    hsv.z = clamp(hsv.z * (1.0 + d.z * hsv.y), 0.0, 1.0);
    return ${glslMat3(SRGB_TO_REC2020)} * srgbDec(hsvToRgb(hsv));
  }
  vec3 lch = toOklch(c);
  vec3 d = ceDelta(lch.z, clamp(lch.y / 0.25, 0.0, 1.0), lch.x);
  // Lightness moves only as far as the colour is a colour: greys stay where they are.
  float colourful = smoothstep(0.0, 0.06, lch.y);
  lch.x *= 1.0 + 0.5 * d.z * colourful;
  lch.y *= max(d.y, 0.0);
  lch.z += d.x;
  return fromOklch(lch);
}`,
  apply: "c = colorEditorStep(c);",
  set(p, a) {
    const bands = Array.isArray(a.hsl) ? a.hsl : [];
    const flat: number[] = [];
    for (let k = 0; k < 8; k++) {
      const b = bands[k] ?? { hue: 0, sat: 0, lum: 0 };
      flat.push(Number(b.hue) || 0, Number(b.sat) || 0, Number(b.lum) || 0);
    }
    const r = rangesOf(a);
    p.i("ce_on", flat.some((v) => v !== 0) || r.n > 0 ? 1 : 0);
    p.i("ce_hsv", a.colorModel === "hsv" ? 1 : 0);
    p.fv("ce_center", bandHues(a.colorModel));
    p.v3v("ce_band", flat);
    p.i("ce_n", r.n);
    const pad = (v: number[], n: number) => v.concat(new Array(Math.max(0, n - v.length)).fill(0));
    p.fv("ce_rHue", pad(r.hue, MAX_RANGES));
    p.v4v("ce_rShape", pad(r.shape, MAX_RANGES * 4));
    p.v3v("ce_rDelta", pad(r.delta, MAX_RANGES * 3));
    p.v4v("ce_rLim", pad(r.lim, MAX_RANGES * 4));
  },
};

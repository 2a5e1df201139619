// Colour maths shared by the renderer and its tests: the fixed matrices of the working space
// (linear Rec. 2020), the output spaces and their transfer curves. Matrices are flat, row-major,
// and multiply column vectors.

import type { Calib } from "../adjust";
import type { Info } from "../../core/types";
import { invertMat3, mulMat3 } from "../mat3";

export type M3 = number[];
export type Vec3 = [number, number, number];
export type OutputSpace = "srgb" | "adobergb" | "p3";

export const XYZ_TO_SRGB: M3 = [3.2404542, -1.5371385, -0.4985314, -0.969266, 1.8760108, 0.041556, 0.0556434, -0.2040259, 1.0572252];
export const REC2020_TO_XYZ: M3 = [0.636958, 0.1446169, 0.1688809, 0.2627002, 0.6779981, 0.0593017, 0, 0.0280727, 1.0609851];
export const XYZ_TO_ADOBE: M3 = [2.041369, -0.5649464, -0.3446944, -0.969266, 1.8760108, 0.041556, 0.0134474, -0.1183897, 1.0154096];
export const XYZ_TO_P3: M3 = [2.4934969, -0.9313836, -0.4027108, -0.829489, 1.7626641, 0.0236247, 0.0358458, -0.0761724, 0.9568845];
export const IDENTITY3: M3 = [1, 0, 0, 0, 1, 0, 0, 0, 1];

export const mul3 = (a: M3, b: M3): M3 => mulMat3(a, b);
export const inv3 = (m: M3): M3 => invertMat3(m, "colour matrix");

export function apply3(m: M3, v: readonly number[]): Vec3 {
  return [
    m[0] * v[0] + m[1] * v[1] + m[2] * v[2],
    m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
    m[6] * v[0] + m[7] * v[1] + m[8] * v[2],
  ];
}

export const SRGB_TO_XYZ: M3 = inv3(XYZ_TO_SRGB);
export const XYZ_TO_REC2020: M3 = inv3(REC2020_TO_XYZ);
export const SRGB_TO_REC2020: M3 = mul3(XYZ_TO_REC2020, SRGB_TO_XYZ);
export const REC2020_TO_SRGB: M3 = mul3(XYZ_TO_SRGB, REC2020_TO_XYZ);

/** Linear Rec. 2020 -> linear output primaries; any unknown name gives sRGB. */
export function outputMatrix(space: string): M3 {
  if (space === "adobergb") return mul3(XYZ_TO_ADOBE, REC2020_TO_XYZ);
  if (space === "p3") return mul3(XYZ_TO_P3, REC2020_TO_XYZ);
  return REC2020_TO_SRGB;
}

/** `rgbCam` as a flat row-major 3 x 3 (the decoder sends rows; a malformed one gives identity). */
export function rgbCamOf(info: Pick<Info, "rgbCam">): M3 {
  const rows = info.rgbCam;
  if (!Array.isArray(rows) || rows.length < 3) return [...IDENTITY3];
  const flat: number[] = [];
  for (let i = 0; i < 3; i++) {
    const row = rows[i];
    if (!Array.isArray(row) || row.length < 3) return [...IDENTITY3];
    flat.push(Number(row[0]), Number(row[1]), Number(row[2]));
  }
  return flat.every(Number.isFinite) ? flat : [...IDENTITY3];
}

export const isRaw = (info: Pick<Info, "kind"> | null | undefined): boolean => info?.kind === "raw";

/** White-balanced camera RGB -> linear Rec. 2020 (raster sources are linear sRGB). */
export function camToRec2020(info: Pick<Info, "kind" | "rgbCam">): M3 {
  return isRaw(info) ? mul3(SRGB_TO_REC2020, rgbCamOf(info)) : SRGB_TO_REC2020;
}

/** `camXyz` (XYZ -> camera RGB) as a flat row-major 3 x 3, or null when it is malformed. */
export function camXyzOf(info: Pick<Info, "camXyz">): M3 | null {
  const rows = info.camXyz;
  if (!Array.isArray(rows) || rows.length < 3) return null;
  const flat: number[] = [];
  for (let i = 0; i < 3; i++) {
    const row = rows[i];
    if (!Array.isArray(row) || row.length < 3) return null;
    flat.push(Number(row[0]), Number(row[1]), Number(row[2]));
  }
  return flat.every(Number.isFinite) ? flat : null;
}

/** R/G and B/G of four camera multipliers (R G B G2), green 0 counting as 1; null unless both are positive. */
function ratios(m: unknown): Vec3 | null {
  if (!Array.isArray(m) || m.length < 3) return null;
  const g = Number(m[1]) || 1;
  const r = Number(m[0]) / g;
  const b = Number(m[2]) / g;
  return r > 0 && b > 0 && Number.isFinite(r) && Number.isFinite(b) ? [r, 1, b] : null;
}

/**
 * White-balance multipliers normalised to green = 1. `asShot` (the camera's own multipliers,
 * R G B [G2]) wins over the record's `camMul`; a camera that wrote a zero red or blue
 * multiplier gets its daylight `preMul` instead. A raster source, or a record without usable
 * multipliers, gives unity.
 */
export function asShotMul(info: Pick<Info, "kind" | "camMul"> & Partial<Pick<Info, "preMul">>, asShot?: readonly number[] | null): Vec3 {
  if (!isRaw(info)) return [1, 1, 1];
  if (asShot && asShot.length >= 3) return ratios(asShot) ?? [1, 1, 1];
  return ratios(info.camMul) ?? ratios(info.preMul) ?? [1, 1, 1];
}

// White points, chromatic adaptation and ProPhoto RGB.
export const D50: Vec3 = [0.9642, 1, 0.8249];
export const D65: Vec3 = [0.95047, 1, 1.08883];
export const BRADFORD: M3 = [0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296];
export const PROPHOTO_TO_XYZ: M3 = [0.7976749, 0.1351917, 0.0313534, 0.2880402, 0.7118741, 0.0000857, 0, 0, 0.82521];

/** Bradford adaptation from white `s` to white `d`. */
export function bradford(s: readonly number[], d: readonly number[]): M3 {
  const bs = apply3(BRADFORD, s);
  const bd = apply3(BRADFORD, d);
  const diag: M3 = [bd[0] / bs[0], 0, 0, 0, bd[1] / bs[1], 0, 0, 0, bd[2] / bs[2]];
  return mul3(inv3(BRADFORD), mul3(diag, BRADFORD));
}

export const D50_TO_D65: M3 = bradford(D50, D65);
export const XYZD50_TO_REC2020: M3 = mul3(XYZ_TO_REC2020, D50_TO_D65);
export const REC2020_TO_PROPHOTO: M3 = mul3(inv3(PROPHOTO_TO_XYZ), mul3(inv3(D50_TO_D65), REC2020_TO_XYZ));
export const PROPHOTO_TO_REC2020: M3 = inv3(REC2020_TO_PROPHOTO);

const reaches = new Map<string, Vec3>();

/**
 * How far each output channel falls below zero over the faces of the Rec. 2020 cube, as a
 * share of the colour's largest channel (0 for a space that holds the whole cube).
 */
export function gamutReach(space: string): Vec3 {
  const known = reaches.get(space);
  if (known) return known;
  const m = outputMatrix(space);
  const reach: Vec3 = [1, 1, 1];
  for (let r = 0; r < 3; r++) {
    for (const held of [0, 1]) {
      for (let i = 0; i <= 24; i++) {
        for (let j = 0; j <= 24; j++) {
          const c: Vec3 = [0, 0, 0];
          c[r] = held;
          c[(r + 1) % 3] = i / 24;
          c[(r + 2) % 3] = j / 24;
          const v = apply3(m, c);
          const top = Math.max(v[0], v[1], v[2]);
          if (top <= 1e-6) continue;
          for (let k = 0; k < 3; k++) reach[k] = Math.max(reach[k], (top - v[k]) / top);
        }
      }
    }
  }
  const out = reach.map((v) => (v <= 1.0001 ? 0 : v * 1.02)) as Vec3;
  reaches.set(space, out);
  return out;
}

// Transfer curves (scalar, 0..1 nominal; values beyond are mirrored or extended so the
// scene-referred working values above white survive until the output clip).
export function srgbEncode(v: number): number {
  const a = Math.abs(v);
  const e = a <= 0.0031308 ? 12.92 * a : 1.055 * Math.pow(a, 1 / 2.4) - 0.055;
  return Math.sign(v) * e;
}
export function srgbDecode(v: number): number {
  const a = Math.abs(v);
  const d = a <= 0.04045 ? a / 12.92 : Math.pow((a + 0.055) / 1.055, 2.4);
  return Math.sign(v) * d;
}
/** Adobe RGB (1998): a pure power of 563/256. */
export const ADOBE_GAMMA = 563 / 256;
export const adobeEncode = (v: number): number => Math.sign(v) * Math.pow(Math.abs(v), 1 / ADOBE_GAMMA);
export const adobeDecode = (v: number): number => Math.sign(v) * Math.pow(Math.abs(v), ADOBE_GAMMA);

/** Display P3 uses the sRGB curve. */
export function encodeFor(space: OutputSpace): (v: number) => number {
  return space === "adobergb" ? adobeEncode : srgbEncode;
}

/** Linear Rec. 2020 -> encoded output value 0..1 per channel, clipped to the output gamut. */
export function rec2020ToOutput(c: readonly number[], space: OutputSpace): Vec3 {
  const lin = apply3(outputMatrix(space), c);
  const enc = encodeFor(space);
  return lin.map((v) => enc(Math.min(1, Math.max(0, v)))) as Vec3;
}

/** Rounds an encoded value 0..1 to an integer sample of `bits`. */
export function quantize(v: number, bits: 8 | 16): number {
  const max = bits === 16 ? 65535 : 255;
  return Math.round(Math.min(1, Math.max(0, v)) * max);
}

const REC2020_Y = [REC2020_TO_XYZ[3], REC2020_TO_XYZ[4], REC2020_TO_XYZ[5]];
/** Relative luminance weights of the working space. */
export const WORK_LUMA: Vec3 = [REC2020_Y[0], REC2020_Y[1], REC2020_Y[2]];

/**
 * The calibration matrix: each working primary turned about the grey axis by its hue slider
 * (up to +-30 degrees at +-100) and pushed from grey by its saturation slider, then the columns
 * rescaled so that white stays white.
 */
export function calibMatrix(c: Pick<Calib, "rHue" | "rSat" | "gHue" | "gSat" | "bHue" | "bSat">): M3 {
  const hue = [c.rHue, c.gHue, c.bHue].map((v) => ((Number(v) || 0) / 100) * (Math.PI / 6));
  const sat = [c.rSat, c.gSat, c.bSat].map((v) => 1 + (Number(v) || 0) / 100);
  if (hue.every((h) => h === 0) && sat.every((s) => s === 1)) return [...IDENTITY3];
  const cols: Vec3[] = [];
  for (let k = 0; k < 3; k++) {
    const p: Vec3 = [0, 0, 0];
    p[k] = 1;
    const g = 1 / 3;
    // Rotation about (1,1,1)/sqrt(3) (Rodrigues), acting on the offset from grey.
    const d = p.map((v) => v - g) as Vec3;
    const t = hue[k];
    const cos = Math.cos(t);
    const sin = Math.sin(t);
    const u = 1 / Math.sqrt(3);
    const cross: Vec3 = [u * (d[2] - d[1]), u * (d[0] - d[2]), u * (d[1] - d[0])];
    const dot = u * (d[0] + d[1] + d[2]);
    const r = d.map((v, i) => v * cos + cross[i] * sin + u * dot * (1 - cos)) as Vec3;
    cols.push(r.map((v) => g + v * sat[k]) as Vec3);
  }
  const m: M3 = [cols[0][0], cols[1][0], cols[2][0], cols[0][1], cols[1][1], cols[2][1], cols[0][2], cols[1][2], cols[2][2]];
  const s = apply3(inv3(m), [1, 1, 1]);
  return [m[0] * s[0], m[1] * s[1], m[2] * s[2], m[3] * s[0], m[4] * s[1], m[5] * s[2], m[6] * s[0], m[7] * s[1], m[8] * s[2]];
}

/** IEEE 754 binary16 -> number. */
export function halfToFloat(h: number): number {
  const s = h & 0x8000 ? -1 : 1;
  const e = (h >> 10) & 0x1f;
  const f = h & 0x3ff;
  if (e === 0) return s * f * 2 ** -24;
  if (e === 31) return f ? NaN : s * Infinity;
  return s * (1 + f / 1024) * 2 ** (e - 15);
}

/** number -> IEEE 754 binary16 (round to nearest even). */
export function floatToHalf(v: number): number {
  const f32 = new Float32Array(1);
  const u32 = new Uint32Array(f32.buffer);
  f32[0] = v;
  const x = u32[0];
  const sign = (x >>> 16) & 0x8000;
  const exp = (x >>> 23) & 0xff;
  let mant = x & 0x7fffff;
  if (exp === 0xff) return sign | 0x7c00 | (mant ? 0x200 : 0);
  let e = exp - 127 + 15;
  if (e >= 31) return sign | 0x7c00;
  if (e <= 0) {
    if (e < -10) return sign;
    mant |= 0x800000;
    const shift = 14 - e;
    let half = mant >> shift;
    const rem = mant & ((1 << shift) - 1);
    const mid = 1 << (shift - 1);
    if (rem > mid || (rem === mid && half & 1)) half++;
    return sign | half;
  }
  let half = (e << 10) | (mant >> 13);
  const rem = mant & 0x1fff;
  if (rem > 0x1000 || (rem === 0x1000 && half & 1)) half++;
  return sign | half;
}

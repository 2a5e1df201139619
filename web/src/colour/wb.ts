// White balance as a temperature and a tint: the white of a (T, tint) pair, the camera
// multipliers that make it neutral, the pair that matches the camera's own multipliers, and
// the estimates behind the pickers, automatic white balance and the layer picker.

import type { Info } from "../core/types";
import type { WhiteBalance } from "../develop/adjust";
import { apply3, asShotMul, camXyzOf, inv3, isRaw, rgbCamOf, srgbDecode, XYZ_TO_SRGB, type M3, type Vec3 } from "../develop/renderer/colour";

export interface TempTint {
  temp: number;
  tint: number;
}

type WbInfo = Pick<Info, "kind" | "camMul" | "preMul" | "camXyz">;

export const SKIN_TONES = [
  { id: "light", name: "밝은 피부", rgb: [232, 190, 172] },
  { id: "asian", name: "동양인 피부", rgb: [225, 182, 152] },
  { id: "medium", name: "중간 피부", rgb: [198, 146, 118] },
  { id: "tan", name: "그을린 피부", rgb: [168, 116, 84] },
  { id: "dark", name: "어두운 피부", rgb: [118, 78, 56] },
] as const;

export type SkinTone = (typeof SKIN_TONES)[number];

export const skinTone = (id: unknown): SkinTone | undefined => SKIN_TONES.find((t) => t.id === id);

/** The panel's presets (kelvin, tint). */
export const WB_PRESETS: readonly { name: string; temp: number; tint: number }[] = [
  { name: "Daylight", temp: 5500, tint: 10 },
  { name: "Cloudy", temp: 6500, tint: 10 },
  { name: "Shade", temp: 7500, tint: 10 },
  { name: "Tungsten", temp: 2850, tint: 0 },
  { name: "Fluorescent", temp: 3800, tint: 21 },
  { name: "Flash", temp: 5900, tint: 0 },
];

const round1 = (v: number) => Math.round(v * 10) / 10;

/** CIE 1931 xy of a colour temperature on the Planckian locus (Kim et al.), clamped to 1667..25000 K. */
export function cctToXy(temp: number): [number, number] {
  const T = Math.min(25000, Math.max(1667, Number.isFinite(temp) ? temp : 5500));
  const t = 1000 / T;
  const x = T <= 4000 ? -0.2661239 * t ** 3 - 0.234358 * t ** 2 + 0.8776956 * t + 0.17991 : -3.0258469 * t ** 3 + 2.1070379 * t ** 2 + 0.2226347 * t + 0.24039;
  const y =
    T <= 2222
      ? -1.1063814 * x ** 3 - 1.3481102 * x ** 2 + 2.18555832 * x - 0.20219683
      : T <= 4000
        ? -0.9549476 * x ** 3 - 1.37418593 * x ** 2 + 2.09137015 * x - 0.16748867
        : 3.081758 * x ** 3 - 5.8733867 * x ** 2 + 3.75112997 * x - 0.37001483;
  return [x, y];
}

const toUv = ([x, y]: [number, number]): [number, number] => {
  const d = -2 * x + 12 * y + 3;
  return [(4 * x) / d, (6 * y) / d];
};

/** XYZ (Y = 1) of the white of a temperature and tint; a positive tint moves it to lower CIE 1960 v. */
export function whiteXyz(temp: number, tint: number): Vec3 {
  const [u, v] = toUv(cctToXy(temp));
  const [uN, vN] = toUv(cctToXy(temp * 1.01));
  let du = -(vN - v);
  let dv = uN - u;
  const len = Math.hypot(du, dv) || 1;
  du /= len;
  dv /= len;
  if (dv < 0) {
    du = -du;
    dv = -dv;
  }
  const s = -(Number.isFinite(tint) ? tint : 0) / 3000;
  const u2 = u + du * s;
  const v2 = v + dv * s;
  const d = 2 * u2 - 8 * v2 + 4;
  const x = (3 * u2) / d;
  const y = (2 * v2) / d;
  return [x / y, 1, (1 - x - y) / y];
}

/** The matrix XYZ -> camera RGB of the model: the photo's own, else XYZ -> sRGB. */
function modelMatrix(info: Pick<Info, "kind" | "camXyz">): M3 {
  const m = isRaw(info) ? camXyzOf(info) : null;
  return m && m.some((v) => Math.abs(v) > 1e-6) ? m : XYZ_TO_SRGB;
}

function mulWith(m: M3, temp: number, tint: number): Vec3 {
  const c = apply3(m, whiteXyz(temp, tint));
  const k = c.map((v) => 1 / Math.max(v, 1e-6));
  return [k[0] / k[1], 1, k[2] / k[1]];
}

/** Camera multipliers (R/G, 1, B/G) that make the white of (T, tint) neutral. */
export function modelMul(info: Pick<Info, "kind" | "camXyz">, temp: number, tint: number): Vec3 {
  return mulWith(modelMatrix(info), temp, tint);
}

/** The temperature and tint whose model multipliers best match `mul`. */
export function searchTempTint(info: Pick<Info, "kind" | "camXyz">, mul: readonly number[]): TempTint {
  const m = modelMatrix(info);
  const g = mul[1] || 1;
  const tx = Math.log(Math.max(mul[0] / g, 1e-12));
  const ty = Math.log(Math.max(mul[2] / g, 1e-12));
  const err = (mired: number, tint: number) => {
    const c = mulWith(m, 1e6 / mired, tint);
    return (Math.log(c[0]) - tx) ** 2 + (Math.log(c[2]) - ty) ** 2;
  };
  let best = { mired: 1e6 / 5500, tint: 0, e: Infinity };
  for (let mired = 40; mired <= 500; mired += 4) {
    for (let tint = -150; tint <= 150; tint += 6) {
      const e = err(mired, tint);
      if (e < best.e) best = { mired, tint, e };
    }
  }
  let sm = 2;
  let st = 3;
  for (let pass = 0; pass < 30; pass++) {
    let improved = false;
    const tries: [number, number][] = [
      [sm, 0],
      [-sm, 0],
      [0, st],
      [0, -st],
    ];
    for (const [dm, dt] of tries) {
      const mired = best.mired + dm;
      if (mired <= 0) continue;
      const tint = best.tint + dt;
      const e = err(mired, tint);
      if (e < best.e) {
        best = { mired, tint, e };
        improved = true;
      }
    }
    if (!improved) {
      sm /= 2;
      st /= 2;
    }
  }
  return { temp: Math.round(1e6 / best.mired), tint: round1(best.tint) };
}

const asShotCache = new Map<string, { key: string; value: TempTint }>();

/**
 * The as-shot temperature and tint of a photo, kept per image address; a file shot again under
 * the same name (other multipliers or matrix) gets its own balance.
 */
export function asShotTT(path: string, info: WbInfo): TempTint {
  if (!isRaw(info)) return { temp: 6500, tint: 0 };
  const key = JSON.stringify([info.camMul, info.preMul, info.camXyz]);
  const known = asShotCache.get(path);
  if (known && known.key === key) return { ...known.value };
  const value = searchTempTint(info, asShotMul(info));
  asShotCache.set(path, { key, value });
  return { ...value };
}

/** The multipliers the renderer applies for a record's `wb` (`asShot` = the photo's `asShotTT`). */
export function wbMultipliers(info: WbInfo, wb: { mode: string; temp: number; tint: number } | null | undefined, asShot: TempTint): Vec3 {
  const base: Vec3 = isRaw(info) ? asShotMul(info) : [1, 1, 1];
  if (!wb || wb.mode !== "custom" || !Number.isFinite(wb.temp) || !Number.isFinite(wb.tint)) return base;
  const m = modelMatrix(info);
  const want = mulWith(m, wb.temp, wb.tint);
  const shot = mulWith(m, asShot.temp, asShot.tint);
  return [(want[0] / shot[0]) * base[0], 1, (want[2] / shot[2]) * base[2]];
}

/** Multipliers that make a sampled camera colour neutral. */
export function greyMul(cam: readonly number[]): Vec3 {
  const g = Math.max(cam[1], 1e-6);
  return [g / Math.max(cam[0], 1e-6), 1, g / Math.max(cam[2], 1e-6)];
}

/** Multipliers that turn a measured camera colour into a skin tone (8-bit sRGB). */
export function mulForSkin(measured: readonly number[], target: readonly number[], rgbCam: M3): Vec3 {
  const lin = target.map((v) => srgbDecode(v / 255));
  const cam = apply3(inv3(rgbCam), lin);
  const m = cam.map((v, i) => Math.max(v, 1e-6) / Math.max(measured[i], 1e-9));
  return [m[0] / m[1], 1, m[2] / m[1]];
}

/** Temperature and tint of multipliers taken as the photo's own. */
export function wbFromMul(_path: string, info: WbInfo, mul: readonly number[]): TempTint {
  return searchTempTint(info, mul);
}

/** Flat camera RGB triples from a list of triples or a flat array. */
function flatSamples(samples: ArrayLike<number> | readonly (readonly number[])[]): ArrayLike<number> {
  if (samples.length && Array.isArray((samples as readonly unknown[])[0])) return (samples as readonly (readonly number[])[]).flat();
  return samples as ArrayLike<number>;
}

/**
 * Multipliers that make the image's likely-neutral areas grey, from the as-shot `start`
 * (R, 1, B); `share` is the part of the usable pixels that came out neutral (0: none found).
 */
export function estimateWbMul(samplesIn: ArrayLike<number> | readonly (readonly number[])[], rgbCam: M3, start: readonly number[]): { mul: Vec3; share: number } {
  const s = flatSamples(samplesIn);
  const nR = start[0];
  const nB = start[2];
  const fallback = { mul: [nR, 1, nB] as Vec3, share: 0 };
  const count = Math.floor(s.length / 3);
  const top = (i: number) => Math.max(s[i * 3] * nR, s[i * 3 + 1], s[i * 3 + 2] * nB);
  const refs: number[] = [];
  for (let i = 0, st = Math.max(1, Math.floor(count / 4000)); i < count; i += st) refs.push(top(i));
  refs.sort((a, b) => a - b);
  const ref = Math.max(refs[Math.floor(refs.length * 0.995)] ?? 1, 1e-6);
  const prods: number[] = [];
  const weights: number[] = [];
  for (let i = 0, st = Math.max(1, Math.floor(count / 8000)); i < count; i += st) {
    const g = s[i * 3 + 1];
    if (top(i) > 0.97 * ref || g < 0.03 * ref) continue;
    const cam = [s[i * 3], g, s[i * 3 + 2]];
    for (let k = 0; k < 9; k++) prods.push(rgbCam[k] * cam[k % 3]);
    weights.push(Math.sqrt(g / ref));
  }
  const n = weights.length;
  if (n < 50) return fallback;
  const colour = (c: number, R: number, B: number): Vec3 => {
    const p = c * 9;
    return [prods[p] * R + prods[p + 1] + prods[p + 2] * B, prods[p + 3] * R + prods[p + 4] + prods[p + 5] * B, prods[p + 6] * R + prods[p + 7] + prods[p + 8] * B];
  };
  const neutral = (v: Vec3) => {
    const mx = Math.max(v[0], v[1], v[2]);
    return mx > 0 && (mx - Math.min(v[0], v[1], v[2])) / mx < 0.07;
  };
  const score = (x: number, y: number, k: number) => {
    const R = nR * Math.exp(x);
    const B = nB * Math.exp(y);
    let sum = 0;
    for (let c = 0; c < n; c += k) if (neutral(colour(c, R, B))) sum += weights[c] * k;
    return sum * Math.exp(-(x * x + y * y) / (2 * 0.18 * 0.18));
  };
  const coarse = Math.max(1, Math.floor(n / 2000));
  let best = { x: 0, y: 0, v: score(0, 0, coarse) };
  for (let i = 0; i <= 32; i++) {
    for (let j = 0; j <= 32; j++) {
      const x = -0.8 + i * 0.05;
      const y = -0.8 + j * 0.05;
      const v = score(x, y, coarse);
      if (v > best.v) best = { x, y, v };
    }
  }
  best = { ...best, v: score(best.x, best.y, 1) };
  const cx = best.x;
  const cy = best.y;
  for (let i = 0; i <= 10; i++) {
    for (let j = 0; j <= 10; j++) {
      const x = cx - 0.05 + i * 0.01;
      const y = cy - 0.05 + j * 0.01;
      const v = score(x, y, 1);
      if (v > best.v) best = { x, y, v };
    }
  }
  if (!(best.v > 0)) return fallback;
  let R = nR * Math.exp(best.x);
  let B = nB * Math.exp(best.y);
  let last = 0;
  for (let pass = 0; pass < 3; pass++) {
    const sum = [0, 0, 0];
    let hits = 0;
    for (let c = 0; c < n; c++) {
      const v = colour(c, R, B);
      if (!neutral(v)) continue;
      hits++;
      for (let k = 0; k < 3; k++) sum[k] += v[k] * weights[c];
    }
    if (!hits) break;
    last = hits;
    R *= sum[1] / Math.max(sum[0], 1e-12);
    B *= sum[1] / Math.max(sum[2], 1e-12);
  }
  return { mul: [R, 1, B], share: last / n };
}

/** Automatic white balance of a raw photo from camera samples; null when no neutral area was found. */
export function autoWb(path: string, info: WbInfo & Pick<Info, "rgbCam">, samples: ArrayLike<number> | readonly (readonly number[])[]): (TempTint & { share: number }) | null {
  if (!isRaw(info)) return null;
  const est = estimateWbMul(samples, rgbCamOf(info), asShotMul(info));
  if (est.share <= 0) return null;
  return { ...wbFromMul(path, info, est.mul), share: est.share };
}

/** The layer temperature and tint steps that would make a probed display colour neutral. */
export function layerWbStep(rgb: readonly number[]): { dTemp: number; dTint: number } {
  const [r, g, b] = rgb.map((v) => Math.log2(srgbDecode(Math.min(1, Math.max(1e-4, v)))));
  return { dTemp: (b - r) / 0.007, dTint: (r + b - 2 * g) / 0.007 };
}

/**
 * Solves a layer's temperature and tint so that the probed point comes out neutral; `probe`
 * renders the point with trial values (null: the probe failed).
 */
export async function solveLayerWb(
  probe: (temp: number, tint: number) => Promise<readonly number[] | null> | readonly number[] | null,
  temp: number,
  tint: number,
  iterations = 7,
): Promise<TempTint | null> {
  const clamp = (v: number) => Math.min(200, Math.max(-200, v));
  let gainT = 1;
  let gainN = 1;
  let prev: { dTemp: number; dTint: number; stepT: number; stepN: number } | null = null;
  for (let i = 0; i < iterations; i++) {
    const rgb = await probe(temp, tint);
    if (!rgb) return null;
    const d = layerWbStep(rgb);
    if (Math.abs(d.dTemp) < 0.4 && Math.abs(d.dTint) < 0.4) break;
    if (prev) {
      if (Math.abs(prev.stepT) > 1) gainT = Math.min(3, Math.max(0.3, (prev.dTemp - d.dTemp) / prev.stepT));
      if (Math.abs(prev.stepN) > 1) gainN = Math.min(3, Math.max(0.3, (prev.dTint - d.dTint) / prev.stepN));
    }
    const nt = clamp(temp + d.dTemp / gainT);
    const nn = clamp(tint + d.dTint / gainN);
    prev = { dTemp: d.dTemp, dTint: d.dTint, stepT: nt - temp, stepN: nn - tint };
    temp = nt;
    tint = nn;
  }
  return { temp: round1(temp), tint: round1(tint) };
}

// ---- the Capture One Kelvin scale of camera looks --------------------------------------------

export interface WbMap {
  c1K: number[];
  hvK: number[];
  hvTint0: number[];
  tintSlope: number;
  miredPerTint: number;
  tintSlopeNeg?: number;
  tintSlopePos?: number;
  miredPerTintNeg?: number;
  miredPerTintPos?: number;
}

const finiteList = (v: unknown): v is number[] => Array.isArray(v) && v.every((x) => typeof x === "number" && Number.isFinite(x));
const ascending = (l: number[]) => l.every((x, i) => x > 0 && (i === 0 || x > l[i - 1]));

/**
 * A look's Kelvin map as the data it must be: three finite lists of one length (at least 2),
 * the kelvin lists ascending, finite slopes; anything else is no map.
 */
export function validWbMap(v: unknown): WbMap | null {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const { c1K, hvK, hvTint0 } = o;
  if (!finiteList(c1K) || !finiteList(hvK) || !finiteList(hvTint0)) return null;
  if (c1K.length < 2 || hvK.length !== c1K.length || hvTint0.length !== c1K.length) return null;
  if (!ascending(c1K) || !ascending(hvK)) return null;
  const num = (k: string) => typeof o[k] === "number" && Number.isFinite(o[k]);
  if (!num("tintSlope") || !num("miredPerTint")) return null;
  const map: WbMap = { c1K: [...c1K], hvK: [...hvK], hvTint0: [...hvTint0], tintSlope: o.tintSlope as number, miredPerTint: o.miredPerTint as number };
  for (const k of ["tintSlopeNeg", "tintSlopePos", "miredPerTintNeg", "miredPerTintPos"] as const) {
    if (o[k] === undefined) continue;
    if (!num(k)) return null;
    map[k] = o[k] as number;
  }
  return map;
}

/** Piecewise linear through (xs, ys) (xs ascending), the end segments extended. */
function interp(xs: number[], ys: number[], x: number): number {
  let i = 0;
  while (i < xs.length - 2 && x > xs[i + 1]) i++;
  const t = (x - xs[i]) / (xs[i + 1] - xs[i]);
  return ys[i] + (ys[i + 1] - ys[i]) * t;
}

/** Our temperature and tint for a Capture One kelvin and tint of a look. */
export function c1KelvinToOwn(map: WbMap, kelvin: number, tint: number): TempTint {
  const c1m = map.c1K.map((k) => 1e6 / k).reverse();
  const own = map.hvK.map((k) => 1e6 / k).reverse();
  const t0 = [...map.hvTint0].reverse();
  const r = 1e6 / Math.max(1000, kelvin);
  const slope = (tint < 0 ? map.tintSlopeNeg : map.tintSlopePos) ?? map.tintSlope;
  const perTint = (tint < 0 ? map.miredPerTintNeg : map.miredPerTintPos) ?? map.miredPerTint;
  const mired = interp(c1m, own, r) + perTint * tint;
  const ownTint = interp(c1m, t0, r) + slope * tint;
  return { temp: Math.round(Math.min(50000, Math.max(1500, 1e6 / Math.max(mired, 20)))), tint: round1(ownTint) };
}

/** The Capture One kelvin and tint of our temperature and tint (Newton steps on `c1KelvinToOwn`). */
export function ownToC1Kelvin(map: WbMap, temp: number, tint: number): { kelvin: number; tint: number } {
  let K = temp;
  let t = 0;
  for (let i = 0; i < 30; i++) {
    const r = c1KelvinToOwn(map, K, t);
    const dm = 1e6 / temp - 1e6 / r.temp;
    const dt = tint - r.tint;
    if (Math.abs(dm) < 0.05 && Math.abs(dt) < 0.02) break;
    const mk = 1e6 / K;
    const rk = c1KelvinToOwn(map, 1e6 / (mk + 2), t);
    const rt = c1KelvinToOwn(map, K, t + 1);
    const a = (1e6 / rk.temp - 1e6 / r.temp) / 2;
    const c = (rk.tint - r.tint) / 2;
    const b = 1e6 / rt.temp - 1e6 / r.temp;
    const d = rt.tint - r.tint;
    const det = a * d - b * c;
    if (Math.abs(det) < 1e-9) break;
    const stepM = (dm * d - b * dt) / det;
    const stepT = (a * dt - c * dm) / det;
    K = 1e6 / Math.max(20, mk + stepM);
    t += stepT;
  }
  return { kelvin: Math.round(K), tint: round1(t) };
}

/**
 * A record's white balance moved by a temperature and a tint step, clamped; an as-shot one
 * first becomes the photo's own as-shot pair, so the tint shown before stays.
 */
export function nudgedWb(wb: WhiteBalance, asShot: TempTint, dTemp: number, dTint: number): WhiteBalance {
  const from = wb.mode === "asShot" ? { ...wb, mode: "custom" as const, temp: asShot.temp, tint: asShot.tint } : wb;
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  return { ...from, temp: clamp(Math.round(from.temp + dTemp), 2000, 50000), tint: clamp(Math.round(from.tint + dTint), -150, 150) };
}

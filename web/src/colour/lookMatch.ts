// Match Look: a reference photo's tonal distribution (luminance quantiles) and colour casts
// (Oklab a/b of shadows, midtones and highlights, and mean chroma) are measured, and other
// photos get the luma curve, colour-balance wheels and saturation that bring theirs close.

import { create } from "zustand";
import type { Info } from "../core/types";
import { normalizeAdjust, type Adjust, type Point, type Wheel } from "../develop/adjust";
import { evalCurve } from "../develop/curve";
import { srgbDecode } from "../develop/renderer/colour";
import { renderForPrint } from "../export/renderForPrint";
import { useStore } from "../store";
import { cameraDefaults } from "./defaults";
import type { RgbImage } from "./faces";

export const LOOK_Q = [0.03, 0.15, 0.35, 0.5, 0.65, 0.85, 0.97] as const;
export const LOOK_EDGE = 320;

export interface LookStats {
  q: number[];
  cast: number[];
  chroma: number;
}

export interface LookDistance {
  tone: number;
  cast: number;
  chroma: number;
}

export const useLookRef = create<{ ref: string | null; strength: number; tone: boolean; color: boolean }>()(() => ({ ref: null, strength: 100, tone: true, color: true }));

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const DECODE = Float64Array.from({ length: 256 }, (_, i) => srgbDecode(i / 255));

/** Oklab a and b of a linear sRGB colour. */
export function oklabAB(r: number, g: number, b: number): [number, number] {
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s, 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s];
}

/** Shadow, midtone and highlight weights of a luminance. */
export function bandWeights(m: number): [number, number, number] {
  const lo = (1 - m) ** 3;
  const hi = m ** 3;
  return [lo, Math.max(0, 1 - lo - hi), hi];
}

/** Quantiles, band casts and chroma of an 8-bit sRGB image. */
export function lookStats(rgb: Uint8Array): LookStats {
  const pixels = Math.floor(rgb.length / 3);
  const hist = new Float64Array(1024);
  const sums = [0, 0, 0, 0, 0, 0];
  const weights = [0, 0, 0];
  let chroma = 0;
  for (let i = 0; i < pixels * 3; i += 3) {
    const m = (0.2126 * rgb[i] + 0.7152 * rgb[i + 1] + 0.0722 * rgb[i + 2]) / 255;
    hist[Math.min(1023, Math.floor(m * 1024))]++;
    const [a, b] = oklabAB(DECODE[rgb[i]], DECODE[rgb[i + 1]], DECODE[rgb[i + 2]]);
    const w = Math.hypot(a, b);
    chroma += w;
    if (m < 0.02 || m > 0.985) continue;
    const y = 1 / (1 + (w / 0.04) ** 2);
    bandWeights(m).forEach((bw, k) => {
      sums[k * 2] += a * y * bw;
      sums[k * 2 + 1] += b * y * bw;
      weights[k] += y * bw;
    });
  }
  const q = LOOK_Q.map((f) => {
    const target = f * pixels;
    let cum = 0;
    for (let bin = 0; bin < 1024; bin++) {
      if (cum + hist[bin] >= target && hist[bin] > 0) return (bin + clamp((target - cum) / hist[bin], 0, 1)) / 1024;
      cum += hist[bin];
    }
    return 1;
  });
  return { q, cast: sums.map((v, i) => v / Math.max(weights[i >> 1], 1e-9)), chroma: chroma / Math.max(pixels, 1) };
}

export function lookDistance(a: LookStats, b: LookStats): LookDistance {
  const tone = (a.q.reduce((s, v, i) => s + Math.abs(v - b.q[i]), 0) / a.q.length) * 100;
  const cast = ([0, 1, 2].reduce((s, k) => s + Math.hypot(a.cast[k * 2] - b.cast[k * 2], a.cast[k * 2 + 1] - b.cast[k * 2 + 1]), 0) / 3) * 100;
  return { tone, cast, chroma: Math.abs(a.chroma - b.chroma) * 100 };
}

export type ToneMap = [y0: number, y1: number, g: number, c: number];

export function toneMapFn([y0, y1, g, c]: ToneMap): (x: number) => number {
  return (x) => {
    const o = clamp(x, 0, 1) ** g;
    return y0 + ((y1 - y0) * o ** c) / Math.max(o ** c + (1 - o) ** c, 1e-12);
  };
}

const BOUNDS: [number, number][] = [
  [0, 0.3],
  [0.7, 1],
  [0.4, 2.5],
  [0.6, 1.8],
];

/** The tone map taking our quantiles to the reference's: a compass search with a slope floor and a pull to the identity. */
export function fitToneMap(xs: readonly number[], ys: readonly number[]): ToneMap {
  const cost = (p: ToneMap) => {
    const t = toneMapFn(p);
    let e = 0;
    xs.forEach((x, i) => (e += (t(x) - ys[i]) ** 2));
    let flat = 0;
    for (let x = 0.025; x < 0.976; x += 0.05) {
      const slope = (t(x + 0.025) - t(x - 0.025)) / 0.05;
      if (slope < 0.4) flat += (0.4 - slope) ** 2;
    }
    return e + 0.02 * flat + 4e-4 * (p[0] ** 2 + (p[1] - 1) ** 2 + Math.log(p[2]) ** 2 + Math.log(p[3]) ** 2);
  };
  const p: ToneMap = [0, 1, 1, 1];
  const step = [0.05, 0.05, 0.2, 0.15];
  let best = cost(p);
  for (let it = 0; it < 400 && step[0] >= 1e-4; it++) {
    let moved = false;
    for (let k = 0; k < 4; k++) {
      for (const dir of [1, -1]) {
        const trial = [...p] as ToneMap;
        trial[k] = clamp(p[k] + dir * step[k], ...BOUNDS[k]);
        const c = cost(trial);
        if (c < best - 1e-12) {
          p[k] = trial[k];
          best = c;
          moved = true;
        }
      }
    }
    if (!moved) for (let k = 0; k < 4; k++) step[k] /= 2;
  }
  return p;
}

const CURVE_X = [0, 0.2, 0.45, 0.7, 1];

/** The luma curve that carries our quantiles to the reference's, kept rising at a slope of at least 0.35. */
export function matchCurve(points: readonly Point[], ours: readonly number[], ref: readonly number[]): Point[] {
  const f = evalCurve(points);
  const t = toneMapFn(fitToneMap(ours, ref));
  const y = CURVE_X.map((x) => clamp(t(f(x)), 0, 1));
  for (let i = 1; i < y.length; i++) y[i] = Math.max(y[i], Math.min(1, y[i - 1] + 0.35 * (CURVE_X[i] - CURVE_X[i - 1])));
  for (let i = y.length - 2; i >= 0; i--) y[i] = Math.min(y[i], y[i + 1] - 0.35 * (CURVE_X[i + 1] - CURVE_X[i]));
  return CURVE_X.map((x, i) => ({ x, y: Math.round(Math.max(0, y[i]) * 1e4) / 1e4 }));
}

export const wheelVec = (w: Wheel): [number, number] => [w.amount * Math.cos((w.hue * Math.PI) / 180), w.amount * Math.sin((w.hue * Math.PI) / 180)];

export function vecWheel(v: readonly number[], lum: number): Wheel {
  const hue = ((((Math.atan2(v[1], v[0]) * 180) / Math.PI) % 360) + 360) % 360;
  return { hue: Math.round(hue * 10) / 10, amount: Math.round(Math.min(100, Math.hypot(v[0], v[1])) * 10) / 10, lum };
}

export const paramsOf = (a: Adjust): number[] => [...wheelVec(a.balance.shadows), ...wheelVec(a.balance.mids), ...wheelVec(a.balance.highs), a.saturation];

/** The wheel of a vector; a wheel whose vector did not move stays as it was (a zero vector has no hue to give back). */
function movedWheel(w: Wheel, v: readonly number[]): Wheel {
  const [x, y] = wheelVec(w);
  return Math.hypot(v[0] - x, v[1] - y) < 1e-9 ? w : vecWheel(v, w.lum);
}

export function withParams(a: Adjust, p: readonly number[]): Adjust {
  const b = a.balance;
  return {
    ...a,
    balance: { ...b, shadows: movedWheel(b.shadows, p.slice(0, 2)), mids: movedWheel(b.mids, p.slice(2, 4)), highs: movedWheel(b.highs, p.slice(4, 6)) },
    saturation: clamp(Math.round(p[6]), -100, 100),
  };
}

export const colorVector = (s: LookStats): number[] => [...s.cast.map((v) => v * 100), s.chroma * 100];

/** (JᵀJ + d (trace / n + 1e-9) I) x = Jᵀ r by Gauss-Jordan elimination with partial pivoting. */
export function solveDamped(rows: readonly (readonly number[])[], residual: readonly number[], damping: number): number[] {
  const n = rows[0]?.length ?? 0;
  const A = Array.from({ length: n }, (_, i) => Array.from({ length: n }, (_, j) => rows.reduce((s, r) => s + r[i] * r[j], 0)));
  const b = Array.from({ length: n }, (_, i) => rows.reduce((s, r, k) => s + r[i] * residual[k], 0));
  const trace = A.reduce((s, r, i) => s + r[i], 0);
  for (let i = 0; i < n; i++) A[i][i] += damping * (trace / Math.max(1, n) + 1e-9);
  for (let c = 0; c < n; c++) {
    let piv = c;
    for (let r = c + 1; r < n; r++) if (Math.abs(A[r][c]) > Math.abs(A[piv][c])) piv = r;
    [A[c], A[piv]] = [A[piv], A[c]];
    [b[c], b[piv]] = [b[piv], b[c]];
    const d = A[c][c] === 0 ? 1e-12 : A[c][c];
    for (let j = 0; j < n; j++) A[c][j] /= d;
    b[c] /= d;
    for (let r = 0; r < n; r++) {
      if (r === c) continue;
      const f = A[r][c];
      if (!f) continue;
      for (let j = 0; j < n; j++) A[r][j] -= f * A[c][j];
      b[r] -= f * b[c];
    }
  }
  return b;
}

export function clampParams(p: readonly number[]): number[] {
  const out = [...p];
  for (let k = 0; k < 3; k++) {
    const len = Math.hypot(out[k * 2], out[k * 2 + 1]);
    if (len > 60) {
      out[k * 2] *= 60 / len;
      out[k * 2 + 1] *= 60 / len;
    }
  }
  out[6] = clamp(out[6], -60, 60);
  return out;
}

// ---- fitting a photo ------------------------------------------------------------------------

export interface LookDeps {
  render: (path: string, record: Adjust, edge: number) => Promise<RgbImage>;
  record: (path: string) => Adjust;
}

const defaultDeps: LookDeps = {
  render: async (path, record, edge) => (await renderForPrint([path], edge, undefined, () => record))[0],
  record: (path) => {
    const s = useStore.getState();
    const info: Info | undefined = s.infos[path];
    const a = normalizeAdjust(structuredClone(s.sidecars[path]?.adjust ?? {}));
    return info ? cameraDefaults.withCameraDefaults(a, info) : a;
  },
};

export interface LookOptions {
  tone: boolean;
  color: boolean;
  strength: number;
}

const dist = (a: readonly number[], b: readonly number[]) => Math.hypot(...a.map((v, i) => v - b[i]));

/** The luma curve and/or colour parts that bring the photo's statistics to the reference's. */
export async function fitLook(path: string, ref: LookStats, opts: LookOptions, deps: LookDeps = defaultDeps): Promise<{ parts: Partial<Adjust>; before: LookDistance; fitted: LookDistance }> {
  const start = deps.record(path);
  const measure = async (a: Adjust) => lookStats((await deps.render(path, a, LOOK_EDGE)).rgb);
  const startStats = await measure(start);
  let rec = structuredClone(start);
  let stats = startStats;
  const curvePass = async () => {
    rec = { ...rec, curves: { ...rec.curves, luma: matchCurve(rec.curves.luma, stats.q, ref.q) } };
    stats = await measure(rec);
  };
  if (opts.tone) for (let i = 0; i < 2; i++) await curvePass();
  const p0 = paramsOf(start);
  if (opts.color) {
    const target = colorVector(ref);
    let p = paramsOf(rec);
    let cv = colorVector(stats);
    const J: number[][] = target.map(() => new Array(7).fill(0));
    for (let j = 0; j < 7; j++) {
      const q = [...p];
      q[j] += 15;
      const moved = colorVector(await measure(withParams(rec, q)));
      moved.forEach((v, i) => (J[i][j] = (v - cv[i]) / 15));
    }
    for (let step = 0; step < 3; step++) {
      const dx = solveDamped(J, target.map((v, i) => v - cv[i]), 0.02);
      const next = clampParams(p.map((v, i) => v + dx[i]));
      const tried = withParams(rec, next);
      const s2 = await measure(tried);
      // A step that does not bring the colours closer ends the colour fit.
      if (dist(colorVector(s2), target) >= dist(cv, target)) break;
      p = next;
      rec = tried;
      stats = s2;
      cv = colorVector(s2);
    }
    if (opts.tone) await curvePass();
  }
  const s = clamp(opts.strength / 100, 0, 1);
  const f0 = evalCurve(start.curves.luma);
  const luma = rec.curves.luma.map((pt) => ({ x: pt.x, y: f0(pt.x) + (pt.y - f0(pt.x)) * s }));
  const pBlend = paramsOf(rec).map((v, i) => p0[i] + (v - p0[i]) * s);
  const blended = withParams({ ...rec, curves: { ...start.curves, luma: opts.tone ? luma : start.curves.luma } }, opts.color ? pBlend : p0);
  const parts: Partial<Adjust> = {};
  if (opts.tone) parts.curves = blended.curves;
  if (opts.color) {
    parts.balance = blended.balance;
    parts.saturation = blended.saturation;
  }
  const finalStats = s === 1 ? stats : await measure({ ...start, ...parts });
  return { parts, before: lookDistance(startStats, ref), fitted: lookDistance(finalStats, ref) };
}

/** Matches each photo to the reference, one preset each; the distances before and after. */
export async function matchLookTo(refPath: string, paths: readonly string[], opts: LookOptions, progress: (i: number, n: number) => void, deps: LookDeps = defaultDeps): Promise<{ path: string; before: LookDistance; after: LookDistance }[]> {
  const s = useStore.getState();
  const refRecord = normalizeAdjust(structuredClone(s.sidecars[refPath]?.adjust ?? deps.record(refPath)));
  const ref = lookStats((await deps.render(refPath, refRecord, LOOK_EDGE)).rgb);
  const out: { path: string; before: LookDistance; after: LookDistance }[] = [];
  for (const [i, path] of paths.entries()) {
    progress(i + 1, paths.length);
    const r = await fitLook(path, ref, opts, deps);
    await useStore.getState().applyPreset({ name: "룩 맞추기", adjust: r.parts }, [path]);
    out.push({ path, before: r.before, after: r.fitted });
  }
  return out;
}

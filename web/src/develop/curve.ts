// Tone curves: a monotone cubic through the points, so a curve never overshoots between two
// points the user placed (Fritsch-Carlson slopes, limited to the circle of radius 3).

import type { Point } from "./adjust";

export type CurveFn = (x: number) => number;

/** The curve through `points` (x, y in 0..1), constant beyond the first and last point. */
export function evalCurve(points: readonly Point[] | null | undefined): CurveFn {
  const pts = [...(points ?? [])]
    .filter((p) => Number.isFinite(p.x) && Number.isFinite(p.y))
    .sort((a, b) => a.x - b.x);
  // Two points at one x would divide by zero; the later one wins, as it does in the editor.
  const xs: number[] = [];
  const ys: number[] = [];
  for (const p of pts) {
    if (xs.length && p.x === xs[xs.length - 1]) ys[ys.length - 1] = p.y;
    else {
      xs.push(p.x);
      ys.push(p.y);
    }
  }
  const n = xs.length;
  if (n === 0) return (x) => x;
  if (n === 1) {
    const c = ys[0];
    return () => c;
  }

  const d: number[] = [];
  for (let k = 0; k < n - 1; k++) d.push((ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]));
  const m: number[] = new Array(n);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (let k = 1; k < n - 1; k++) m[k] = d[k - 1] * d[k] <= 0 ? 0 : (d[k - 1] + d[k]) / 2;
  for (let k = 0; k < n - 1; k++) {
    if (d[k] === 0) {
      m[k] = 0;
      m[k + 1] = 0;
      continue;
    }
    const a = m[k] / d[k];
    const b = m[k + 1] / d[k];
    const s = a * a + b * b;
    if (s > 9) {
      const t = 3 / Math.sqrt(s);
      m[k] = t * a * d[k];
      m[k + 1] = t * b * d[k];
    }
  }

  return (x: number): number => {
    if (!(x > xs[0])) return ys[0];
    if (x >= xs[n - 1]) return ys[n - 1];
    const lo = segmentOf(xs, x);
    const hi = lo + 1;
    const h = xs[hi] - xs[lo];
    const t = (x - xs[lo]) / h;
    const t2 = t * t;
    const t3 = t2 * t;
    return (
      (2 * t3 - 3 * t2 + 1) * ys[lo] + (t3 - 2 * t2 + t) * h * m[lo] + (-2 * t3 + 3 * t2) * ys[hi] + (t3 - t2) * h * m[hi]
    );
  };
}

/** The index i of the segment xs[i]..xs[i + 1] holding x, for ascending xs with xs[0] < x < the last. */
export function segmentOf(xs: readonly number[], x: number): number {
  let lo = 0;
  let hi = xs.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (xs[mid] <= x) lo = mid;
    else hi = mid;
  }
  return lo;
}

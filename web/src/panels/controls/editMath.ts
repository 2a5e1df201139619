// The geometry of the curve, levels and wheel editors, apart from their drawing.

import type { Levels, Point } from "../../develop/adjust";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// ---- curve --------------------------------------------------------------------------------

export const GRAB_RADIUS = 0.04;
export const MIN_GAP = 0.01;

/** The point a press at (x, y) grabs, or a new point inserted there. */
export function grabPoint(points: readonly Point[], x: number, y: number): { points: Point[]; index: number } {
  let best = -1;
  let bestD = GRAB_RADIUS;
  points.forEach((p, i) => {
    const d = Math.hypot(p.x - x, p.y - y);
    if (d <= bestD) {
      best = i;
      bestD = d;
    }
  });
  if (best >= 0) return { points: points.map((p) => ({ ...p })), index: best };
  const next = [...points.map((p) => ({ ...p })), { x: clamp(x, 0, 1), y: clamp(y, 0, 1) }].sort((a, b) => a.x - b.x);
  return { points: next, index: next.findIndex((p) => p.x === clamp(x, 0, 1) && p.y === clamp(y, 0, 1)) };
}

/** Point i moved to (x, y), kept between its neighbours' x. */
export function dragPoint(points: readonly Point[], i: number, x: number, y: number): Point[] {
  const out = points.map((p) => ({ ...p }));
  const lo = i > 0 ? out[i - 1].x + MIN_GAP : 0;
  const hi = i < out.length - 1 ? out[i + 1].x - MIN_GAP : 1;
  out[i] = { x: Math.round(clamp(x, Math.min(lo, hi), Math.max(lo, hi)) * 1e4) / 1e4, y: Math.round(clamp(y, 0, 1) * 1e4) / 1e4 };
  return out;
}

/** The points without point i, unless it is an end point. */
export function deletePoint(points: readonly Point[], i: number): Point[] | null {
  if (i <= 0 || i >= points.length - 1) return null;
  return points.filter((_, j) => j !== i);
}

// ---- levels -------------------------------------------------------------------------------

export type LevelsHandle = "inB" | "mid" | "inW" | "outB" | "outW";
export const LEVELS_GAP = 0.02;

/** Where the midtone handle sits for a gamma. */
export const midOf = (l: Levels): number => l.inB + (l.inW - l.inB) * Math.pow(0.5, l.gamma);

/** The handle nearest to a press at x (0..1) in the input or the output row. */
export function nearestHandle(l: Levels, x: number, output: boolean): LevelsHandle {
  const cands: [LevelsHandle, number][] = output ? [["outB", l.outB], ["outW", l.outW]] : [["inB", l.inB], ["mid", midOf(l)], ["inW", l.inW]];
  return cands.reduce((a, b) => (Math.abs(b[1] - x) < Math.abs(a[1] - x) ? b : a))[0];
}

/** The levels after dragging a handle to x (0..1). */
export function dragLevels(l: Levels, h: LevelsHandle, x: number): Levels {
  const v = clamp(x, 0, 1);
  const r3 = (n: number) => Math.round(n * 1e4) / 1e4;
  switch (h) {
    case "inB":
      return { ...l, inB: r3(Math.min(v, l.inW - LEVELS_GAP)) };
    case "inW":
      return { ...l, inW: r3(Math.max(v, l.inB + LEVELS_GAP)) };
    case "outB":
      return { ...l, outB: r3(Math.min(v, l.outW - LEVELS_GAP)) };
    case "outW":
      return { ...l, outW: r3(Math.max(v, l.outB + LEVELS_GAP)) };
    case "mid": {
      const p = clamp((v - l.inB) / Math.max(1e-6, l.inW - l.inB), 0.02, 0.98);
      return { ...l, gamma: r3(clamp(Math.log(p) / Math.log(0.5), 0.1, 9.99)) };
    }
  }
}

// ---- wheels -------------------------------------------------------------------------------

/** Degrees counter-clockwise from the right, 0..360, of (dx, dy) in screen coordinates. */
export function angleOf(dx: number, dy: number): number {
  const a = (Math.atan2(-dy, dx) * 180) / Math.PI;
  return a < 0 ? a + 360 : a;
}

/** Hue and amount of a press at (dx, dy) from the centre of a wheel of that radius. */
export function wheelPick(dx: number, dy: number, radius: number): { hue: number; amount: number } {
  return { hue: Math.round(angleOf(dx, dy)) % 360, amount: Math.round(Math.min(100, (Math.hypot(dx, dy) / radius) * 100)) };
}

/** The signed smallest difference b - a of two angles in degrees (-180..180). */
export function angleDiff(a: number, b: number): number {
  return ((((b - a) % 360) + 540) % 360) - 180;
}

/** Position along a side arc that spans 50 degrees either side of the horizontal: 0 bottom .. 1 top. */
export function arcPosition(dx: number, dy: number, left: boolean): number {
  const a = left ? angleDiff(180, angleOf(dx, dy)) : angleDiff(0, angleOf(dx, dy));
  // Up is counter-clockwise on the right arc and clockwise on the left one.
  const up = left ? -a : a;
  return clamp((up + 50) / 100, 0, 1);
}

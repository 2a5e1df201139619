import { describe, expect, it } from "vitest";
import { evalCurve } from "./curve";

const grid = (n: number) => Array.from({ length: n + 1 }, (_, i) => i / n);

describe("evalCurve", () => {
  it("no points is the identity, one point a constant", () => {
    const id = evalCurve([]);
    expect(grid(4).map(id)).toEqual(grid(4));
    const c = evalCurve([{ x: 0.3, y: 0.6 }]);
    expect([c(0), c(0.3), c(1)]).toEqual([0.6, 0.6, 0.6]);
  });

  it("passes through its points, is constant outside them, and the two-point identity is exact", () => {
    const pts = [
      { x: 0.1, y: 0.05 },
      { x: 0.5, y: 0.6 },
      { x: 0.9, y: 0.95 },
    ];
    const f = evalCurve(pts);
    for (const p of pts) expect(f(p.x)).toBeCloseTo(p.y, 12);
    expect(f(0)).toBe(0.05);
    expect(f(1)).toBe(0.95);
    const id = evalCurve([
      { x: 0, y: 0 },
      { x: 1, y: 1 },
    ]);
    for (const x of grid(10)) expect(id(x)).toBeCloseTo(x, 12);
  });

  it.each([
    ["steep step", [[0, 0], [0.49, 0.02], [0.51, 0.98], [1, 1]]],
    ["plateau then rise", [[0, 0], [0.3, 0.5], [0.6, 0.5], [0.62, 0.9], [1, 1]]],
    ["falling", [[0, 1], [0.2, 0.95], [0.25, 0.2], [1, 0]]],
    ["unsorted input", [[1, 1], [0.1, 0.3], [0, 0], [0.15, 0.9]]],
  ])("stays monotone and within its points' range: %s", (_n, raw) => {
    const pts = raw.map(([x, y]) => ({ x, y }));
    const f = evalCurve(pts);
    const xs = grid(2000);
    const ys = xs.map(f);
    const sorted = [...pts].sort((a, b) => a.x - b.x);
    const lo = Math.min(...pts.map((p) => p.y));
    const hi = Math.max(...pts.map((p) => p.y));
    for (let i = 1; i < xs.length; i++) {
      // Within each segment the curve moves only in the direction of its secant (no overshoot).
      const seg = sorted.findIndex((p, k) => k < sorted.length - 1 && xs[i] <= sorted[k + 1].x && xs[i - 1] >= p.x);
      if (seg < 0) continue;
      const dir = Math.sign(sorted[seg + 1].y - sorted[seg].y);
      expect((ys[i] - ys[i - 1]) * dir).toBeGreaterThanOrEqual(-1e-12);
      expect(ys[i]).toBeGreaterThanOrEqual(lo - 1e-12);
      expect(ys[i]).toBeLessThanOrEqual(hi + 1e-12);
    }
  });

  it("two points at one x do not break the curve", () => {
    const f = evalCurve([
      { x: 0, y: 0 },
      { x: 0.5, y: 0.2 },
      { x: 0.5, y: 0.4 },
      { x: 1, y: 1 },
    ]);
    expect(f(0.5)).toBeCloseTo(0.4, 12);
    expect(Number.isFinite(f(0.25))).toBe(true);
  });
});

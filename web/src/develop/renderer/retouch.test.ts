import { describe, expect, it } from "vitest";
import { RING_K, fillsOf, parseFillBlob, ringWeights, spotsOf } from "./retouch";

describe("heal membrane", () => {
  it("carries a linear rim difference inside the disc (the discrete kernel loosens only near the rim)", () => {
    // A gradient difference between source and destination is linear; the heal must add it
    // back exactly, or a healed disc on a gradient shows.
    const rim = Array.from({ length: RING_K }, (_, k) => 0.3 + 0.2 * Math.cos((2 * Math.PI * k) / RING_K) - 0.1 * Math.sin((2 * Math.PI * k) / RING_K));
    for (const [x, y, tol] of [[0, 0, 1e-6], [0.5, 0.2, 2e-4], [-0.3, -0.6, 2e-4], [0.85, 0, 2e-3]]) {
      const w = ringWeights(x, y);
      expect(w.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 9);
      expect(Math.abs(w.reduce((a, b, k) => a + b * rim[k], 0) - (0.3 + 0.2 * x - 0.1 * y))).toBeLessThan(tol);
    }
  });
});

describe("spot and fill records", () => {
  it("keeps drawable spots with defaults and drops broken ones", () => {
    const list = spotsOf([{ x: 0.1, y: 0.2, sx: 0.3, sy: 0.4, r: 0.01 }, { x: 0.1, y: 0.2, sx: 0.3, sy: 0.4, r: 0 }, { x: "a", y: 0, sx: 0, sy: 0, r: 0.1 }, null, { x: 0, y: 0, sx: 0, sy: 0, r: 0.1, mode: "clone", feather: 3, opacity: -1 }]);
    expect(list).toEqual([
      { x: 0.1, y: 0.2, sx: 0.3, sy: 0.4, r: 0.01, feather: 0.5, opacity: 1, mode: "heal" },
      { x: 0, y: 0, sx: 0, sy: 0, r: 0.1, feather: 1, opacity: 0, mode: "clone" },
    ]);
  });

  it("reads fill blobs and skips entries whose pixels do not add up", () => {
    const blob = new Uint8Array([1, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8]);
    expect(parseFillBlob(blob)).toEqual({ w: 1, h: 2, px: blob.subarray(8) });
    expect(parseFillBlob(blob.subarray(0, 12))).toBeNull();
    const fills = fillsOf([{ x: 0, y: 0, w: 0.5, h: 0.5, data: blob }, { x: 0, y: 0, w: 0, h: 1, data: blob }, { x: 0, y: 0, w: 1, h: 1, data: blob.subarray(0, 9) }]);
    expect(fills.map((f) => [f.pw, f.ph, f.w])).toEqual([[1, 2, 0.5]]);
  });
});

describe("the portrait inputs a record asks for", () => {
  it("a skin map only for portrait pixel values, common or a person's, and the key says so", async () => {
    const { retouchKey, wantsPortrait } = await import("./retouchData");
    const base = { layers: [], fills: [] };
    const cases: [Record<string, unknown>, boolean][] = [
      [{}, false],
      [{ skinRetouch: {} }, false],
      [{ backdrop: { blur: 40 } }, true],
      [{ liquify: { face: { jawline: 20 } } }, false],
      [{ people: [{ id: "a", at: { x: 0.5, y: 0.5 }, size: 0.1, off: true }] }, false],
      [{ people: [{ id: "a", at: { x: 0.5, y: 0.5 }, size: 0.1, hair: { shine: 10 } }] }, true],
    ];
    for (const [rec, want] of cases) expect(wantsPortrait(rec), JSON.stringify(rec)).toBe(want);
    expect(retouchKey({ ...base, faceFix: { sclera: 5 } })).not.toBe(retouchKey(base));
  });
});

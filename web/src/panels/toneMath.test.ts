import { describe, expect, it } from "vitest";
import { defaultAdjust, MAX_LAYERS, newLayer } from "../develop/adjust";
import { curvePointAt } from "../screens/develop/tools/tat";
import { addColorRange, gammaOfMidtone, hazeToneOf, keepApart, layerFromRange, midtoneShown, RANGES_FULL, LAYERS_FULL, tatValues, tatWeights } from "./toneMath";
import { boxesOf, NO_FACE, NO_SKIN, skinHueOf } from "./skinAuto";

describe("targeted adjustment", () => {
  it("weights the two neighbouring bands by position between their centres, wrapping past magenta", () => {
    const w = (hue: number) => tatWeights(hue).map(({ band, weight }) => [band, Math.round(weight * 1000) / 1000]);
    expect(w(15)).toEqual([
      [0, 0.5],
      [1, 0.5],
    ]);
    expect(w(90)).toEqual([
      [2, 0.5],
      [3, 0.5],
    ]);
    // Between magenta (315) and red (360): 337.5 is half way, and -22.5 is the same hue.
    expect(w(337.5)).toEqual([
      [7, 0.5],
      [0, 0.5],
    ]);
    expect(w(-22.5)).toEqual(w(337.5));
    // A hue on a centre, or within 0.02 of the span from it, keeps one band only.
    expect(w(60)).toEqual([[2, 1]]);
    expect(w(120.9)).toEqual([[3, 0.985]]);
  });

  it("moves each weighted band from its value at the press, clamped to ±30 for hue and ±100 otherwise", () => {
    const start = defaultAdjust().hsl.map((b, i) => ({ ...b, hue: i === 0 ? 25 : 0, sat: i === 1 ? 90 : 0 }));
    const weights = [
      { band: 0, weight: 0.75 },
      { band: 1, weight: 0.25 },
    ];
    expect(tatValues(start, weights, "hue", 100)).toEqual([
      { band: 0, value: 30 },
      { band: 1, value: 3.8 },
    ]);
    expect(tatValues(start, weights, "sat", 100)).toEqual([
      { band: 0, value: 37.5 },
      { band: 1, value: 100 },
    ]);
    expect(tatValues(start, weights, "lum", -1000)).toEqual([
      { band: 0, value: -100 },
      { band: 1, value: -100 },
    ]);
  });

  it("takes an inner curve point within 0.03 of the level, else inserts one on the curve", () => {
    const pts = [
      { x: 0, y: 0 },
      { x: 0.5, y: 0.6 },
      { x: 1, y: 1 },
    ];
    expect(curvePointAt(pts, 0.52)).toEqual({ points: pts, index: 1 });
    const got = curvePointAt(pts, 0.25);
    expect(got.index).toBe(1);
    expect(got.points).toHaveLength(4);
    expect(got.points[1].x).toBe(0.25);
    // An end point is never taken: a level near 0 inserts beside it.
    expect(curvePointAt(pts, 0.02).index).toBe(1);
  });
});

describe("levels boxes", () => {
  it("stores 2^(1.5 x value) for a typed midtone, clamped to ±1, and shows it back", () => {
    expect(gammaOfMidtone(2)).toBe(Math.round(2 ** 1.5 * 1e4) / 1e4);
    expect(gammaOfMidtone(-0.5)).toBe(Math.round(2 ** -0.75 * 1e4) / 1e4);
    expect(midtoneShown(gammaOfMidtone(0.4))).toBe("0.40");
    expect(midtoneShown(1.003)).toBe("0");
  });
});

describe("colour ranges and layers", () => {
  it("refuses a seventh colour range and makes each new one active", () => {
    const a = defaultAdjust();
    for (let i = 0; i < 6; i++) expect(addColorRange(a, 40 * i + 0.4)).toEqual({ index: i });
    expect(a.colorRanges[1]).toEqual({ hue: 40, width: 25, smooth: 0.5, dHue: 0, dSat: 0, dLum: 0 });
    expect(addColorRange(a, 300)).toEqual({ error: RANGES_FULL });
    expect(a.colorRanges).toHaveLength(6);
  });

  it("makes a layer from a range with its colour limits, and refuses a seventeenth", () => {
    const a = defaultAdjust();
    const range = { hue: 211.6, width: 30, smooth: 0.4, dHue: 0, dSat: 0, dLum: 0, satLo: 0.2, satHi: 0.9, lumLo: 0.1, lumHi: 0.8, invert: true };
    const got = layerFromRange(a, range, MAX_LAYERS, (n) => newLayer("full", n));
    expect("id" in got).toBe(true);
    const layer = a.layers[0];
    expect(layer.name).toBe("Color 212°");
    expect(layer.mask.type).toBe("full");
    expect(layer.mask.color).toMatchObject({ enabled: true, hue: 211.6, width: 30, smooth: 0.4, satLo: 0.2, satHi: 0.9, lumLo: 0.1, lumHi: 0.8, invert: true });
    a.layers = Array.from({ length: 16 }, () => newLayer("full"));
    expect(layerFromRange(a, range, MAX_LAYERS, (n) => newLayer("full", n))).toEqual({ error: LAYERS_FULL });
    expect(a.layers).toHaveLength(16);
  });

  it("keeps the lower and upper limits at least 5 apart", () => {
    expect(keepApart(0.2, 0.5, "lo", 0.49)).toEqual({ lo: 0.45, hi: 0.5 });
    expect(keepApart(0.2, 0.5, "hi", 0.1)).toEqual({ lo: 0.2, hi: 0.25 });
  });
});

describe("picks", () => {
  it("turns a haze colour into a luminance-normalised tint", () => {
    const [r, g, b] = hazeToneOf([0.5, 0.5, 0.5]);
    expect([r, g, b]).toEqual([1, 1, 1]);
    const blue = hazeToneOf([0.4, 0.5, 0.8]);
    expect(blue[2]).toBeGreaterThan(1);
    expect(blue[0]).toBeLessThan(1);
  });

  it("reads the median skin hue inside the faces, and says why when it cannot", () => {
    const w = 100;
    const h = 100;
    const rgb = new Uint8Array(w * h * 3);
    // A warm face (hue 20) inside the box; blue outside it must not count.
    for (let i = 0; i < w * h; i++) rgb.set(i % w < 50 ? [200, 133, 100] : [40, 60, 200], i * 3);
    const face = { x: 0, y: 0, w: 0.5, h: 1 };
    expect(skinHueOf(rgb, w, h, [face])).toEqual({ hue: 20 });
    expect(skinHueOf(rgb, w, h, [])).toEqual({ error: NO_FACE });
    expect(skinHueOf(rgb, w, h, [{ x: 0.5, y: 0, w: 0.5, h: 1 }])).toEqual({ error: NO_SKIN });
  });

  it("keeps only finder boxes with four numbers", () => {
    expect(boxesOf([{ x: 0, y: 0, w: 0.1, h: 0.1 }, { x: "a" }, null, { x: 0, y: 0, w: 0, h: 1 }])).toEqual([{ x: 0, y: 0, w: 0.1, h: 0.1 }]);
    expect(boxesOf({ error: "x" })).toEqual([]);
  });
});

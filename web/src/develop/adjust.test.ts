import { describe, expect, it } from "vitest";
import {
  COPY_GROUPS,
  clarityModeOf,
  captureTime,
  defaultAdjust,
  defaultMeta,
  lookKey,
  newLayer,
  normalizeAdjust,
  normalizeLayerAdjust,
  vignetteMethodOf,
} from "./adjust";

describe("defaultAdjust", () => {
  it("is a fresh object each call and survives a JSON round trip through normalizeAdjust unchanged", () => {
    const a = defaultAdjust();
    a.curves.master.push({ x: 0.5, y: 0.6 });
    a.hsl[0].sat = 10;
    expect(defaultAdjust().curves.master).toHaveLength(2);
    expect(defaultAdjust().hsl[0].sat).toBe(0);
    // The store compares records with the defaults as JSON: normalising must not add keys.
    const stored = JSON.parse(JSON.stringify(defaultAdjust()));
    expect(JSON.stringify(normalizeAdjust(stored))).toBe(JSON.stringify(defaultAdjust()));
  });

  it("copy groups name only keys a record can hold", () => {
    const known = new Set([
      ...Object.keys(defaultAdjust()),
      "clarityMode",
      "dehazeTone",
      "skinRetouch",
      "liquify",
      "backdrop",
      "faceFix",
      "hair",
      "people",
    ]);
    for (const keys of Object.values(COPY_GROUPS)) for (const k of keys) expect(known.has(k), k).toBe(true);
  });
});

describe("normalizeAdjust", () => {
  it.each<[string, unknown, (a: ReturnType<typeof normalizeAdjust>) => unknown, unknown]>([
    ["nothing gives the defaults", undefined, (a) => a, defaultAdjust()],
    ["a non-object gives the defaults", "junk", (a) => a, defaultAdjust()],
    ["wb merges key by key", { wb: { temp: 4000 } }, (a) => a.wb, { mode: "asShot", temp: 4000, tint: 0 }],
    [
      "curves merge channel by channel",
      { curves: { r: [{ x: 0, y: 0.1 }, { x: 1, y: 0.9 }] } },
      (a) => [a.curves.r[0], a.curves.master],
      [{ x: 0, y: 0.1 }, [{ x: 0, y: 0 }, { x: 1, y: 1 }]],
    ],
    [
      "each hsl band merges key by key and missing bands default",
      { hsl: [{ sat: 20 }, null, { hue: -5, lum: 3 }] },
      (a) => [a.hsl[0], a.hsl[1], a.hsl[2], a.hsl.length],
      [{ hue: 0, sat: 20, lum: 0 }, { hue: 0, sat: 0, lum: 0 }, { hue: -5, sat: 0, lum: 3 }, 8],
    ],
    [
      "balance merges wheel by wheel and key by key",
      { balance: { shadows: { amount: 12 } } },
      (a) => [a.balance.shadows, a.balance.highs],
      [{ hue: 220, amount: 12, lum: 0 }, { hue: 50, amount: 0, lum: 0 }],
    ],
    ["partial nested blocks keep their other defaults", { sharpen: { amount: 70 } }, (a) => a.sharpen, { amount: 70, radius: 1, threshold: 0, halo: 50 }],
    ["values of the wrong kind are dropped", { exposure: "2", contrast: NaN, bw: 1 }, (a) => [a.exposure, a.contrast, a.bw], [0, 0, false]],
    [
      "curve points stored as pairs become points, sorted",
      { curves: { master: [[1, 1], [0, 0], [0.5, 0.7]] } },
      (a) => a.curves.master,
      [{ x: 0, y: 0 }, { x: 0.5, y: 0.7 }, { x: 1, y: 1 }],
    ],
    ["a bare point list is the master curve", { curves: [[0, 0.2], [1, 1]] }, (a) => a.curves.master[0], { x: 0, y: 0.2 }],
    ["rotation in degrees becomes quarter turns", { rotate: 270 }, (a) => a.rotate, 3],
    ["quarter turns wrap", { rotate: -1 }, (a) => a.rotate, 3],
    [
      "a LUT given as a path",
      { lut: "/luts/Film Look.cube" },
      (a) => a.lut,
      { path: "/luts/Film Look.cube", name: "Film Look", amount: 100 },
    ],
    ["a LUT without amount gets 100", { lut: { path: "/a.cube", name: "A" } }, (a) => a.lut?.amount, 100],
    ["unknown and later fields are kept", { liquify: { strokes: [1] }, dehazeTone: [1, 1, 1] }, (a) => [a.liquify, a.dehazeTone], [{ strokes: [1] }, [1, 1, 1]]],
    ["an older version is brought to 1", { v: 0 }, (a) => a.v, 1],
    ["an invalid clarity method reads as the default", { clarityMode: "loud" }, (a) => clarityModeOf(a), "natural"],
    ["a stored vignette method is kept", { vignette: { method: "fill" } }, (a) => vignetteMethodOf(a), "fill"],
  ])("%s", (_name, stored, pick, want) => {
    expect(pick(normalizeAdjust(stored))).toEqual(want);
  });

  it("does not share objects with the stored record", () => {
    const stored = { wb: { mode: "custom", temp: 3000, tint: 5 }, colorRanges: [{ hue: 10 }] };
    const a = normalizeAdjust(stored);
    a.wb.temp = 9000;
    (a.colorRanges[0] as { hue: number }).hue = 99;
    expect(stored.wb.temp).toBe(3000);
    expect(stored.colorRanges[0].hue).toBe(10);
  });

  it("fills layers from the layer defaults", () => {
    const a = normalizeAdjust({ layers: [{ id: "L1", name: "Sky", mask: { type: "linear" }, adj: { exposure: -1 } }, 7] });
    expect(a.layers).toHaveLength(1);
    const l = a.layers[0];
    expect(l).toMatchObject({ id: "L1", name: "Sky", enabled: true, opacity: 1 });
    expect(l.mask.type).toBe("linear");
    expect(l.mask.b).toEqual({ x: 0.5, y: 0.7 });
    expect(l.adj.exposure).toBe(-1);
    expect(l.adj.curves.luma).toHaveLength(2);
    expect(normalizeLayerAdjust({ hsl: [{ hue: 4 }] }).hsl[7]).toEqual({ hue: 0, sat: 0, lum: 0 });
  });
});

describe("small helpers", () => {
  it("newLayer numbers layers and gives fresh masks", () => {
    const a = newLayer("radial");
    const b = newLayer("brush", "Eyes");
    expect(a.id).toMatch(/^L[0-9a-z]+\d+$/);
    expect(a.id).not.toBe(b.id);
    expect(a.name).toMatch(/^Layer \d+$/);
    expect(b.name).toBe("Eyes");
    expect(a.mask).toMatchObject({ type: "radial", invert: false, feather: 0.5, r: { x: 0.25, y: 0.25 } });
    a.mask.strokes.push({ pts: [0, 0], size: 1, hardness: 1, flow: 1 });
    expect(b.mask.strokes).toEqual([]);
  });

  it("lookKey, defaultMeta and captureTime", () => {
    expect(lookKey({ make: "Fujifilm", model: "X-T5", look: "Classic Chrome" })).toBe("Fujifilm X-T5 · Classic Chrome");
    expect(lookKey({ make: "Sony", model: "ILCE-7M4" })).toBe("Sony ILCE-7M4");
    expect(defaultMeta()).toEqual({ rating: 0, label: null, pick: false });
    expect(captureTime(1_700_000_000, { timeShift: 3600 })).toBe(1_700_003_600);
    expect(captureTime(1_700_000_000, null)).toBe(1_700_000_000);
    expect(captureTime(0, { timeShift: 5 })).toBeNull();
  });
});

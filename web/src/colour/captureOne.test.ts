import { describe, expect, it } from "vitest";
import { balanceWheel, gainsToWheel, mapCaptureOne, type CaptureOneSettings } from "./captureOne";

type Check = (r: ReturnType<typeof mapCaptureOne>) => void;

const ce = (...fields: number[]) => fields.join(",");
// enabled, -, kind, dHue, dSat, dLum, r, g, b, hueLo, hueHi, satLo, satHi, smooth
const advanced = (hue: number) => ce(1, 0, 3, 5, 10, 0, ...(hue === 0 ? [1, 0, 0] : [0, 1, 0]), -20, 20, -2000, 2000, 25);

const CASES: [string, CaptureOneSettings, Check][] = [
  ["empty map gives nothing", {}, (r) => expect(r).toEqual({ adjust: {}, rating: null, label: undefined, geo: null, wbMul: null, keys: [], unsupported: [] })],
  [
    "simple settings scale, clamp and round; 0 and junk count as absent",
    { Exposure: "7", Contrast: "12.34", Brightness: "0", Saturation: "abc", ClarityStructure: "-150", DehazeAmount: "33.33", Vignetting: "-0.75|2|1" },
    (r) => {
      expect(r.adjust).toEqual({ exposure: 5, contrast: 24.7, structure: -100, dehaze: 33.3, vignette: { amount: -50, midpoint: 50 } });
      expect(r.keys).toEqual(["Exposure", "Contrast", "Structure", "Dehaze", "Vignetting"]);
    },
  ],
  ["HighlightRecovery alone is negated", { HighlightRecovery: "30" }, (r) => expect(r.adjust.highlights).toBe(-30)],
  ["HighlightRecoveryEx wins over the old setting", { HighlightRecovery: "30", HighlightRecoveryEx: "12" }, (r) => expect(r.adjust.highlights).toBe(12)],
  [
    "curves: junk pairs dropped, clamped, identity ignored",
    { GradationCurve: "0,0;1,1", GradationCurveRed: "0,0.1;x,2;0.5,0.6;1.2,1", GradationCurveY: "0.5,0.5" },
    (r) => {
      expect(r.adjust.curves).toEqual({ r: [{ x: 0, y: 0.1 }, { x: 0.5, y: 0.6 }, { x: 1, y: 1 }] });
      expect(r.keys).toEqual(["GradationCurveRed"]);
    },
  ],
  [
    "levels: colour channels scaled by 1.45, master by 1",
    { Shadow: "0.1;0;0;0.2", Highlight: "1;1;1;0.9", Midtone: "0;0;0;0.1", TargetShadow: "0;0;0;0", TargetHighlight: "1;1;1;1" },
    (r) => {
      expect(r.adjust.levels).toEqual({ inB: 0.2, inW: 0.9, gamma: 1.1096, outB: 0, outW: 1 });
      expect(r.adjust.levelsRGB?.r.inB).toBeCloseTo(0.145, 10);
      expect(r.adjust.levelsRGB?.g).toEqual({ inB: 0, inW: 1, gamma: 1, outB: 0, outW: 1 });
      expect(r.keys).toEqual(["Levels", "LevelsRGB"]);
    },
  ],
  ["malformed levels count as defaults", { Shadow: "1;2", Highlight: "1;1;1;1" }, (r) => expect(r.adjust.levels ?? r.adjust.levelsRGB).toBeUndefined()],
  [
    "black and white, mix and split toning",
    { BwEnabled: "1", BwRed: "20.4", BwBlue: "-300", BwLightSaturation: "30", BwDarkHue: "200" },
    (r) => {
      expect(r.adjust.bw).toBe(true);
      expect(r.adjust.bwMix).toEqual([20, 0, 0, 0, -100, 0]);
      expect(r.adjust.split).toEqual({ shadowHue: 200, shadowSat: 0, highHue: 45, highSat: 30, balance: 0 });
    },
  ],
  [
    "colour editor: a disabled basic entry still moves the master saturation",
    { Saturation: "10", ColorCorrections: ce(0, 0, 1, 0, 15, 0, 1, 0, 0, -20, 20, -100, 100, 25) },
    (r) => {
      expect(r.adjust.saturation).toBe(25);
      expect(r.keys).toEqual(["Saturation", "ColorEditorSaturation"]);
    },
  ],
  [
    "colour editor: a basic entry lands on the nearest band, short entries are dropped",
    { ColorCorrections: [ce(1, 0, 1, 10, 10, 1, 0.1, 0.2, 0.9, -20, 20, -100, 100, 25), "1,0,1,5"].join(";") },
    (r) => {
      const hsl = r.adjust.hsl ?? [];
      expect(hsl[5]).toEqual({ hue: 10, sat: 15, lum: 10 });
      expect(hsl.filter((b) => b.hue || b.sat || b.lum)).toHaveLength(1);
    },
  ],
  [
    "colour editor: a seventh advanced entry is dropped; limited saturation range kept",
    { ColorCorrections: [...Array.from({ length: 6 }, () => advanced(0)), advanced(120), ce(1, 0, 3, 5, 0, 0, 1, 0.5, 0.5, -10, 30, -20, 10, 100)].join(";") },
    (r) => {
      expect(r.adjust.colorRanges).toHaveLength(6);
      expect(r.adjust.colorRanges?.every((c) => c.hue === 0 && c.width === 30 && c.smooth === 0.5 && c.dSat === 15 && c.satLo === undefined)).toBe(true);
    },
  ],
  [
    "colour editor: skin entry with uniformity",
    { ColorCorrections: ce(1, 0, 2, 0, 0, 0, 1, 0.5, 0, -30, 10, -100, 100, 50, 40, 200, 0) },
    (r) => expect(r.adjust.skin).toEqual({ hue: 30, range: 20, uniHue: 40, uniSat: 100, uniLum: 0, dHue: 0, dSat: 0, dLum: 0 }),
  ],
  [
    "balance: a found wheel fills the other three with their defaults",
    { ColorBalanceShadow: "1;1;1.1", ColorBalance: "1;1;1" },
    (r) => {
      expect(r.keys).toEqual(["ColorBalanceShadow"]);
      expect(r.adjust.balance?.master).toEqual({ hue: 0, amount: 0, lum: 0 });
      expect(r.adjust.balance?.highs).toEqual({ hue: 50, amount: 0, lum: 0 });
      expect(r.adjust.balance?.shadows.amount).toBeGreaterThan(0);
    },
  ],
  [
    "sharpening against its defaults, noise with the long-exposure part",
    { UsmAmount: "320", _DL_UsmAmount: "160", UsmRadius: "0.8", UsmHaloControl: "10", CleanLongExposureAmount: "30", NrAmount: "50" },
    (r) => {
      expect(r.adjust.sharpen).toEqual({ amount: 80, radius: 1, threshold: 0, halo: 60 });
      expect(r.adjust.noise).toEqual({ luma: 20, color: 25, detail: 50, singlePixel: 30 });
    },
  ],
  ["rating and colour tags 2 and 7", { Basic_Rating: "3.6", Color_Tag_Index: "2" }, (r) => expect([r.rating, r.label]).toEqual([4, "red"])],
  ["tag 7 is purple, the default rating counts when non-zero", { _DL_Basic_Rating: "2", _DL_Color_Tag_Index: "7" }, (r) => expect([r.rating, r.label]).toEqual([2, "purple"])],
  ["tag 0 clears the label only when the setting itself is there", { Color_Tag_Index: "0", _DL_Basic_Rating: "0" }, (r) => expect([r.rating, r.label]).toEqual([null, null])],
  ["a default tag 0 leaves the label open", { _DL_Color_Tag_Index: "0" }, (r) => expect(r.label).toBeUndefined()],
  [
    "white balance ratio against the as-shot value",
    { WhiteBalance: "2;1;1.5", _DL_WhiteBalance: "1;1;1.5" },
    (r) => {
      expect(r.wbMul).toEqual([2, 1, 1]);
      expect(r.keys).toEqual(["WhiteBalance"]);
    },
  ],
  ["white balance within 0.005 is as shot", { WhiteBalance: "1.004;1;1", _DL_WhiteBalance: "1;1;1" }, (r) => expect(r.wbMul).toBeNull()],
  [
    "unsupported settings, each once, then the unknown names",
    { GeometryKeystoneTiltX: "3", GeometryKeystoneSkew: "1", Spots: "2", RelativeDust: "1", _Unknown: "Foo, Bar" },
    (r) => expect(r.unsupported).toEqual(["Keystone", "Spots", "<Foo>", "<Bar>"]),
  ],
];

// Geometry: a 6000 x 4000 stored frame; the crop is centred at (1000, 1500), 1200 x 800.
const geo = (rot: number, flip: number | null, dlRot = 0): CaptureOneSettings => ({
  _Width: "6000",
  _Height: "4000",
  _DL_Rotation: String(dlRot),
  Rotation: String(rot),
  ...(flip === null ? {} : { Flip: String(flip) }),
  Crop: "1000;1500;1200;800",
});

const GEO_CASES: [string, CaptureOneSettings, unknown][] = [
  ["no turn", geo(0, null), { crop: { cx: 1000 / 6000, cy: 1500 / 4000, w: 0.2, h: 0.2, angle: 0, aspect: "free" } }],
  ["one turn", geo(90, null), { rotate: 1, crop: { cx: 1000 / 6000, cy: 1500 / 4000, w: 800 / 6000, h: 1200 / 4000, angle: 0, aspect: "free" } }],
  ["two turns", geo(180, null), { rotate: 2, crop: { cx: 1000 / 6000, cy: 1500 / 4000, w: 0.2, h: 0.2, angle: 0, aspect: "free" } }],
  ["three turns", geo(-90, null), { rotate: 3, crop: { cx: 1000 / 6000, cy: 1500 / 4000, w: 800 / 6000, h: 1200 / 4000, angle: 0, aspect: "free" } }],
  ["flip 1", geo(0, 1), { flipH: true, crop: { cx: 1000 / 6000, cy: 1500 / 4000, w: 0.2, h: 0.2, angle: 0, aspect: "free" } }],
  ["flip 2 adds two turns", geo(90, 2), { rotate: 3, flipH: true, crop: { cx: 1000 / 6000, cy: 1500 / 4000, w: 800 / 6000, h: 1200 / 4000, angle: 0, aspect: "free" } }],
  // Default orientation turned once: the centre moves to (H - y, x) in a 4000 x 6000 frame.
  ["default turned once", geo(90, null, 90), { crop: { cx: 2500 / 4000, cy: 1000 / 6000, w: 1200 / 4000, h: 800 / 6000, angle: 0, aspect: "free" } }],
  ["default turned twice", geo(180, null, 180), { crop: { cx: 5000 / 6000, cy: 2500 / 4000, w: 0.2, h: 0.2, angle: 0, aspect: "free" } }],
  ["default turned three times", geo(270, null, 270), { crop: { cx: 1500 / 4000, cy: 5000 / 6000, w: 1200 / 4000, h: 800 / 6000, angle: 0, aspect: "free" } }],
  ["full-frame crop without fine angle", { _Width: "6000", _Height: "4000", Crop: "3000;2000;6000;4000" }, null],
  ["a crop of zeros is no crop", { _Width: "6000", _Height: "4000", Crop: "0;0;0;0" }, null],
  ["aspect name", { ...geo(0, null), CropAspectRatioName: "3 x 2" }, { crop: { cx: 1000 / 6000, cy: 1500 / 4000, w: 0.2, h: 0.2, angle: 0, aspect: "3:2" } }],
];

describe("Capture One settings", () => {
  it.each(CASES)("%s", (_name, settings, check) => check(mapCaptureOne(settings)));

  it.each(GEO_CASES)("geometry: %s", (_name, settings, want) => {
    const got = mapCaptureOne(settings).geo;
    if (want === null) return expect(got).toBeNull();
    const w = want as { crop: Record<string, number | string> };
    expect({ ...got, crop: undefined }).toEqual({ ...w, crop: undefined });
    for (const [k, v] of Object.entries(w.crop)) typeof v === "number" ? expect(got?.crop?.[k as "cx"]).toBeCloseTo(v, 9) : expect(got?.crop?.[k as "aspect"]).toBe(v);
  });

  it("a fine rotation alone makes a full-frame crop turned back and kept inside the frame", () => {
    const crop = mapCaptureOne({ _Width: "6000", _Height: "4000", Rotation: "1.5" }).geo?.crop;
    expect(crop?.angle).toBe(-1.5);
    expect(crop?.w).toBeLessThan(1);
    expect(crop?.w).toBeCloseTo(crop?.h ?? 0, 9);
    expect([crop?.cx, crop?.cy]).toEqual([0.5, 0.5]);
  });

  it("balance anchors: each anchor hue lands on its mapped angle, scaled by the wheel", () => {
    const anchors = [340.3, 39.8, 69.3, 101.3, 152.4, 166, 181.1, 208.5, 273.7, 293.1, 307, 320.2];
    const radii = [0.753, 0.522, 0.933, 1.162, 1.47, 1.043, 0.777, 0.553, 0.872, 0.993, 1.163, 0.912];
    for (let i = 0; i < 12; i++) {
      // Gains of HSV hue 30 i with saturation 0.15: wheel saturation 0.5, then 0.5 / 0.3 of the anchor's radius.
      const h = i * 30;
      const rgb = hsvGains(h, 0.15);
      expect(gainsToWheel(rgb).hue).toBeCloseTo(h, 1);
      const m = balanceWheel(rgb, "master");
      expect(m.hue).toBeCloseTo(anchors[i], 0);
      expect(m.amount).toBeCloseTo(Math.min(100, radii[i] * 30 * (0.5 / 0.3)), 0);
      expect(balanceWheel(rgb, "highs", 2).hue).toBeCloseTo((anchors[i] - 10 + 360) % 360, 0);
    }
    expect(balanceWheel([1.1, 1.1, 1.1], "highs")).toEqual({ hue: 350, amount: 0, lum: 87 });
    expect(balanceWheel([0.9, 0.9, 0.9], "shadows").lum).toBeCloseTo(-73.2, 6);
  });

  it("a per-wheel balance scale scales only its wheel", () => {
    const s = { ColorBalance: "1.1;1;1", ColorBalanceMidtone: "1.1;1;1" };
    const plain = mapCaptureOne(s).adjust.balance;
    const scaled = mapCaptureOne(s, { balanceScale: { mids: 2 } }).adjust.balance;
    expect(scaled?.master).toEqual(plain?.master);
    expect(scaled?.mids.amount).toBeCloseTo((plain?.mids.amount ?? 0) * 2, 0);
  });
});

function hsvGains(h: number, s: number): number[] {
  const f = (n: number) => {
    const k = (n + h / 60) % 6;
    return 1 - s * Math.max(0, Math.min(k, 4 - k, 1));
  };
  return [f(5), f(3), f(1)];
}

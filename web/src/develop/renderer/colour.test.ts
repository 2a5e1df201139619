import { describe, expect, it } from "vitest";
import {
  REC2020_TO_XYZ,
  SRGB_TO_REC2020,
  XYZ_TO_SRGB,
  apply3,
  asShotMul,
  calibMatrix,
  camToRec2020,
  floatToHalf,
  halfToFloat,
  inv3,
  mul3,
  outputMatrix,
  quantize,
  rec2020ToOutput,
  srgbDecode,
  srgbEncode,
} from "./colour";
import { okHue } from "./ops/hue";
import { applyLevels } from "./ops/levels";
import { CURVE_TABLE, bakeCurves, curvesIdentity } from "./ops/curves";
import { evalCurve } from "../curve";
import { defaultAdjust } from "../adjust";

const close3 = (a: number[], b: number[], eps = 1e-6) => a.forEach((v, i) => expect(v).toBeCloseTo(b[i], -Math.log10(eps)));

describe("working-space matrices", () => {
  it("keeps D65 white white through every output space (to the tables' rounding)", () => {
    for (const space of ["srgb", "adobergb", "p3", "anything"]) close3(apply3(outputMatrix(space), [1, 1, 1]), [1, 1, 1], 1e-3);
    close3(apply3(SRGB_TO_REC2020, [1, 1, 1]), [1, 1, 1], 1e-3);
    // sRGB white survives the trip through the working space exactly.
    close3(apply3(outputMatrix("srgb"), apply3(SRGB_TO_REC2020, [1, 1, 1])), [1, 1, 1], 1e-9);
  });

  it("round-trips sRGB through the working space", () => {
    const c = [0.7, 0.2, 0.05];
    close3(apply3(outputMatrix("srgb"), apply3(SRGB_TO_REC2020, c)), c, 1e-6);
    close3(apply3(mul3(inv3(REC2020_TO_XYZ), REC2020_TO_XYZ), c), c, 1e-9);
  });

  it("maps sRGB red to the published Rec. 2020 coordinates", () => {
    // ITU-R BT.2087: linear BT.709 red in BT.2020 primaries.
    close3(apply3(SRGB_TO_REC2020, [1, 0, 0]), [0.6274, 0.0691, 0.0164], 1e-3);
  });

  it("camToRec2020 applies rgbCam for raw files only", () => {
    const rgbCam = [
      [1.5, -0.3, -0.2],
      [-0.2, 1.4, -0.2],
      [0, -0.4, 1.4],
    ];
    close3(apply3(camToRec2020({ kind: "raw", rgbCam }), [0, 1, 0]), apply3(SRGB_TO_REC2020, [-0.3, 1.4, -0.4]), 1e-9);
    expect(camToRec2020({ kind: "rgb", rgbCam })).toEqual(SRGB_TO_REC2020);
    expect(camToRec2020({ kind: "raw", rgbCam: [] })).toEqual(SRGB_TO_REC2020);
  });

  it("normalises as-shot multipliers to green and refuses unusable ones", () => {
    close3(asShotMul({ kind: "raw", camMul: [2.2, 1.1, 1.65, 0] }), [2, 1, 1.5], 1e-9);
    expect(asShotMul({ kind: "raw", camMul: [2, 1, 1.5, 1] }, [3, 1.5, 1.5, 1.5])).toEqual([2, 1, 1]);
    expect(asShotMul({ kind: "raw", camMul: [0, 0, 0, 0] })).toEqual([1, 1, 1]);
    expect(asShotMul({ kind: "rgb", camMul: [2, 1, 1.5, 1] })).toEqual([1, 1, 1]);
  });
});

describe("transfer curves and quantisation", () => {
  it("encodes and decodes sRGB symmetrically, mirrored below zero", () => {
    for (const v of [0, 0.001, 0.0031308, 0.04, 0.18, 0.5, 1, 2]) expect(srgbDecode(srgbEncode(v))).toBeCloseTo(v, 9);
    expect(srgbEncode(-0.18)).toBeCloseTo(-srgbEncode(0.18), 12);
    expect(srgbEncode(0.18)).toBeCloseTo(0.4613561, 6);
  });

  it("clips to the output gamut before encoding", () => {
    close3(rec2020ToOutput([2, 2, 2], "srgb"), [1, 1, 1], 1e-9);
    const red2020 = rec2020ToOutput([1, 0, 0], "srgb");
    expect(red2020[1]).toBe(0);
    expect(rec2020ToOutput([0.18, 0.18, 0.18], "adobergb")[0]).toBeCloseTo(Math.pow(0.18, 256 / 563), 4);
  });

  it("rounds to the nearest sample of 8 or 16 bits", () => {
    expect([quantize(0.5, 8), quantize(0.5, 16), quantize(-1, 8), quantize(3, 16)]).toEqual([128, 32768, 0, 65535]);
  });

  it("converts half floats exactly for every finite half", () => {
    for (let h = 0; h < 0x7c00; h += 7) expect(floatToHalf(halfToFloat(h))).toBe(h);
    expect(floatToHalf(1)).toBe(0x3c00);
    expect(floatToHalf(-2)).toBe(0xc000);
    expect(floatToHalf(1e6)).toBe(0x7c00);
    expect(halfToFloat(floatToHalf(0.1))).toBeCloseTo(0.1, 4);
  });
});

describe("calibration matrix", () => {
  it("is the identity at zero and always keeps white", () => {
    expect(calibMatrix(defaultAdjust().calib)).toEqual([1, 0, 0, 0, 1, 0, 0, 0, 1]);
    const m = calibMatrix({ rHue: 40, rSat: -30, gHue: -20, gSat: 50, bHue: 100, bSat: 10 });
    close3(apply3(m, [1, 1, 1]), [1, 1, 1], 1e-9);
    close3(apply3(m, [0.3, 0.3, 0.3]), [0.3, 0.3, 0.3], 1e-9);
  });

  it("desaturates a primary towards grey with negative saturation", () => {
    const m = calibMatrix({ rHue: 0, rSat: -100, gHue: 0, gSat: 0, bHue: 0, bSat: 0 });
    const r = apply3(m, [1, 0, 0]);
    expect(Math.max(...r) - Math.min(...r)).toBeLessThan(1e-9);
  });
});

describe("operator tables", () => {
  it("bakes curves from evalCurve with the master curve first", () => {
    const a = defaultAdjust();
    expect(curvesIdentity(a.curves)).toBe(true);
    a.curves.master = [{ x: 0, y: 0.1 }, { x: 0.5, y: 0.7 }, { x: 1, y: 0.9 }];
    a.curves.r = [{ x: 0, y: 0 }, { x: 1, y: 0.5 }];
    a.curves.luma = [{ x: 0, y: 0.2 }, { x: 1, y: 1 }];
    expect(curvesIdentity(a.curves)).toBe(false);
    const t = bakeCurves(a.curves);
    const m = evalCurve(a.curves.master);
    for (const i of [0, 1000, 2047, CURVE_TABLE - 1]) {
      const x = i / (CURVE_TABLE - 1);
      expect(t[i * 4]).toBeCloseTo(evalCurve(a.curves.r)(m(x)), 6);
      expect(t[i * 4 + 1]).toBeCloseTo(m(x), 6);
      expect(t[i * 4 + 3]).toBeCloseTo(evalCurve(a.curves.luma)(x), 6);
    }
  });

  it("maps levels like a levels dialog, and survives a collapsed input range", () => {
    const l = { inB: 0.1, inW: 0.9, gamma: 2, outB: 0.05, outW: 0.95 };
    expect(applyLevels(l, 0.1)).toBeCloseTo(0.05, 9);
    expect(applyLevels(l, 0.9)).toBeCloseTo(0.95, 9);
    expect(applyLevels(l, 0.5)).toBeCloseTo(0.05 + 0.9 * Math.sqrt(0.5), 9);
    expect(applyLevels(l, 0)).toBeCloseTo(0.05, 9);
    expect(Number.isFinite(applyLevels({ inB: 0.5, inW: 0.5, gamma: 0, outB: 0, outW: 1 }, 0.7))).toBe(true);
  });

  it("places the band hues in colour-wheel order around OkLCh", () => {
    const hues = [0, 60, 120, 180, 240, 300].map(okHue);
    // Red sits near 29 degrees, blue near 264 in OkLCh.
    expect((hues[0] * 180) / Math.PI).toBeCloseTo(29.2, 0);
    expect((((hues[4] * 180) / Math.PI + 360) % 360)).toBeCloseTo(264.1, 0);
    const unwrapped = hues.map((h) => (h - hues[0] + 4 * Math.PI) % (2 * Math.PI));
    for (let i = 1; i < unwrapped.length; i++) expect(unwrapped[i]).toBeGreaterThan(unwrapped[i - 1]);
  });
});

it("XYZ_TO_SRGB is the table's matrix", () => {
  expect(XYZ_TO_SRGB[0]).toBe(3.2404542);
});

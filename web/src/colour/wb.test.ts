import { describe, expect, it } from "vitest";
import type { Info } from "../core/types";
import { asShotMul, gamutReach, rgbCamOf, srgbEncode } from "../develop/renderer/colour";
import {
  asShotTT,
  autoWb,
  c1KelvinToOwn,
  cctToXy,
  estimateWbMul,
  modelMul,
  ownToC1Kelvin,
  searchTempTint,
  solveLayerWb,
  validWbMap,
  wbMultipliers,
  type WbMap,
} from "./wb";

// The page's sources carry no Node typings, so the Node modules are taken untyped.
const node = (name: string) => import(/* @vite-ignore */ name);
const { existsSync, readFileSync } = (await node("node:fs")) as { existsSync(p: string): boolean; readFileSync(p: string): Uint8Array };
const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};
const SAMPLES = env.HV_SAMPLES_DIR ?? new URL("../../../../shared/samples", import.meta.url).pathname;
const DNG = `${SAMPLES}/blackmagic-pocket-cinema-4k.dng`;

/** ColorMatrix2 (XYZ -> camera at D65, 9 signed rationals) of a little-endian DNG's first directory. */
function colorMatrix2(bytes: Uint8Array): number[][] {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (v.getUint16(0) !== 0x4949) throw new Error("not a little-endian TIFF");
  const ifd = v.getUint32(4, true);
  const n = v.getUint16(ifd, true);
  for (let i = 0; i < n; i++) {
    const e = ifd + 2 + i * 12;
    if (v.getUint16(e, true) !== 0xc622) continue;
    const at = v.getUint32(e + 8, true);
    const m = Array.from({ length: 9 }, (_, k) => v.getInt32(at + k * 8, true) / v.getInt32(at + k * 8 + 4, true));
    return [m.slice(0, 3), m.slice(3, 6), m.slice(6, 9)];
  }
  throw new Error("no ColorMatrix2");
}

const raw = (over: Partial<Info> = {}): Info =>
  ({ kind: "raw", camMul: [2, 1, 1.5, 1], preMul: [2.1, 1, 1.4, 0], camXyz: [[0.69, -0.25, -0.05], [-0.39, 1.2, 0.16], [-0.09, 0.2, 0.58]], rgbCam: [[1.6, -0.5, -0.1], [-0.2, 1.5, -0.3], [0, -0.5, 1.5]], ...over }) as Info;

describe("the Planckian locus", () => {
  it("gives the published chromaticities and clamps outside 1667..25000 K", () => {
    // CIE 1931 xy of the Planckian radiator (Kim et al. quote errors below 1e-3 against them).
    const table: [number, number, number][] = [
      [2000, 0.5267, 0.4133],
      [2856, 0.4476, 0.4074],
      [4000, 0.3805, 0.3768],
      [5000, 0.3451, 0.3516],
      [6500, 0.3135, 0.3237],
      [10000, 0.2807, 0.2884],
    ];
    for (const [T, x, y] of table) {
      const [gx, gy] = cctToXy(T);
      expect(Math.abs(gx - x), `x at ${T}`).toBeLessThan(1.2e-3);
      expect(Math.abs(gy - y), `y at ${T}`).toBeLessThan(1.2e-3);
    }
    expect(cctToXy(1000)).toEqual(cctToXy(1667));
    expect(cctToXy(40000)).toEqual(cctToXy(25000));
  });
});

describe("temperature and tint against the camera", () => {
  const dng = existsSync(DNG) ? raw({ camXyz: colorMatrix2(readFileSync(DNG)) }) : null;

  it.skipIf(!dng)("finds back every (T, tint) of a grid from its model multipliers with the sample DNG's matrix", () => {
    if (!dng) return;
    let worstMired = 0;
    let worstTint = 0;
    for (const T of [2500, 3200, 4300, 5500, 6500, 8000, 10000]) {
      for (const tint of [-40, -10, 0, 15, 40]) {
        const got = searchTempTint(dng, modelMul(dng, T, tint));
        worstMired = Math.max(worstMired, Math.abs(1e6 / got.temp - 1e6 / T));
        worstTint = Math.max(worstTint, Math.abs(got.tint - tint));
      }
    }
    expect(worstMired).toBeLessThan(0.5);
    expect(worstTint).toBeLessThan(0.3);
  });
  it.skipIf(dng)("skips the sample DNG round trip: samples folder missing", () => {
    console.log(`samples folder missing: ${SAMPLES}`);
  });

  it("renders custom at the as-shot pair exactly as the camera shot it", () => {
    const info = raw();
    const tt = asShotTT("/p/a.dng", info);
    const custom = wbMultipliers(info, { mode: "custom", ...tt }, tt);
    const shot = wbMultipliers(info, { mode: "asShot", temp: 5500, tint: 0 }, tt);
    expect(shot).toEqual(asShotMul(info));
    custom.forEach((v, i) => expect(v).toBeCloseTo(shot[i], 12));
    // A higher temperature assumes bluer light: red rises against blue, the picture warms.
    const warm = wbMultipliers(info, { mode: "custom", temp: tt.temp + 1500, tint: tt.tint }, tt);
    expect(warm[2] / warm[0]).toBeLessThan(shot[2] / shot[0]);
  });

  it("takes zero red or blue camera multipliers from preMul and a zero matrix as XYZ -> sRGB", () => {
    expect(asShotMul(raw({ camMul: [0, 1, 1.5, 1] }))).toEqual([2.1, 1, 1.4]);
    expect(asShotMul(raw({ camMul: [2, 0, 1.5, 0] }))).toEqual([2, 1, 1.5]);
    expect(asShotMul(raw({ camMul: [2, 1, 0, 1], preMul: [0, 0, 0, 0] }))).toEqual([1, 1, 1]);
    const zero = raw({ camXyz: [[0, 0, 0], [0, 0, 0], [0, 0, 0]] });
    expect(modelMul(zero, 5000, 5)).toEqual(modelMul({ kind: "rgb", camXyz: [] } as unknown as Info, 5000, 5));
    expect(modelMul(zero, 5000, 5).every(Number.isFinite)).toBe(true);
  });

  it("keys the as-shot pair on the file's balance, so a file shot again under its name gets its own", () => {
    const a = asShotTT("/p/again.dng", raw());
    expect(asShotTT("/p/again.dng", raw())).toEqual(a);
    const b = asShotTT("/p/again.dng", raw({ camMul: [1.4, 1, 2.2, 1] }));
    // More blue gain: the light was warmer, a lower temperature.
    expect(b.temp).toBeLessThan(a.temp - 500);
    expect(asShotTT("/p/a.jpg", { kind: "rgb" } as Info)).toEqual({ temp: 6500, tint: 0 });
  });
});

describe("automatic white balance", () => {
  const info = raw();
  const rgbCam = rgbCamOf(info);
  /** A scene of greys and a few colours seen through a cast (camera multipliers that would neutralise it). */
  function castScene(cast: number[], count: number): number[] {
    const out: number[] = [];
    const colours = [
      [0.5, 0.3, 0.2],
      [0.2, 0.4, 0.1],
      [0.1, 0.2, 0.5],
    ];
    for (let i = 0; i < count; i++) {
      const level = 0.05 + ((i * 37) % 100) / 160;
      const c = i % 4 === 3 ? colours[i % 3].map((v) => v * level * 2) : [level, level, level];
      // Camera values of a neutral are its sRGB through inverse(rgbCam); the cast divides by the multipliers.
      const [r, g, b] = camOf(c);
      out.push(r / cast[0], g, b / cast[2]);
    }
    return out;
  }
  const inv = (() => {
    const m = rgbCam;
    const det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    return [
      (m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
      (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
      (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det,
    ];
  })();
  const camOf = (c: number[]) => [0, 1, 2].map((r) => inv[r * 3] * c[0] + inv[r * 3 + 1] * c[1] + inv[r * 3 + 2] * c[2]);

  it("recovers a synthetic cast from the as-shot start", () => {
    const truth = [2.3, 1, 1.3];
    const est = estimateWbMul(castScene(truth, 20000), rgbCam, [2, 1, 1.5]);
    expect(est.share).toBeGreaterThan(0.5);
    expect(Math.abs(est.mul[0] / truth[0] - 1)).toBeLessThan(0.01);
    expect(Math.abs(est.mul[2] / truth[2] - 1)).toBeLessThan(0.01);
    const tt = autoWb("/p/a.dng", info, castScene(truth, 20000));
    expect(tt).not.toBeNull();
    expect(tt!.share).toBeGreaterThan(0.5);
  });

  it("leaves the as-shot balance with share 0 below 50 usable pixels, and on raster photos", () => {
    const est = estimateWbMul(castScene([2.3, 1, 1.3], 40), rgbCam, [2, 1, 1.5]);
    expect(est).toEqual({ mul: [2, 1, 1.5], share: 0 });
    expect(autoWb("/p/a.dng", info, castScene([2.3, 1, 1.3], 40))).toBeNull();
    expect(autoWb("/p/a.jpg", { ...info, kind: "rgb" }, castScene([2.3, 1, 1.3], 20000))).toBeNull();
  });
});

describe("the layer white-balance picker", () => {
  it("solves a mock probe whose colour moves with the layer's warmth and tint", async () => {
    // A grey seen cool and green: warmth raises red against blue, tint raises green.
    const probe = (temp: number, tint: number) => {
      const r = 2 ** (-0.35 + 0.0045 * temp);
      const b = 2 ** (0.35 - 0.0045 * temp);
      const g = 2 ** (0.2 + 0.006 * tint);
      return [r, g, b].map((v) => srgbEncode(0.18 * v));
    };
    const got = await solveLayerWb(probe, 0, 0);
    expect(got).not.toBeNull();
    expect(Math.abs(got!.temp - 0.7 / 0.009)).toBeLessThan(0.5);
    expect(Math.abs(got!.tint - -0.4 / 0.012)).toBeLessThan(0.5);
    expect(await solveLayerWb(() => null, 0, 0)).toBeNull();
  });
});

describe("the Capture One Kelvin scale", () => {
  const sony: WbMap = validWbMap({
    c1K: [3500, 4500, 5500, 6500, 8000],
    hvK: [3550, 4353, 5106, 5836, 6968],
    hvTint0: [-16.2, -17.5, -19.0, -19.0, -18.2],
    tintSlope: -2.894,
    miredPerTint: -0.425,
    tintSlopeNeg: -3.738,
    tintSlopePos: -2.05,
    miredPerTintNeg: -0.75,
    miredPerTintPos: -0.1,
  })!;

  it("maps its own points and goes round trip between the two scales", () => {
    expect(c1KelvinToOwn(sony, 5500, 0)).toEqual({ temp: 5106, tint: -19 });
    for (const K of [2500, 3500, 5000, 6500, 9000]) {
      for (const t of [-20, -3, 0, 4, 25]) {
        const own = c1KelvinToOwn(sony, K, t);
        const back = ownToC1Kelvin(sony, own.temp, own.tint);
        expect(Math.abs(1e6 / back.kelvin - 1e6 / K), `${K} ${t}`).toBeLessThan(1);
        expect(Math.abs(back.tint - t), `${K} ${t}`).toBeLessThan(0.2);
      }
    }
  });

  it("drops a map that is not well-formed data", () => {
    const good = { c1K: [3500, 5500], hvK: [3550, 5106], hvTint0: [-16, -19], tintSlope: -2, miredPerTint: -0.4 };
    expect(validWbMap(good)).not.toBeNull();
    const bad: unknown[] = [
      null,
      [],
      { ...good, c1K: [3500] , hvK: [3550], hvTint0: [-16] },
      { ...good, hvK: [3550, 5106, 6000] },
      { ...good, c1K: [5500, 3500] },
      { ...good, hvK: [3550, 3550] },
      { ...good, hvTint0: [-16, NaN] },
      { ...good, hvTint0: [-16, "x"] },
      { ...good, tintSlope: undefined },
      { ...good, miredPerTint: Infinity },
      { ...good, tintSlopeNeg: "1" },
    ];
    for (const b of bad) expect(validWbMap(b), JSON.stringify(b)).toBeNull();
  });
});

describe("gamut reach", () => {
  it("is zero where the output holds Rec. 2020 and positive where it does not", () => {
    const srgb = gamutReach("srgb");
    expect(srgb.every((v) => v > 1)).toBe(true);
    expect(gamutReach("srgb")).toBe(srgb);
    expect(gamutReach("p3").every((v, i) => v < srgb[i])).toBe(true);
  });
});

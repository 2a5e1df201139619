import { describe, expect, it, vi } from "vitest";
import { apply3, inv3, mul3, srgbEncode, type M3, type Vec3 } from "../develop/renderer/colour";
import {
  CHART_NOT_FOUND,
  CHART_PROPHOTO,
  CHART_SWATCHES,
  chartOrders,
  chartProfile,
  lookTableOf,
  saveChartProfile,
  SRGB_TO_PROPHOTO,
  type ChartDeps,
  type ChartRecord,
  type Pt,
} from "./chart";
import { ciede2000 } from "./lab";
import { createEntrySaver } from "./profileDocs";
import type { ProfileRecord } from "./profiles";

const W = 600;
const H = 400;
// Patch centres of the synthetic chart: 6 x 4 cells of 80 pixels from (80, 60).
const centre = (i: number): Pt => ({ x: (80 + (i % 6) * 88) / W, y: (60 + Math.floor(i / 6) * 92) / H });
const CORNERS: Pt[] = [centre(0), centre(5), centre(23), centre(18)];

const MIX: M3 = [0.82, 0.13, 0.05, 0.08, 0.84, 0.08, 0.04, 0.12, 0.84];
const CAST: M3 = [0.7, 0, 0, 0, 0.9, 0, 0, 0, 0.55];
const PROPHOTO_TO_SRGB = inv3(SRGB_TO_PROPHOTO);

/** The chart as the camera sees it (mixing and a cast), through the correction when given, as an 8-bit sRGB picture. */
function chartImage(correction: M3 | null, colours: readonly Vec3[] = CHART_PROPHOTO) {
  const rgb = new Uint8Array(W * H * 3).fill(20);
  colours.forEach((ref, i) => {
    let c = apply3(mul3(MIX, CAST), ref);
    if (correction) c = apply3(correction, c);
    const px = apply3(PROPHOTO_TO_SRGB, c).map((v) => Math.round(srgbEncode(Math.min(1, Math.max(0, v))) * 255));
    const { x, y } = centre(i);
    for (let yy = Math.round(y * H) - 30; yy < Math.round(y * H) + 30; yy++) {
      for (let xx = Math.round(x * W) - 30; xx < Math.round(x * W) + 30; xx++) rgb.set(px, (yy * W + xx) * 3);
    }
  });
  return { w: W, h: H, rgb };
}

function deps(render: ChartDeps["render"]) {
  const cache = new Map<string, ProfileRecord>();
  const profiles = {
    registerProfile: vi.fn((id: string, r: ProfileRecord) => void cache.set(id, r)),
    forgetProfile: vi.fn((id: string) => void cache.delete(id)),
    cachedProfile: (id: string | null | undefined) => (id ? (cache.get(id) ?? null) : null),
  };
  return { cache, d: { render, profiles, save: vi.fn(async () => undefined), now: () => 1_700_000_000_000 } satisfies ChartDeps };
}

/** A render that applies the trial profile's matrix, as a renderer that draws look tables would. */
const throughMatrix = (cache: Map<string, ProfileRecord>): ChartDeps["render"] => async (_p, _e, profile) => {
  const m = profile ? (cache.get(profile) as ChartRecord | undefined)?.chart.matrix.flat() : null;
  return chartImage(m ?? null);
};

describe("colour-checker profiles", () => {
  it("finds the chart in all eight click orders", async () => {
    const seen: number[] = [];
    for (const order of chartOrders(CORNERS)) {
      const { d } = deps(async () => chartImage(null));
      const rec = await chartProfile("/p/chart.dng", "Make X", order, () => undefined, d);
      seen.push(Math.round(rec.chart.dE0 * 1000));
    }
    expect(seen).toHaveLength(8);
    expect(new Set(seen).size).toBe(1);
  });

  it("a photo without a chart fails with the text and saves nothing", async () => {
    const { d, cache } = deps(async () => ({ w: W, h: H, rgb: new Uint8Array(W * H * 3).fill(128) }));
    await expect(chartProfile("/p/wall.dng", "Make X", CORNERS, () => undefined, d)).rejects.toThrow(CHART_NOT_FOUND);
    expect(d.save).not.toHaveBeenCalled();
    expect(cache.size).toBe(0);
  });

  it("the fit undoes the camera's mixing when the trials render through it", async () => {
    const { d, cache } = deps(async () => chartImage(null));
    d.render = throughMatrix(cache);
    const progress: string[] = [];
    const rec = await chartProfile("/p/chart.dng", "Make X", CORNERS, (t) => progress.push(t), d);
    expect(progress).toEqual(["차트 측정 중…", "프로파일 맞추는 중 1/3…", "프로파일 맞추는 중 2/3…", "프로파일 맞추는 중 3/3…"]);
    expect(rec.chart.dE0).toBeGreaterThan(3);
    expect(rec.chart.dE).toBeLessThan(rec.chart.dE0 / 3);
    // With the cast balanced away, what is left to undo is the mixing.
    const want = inv3(MIX);
    rec.chart.matrix.flat().forEach((v, i) => expect(v).toBeCloseTo(want[i], 1));
    for (const row of rec.chart.matrix) expect(row[0] + row[1] + row[2]).toBeCloseTo(1, 9);
    expect(rec).toMatchObject({ name: "halvane 컬러체커 보정", camera: "Make X", lookDims: [90, 16, 1], illum1: 21 });
    expect(rec.chart.source).toBe("chart.dng");
    expect(rec.look).toHaveLength(90 * 16 * 3);
    expect(rec.chart.patches).toHaveLength(24);
    // Trials do not stay registered: saving registers the result.
    expect(cache.has("hvchart:Make X")).toBe(false);
  });

  it("when no pass improves on the measurement the stored matrix is the identity", async () => {
    const { d } = deps(async () => chartImage(null));
    const rec = await chartProfile("/p/chart.dng", "Make X", CORNERS, () => undefined, d);
    expect(rec.chart.matrix).toEqual([[1, 0, 0], [0, 1, 0], [0, 0, 1]]);
    expect(rec.chart.dE).toBeCloseTo(rec.chart.dE0, 9);
  });

  it("a failed trial render puts the previously cached profile back", async () => {
    const { d, cache } = deps(async () => chartImage(null));
    const old = { name: "old" } as ProfileRecord;
    cache.set("hvchart:Make X", old);
    let n = 0;
    d.render = async () => {
      if (++n === 3) throw new Error("render failed");
      return chartImage(null);
    };
    await expect(chartProfile("/p/chart.dng", "Make X", CORNERS, () => undefined, d)).rejects.toThrow("render failed");
    expect(cache.get("hvchart:Make X")).toBe(old);
  });

  it("samples patches touching the border over the part of the box inside the picture", async () => {
    // The chart moved so that its first column's centres sit on the left edge.
    const shifted = (i: number): Pt => ({ x: centre(i).x - centre(0).x, y: centre(i).y });
    const img = chartImage(null);
    const moved = new Uint8Array(W * H * 3);
    const dx = Math.round(centre(0).x * W);
    for (let y = 0; y < H; y++) moved.set(img.rgb.subarray((y * W + dx) * 3, (y * W + W) * 3), y * W * 3);
    const { d } = deps(async () => ({ w: W, h: H, rgb: moved }));
    const rec = await chartProfile("/p/edge.dng", "Make X", [shifted(0), shifted(5), shifted(23), shifted(18)], () => undefined, d);
    const { d: d2 } = deps(async () => chartImage(null));
    const whole = await chartProfile("/p/chart.dng", "Make X", CORNERS, () => undefined, d2);
    expect(rec.chart.dE0).toBeCloseTo(whole.chart.dE0, 6);
  });

  it("the look table of the identity changes nothing; swatches are display colours", () => {
    const t = lookTableOf([1, 0, 0, 0, 1, 0, 0, 0, 1]);
    for (let i = 0; i < t.length; i += 3) {
      expect(t[i]).toBeCloseTo(0, 6);
      expect(t[i + 1]).toBeCloseTo(1, 6);
      expect(t[i + 2]).toBeCloseTo(1, 6);
    }
    expect(CHART_SWATCHES).toHaveLength(24);
    expect(CHART_SWATCHES.every((s) => /^#[0-9a-f]{6}$/.test(s))).toBe(true);
    const green = (hex: string) => parseInt(hex.slice(3, 5), 16);
    expect(green(CHART_SWATCHES[18])).toBeGreaterThan(230);
    expect(green(CHART_SWATCHES[23])).toBeLessThan(60);
  });

  it("CIEDE2000 matches the published test pairs", () => {
    const pairs: [Vec3, Vec3, number][] = [
      [[50, 2.6772, -79.7751], [50, 0, -82.7485], 2.0425],
      [[50, 0, 0], [50, -1, 2], 2.3669],
      [[50, 2.49, -0.001], [50, -2.49, 0.0009], 7.1792],
      [[50, 2.49, -0.001], [50, -2.49, 0.0011], 7.2195],
      [[50, 2.5, 0], [73, 25, -18], 27.1492],
      [[60.2574, -34.0099, 36.2677], [60.4626, -34.1751, 39.4387], 1.2644],
      [[90.8027, -2.0831, 1.441], [91.1528, -1.6435, 0.0447], 1.4441],
      [[2.0776, 0.0795, -1.135], [0.9033, -0.0636, -0.5514], 0.9082],
    ];
    for (const [a, b, want] of pairs) {
      expect(ciede2000(a, b)).toBeCloseTo(want, 4);
      expect(ciede2000(b, a)).toBeCloseTo(want, 4);
    }
  });
});

describe("saving profile documents", () => {
  const rec = (camera: string) => ({ camera, chart: {} }) as unknown as ChartRecord;
  const profiles = { registerProfile: vi.fn(), forgetProfile: vi.fn(), cachedProfile: () => null };

  it("a rejected read aborts with its failure and leaves the stored document alone", async () => {
    const writeSettings = vi.fn(async () => undefined);
    const save = createEntrySaver({ readSettings: async () => Promise.reject(new Error("disk unreadable")), writeSettings });
    await expect(saveChartProfile(rec("B"), { save, profiles })).rejects.toThrow("disk unreadable");
    expect(writeSettings).not.toHaveBeenCalled();
    expect(profiles.registerProfile).not.toHaveBeenCalled();
  });

  it("null is an empty document; two saves at once keep both entries and the other cameras'", async () => {
    let stored: unknown = null;
    const api = {
      readSettings: async () => structuredClone(stored),
      writeSettings: async (_n: string, data: unknown) => {
        await new Promise((r) => setTimeout(r, 5));
        stored = data;
      },
    };
    const save = createEntrySaver(api);
    await save("chartProfiles", "A", 1);
    expect(stored).toEqual({ A: 1 });
    await Promise.all([save("chartProfiles", "B", 2), save("chartProfiles", "C", 3)]);
    expect(stored).toEqual({ A: 1, B: 2, C: 3 });
  });
});

// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import type { Histogram } from "../develop/renderer";

const showing = vi.fn();
vi.mock("../panels/mainViewer", () => ({ viewerShowing: (...a: unknown[]) => showing(...a), useMainViewer: { getState: () => ({ viewer: null }) } }));

const { addCurvePoint, AUTO_CFG_KEY, autoConfig, autoLevels, clipPoint, exposureOf, levelsProbe, layerCurveProbe, pickLevel, runAuto, toggleAutoPart } = await import("./auto");
const { focusScoreOf } = await import("./focus");
const { useStore } = await import("../store");
const { freshRecord } = await import("../store/record");

const bins = (fill: (i: number) => number): number[] => Array.from({ length: 256 }, (_, i) => fill(i));
const hist = (r: number[], g = r, b = r): Histogram => ({ r, g, b, l: r });
/** A histogram with `n` pixels spread evenly over bins lo..hi. */
const spread = (lo: number, hi: number, n = 1000) => bins((i) => (i >= lo && i <= hi ? n / (hi - lo + 1) : 0));

/** A w x h grey image of one value, with `bright` pixels of 255 and `dark` of 0 first. */
function grey(w: number, h: number, v: number, extra: { bright?: number; dark?: number } = {}) {
  const rgb = new Uint8Array(w * h * 3).fill(v);
  let i = 0;
  for (let k = 0; k < (extra.bright ?? 0); k++, i += 3) rgb.fill(255, i, i + 3);
  for (let k = 0; k < (extra.dark ?? 0); k++, i += 3) rgb.fill(0, i, i + 3);
  return { w, h, rgb };
}

describe("automatic configuration", () => {
  beforeEach(() => localStorage.clear());

  it("reads the defaults under unreadable or odd values, and merges stored switches over them", () => {
    expect(autoConfig()).toEqual({ wb: false, exposure: true, hdr: true, levels: false, rotation: false });
    localStorage.setItem(AUTO_CFG_KEY, "{not json");
    expect(autoConfig().exposure).toBe(true);
    localStorage.setItem(AUTO_CFG_KEY, JSON.stringify({ wb: true, hdr: "yes" }));
    expect(autoConfig()).toMatchObject({ wb: true, hdr: true, exposure: true });
  });

  it("switching the last active part off switches exposure back on", () => {
    toggleAutoPart("hdr");
    expect(useStore.getState().status).toBe("자동 조정 구성: 하이 다이나믹 레인지 끔");
    const cfg = toggleAutoPart("exposure");
    expect(cfg.exposure).toBe(true);
    expect(autoConfig()).toEqual({ wb: false, exposure: true, hdr: false, levels: false, rotation: false });
  });
});

describe("automatic levels", () => {
  it.each([
    ["empty histogram, low", bins(() => 0), "low", 0],
    ["empty histogram, high", bins(() => 0), "high", 1],
    ["spread 20..200, low", spread(20, 200), "low", 20 / 255],
    ["spread 20..200, high", spread(20, 200), "high", 200 / 255],
  ] as const)("clip point: %s", (_n, h, side, want) => expect(clipPoint(h, 0.001, side)).toBeCloseTo(want, 9));

  it("a flat image (clip points closer than 0.1) changes nothing", () => {
    const a = defaultAdjust();
    a.levels.gamma = 1.2;
    const flat = hist(spread(100, 110));
    expect(autoLevels(a, flat, false)).toEqual(a);
    expect(autoLevels(a, flat, true)).toEqual(a);
  });

  it("all together: the widest channel range sets the master points, capped at the middle", () => {
    const a = defaultAdjust();
    a.levelsRGB.g.inB = 0.3;
    const r = autoLevels(a, hist(spread(30, 200), spread(10, 180), spread(40, 250)), false);
    expect(r.levels.inB).toBeCloseTo(10 / 255, 9);
    expect(r.levels.inW).toBeCloseTo(250 / 255, 9);
    expect(r.levelsRGB.g).toEqual({ inB: 0, inW: 1, gamma: 1, outB: 0, outW: 1 });
    const dark = autoLevels(a, hist(spread(0, 80)), false);
    expect(dark.levels.inW).toBe(0.5);
  });

  it("per channel: each channel its own points, the master reset, a flat channel left alone", () => {
    const a = defaultAdjust();
    a.levels = { ...a.levels, inB: 0.2, inW: 0.8, gamma: 1.3 };
    a.levelsRGB.b = { ...a.levelsRGB.b, inB: 0.05 };
    const r = autoLevels(a, hist(spread(30, 200), spread(10, 180), spread(120, 125)), true);
    expect(r.levels).toEqual({ ...a.levels, inB: 0, inW: 1 });
    expect(r.levelsRGB.r.inB).toBeCloseTo(30 / 255, 9);
    expect(r.levelsRGB.g.inW).toBeCloseTo(180 / 255, 9);
    expect(r.levelsRGB.b).toEqual(a.levelsRGB.b);
  });
});

describe("automatic exposure", () => {
  const rec = { exposure: 0.5, highlights: -10, shadows: 5 };

  it("mid grey needs nothing; a dark picture is brightened, a bright one darkened", () => {
    expect(exposureOf(grey(20, 20, Math.round(0.46 * 255)), rec, []).exposure).toBeCloseTo(0.5, 1);
    expect(exposureOf(grey(20, 20, 40), rec, []).exposure).toBeGreaterThan(2);
    expect(exposureOf(grey(20, 20, 230), rec, []).exposure).toBeLessThan(0);
  });

  it("clipped pixels switch highlight and shadow recovery on; below the shares they keep the record's", () => {
    expect(exposureOf(grey(100, 100, 120, { bright: 31, dark: 101 }), rec, [])).toMatchObject({ highlights: -40, shadows: 25 });
    expect(exposureOf(grey(100, 100, 120, { bright: 30, dark: 100 }), rec, [])).toMatchObject({ highlights: -10, shadows: 5 });
  });

  it("faces of more than 50 pixels pull the exposure by at most 0.75; 50 pixels or fewer do not count", () => {
    // A mid-grey picture with a dark patch where the face is.
    const img = grey(40, 40, Math.round(0.46 * 255));
    for (let y = 0; y < 10; y++) for (let x = 0; x < 10; x++) img.rgb.fill(30, (y * 40 + x) * 3, (y * 40 + x) * 3 + 3);
    const whole = exposureOf(img, rec, []);
    const small = exposureOf(img, rec, [{ x0: 0, y0: 0, x1: 10, y1: 5 }]);
    const face = exposureOf(img, rec, [{ x0: 0, y0: 0, x1: 10, y1: 6 }]);
    expect(small).toEqual(whole);
    expect(whole.face).toBe(false);
    expect(face.face).toBe(true);
    expect(face.exposure).toBeCloseTo(whole.exposure + 0.75, 2);
  });
});

describe("probe records", () => {
  it("measure tone only: colour work, curves and levels gone, geometry and exposure kept", () => {
    const a = defaultAdjust();
    Object.assign(a, { saturation: 40, vibrance: 10, exposure: 1, contrast: 20, bw: true, grain: 30, base: "filmic" });
    a.curves.master = [{ x: 0, y: 0.1 }, { x: 1, y: 1 }];
    a.levels.inB = 0.2;
    a.crop.w = 0.5;
    a.hsl[0].sat = 50;
    const p = levelsProbe(a);
    expect(p).toMatchObject({ saturation: 0, vibrance: 0, exposure: 1, contrast: 0, bw: false, grain: 0, base: "linear" });
    expect(p.curves).toEqual(defaultAdjust().curves);
    expect(p.levels).toEqual(defaultAdjust().levels);
    expect(p.hsl[0].sat).toBe(0);
    expect(p.crop.w).toBe(0.5);
    expect(a.saturation).toBe(40);
  });

  it("the layer probe keeps only the active layer, fully on, without its curves", () => {
    const a = defaultAdjust();
    const layer = (id: string) => ({ ...structuredClone(freshRecord().adjust.layers[0] ?? {}), id, name: id, enabled: false, opacity: 0.3, mask: {} as never, adj: { ...defaultAdjust().layers[0]?.adj, exposure: 1, curves: { ...defaultAdjust().curves, r: [{ x: 0, y: 0.5 }] } } as never });
    a.layers = [layer("A"), layer("B")];
    const p = layerCurveProbe(a, "B");
    expect(p.layers.map((l) => [l.id, l.enabled, l.opacity])).toEqual([["B", true, 1]]);
    expect(p.layers[0].adj.curves.r).toEqual([{ x: 0, y: 0 }, { x: 1, y: 1 }]);
    expect(p.layers[0].adj.exposure).toBe(1);
  });
});

describe("eyedroppers", () => {
  const id = [{ x: 0, y: 0 }, { x: 1, y: 1 }];

  it("a curve point lands on the curve, sorted; within 0.02 of a point adds nothing; x stays inside 0.01..0.99", () => {
    const bent = [{ x: 0, y: 0 }, { x: 0.5, y: 0.7 }, { x: 1, y: 1 }];
    const got = addCurvePoint(bent, 0.25);
    expect(got.map((p) => p.x)).toEqual([0, 0.25, 0.5, 1]);
    expect(got[1].y).toBeGreaterThan(0.25);
    expect(addCurvePoint(bent, 0.515)).toEqual(bent);
    const mid = [{ x: 0.3, y: 0.3 }, { x: 0.6, y: 0.5 }];
    expect(addCurvePoint(mid, 1.5)).toEqual([...mid, { x: 0.99, y: 0.5 }]);
    expect(addCurvePoint(id, 1.5)).toEqual(id);
  });

  it.each([
    ["white point of the master from luminance", "master", "levelW", [0.8, 0.8, 0.8], { levels: { inW: 0.8 } }],
    ["white point never within 0.02 of the black", "rgb", "levelW", [0.1, 0.1, 0.1], { levels: { inW: 0.22 } }],
    ["black point of the red channel", "r", "levelB", [0.3, 0.9, 0.9], { r: { inB: 0.3 } }],
    ["black point never above the white less 0.02", "g", "levelB", [0, 0.99, 0], { g: { inB: 0.98 } }],
  ] as const)("%s", (_n, ch, which, rgb, want) => {
    const a = defaultAdjust();
    a.levels.inB = 0.2;
    const got = pickLevel(a, ch, [...rgb], which);
    if ("levels" in want) expect(got.levels.inW).toBeCloseTo(want.levels.inW, 9);
    else for (const [c, v] of Object.entries(want)) expect(got.levelsRGB[c as "r"].inB).toBeCloseTo(v.inB, 9);
  });
});

describe("focus measure", () => {
  const img = (w: number, h: number, at: (x: number, y: number) => number) => {
    const data = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data.fill(at(x, y), (y * w + x) * 4, (y * w + x) * 4 + 3);
    return { width: w, height: h, data };
  };

  it("a sharp checkerboard scores higher than the same board blurred; a flat picture scores 0", () => {
    const sharp = img(100, 100, (x, y) => ((x >> 2) + (y >> 2)) % 2 ? 220 : 30);
    const blurred = img(100, 100, (x, y) => 125 + 95 * Math.sin((x * Math.PI) / 4) * Math.sin((y * Math.PI) / 4));
    expect(focusScoreOf(sharp, 0.5, 0.5)).toBeGreaterThan(focusScoreOf(blurred, 0.5, 0.5) * 2);
    expect(focusScoreOf(img(100, 100, () => 90), 0.5, 0.5)).toBe(0);
  });

  it("moves the square inside the picture and scores a too-small picture 0", () => {
    // Detail only in the bottom-right corner: a point beyond the corner still measures it.
    const corner = img(100, 100, (x, y) => (x > 80 && y > 80 && (x + y) % 2 ? 255 : 0));
    expect(focusScoreOf(corner, 1.2, 1.2)).toBeGreaterThan(0);
    expect(focusScoreOf(corner, 0, 0)).toBe(0);
    expect(focusScoreOf(img(2, 50, (x) => x * 100), 0.5, 0.5)).toBe(0);
  });
});

describe("the Auto command", () => {
  const applyPreset = vi.fn(async () => undefined);
  const setCurrent = vi.fn(async (p: string) => void useStore.setState({ current: p }));
  const render = vi.fn(async () => ({ path: "", ...grey(10, 10, 60) }));

  beforeEach(() => {
    localStorage.clear();
    applyPreset.mockClear();
    setCurrent.mockClear();
    render.mockClear();
    showing.mockReset();
    const rec = () => freshRecord();
    useStore.setState({ current: "/p/a.jpg", selected: ["/p/a.jpg", "/p/b.jpg"], sidecars: { "/p/a.jpg": rec(), "/p/b.jpg": rec() }, applyPreset, setCurrent });
  });

  it("applies exposure and recovery to each selected photo as the preset \"Auto\" and counts faces", async () => {
    const faces = vi.fn(async () => [{ x0: 0, y0: 0, x1: 10, y1: 10 }]);
    await runAuto({ render: (p, e, m) => (m?.({ ...defaultAdjust(), exposure: 0.25 } as Adjust), render()), faces });
    expect(applyPreset.mock.calls.map((c) => c as unknown[]).map(([p, t]) => [(p as { name: string }).name, t])).toEqual([
      ["Auto", ["/p/a.jpg"]],
      ["Auto", ["/p/b.jpg"]],
    ]);
    const adjust = (applyPreset.mock.calls[0] as unknown[])[0] as { adjust: Partial<Adjust> };
    expect(Object.keys(adjust.adjust).sort()).toEqual(["exposure", "highlights", "shadows"]);
    expect(adjust.adjust.exposure).toBeGreaterThan(0.25);
    expect(useStore.getState().status).toBe("2장 자동 보정 (얼굴 기준 2장)");
    expect(setCurrent).not.toHaveBeenCalled();
  });

  it("with a part that needs the photo on screen, walks the photos and restores the current one even after a failure", async () => {
    localStorage.setItem(AUTO_CFG_KEY, JSON.stringify({ levels: true }));
    showing.mockResolvedValue(null);
    let n = 0;
    const failing = async () => {
      if (++n === 2) throw new Error("decode failed");
      return { path: "", ...grey(10, 10, 60) };
    };
    await runAuto({ render: failing, faces: async () => [] });
    expect(setCurrent.mock.calls.map((c) => c[0])).toEqual(["/p/b.jpg", "/p/a.jpg"]);
    expect(useStore.getState().current).toBe("/p/a.jpg");
    expect(useStore.getState().status).toBe("decode failed");
  });

  it("one photo without faces reports plain auto; exposure off leaves exposure out", async () => {
    useStore.setState({ selected: ["/p/a.jpg"] });
    localStorage.setItem(AUTO_CFG_KEY, JSON.stringify({ exposure: false }));
    await runAuto({ render, faces: async () => [] });
    expect(((applyPreset.mock.calls[0] as unknown[])[0] as { adjust: object }).adjust).not.toHaveProperty("exposure");
    expect(useStore.getState().status).toBe("자동 보정");
  });
});

// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import type { Rgb } from "../develop/renderer";
import { fitLook, fitToneMap, LOOK_Q, lookStats, matchCurve, solveDamped, toneMapFn, type LookDeps } from "./lookMatch";
import { matchExposureWb, normStep, normTargetOf, type NormDeps } from "./normalize";
import { useStore } from "../store";
import { freshRecord } from "../store/record";

/** A 40 x 30 picture: a luminance ramp whose colour leans by `k` (red up, blue down). */
function picture(k: number, gamma = 1): { w: number; h: number; rgb: Uint8Array } {
  const w = 40;
  const h = 30;
  const rgb = new Uint8Array(w * h * 3);
  for (let i = 0; i < w * h; i++) {
    const v = 20 + 215 * ((i % w) / (w - 1)) ** gamma;
    rgb.set([Math.min(255, v + k), v, Math.max(0, v - k)].map(Math.round), i * 3);
  }
  return { w, h, rgb };
}

/** A renderer that only knows saturation: it scales the picture's lean. */
const lookDeps = (start: Adjust, calls: { n: number }, lean = (a: Adjust) => 12 * (1 + a.saturation / 100)): LookDeps => ({
  render: async (_p, a) => (calls.n++, picture(lean(a))),
  record: () => structuredClone(start),
});

describe("look matching", () => {
  it("fitToneMap recovers a tone map from its quantiles", () => {
    const want = toneMapFn([0.04, 0.93, 1.3, 1.2]);
    const xs = [...LOOK_Q];
    const got = toneMapFn(fitToneMap(xs, xs.map(want)));
    for (const x of xs) expect(got(x)).toBeCloseTo(want(x), 1);
    expect(fitToneMap(xs, xs)).toEqual([0, 1, 1, 1]);
  });

  it("matchCurve keeps the curve rising by at least 0.35 per unit", () => {
    const pts = matchCurve([{ x: 0, y: 0 }, { x: 1, y: 1 }], [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7], [0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3]);
    expect(pts.map((p) => p.x)).toEqual([0, 0.2, 0.45, 0.7, 1]);
    for (let i = 1; i < pts.length; i++) expect(pts[i].y - pts[i - 1].y).toBeGreaterThanOrEqual(0.35 * (pts[i].x - pts[i - 1].x) - 1e-4);
  });

  it("solveDamped without damping equals a direct solve", () => {
    const J = [
      [2, 1, 0],
      [1, 3, 1],
      [0, 1, 4],
    ];
    const x = [1, -2, 0.5];
    const r = J.map((row) => row.reduce((s, v, i) => s + v * x[i], 0));
    solveDamped(J, r, 0).forEach((v, i) => expect(v).toBeCloseTo(x[i], 6));
  });

  it("fits saturation towards a more colourful reference", async () => {
    const start = defaultAdjust();
    const calls = { n: 0 };
    const ref = lookStats(picture(24).rgb);
    const r = await fitLook("/p/a.jpg", ref, { tone: false, color: true, strength: 100 }, lookDeps(start, calls));
    expect(r.parts.saturation).toBeGreaterThan(50);
    expect(r.fitted.chroma).toBeLessThan(r.before.chroma);
    expect(r.parts.curves).toBeUndefined();
  });

  it("a colour step that does not bring the colours closer is dropped and ends the colour fit", async () => {
    const start = defaultAdjust();
    start.saturation = 10;
    const calls = { n: 0 };
    const ref = lookStats(picture(24).rgb);
    // This renderer ignores every setting: no step can help.
    const r = await fitLook("/p/a.jpg", ref, { tone: false, color: true, strength: 100 }, lookDeps(start, calls, () => 12));
    expect(r.parts.saturation).toBe(10);
    expect(r.parts.balance).toEqual(start.balance);
    expect(calls.n).toBe(1 + 7 + 1);
  });

  it("strength 0 changes nothing", async () => {
    const start = defaultAdjust();
    start.curves.luma = [{ x: 0, y: 0.05 }, { x: 1, y: 0.95 }];
    start.saturation = 5;
    const ref = lookStats(picture(24, 0.6).rgb);
    const r = await fitLook("/p/a.jpg", ref, { tone: true, color: true, strength: 0 }, lookDeps(start, { n: 0 }));
    const f0 = (x: number) => 0.05 + 0.9 * x;
    for (const p of r.parts.curves?.luma ?? []) expect(p.y).toBeCloseTo(f0(p.x), 6);
    expect(r.parts.saturation).toBe(5);
    expect(r.parts.balance).toEqual(start.balance);
  });
});

describe("normalize", () => {
  // A photo whose picked point is a grey warmed by a higher temperature, made greener by a higher tint and scaled by exposure.
  const shot = (t: { temp: number; tint: number; exposure: number }): Rgb => {
    const lin = [0.12 * (t.temp / 5000) ** 0.8, 0.12 * (1 + t.tint * 0.004), 0.12 * (5000 / t.temp) ** 0.8].map((v) => v * 2 ** t.exposure);
    return lin.map((v) => Math.min(1, v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055)) as Rgb;
  };

  it("converges within 6 steps", () => {
    const target = shot({ temp: 5000, tint: 0, exposure: 0.5 });
    let t = { temp: 3200, tint: 20, exposure: -0.4 };
    let done = false;
    for (let k = 0; k < 6 && !done; k++) {
      const s = normStep(target, shot(t), t, { wb: true, exposure: true });
      done = s.done;
      t = s;
    }
    expect(done).toBe(true);
    expect(t.exposure).toBeCloseTo(0.5, 1);
  });

  it("never leaves -5..5 EV or 2000..50000 K", () => {
    const s = normStep([1, 1, 1], [0.0001, 0.0001, 0.5], { temp: 45000, tint: 0, exposure: 4.8 }, { wb: true, exposure: true });
    expect(s.exposure).toBe(5);
    expect(s.temp).toBeLessThanOrEqual(50000);
    const d = normStep([0.0001, 0.0001, 0.0001], [1, 1, 1], { temp: 2100, tint: 0, exposure: -4.9 }, { wb: false, exposure: true });
    expect(d).toMatchObject({ exposure: -5, temp: 2100 });
  });

  it.each([
    [{ rgb: [0.1, 0.2, 0.3], from: "/p/a.jpg" }, true],
    [{ rgb: [0.1, 0.2], from: "/p/a.jpg" }, false],
    [{ rgb: [0.1, 0.2, 3], from: "/p/a.jpg" }, false],
    [{ rgb: [0.1, 0.2, 0.3] }, false],
    ["0.1,0.2,0.3", false],
  ])("a stored target %j counts: %s", (v, ok) => expect(normTargetOf(v) !== null).toBe(ok));
});

describe("smart adjustments", () => {
  const applyPreset = vi.fn(async () => undefined);
  beforeEach(() => {
    applyPreset.mockClear();
    useStore.setState({ sidecars: { "/p/ref.jpg": freshRecord(), "/p/b.jpg": freshRecord() }, infos: {}, applyPreset });
  });

  it("with face weighting asked for but no faces on the reference, measures every photo with the centre weight, in one preset", async () => {
    const faces = vi.fn(async () => []);
    let renders = 0;
    const deps: NormDeps = {
      render: async (path, a) => (renders++, path === "/p/ref.jpg" ? picture(0) : picture(0, 1 + (1 - 2 ** a.exposure) * 0.5)),
      record: () => defaultAdjust(),
      info: () => null,
      faces,
    };
    const n = await matchExposureWb("/p/ref.jpg", ["/p/b.jpg"], { exposure: true, wb: false, faces: true }, () => undefined, deps);
    expect(n).toBe(1);
    expect(faces).toHaveBeenCalledTimes(1);
    expect(applyPreset).toHaveBeenCalledTimes(1);
    expect(renders).toBeLessThanOrEqual(4);
    const preset = (applyPreset.mock.calls[0] as unknown[])[0] as { name: string; adjust: Partial<Adjust> };
    expect(preset.name).toBe("match");
    expect(Object.keys(preset.adjust)).toEqual(["exposure"]);
  });

  it("a failed measurement changes nothing", async () => {
    const deps: NormDeps = { render: () => Promise.reject(new Error("decode failed")), record: () => defaultAdjust(), info: () => null, faces: async () => [] };
    await expect(matchExposureWb("/p/ref.jpg", ["/p/b.jpg"], { exposure: true, wb: true, faces: false }, () => undefined, deps)).rejects.toThrow("decode failed");
    expect(applyPreset).not.toHaveBeenCalled();
  });
});

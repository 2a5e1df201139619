import { describe, expect, it } from "vitest";
import { defaultAdjust, type Crop } from "./adjust";
import {
  applyMat3,
  aspectRatio,
  constrainCrop,
  fitRotated,
  geometry,
  invert3,
  keystoneM,
  outputGeometry,
} from "./geometry";

const close = (got: [number, number], want: [number, number]) => {
  expect(got[0]).toBeCloseTo(want[0], 9);
  expect(got[1]).toBeCloseTo(want[1], 9);
};

describe("aspectRatio", () => {
  it.each<[string | null, number, number, number, number | null]>([
    ["free", 6000, 4000, 0, null],
    [null, 6000, 4000, 0, null],
    ["original", 6000, 4000, 1, 1.5],
    ["3:2", 100, 100, 0, 1.5],
    ["3:2", 100, 100, 1, 2 / 3],
    ["3:2", 100, 100, 3, 2 / 3],
    ["3:2", 100, 100, 2, 1.5],
    ["1.91:1", 1, 1, 0, 1.91],
    ["2.35 : 1", 1, 1, 0, 2.35],
    ["0:1", 1, 1, 0, null],
    ["16x9", 1, 1, 0, null],
    ["a:b", 1, 1, 0, null],
  ])("%s for %ix%i turned %i", (aspect, w, h, rot, want) => {
    const got = aspectRatio(aspect, w, h, rot);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 12);
  });
});

function corners(c: Crop, W: number, H: number): [number, number][] {
  const t = (c.angle * Math.PI) / 180;
  const hw = (c.w * W) / 2;
  const hh = (c.h * H) / 2;
  return [
    [-hw, -hh],
    [hw, -hh],
    [hw, hh],
    [-hw, hh],
  ].map(([x, y]) => [c.cx * W + Math.cos(t) * x - Math.sin(t) * y, c.cy * H + Math.sin(t) * x + Math.cos(t) * y]);
}

describe("constrainCrop", () => {
  const W = 3000;
  const H = 2000;
  it.each<[string, Crop]>([
    ["full frame turned 10 degrees", { cx: 0.5, cy: 0.5, w: 1, h: 1, angle: 10, aspect: "free" }],
    ["small crop pushed past the right edge", { cx: 0.95, cy: 0.5, w: 0.3, h: 0.3, angle: -20, aspect: "free" }],
    ["corner crop turned the limit", { cx: 0.05, cy: 0.05, w: 0.6, h: 0.8, angle: 45, aspect: "1:1" }],
  ])("keeps %s inside the frame", (_n, crop) => {
    const out = constrainCrop(crop, W, H);
    for (const [x, y] of corners(out, W, H)) {
      expect(x).toBeGreaterThanOrEqual(-1e-6);
      expect(x).toBeLessThanOrEqual(W + 1e-6);
      expect(y).toBeGreaterThanOrEqual(-1e-6);
      expect(y).toBeLessThanOrEqual(H + 1e-6);
    }
    // Shrinking keeps the crop's proportions, angle and aspect.
    expect(out.w / out.h).toBeCloseTo(crop.w / crop.h, 9);
    expect([out.angle, out.aspect]).toEqual([crop.angle, crop.aspect]);
  });

  it("leaves a crop that fits alone, and shrinks by the fitRotated factor", () => {
    const fits: Crop = { cx: 0.4, cy: 0.5, w: 0.5, h: 0.5, angle: 5, aspect: "free" };
    expect(constrainCrop(fits, W, H)).toEqual(fits);
    const full: Crop = { cx: 0.5, cy: 0.5, w: 1, h: 1, angle: 10, aspect: "free" };
    const f = fitRotated(W, H, 10, W, H);
    expect(f).toBeLessThan(1);
    const out = constrainCrop(full, W, H);
    expect(out.w).toBeCloseTo(f, 12);
    expect([out.cx, out.cy]).toEqual([0.5, 0.5]);
  });
});

describe("keystoneM", () => {
  it("is the identity without keystone or with amount 0", () => {
    expect(keystoneM({ v: 0, h: 0, amount: 100, aspect: 0 }, 400, 300)).toEqual([1, 0, 0, 0, 1, 0, 0, 0, 1]);
    expect(keystoneM({ v: 80, h: -30, amount: 0, aspect: 50 }, 400, 300)).toEqual([1, 0, 0, 0, 1, 0, 0, 0, 1]);
  });

  it("vertical 50 maps points as worked out by hand", () => {
    // a = 0.4 x 0.5 = 0.2; the bottom corners limit the zoom to z = 1 / 1.2.
    const W = 700;
    const H = 500;
    const m = keystoneM({ v: 50, h: 0, amount: 100, aspect: 0 }, W, H);
    close(applyMat3(m, W / 2, H / 2), [W / 2, 0.4 * H]);
    close(applyMat3(m, 0, H), [0, 0.88 * H]);
    close(applyMat3(m, W, H), [W, 0.88 * H]);
    close(applyMat3(m, 0, 0), [W / 7, ((1 - 31 / 35) / 2) * H]);
    // The top samples a narrower band than the bottom: converging verticals straighten.
    expect(applyMat3(m, 0, 0)[0]).toBeGreaterThan(applyMat3(m, 0, H)[0]);
  });

  it.each([
    [100, 0],
    [-100, 0],
    [0, 100],
    [60, -70],
    [-100, -100],
  ])("v %i h %i leaves no empty edge", (v, h) => {
    const W = 600;
    const H = 400;
    const m = keystoneM({ v, h, amount: 100, aspect: 0 }, W, H);
    for (const [x, y] of [
      [0, 0],
      [W, 0],
      [W, H],
      [0, H],
    ]) {
      const [px, py] = applyMat3(m, x, y);
      expect(px).toBeGreaterThanOrEqual(-1e-6);
      expect(px).toBeLessThanOrEqual(W + 1e-6);
      expect(py).toBeGreaterThanOrEqual(-1e-6);
      expect(py).toBeLessThanOrEqual(H + 1e-6);
    }
    // The inverse exists for the keyline tool.
    const back = invert3(m);
    close(applyMat3(back, ...applyMat3(m, 123, 77)), [123, 77]);
  });
});

describe("outputGeometry", () => {
  // Source 400 x 200; the crop is the left half of the turned image.
  const W = 400;
  const H = 200;
  const crop: Crop = { cx: 0.25, cy: 0.5, w: 0.5, h: 1, angle: 0, aspect: "free" };
  it.each<[number, boolean, number, number, [number, number][]]>([
    // rotate, flip, outW, outH, source points of the output corners TL, TR, BR, BL
    [0, false, 200, 200, [[0, 0], [200, 0], [200, 200], [0, 200]]],
    [1, false, 100, 400, [[0, 200], [0, 100], [400, 100], [400, 200]]],
    [2, false, 200, 200, [[400, 200], [200, 200], [200, 0], [400, 0]]],
    [3, false, 100, 400, [[400, 0], [400, 100], [0, 100], [0, 0]]],
    [0, true, 200, 200, [[400, 0], [200, 0], [200, 200], [400, 200]]],
    [1, true, 100, 400, [[0, 0], [0, 100], [400, 100], [400, 0]]],
  ])("turned %i, flipped %s", (rotate, flipH, outW, outH, want) => {
    const adj = { ...defaultAdjust(), crop, rotate, flipH };
    const g = outputGeometry(adj, W, H);
    expect([g.outW, g.outH]).toEqual([outW, outH]);
    expect(geometry(adj, W, H)).toEqual({ outW, outH });
    const got = [
      [0, 0],
      [outW, 0],
      [outW, outH],
      [0, outH],
    ].map(([x, y]) => applyMat3(g.m, x, y));
    got.forEach((p, i) => close(p, want[i]));
  });

  it("a turned crop maps the output centre to the crop centre and keeps its size", () => {
    const adj = { ...defaultAdjust(), crop: { cx: 0.6, cy: 0.4, w: 0.5, h: 0.5, angle: 30, aspect: "free" } };
    const g = outputGeometry(adj, 1000, 800);
    expect([g.outW, g.outH]).toEqual([500, 400]);
    close(applyMat3(g.m, 250, 200), [600, 320]);
    const [ax, ay] = applyMat3(g.m, 0, 0);
    const [bx, by] = applyMat3(g.m, 500, 0);
    expect(Math.hypot(bx - ax, by - ay)).toBeCloseTo(500, 9);
    expect((Math.atan2(by - ay, bx - ax) * 180) / Math.PI).toBeCloseTo(30, 9);
  });

  it("ignores the crop on request", () => {
    const adj = { ...defaultAdjust(), crop, rotate: 1 };
    expect(geometry(adj, W, H, true)).toEqual({ outW: 200, outH: 400 });
  });
});

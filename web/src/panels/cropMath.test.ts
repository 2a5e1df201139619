import { describe, expect, it } from "vitest";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import { applyMat3, keystoneM } from "../develop/geometry";
import { aiCrop, aspectEntries, autoLevel, boxToFrame, frames, keystoneAxis, keystoneFromLines, levelAngle, NO_HORIZON, parseAspect, withAspect, type Line } from "./cropMath";

const W = 6000;
const H = 4000;
const rec = (patch: Partial<Adjust> = {}): Adjust => ({ ...defaultAdjust(), ...patch });

describe("aspect", () => {
  it("keeps the width when width / ratio fits the height, else the height", () => {
    // A 3000 x 3000 crop on a 6000 x 4000 frame.
    const a = rec({ crop: { cx: 0.5, cy: 0.5, w: 0.5, h: 0.75, angle: 0, aspect: "free" } });
    const wide = withAspect(a, "3:2", W, H);
    expect([wide.w * W, wide.h * H].map(Math.round)).toEqual([3000, 2000]);
    const tall = withAspect(a, "2:3", W, H);
    expect([tall.w * W, tall.h * H].map(Math.round)).toEqual([2000, 3000]);
    expect(tall.aspect).toBe("2:3");
    // Turned a quarter, "3:2" means the sensor's 3:2: tall on screen.
    const turned = withAspect({ ...a, rotate: 1 }, "3:2", W, H);
    const f = frames({ ...a, rotate: 1 }, W, H);
    expect(Math.round((turned.w * f.kw) / (turned.h * f.kh) * 1000) / 1000).toBeCloseTo(2 / 3, 3);
  });

  it("reads typed ratios and lists a custom one as an extra entry", () => {
    expect(parseAspect("2.35:1")).toEqual({ aspect: "2.35:1" });
    expect(parseAspect(" 7 x 5 ")).toEqual({ aspect: "7:5" });
    expect(parseAspect("16×9")).toEqual({ aspect: "16:9" });
    expect(parseAspect("4.50/2.0")).toEqual({ aspect: "4.5:2" });
    expect(parseAspect("")).toBeNull();
    for (const bad of ["wide", "0:1", "3:", "1:2:3"]) expect(parseAspect(bad)).toEqual({ error: "가로:세로 형식으로 적어 주세요 (예: 7:5)" });
    const entries = aspectEntries("2.35:1");
    expect(entries.at(-2)).toEqual({ v: "2.35:1", label: "2.35:1" });
    expect(entries.at(-1)?.v).toBe("custom");
    expect(aspectEntries("3:2").filter((e) => e.v === "3:2")).toHaveLength(1);
  });
});

describe("AI crop", () => {
  const face = { x: 0.48, y: 0.45, w: 0.04, h: 0.06 };

  it.each([0, 1, 3])("puts the eye line of one small face a third from the top and covers at least 45 %% (rotate %i)", (rotate) => {
    const a = rec({ rotate });
    const crop = aiCrop(a, W, H, [], [face])!;
    const { kw, kh } = frames(a, W, H);
    expect(crop.w * crop.h).toBeGreaterThanOrEqual(0.45 - 1e-9);
    const f = boxToFrame(face, a, W, H);
    const top = (crop.cy - crop.h / 2) * kh;
    expect((f.y + 0.4 * f.h - top) / (crop.h * kh)).toBeCloseTo(1 / 3, 6);
    // The face is inside the crop, wherever the turn put it.
    const left = (crop.cx - crop.w / 2) * kw;
    expect(f.x).toBeGreaterThan(left);
    expect(f.x + f.w).toBeLessThan(left + crop.w * kw);
  });

  it("frames weak saliency out and answers nothing without a box", () => {
    const a = rec();
    expect(aiCrop(a, W, H, [{ x: 0.1, y: 0.1, w: 0.2, h: 0.2, conf: 0.1 }], [])).toBeNull();
    const crop = aiCrop(a, W, H, [{ x: 0.1, y: 0.1, w: 0.8, h: 0.5, conf: 0.9 }], [])!;
    // The union (0.8 wide) widened by a tenth on each side.
    expect(crop.w).toBeCloseTo(0.96, 6);
  });
});

describe("lines", () => {
  it("levels a drawn line by the smaller turn, vertical lines to vertical", () => {
    const l = (deg: number): Line => [
      [0, 0],
      [Math.cos((deg * Math.PI) / 180) * 100, Math.sin((deg * Math.PI) / 180) * 100],
    ];
    expect(levelAngle(l(3), 0)).toBe(3);
    expect(levelAngle(l(-2.5), 0)).toBe(-2.5);
    expect(levelAngle(l(92), 0)).toBe(2);
    expect(levelAngle(l(5), 5)).toBe(5);
    expect(levelAngle(l(80), 0)).toBe(-10);
  });

  it("recovers a known keystone from two edges made under it, and two near-vertical lines give the vertical axis", () => {
    const ow = 4000;
    const oh = 3000;
    const m = keystoneM({ v: 30, h: 0, amount: 100, aspect: 0 }, ow, oh);
    // Two verticals of the corrected frame, as the camera recorded them.
    const edge = (x: number): Line => [applyMat3(m, x, 300), applyMat3(m, x, 2700)] as Line;
    const lines: [Line, Line] = [edge(800), edge(3300)];
    expect(keystoneAxis(lines)).toBe("v");
    expect(keystoneFromLines(lines, "v", { v: 0, h: 0, amount: 100, aspect: 0 }, ow, oh)).toBeCloseTo(30, 0);
    const mh = keystoneM({ v: 0, h: -20, amount: 100, aspect: 0 }, ow, oh);
    const row = (y: number): Line => [applyMat3(mh, 300, y), applyMat3(mh, 3700, y)] as Line;
    const rows: [Line, Line] = [row(500), row(2500)];
    expect(keystoneAxis(rows)).toBe("h");
    expect(keystoneFromLines(rows, "h", { v: 0, h: 0, amount: 100, aspect: 0 }, ow, oh)).toBeCloseTo(-20, 0);
  });
});

describe("automatic levelling", () => {
  it("changes nothing below 0.1°, and refuses without a horizon", async () => {
    const commits: unknown[] = [];
    const a = rec();
    const angle = await autoLevel(a, W, H, { measure: async () => 0.05, commit: (c) => commits.push(c) });
    expect(angle).toBe(0);
    expect(commits).toEqual([]);
    await expect(autoLevel(a, W, H, { measure: async () => null, commit: () => undefined })).rejects.toThrow(NO_HORIZON);
  });

  it("keeps the trial that leaves the smaller tilt and commits only that one", async () => {
    const commits: number[] = [];
    const seen: number[] = [];
    // The horizon reads 2° unturned; turning by -2 fixes it, +2 doubles it.
    const measure = async (r: Adjust) => (seen.push(r.crop.angle), 2 + r.crop.angle);
    const angle = await autoLevel(rec(), W, H, { measure, commit: (c) => commits.push(c.angle) });
    expect(seen).toEqual([0, 2, -2]);
    expect(angle).toBe(-2);
    expect(commits).toEqual([-2]);
  });
});

import { describe, expect, it } from "vitest";
import { inpaint, seeded, type Picture } from "./eraser";

describe("the eraser's inpainting", () => {
  it("removes a line drawn over a noise texture, leaving texture like its surroundings", () => {
    const W = 64;
    const H = 48;
    const rand = seeded(11);
    const rgb = new Float32Array(W * H * 3);
    for (let i = 0; i < W * H; i++) {
      const v = 0.4 + 0.2 * (rand() - 0.5);
      rgb.set([v, v * 0.9, v * 0.8], i * 3);
    }
    const clean = rgb.slice();
    // A red diagonal stroke three pixels thick; the hole is the stroke.
    const hole = new Uint8Array(W * H);
    for (let x = 6; x < 58; x++) {
      const y0 = Math.round(8 + (x - 6) * 0.6);
      for (let y = y0 - 1; y <= y0 + 1; y++) {
        rgb.set([0.95, 0.05, 0.05], (y * W + x) * 3);
        hole[y * W + x] = 1;
      }
    }
    const pic: Picture = { w: W, h: H, rgb };
    inpaint(pic, hole, { random: seeded(3) });
    const inside: number[][] = [];
    for (let i = 0; i < W * H; i++) if (hole[i]) inside.push([...pic.rgb.subarray(i * 3, i * 3 + 3)]);
    const mean = (c: number, list: number[][]) => list.reduce((s, p) => s + p[c], 0) / list.length;
    const sd = (c: number, list: number[][]) => Math.sqrt(list.reduce((s, p) => s + (p[c] - mean(c, list)) ** 2, 0) / list.length);
    const around: number[][] = [];
    for (let i = 0; i < W * H; i++) if (!hole[i]) around.push([...clean.subarray(i * 3, i * 3 + 3)]);
    // No red is left, the colour is the texture's, and the fill is textured, not a flat smear.
    expect(Math.max(...inside.map((p) => p[0] - p[1]))).toBeLessThan(0.12);
    for (const c of [0, 1, 2]) expect(Math.abs(mean(c, inside) - mean(c, around))).toBeLessThan(0.02);
    expect(sd(1, inside)).toBeGreaterThan(0.4 * sd(1, around));
    // Outside the hole nothing moved.
    for (let i = 0; i < W * H; i++) if (!hole[i]) expect(pic.rgb[i * 3]).toBe(clean[i * 3]);
  });

  it("keeps the grain of its surroundings across a wide hole rather than smoothing it", () => {
    const W = 96;
    const H = 72;
    const rand = seeded(11);
    const rgb = new Float32Array(W * H * 3);
    for (let i = 0; i < W * H; i++) {
      const v = 0.4 + 0.2 * (rand() - 0.5);
      rgb.set([v, v * 0.9, v * 0.8], i * 3);
    }
    const hole = new Uint8Array(W * H);
    for (let y = 10; y < 60; y++)
      for (let x = 44; x < 52; x++) {
        hole[y * W + x] = 1;
        rgb.set([1, 0, 0], (y * W + x) * 3);
      }
    inpaint({ w: W, h: H, rgb }, hole, { random: seeded(3) });
    const stats = (inside: boolean) => {
      const v: number[] = [];
      for (let i = 0; i < W * H; i++) if (!!hole[i] === inside) v.push(rgb[i * 3 + 1]);
      const m = v.reduce((a, b) => a + b, 0) / v.length;
      return { m, sd: Math.sqrt(v.reduce((a, b) => a + (b - m) ** 2, 0) / v.length) };
    };
    const inside = stats(true);
    const around = stats(false);
    expect(Math.abs(inside.m - around.m)).toBeLessThan(0.01);
    // A mean of many patches leaves about 60 % of the grain here.
    expect(inside.sd).toBeGreaterThan(0.75 * around.sd);
  });
});

describe("fills", () => {
  it("a fill's blob and entry are what the renderer draws: the hole covered, the rest left", async () => {
    const { fillBlob, fillEntry } = await import("./fills");
    const { fillsOf } = await import("../develop/renderer/retouch");
    const pic: Picture = { w: 3, h: 2, rgb: new Float32Array([0.18, 0.18, 0.18, 1, 0, 0, 0, 0, 0, 0.5, 0.5, 0.5, 0, 1, 0, 0, 0, 1]) };
    const hole = new Uint8Array([0, 1, 0, 0, 0, 0]);
    const blob = fillBlob(pic, hole);
    const entry = fillEntry("fill1", { x: 100, y: 50, w: 3, h: 2 }, 400, 200);
    expect(entry).toEqual({ id: "fill1", x: 0.25, y: 0.25, w: 3 / 400, h: 0.01 });
    const [f] = fillsOf([{ ...entry, data: blob }]);
    expect([f.pw, f.ph]).toEqual([3, 2]);
    // The hole pixel (red) fully covered, its neighbours softly, the far corner not at all.
    expect([...f.px.subarray(4, 8)]).toEqual([255, 0, 0, 255]);
    expect(f.px[3]).toBe(96);
    expect(f.px[4 * 5 + 3]).toBe(0);
    expect(f.px[0]).toBe(Math.round(0.4613 * 255)); // 0.18 linear with the sRGB curve
  });
});

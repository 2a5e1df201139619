import { describe, expect, it } from "vitest";
import { applyWatermark, blendMark, markPlace, markSizes, sharpenOutput, type Mark } from "./postProcess";

/** A w × h grey buffer with one brighter column at x = cx. */
function column(w: number, h: number, base: number, bright: number, cx: number, Arr: typeof Uint8Array | typeof Uint16Array = Uint8Array) {
  const buf = new Arr(w * h * 3);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) buf.fill(x === cx ? bright : base, (y * w + x) * 3, (y * w + x) * 3 + 3);
  return buf;
}

describe("output sharpening", () => {
  it("lifts an edge, darkens its sides, clamps, and leaves flat areas and tiny buffers", () => {
    const buf = column(5, 3, 100, 200, 2);
    sharpenOutput(buf, 5, 3, 100);
    const px = (x: number, y: number) => buf[(y * 5 + x) * 3];
    // luma 200, blur (2·100·4 + 4·200 + … ) / 16 = 150: d = 50, gain 1.2 → +60.
    expect(px(2, 1)).toBe(255);
    expect(px(1, 1)).toBe(100 - Math.round(25 * 1.2));
    expect(px(0, 1)).toBe(100);

    const flat = new Uint16Array(4 * 4 * 3).fill(30000);
    sharpenOutput(flat, 4, 4, 80);
    expect(flat.every((v) => v === 30000)).toBe(true);

    const small = column(2, 5, 10, 250, 1);
    const copy = small.slice();
    sharpenOutput(small, 2, 5, 100);
    expect(small).toEqual(copy);
  });

  it("keeps differences under the threshold and scales 16-bit buffers by their own maximum", () => {
    const faint = column(5, 3, 100, 101, 2);
    sharpenOutput(faint, 5, 3, 100);
    expect(faint[(1 * 5 + 2) * 3]).toBe(101);

    const deep = column(5, 3, 20000, 40000, 2, Uint16Array);
    sharpenOutput(deep, 5, 3, 50);
    expect(deep[(1 * 5 + 2) * 3]).toBe(40000 + Math.round(10000 * 0.6));
  });
});

describe("watermark", () => {
  it("sizes: a logo at size 3 on 6000 × 4000 is 480 pixels wide; fonts never below 8", () => {
    expect(markSizes(6000, 4000, 3)).toEqual({ font: 120, logo: 480 });
    expect(markSizes(100, 80, 1)).toEqual({ font: 8, logo: 8 });
  });

  it.each([
    ["br", { x: 6000 - 120 - 480, y: 4000 - 120 - 100 }],
    ["bl", { x: 120, y: 4000 - 120 - 100 }],
    ["tr", { x: 6000 - 120 - 480, y: 120 }],
    ["tl", { x: 120, y: 120 }],
    ["c", { x: 2760, y: 1950 }],
    ["", { x: 6000 - 120 - 480, y: 4000 - 120 - 100 }],
  ])("place %s", (pos, want) => {
    expect(markPlace(pos, 6000, 4000, 480, 100)).toEqual(want);
  });

  const solid = (w: number, h: number, alpha: number, rgb = [0, 0, 0]): Uint8ClampedArray => {
    const a = new Uint8ClampedArray(w * h * 4);
    for (let i = 0; i < w * h; i++) a.set([...rgb, alpha], i * 4);
    return a;
  };

  it("blends white or black text by alpha and opacity, a logo by its own colour, and skips what lies outside", () => {
    const w = 40;
    const h = 40; // margin round(40 × 0.03) = 1
    const buf = new Uint8Array(w * h * 3).fill(100);
    const mark: Mark = { w: 2, h: 2, rgba: solid(2, 2, 255), color: "white" };
    blendMark(buf, w, h, mark, "tl", 50);
    expect([...buf.slice((1 * w + 1) * 3, (1 * w + 1) * 3 + 3)]).toEqual([178, 178, 178]);
    expect(buf[0]).toBe(100);

    const black = new Uint16Array(w * h * 3).fill(1000);
    blendMark(black, w, h, { ...mark, color: "black" }, "br", 250);
    expect(black[((h - 2) * w + (w - 2)) * 3]).toBe(0);

    const logo = new Uint16Array(w * h * 3).fill(0);
    blendMark(logo, w, h, { w: 1, h: 1, rgba: solid(1, 1, 255, [255, 0, 51]), color: null }, "tl", 100);
    expect([...logo.slice((w + 1) * 3, (w + 1) * 3 + 3)]).toEqual([65535, 0, 13107]);

    const edge = new Uint8Array(3 * 3 * 3).fill(7);
    blendMark(edge, 3, 3, { w: 8, h: 8, rgba: solid(8, 8, 255), color: "white" }, "c", 100);
    expect(edge.every((v) => v === 255)).toBe(true);
  });

  it("a watermark that is off, or text of only blanks, changes nothing", async () => {
    const buf = new Uint8Array(30 * 30 * 3).fill(9);
    await applyWatermark(buf, 30, 30, { enabled: false, text: "© me", size: 3, opacity: 60, position: "br", color: "white" });
    await applyWatermark(buf, 30, 30, { enabled: true, text: "   ", size: 3, opacity: 60, position: "br", color: "white" });
    expect(buf.every((v) => v === 9)).toBe(true);
  });
});

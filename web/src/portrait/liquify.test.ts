import { describe, expect, it } from "vitest";
import { defaultAdjust } from "../develop/adjust";
import { outputGeometry } from "../develop/geometry";
import { liquifyToSource, strokesHash } from "./liquify";

// The hash written out from its definition with explicit byte handling: FNV-1a over 32-bit
// words, each number its 64-bit float's low word then high word.
function referenceHash(strokes: { tool: string; size: number; strength: number; density?: number; pts: number[][] }[]): string {
  const words = (v: number): [number, number] => {
    const dv = new DataView(new ArrayBuffer(8));
    dv.setFloat64(0, v, true);
    return [dv.getUint32(0, true), dv.getUint32(4, true)];
  };
  const tools = ["push", "bloat", "pucker", "restore"];
  let total = 0n;
  for (const s of strokes) {
    let h = 2166136261n;
    const nums = [tools.indexOf(s.tool), s.size, s.strength, s.density ?? 0.5];
    for (const p of s.pts) nums.push(p[0], p[1], p[2] ?? 1);
    for (const n of nums)
      for (const w of words(n)) {
        h ^= BigInt(w);
        h = (h * 16777619n) & 0xffffffffn;
      }
    total = (total * 31n + h) & 0xffffffffn;
  }
  return `${strokes.length}.${total.toString(36)}`;
}

describe("strokesHash", () => {
  const a = { tool: "push", size: 0.08, strength: 0.5, density: 0.25, pts: [[0.1, 0.2, 0.7], [0.15, 0.22, 0.9]] };
  const b = { tool: "pucker", size: 0.2, strength: 1, pts: [[0.5, 0.5]] };
  const c = { tool: "restore", size: 1e-3, strength: -0.3, density: 0, pts: [[-0.25, 1.5, 0], [1 / 3, 2 / 3, 1]] };

  it("matches the definition for single and several strokes", () => {
    for (const list of [[], [a], [b], [c], [a, b, c], [c, b, a]]) expect(strokesHash(list)).toBe(referenceHash(list));
  });

  it("reads absent density as 0.5 and absent pressure as 1, and depends on stroke order", () => {
    expect(strokesHash([b])).toBe(strokesHash([{ ...b, density: 0.5, pts: [[0.5, 0.5, 1]] }]));
    expect(strokesHash([a, b])).not.toBe(strokesHash([b, a]));
    expect(strokesHash([{ ...a, tool: "bloat" }])).not.toBe(strokesHash([a]));
    expect(strokesHash([])).toBe("0.0");
    expect(strokesHash([a, b, c]).startsWith("3.")).toBe(true);
  });
});

describe("liquifyToSource", () => {
  const stroke = { tool: "bloat", size: 0.1, strength: 0.4, pts: [[0.25, 0.5, 0.8], [0.5, 0.5]] };

  it("leaves strokes as they are through the identity", () => {
    expect(liquifyToSource([stroke], [1, 0, 0, 0, 1, 0, 0, 0, 1], 600, 400, 600, 400)).toEqual([stroke]);
  });

  it("follows a quarter turn and keeps the size of a turned frame", () => {
    // A 600 x 400 source turned a quarter clockwise: the output is 400 x 600.
    const g = outputGeometry({ ...defaultAdjust(), rotate: 1 }, 600, 400);
    expect([g.outW, g.outH]).toEqual([400, 600]);
    const [out] = liquifyToSource([stroke], g.m, g.outW, g.outH, 600, 400) as { size: number; pts: number[][] }[];
    // Output (0.25, 0.5) is source pixel (300, 300) -> (0.5, 0.75); output (0.5, 0.5) the centre.
    expect(out.pts[0][0]).toBeCloseTo(0.5, 9);
    expect(out.pts[0][1]).toBeCloseTo(0.75, 9);
    expect(out.pts[0][2]).toBe(0.8);
    expect(out.pts[1][0]).toBeCloseTo(0.5, 9);
    expect(out.pts[1][1]).toBeCloseTo(0.5, 9);
    expect(out.size).toBeCloseTo(0.1, 9);
  });

  it("scales the size with a crop and with a smaller rendering", () => {
    // A centred half crop: output pixels are source pixels, the long side halves.
    const crop = outputGeometry({ ...defaultAdjust(), crop: { cx: 0.5, cy: 0.5, w: 0.5, h: 0.5, angle: 0, aspect: "free" } }, 600, 400);
    const [c] = liquifyToSource([stroke], crop.m, crop.outW, crop.outH, 600, 400) as { size: number; pts: number[][] }[];
    expect(c.size).toBeCloseTo(0.05, 9);
    expect(c.pts[1]).toEqual([expect.closeTo(0.5, 9), expect.closeTo(0.5, 9)]);
    // The whole frame rendered at half size: each output pixel spans two source pixels.
    const [h] = liquifyToSource([stroke], [2, 0, 0, 0, 2, 0, 0, 0, 1], 300, 200, 600, 400) as { size: number }[];
    expect(h.size).toBeCloseTo(0.1, 9);
  });

  it("maps points projectively and takes the local scale at the first point", () => {
    const m = [1.2, 0.1, 5, -0.05, 0.9, 3, 0.0004, 0.0002, 1];
    const [out] = liquifyToSource([stroke], m, 600, 400, 600, 400) as { size: number; pts: number[][] }[];
    const at = (x: number, y: number) => {
      const w = m[6] * x + m[7] * y + m[8];
      return [(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w];
    };
    const p = at(150, 200);
    expect(out.pts[0][0]).toBeCloseTo(p[0] / 600, 12);
    expect(out.pts[0][1]).toBeCloseTo(p[1] / 400, 12);
    const e = 1e-4;
    const px = at(150 + e, 200);
    const py = at(150, 200 + e);
    const sx = Math.hypot(px[0] - p[0], px[1] - p[1]) / e;
    const sy = Math.hypot(py[0] - p[0], py[1] - p[1]) / e;
    expect(out.size).toBeCloseTo(0.1 * Math.sqrt(sx * sy), 6);
  });
});

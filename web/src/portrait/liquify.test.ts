import { describe, expect, it, vi } from "vitest";
import { defaultAdjust } from "../develop/adjust";
import { outputGeometry } from "../develop/geometry";
import { noteDetection, type Detection } from "./detect";
import {
  BODY_WARP_KEYS,
  computeLiquify,
  FACE_WARP_KEYS,
  liquifyGrid,
  liquifyPlan,
  liquifyStats,
  liquifyToSource,
  onLiquifyField,
  strokesHash,
  wantsLiquify,
  warmLiquify,
  type LiquifyGrid,
  type PlanItem,
} from "./liquify";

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

// A face-like mesh: every point on a grid inside an ellipse around (cx, 0.5), the points the
// warps use at their places (eye B on the left of the picture).
function syntheticMesh(cx: number, half: number): number[][] {
  const mesh: number[][] = [];
  for (let i = 0; i < 478; i++) {
    const t = (i / 478) * Math.PI * 2;
    const r = ((i % 7) + 1) / 8;
    mesh.push([cx + Math.cos(t) * half * r, 0.5 + Math.sin(t) * half * 1.3 * r, 0]);
  }
  const at = (idx: number[], x: number, y: number) => idx.forEach((i) => (mesh[i] = [cx + x * half, 0.5 + y * half, 0]));
  at([33], -0.6, -0.3);
  at([133], -0.2, -0.3);
  at([362], 0.2, -0.3);
  at([263], 0.6, -0.3);
  at([159, 145], -0.4, -0.3);
  at([386, 374], 0.4, -0.3);
  at([70, 63, 105, 66, 107], -0.4, -0.55);
  at([300, 293, 334, 296, 336], 0.4, -0.55);
  at([4], 0, 0.15);
  at([168], 0, -0.3);
  at([6], 0, -0.1);
  at([2], 0, 0.25);
  at([129, 98], -0.15, 0.18);
  at([358, 327], 0.15, 0.18);
  at([61], -0.3, 0.5);
  at([291], 0.3, 0.5);
  at([0], 0, 0.38);
  at([13], 0, 0.45);
  at([14], 0, 0.5);
  at([17], 0, 0.6);
  at([10], 0, -1.1);
  at([152], 0, 1.2);
  at([199], 0, 1.05);
  at([234, 93, 132], -0.95, 0.1);
  at([454, 323, 361], 0.95, 0.1);
  at([172, 136, 58], -0.7, 0.8);
  at([397, 365, 288], 0.7, 0.8);
  at([50], -0.5, 0.2);
  at([280], 0.5, 0.2);
  at([116, 123], -0.75, -0.05);
  at([345, 352], 0.75, -0.05);
  return mesh;
}

const bodyJoints = {
  head_joint: [0.56, 0.3, 0.9],
  left_shoulder_1_joint: [0.6, 0.45, 0.9],
  right_shoulder_1_joint: [0.4, 0.45, 0.9],
  left_forearm_joint: [0.65, 0.6, 0.9],
  right_forearm_joint: [0.35, 0.6, 0.9],
  left_hand_joint: [0.66, 0.72, 0.9],
  right_hand_joint: [0.34, 0.72, 0.9],
  left_upLeg_joint: [0.56, 0.75, 0.9],
  right_upLeg_joint: [0.44, 0.75, 0.9],
  left_leg_joint: [0.56, 0.87, 0.9],
  right_leg_joint: [0.44, 0.87, 0.9],
  left_foot_joint: [0.56, 0.98, 0.9],
  right_foot_joint: [0.44, 0.98, 0.9],
};
const body = { joints: bodyJoints, box: { x: 0.34, y: 0.3, w: 0.32, h: 0.68 } };

function twoFaces(): Detection {
  return {
    faces: [
      { x: 0.3, y: 0.5, size: 0.1, mesh: syntheticMesh(0.3, 0.05) },
      { x: 0.7, y: 0.5, size: 0.16, mesh: syntheticMesh(0.7, 0.08) },
    ],
    bodies: [body as never],
    hands: [],
    aspect: 1.5,
  };
}

const cell = (g: LiquifyGrid, x: number, y: number): [number, number] => {
  const i = (Math.floor(y * g.size) * g.size + Math.floor(x * g.size)) * 2;
  return [g.data[i], g.data[i + 1]];
};
const magnitude = (g: LiquifyGrid | null) => (g ? g.data.reduce((s, v) => s + Math.abs(v), 0) : 0);

describe("liquify fields", () => {
  it("every face and body slider moves something, and its field is linear in the value", () => {
    const d = twoFaces();
    for (const [kind, keys] of [["face", FACE_WARP_KEYS], ["body", BODY_WARP_KEYS]] as const) {
      for (const key of keys) {
        const at = (v: number) => liquifyGrid("/lin.jpg", { liquify: { [kind]: { [key]: v } } }, d);
        const full = at(100);
        expect({ key, moves: magnitude(full) > 0 }).toEqual({ key, moves: true });
        const part = at(40)!.data.slice();
        const back = at(-100)!.data.slice();
        const ref = at(100)!.data;
        let worst = 0;
        for (let i = 0; i < ref.length; i++) worst = Math.max(worst, Math.abs(part[i] - 0.4 * ref[i]), Math.abs(back[i] + ref[i]));
        expect({ key, worst }).toEqual({ key, worst: expect.closeTo(0, 6) });
      }
    }
  });

  it("at zero, or without a detection or strokes, nothing moves", () => {
    const d = twoFaces();
    expect(liquifyGrid("/z.jpg", { liquify: { face: { jawline: 0 }, body: {} } }, d)).toBeNull();
    expect(liquifyGrid("/z.jpg", {}, d)).toBeNull();
    expect(liquifyGrid("/z.jpg", { liquify: { face: { jawline: 50 } } }, undefined)).toBeNull();
  });

  it("tells a render whether it has a grid to make and whether it must wait for a detection", () => {
    const stroke = { tool: "push", size: 0.1, strength: 0.5, pts: [[0.2, 0.2], [0.3, 0.2]] };
    const cases: [string, { liquify?: unknown; people?: unknown }, { any: boolean; sliders: boolean }][] = [
      ["no record fields", {}, { any: false, sliders: false }],
      ["values at zero, marks and no strokes", { liquify: { face: { jawline: 0 }, body: {}, strokes: [], drag: 3, target: "main" } }, { any: false, sliders: false }],
      ["a face slider", { liquify: { face: { jawline: 20 } } }, { any: true, sliders: true }],
      ["strokes alone", { liquify: { strokes: [stroke] } }, { any: true, sliders: false }],
      ["only a person's own body values", { people: [{ id: "a", at: { x: 0.5, y: 0.5 }, size: 0.1, liquify: { body: { slim: 10 } } }] }, { any: true, sliders: true }],
    ];
    for (const [what, record, want] of cases) expect({ what, got: wantsLiquify(record) }).toEqual({ what, got: want });
  });

  it("the V-line preset pulls the jaw in: the jaw samples from further out", () => {
    const d = twoFaces();
    const g = liquifyGrid("/v.jpg", { liquify: { face: { faceWidth: -35, jawline: 45, cheekbone: 20, chinLift: -15, cheekVolume: 20 } } }, d)!;
    // The left face's jaw points, in picture fractions.
    const left = cell(g, 0.3 - 0.7 * 0.05, 0.5 + 0.8 * 0.05);
    const right = cell(g, 0.3 + 0.7 * 0.05, 0.5 + 0.8 * 0.05);
    expect(left[0]).toBeLessThan(0);
    expect(right[0]).toBeGreaterThan(0);
    // Far from every face and body nothing moves.
    expect(cell(g, 0.05, 0.05)).toEqual([0, 0]);
  });

  it("aims at the largest face and body for the main person, and follows each person's entry", () => {
    const d = twoFaces();
    const faceSet = (p: PlanItem[]) => [...new Set(p.filter((x) => x.kind === "face").map((x) => x.index))];
    expect(faceSet(liquifyPlan(d, { face: { smile: 20 } }))).toEqual([0, 1]);
    expect(faceSet(liquifyPlan(d, { face: { smile: 20 }, target: "main" }))).toEqual([1]);
    // The small face's person has their own values, the big face's person is switched off.
    const people = [
      { id: "a", at: { x: 0.3, y: 0.5 }, size: 0.1, liquify: { face: { eyeSize: 30 }, body: { slim: 10 } } },
      { id: "b", at: { x: 0.7, y: 0.5 }, size: 0.16, off: true },
    ];
    const plan = liquifyPlan(d, { face: { smile: 20 }, body: { legs: 5 } }, people);
    expect(plan.map((p) => [p.kind, p.index, p.key, p.value])).toEqual([
      ["face", 0, "eyeSize", 30],
      // The body's head is nearer face 1 (off), so the body gets nothing.
    ]);
    const mine = liquifyPlan(d, { body: { legs: 5 } }, [{ id: "c", at: { x: 0.7, y: 0.5 }, size: 0.16, liquify: { face: {}, body: { neck: 7 } } }]);
    expect(mine).toEqual([{ kind: "body", index: 0, key: "neck", value: 7 }]);
  });
});

describe("liquify brush strokes", () => {
  const d: Detection = { faces: [], aspect: 1 };
  it("push samples from behind the drag, restore fades it, bloat samples towards the centre", () => {
    const push = { tool: "push", size: 0.2, strength: 1, density: 0.5, pts: [[0.4, 0.5], [0.5, 0.5]] };
    const g = liquifyGrid("/s.jpg", { liquify: { strokes: [push] } }, d)!;
    expect(cell(g, 0.4, 0.5)[0]).toBeLessThan(-0.05);
    const restored = liquifyGrid("/s.jpg", { liquify: { strokes: [push, { tool: "restore", size: 0.3, strength: 1, pts: [[0.4, 0.5]] }] } }, d)!;
    expect(Math.abs(cell(restored, 0.4, 0.5)[0])).toBeLessThan(Math.abs(cell(g, 0.4, 0.5)[0]) * 0.05);
    const bloat = liquifyGrid("/s.jpg", { liquify: { strokes: [{ tool: "bloat", size: 0.2, strength: 1, pts: [[0.5, 0.5]] }] } }, d)!;
    expect(cell(bloat, 0.55, 0.5)[0]).toBeLessThan(0);
    expect(cell(bloat, 0.45, 0.5)[0]).toBeGreaterThan(0);
  });

  it("adds strokes to the slider fields, and the same record gives the same grid", () => {
    const det = twoFaces();
    const strokes = [{ tool: "pucker", size: 0.1, strength: 0.5, pts: [[0.1, 0.1]] }];
    const both = liquifyGrid("/b.jpg", { liquify: { face: { smile: 50 }, strokes } }, det)!;
    expect(liquifyGrid("/b.jpg", { liquify: { face: { smile: 50 }, strokes } }, det)).toBe(both);
    const slider = liquifyGrid("/b.jpg", { liquify: { face: { smile: 50 } } }, det)!.data.slice();
    const brush = liquifyGrid("/b.jpg", { liquify: { strokes } }, det)!.data;
    let worst = 0;
    for (let i = 0; i < brush.length; i++) worst = Math.max(worst, Math.abs(both.data[i] - slider[i] - brush[i]));
    expect(worst).toBeLessThan(1e-7);
  });
});

describe("liquify computation", () => {
  it("calls back at once when nothing is to compute, else after computing and announcing", async () => {
    const d = twoFaces();
    noteDetection("/c.jpg", d);
    const heard: string[] = [];
    const off = onLiquifyField((p) => heard.push(p));
    const now = vi.fn();
    computeLiquify("/c.jpg", { face: {} }, now);
    expect(now).toHaveBeenCalledTimes(1);
    const before = liquifyStats.pieces;
    await new Promise<void>((r) => computeLiquify("/c.jpg", { face: { smile: 10, jawline: 5 } }, r));
    expect(liquifyStats.pieces - before).toBe(4);
    expect(heard).toEqual(["/c.jpg"]);
    // The warm-up computes every remaining slider once; afterwards nothing is computed again.
    await warmLiquify("/c.jpg", "face");
    expect(liquifyStats.pieces - before).toBe(2 * FACE_WARP_KEYS.length);
    const again = vi.fn();
    computeLiquify("/c.jpg", { face: { eyeSize: 60 } }, again);
    expect(again).toHaveBeenCalledTimes(1);
    expect(liquifyStats.pieces - before).toBe(2 * FACE_WARP_KEYS.length);
    off();
    noteDetection("/c.jpg", null);
  });
});

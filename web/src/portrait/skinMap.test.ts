import { describe, expect, it, vi } from "vitest";
import type { MaskBitmap } from "../core/types";
import { defaultAdjust } from "../develop/adjust";
import type { Detection } from "./detect";
import { drawFeatures, ensureSkinMap, forgetSkinMap, maskBytes, portraitMaps, skinMapOf, SKIN_MASK_IDS, type SkinDeps } from "./skinMap";

const box = (x0: number, y0: number, x1: number, y1: number) => [[x0, y0], [x1, y0], [x1, y1], [x0, y1]];

// One face at the middle of a square picture, its parts as boxes.
const face = {
  x: 0.5,
  y: 0.5,
  size: 0.4,
  parts: {
    faceOval: box(0.3, 0.25, 0.7, 0.8),
    leftEye: box(0.55, 0.4, 0.65, 0.45),
    rightEye: box(0.35, 0.4, 0.45, 0.45),
    leftEyebrow: [[0.55, 0.35], [0.65, 0.35]],
    rightEyebrow: [[0.35, 0.35], [0.45, 0.35]],
    outerLips: box(0.42, 0.62, 0.58, 0.7),
    innerLips: box(0.45, 0.65, 0.55, 0.67),
  },
};
const detection = (): Detection => ({ faces: [face], bodies: [{ joints: {}, box: { x: 0.2, y: 0.2, w: 0.6, h: 0.8 } }], hands: [], aspect: 1 });
const at = (m: MaskBitmap | null, x: number, y: number) => (m ? m.data[Math.floor(y * m.height) * m.width + Math.floor(x * m.width)] : -1);
const toolMaskOf = (v: number) => maskBytes({ width: 4, height: 4, data: new Uint8Array(16).fill(v) });

function fakeDeps(opts: { fromStore?: boolean; stored?: Record<string, Uint8Array>; noKinds?: string[] } = {}) {
  const saved = new Map<string, Uint8Array>();
  const d = detection();
  const deps = {
    detect: vi.fn(async () => d),
    jpeg: vi.fn(async () => new Uint8Array([0xff, 0xd8])),
    aiMask: vi.fn(async (kind: string) => {
      if (opts.noKinds?.includes(kind)) throw new Error(`vision: mask ${kind} is not available in this build`);
      return toolMaskOf(kind === "skin" ? 200 : kind === "hair" ? 100 : 50);
    }),
    saveMask: vi.fn(async (_p: string, id: string, b: Uint8Array) => saved.set(id, b)),
    loadMask: vi.fn(async (_p: string, id: string) => {
      const b = opts.stored?.[id];
      if (!b) throw new Error("no mask");
      return b;
    }),
    personMask: vi.fn(() => undefined),
    fromStore: vi.fn(() => opts.fromStore ?? false),
  } satisfies SkinDeps;
  return { deps, saved };
}

describe("skin map", () => {
  it("draws each feature inside its outline only", () => {
    const f = drawFeatures([face], 200, 200);
    const cases: [keyof typeof f, number, number, number][] = [
      ["eyes", 0.6, 0.42, 255],
      ["eyes", 0.4, 0.42, 255],
      ["eyes", 0.5, 0.42, 0],
      ["lips", 0.43, 0.66, 255],
      // The mouth's opening is teeth, not lips.
      ["lips", 0.5, 0.66, 0],
      ["teeth", 0.5, 0.66, 255],
      ["teeth", 0.43, 0.66, 0],
      ["brows", 0.6, 0.35, 255],
      ["brows", 0.6, 0.42, 0],
    ];
    for (const [k, x, y, v] of cases) expect({ k, x, y, v: at(f[k], x, y) }).toEqual({ k, x, y, v });
  });

  it("takes the tool's masks and keeps them beside the photo", async () => {
    const { deps, saved } = fakeDeps();
    const map = await ensureSkinMap("/s/a.jpg", defaultAdjust(), deps);
    expect([at(map.skin, 0.5, 0.5), at(map.hair, 0.5, 0.5), at(map.person, 0.5, 0.5), map.skinDrawn]).toEqual([200, 100, 50, false]);
    expect([...saved.keys()].sort()).toEqual(Object.values(SKIN_MASK_IDS).sort());
    // The renderer's form: every kind, sized as the renderer reads it.
    const maps = portraitMaps(map);
    expect(Object.keys(maps).sort()).toEqual(["brows", "cheeks", "eyes", "folds", "hair", "lips", "person", "skin", "teeth"]);
    expect([maps.skin?.w, maps.skin?.h, maps.eyes?.w, maps.eyes?.data.length]).toEqual([4, 4, 768, 768 * 768]);
    // One picture for all the tool's masks; asked once per photo.
    expect(deps.jpeg).toHaveBeenCalledTimes(1);
    expect(await ensureSkinMap("/s/a.jpg#v1", defaultAdjust(), deps)).toBe(map);
    expect(deps.aiMask).toHaveBeenCalledTimes(3);
    expect(skinMapOf("/s/a.jpg")).toBe(map);
    forgetSkinMap("/s/a.jpg");
    expect(skinMapOf("/s/a.jpg")).toBeUndefined();
  });

  it("reads the kept masks back only while the detection is the stored copy of the same file", async () => {
    const stored = { skin1: toolMaskOf(7), hair1: toolMaskOf(8), person1: toolMaskOf(9) };
    const same = fakeDeps({ fromStore: true, stored });
    const kept = await ensureSkinMap("/s/kept.jpg", defaultAdjust(), same.deps);
    expect([at(kept.skin, 0.1, 0.1), at(kept.hair, 0.1, 0.1), at(kept.person, 0.1, 0.1)]).toEqual([7, 8, 9]);
    expect(same.deps.aiMask).not.toHaveBeenCalled();
    // A detection made afresh (the file changed) asks the tool again.
    const changed = fakeDeps({ fromStore: false, stored });
    const fresh = await ensureSkinMap("/s/changed.jpg", defaultAdjust(), changed.deps);
    expect(at(fresh.skin, 0.1, 0.1)).toBe(200);
    expect(changed.deps.loadMask).not.toHaveBeenCalled();
  });

  it("without the tool's skin kind, skin is the face outline less eyes, brows and lips, and the kind is not asked again", async () => {
    const { deps } = fakeDeps({ noKinds: ["skin", "hair"] });
    const map = await ensureSkinMap("/s/drawn.jpg", defaultAdjust(), deps);
    expect(map.skinDrawn).toBe(true);
    expect(map.hair).toBeNull();
    expect([at(map.skin, 0.5, 0.55), at(map.skin, 0.6, 0.42), at(map.skin, 0.43, 0.66), at(map.skin, 0.1, 0.1)]).toEqual([255, 0, 0, 0]);
    const again = fakeDeps({ noKinds: ["skin", "hair"] });
    await ensureSkinMap("/s/drawn2.jpg", defaultAdjust(), again.deps);
    expect(again.deps.aiMask.mock.calls.map((c) => c[0])).toEqual(["person"]);
  });
});

import { describe, expect, it } from "vitest";
import { newLayer } from "../adjust";
import { layerWbStep } from "../../colour/wb";
import { REFINE, loadLayerMasks, maskKey, parseMaskBitmap, refineOf, strokeDabs } from "./masks";
import { LAYER_TEXELS, layerRows, layersChangeDetail, layerWbGains } from "./ops/layers";
import { srgbEncode } from "./colour";

const bitmap = (w: number, h: number, fill = 7) => {
  const b = new Uint8Array(8 + w * h).fill(fill);
  new DataView(b.buffer).setUint32(0, w, true);
  new DataView(b.buffer).setUint32(4, h, true);
  return b;
};

describe("mask bitmaps", () => {
  it("reads the load_mask layout and refuses sizes that do not add up", () => {
    const ok = parseMaskBitmap(bitmap(3, 2));
    expect(ok && [ok.w, ok.h, ok.data.length, ok.data[0]]).toEqual([3, 2, 6, 7]);
    for (const bad of [new Uint8Array(4), bitmap(3, 2).subarray(0, 13), bitmap(0, 2), new Uint8Array([...bitmap(2, 2), 1])]) expect(parseMaskBitmap(bad)).toBeNull();
  });

  it("loads each AI mask once and leaves out the ones that fail", async () => {
    const a = newLayer("brush");
    a.mask.ai = { kind: "subject", id: "m1" };
    const b = newLayer("brush");
    b.mask.ai = { kind: "sky", id: "m1" };
    const c = newLayer("brush");
    c.mask.ai = { kind: "sky", id: "gone" };
    const asked: string[] = [];
    const got = await loadLayerMasks([a, b, c, newLayer("full")], async (id) => {
      asked.push(id);
      if (id === "gone") throw new Error("No such file");
      return bitmap(2, 2);
    });
    expect(asked.sort()).toEqual(["gone", "m1"]);
    expect([...got.keys()]).toEqual(["m1"]);
  });
});

describe("brush strokes", () => {
  it("spaces dabs along the stroke at a fifth of the radius, in mask pixels", () => {
    // Diameter 0.1 of the long edge 200: radius 10, dabs 2 px apart over 100 px.
    const d = strokeDabs({ pts: [0, 0.5, 0.5, 0.5], size: 0.1, hardness: 0.4, flow: 0.6 }, 200, 100);
    expect(d.length / 5).toBe(51);
    expect(Array.from(d.subarray(0, 5))).toEqual([0, 50, 10, expect.closeTo(0.4), expect.closeTo(0.6)]);
    expect(d[d.length - 5]).toBeCloseTo(100);
  });

  it("lets pen pressure drive size, flow, both or nothing", () => {
    const base = { pts: [0.5, 0.5, 0.5, 0.5], size: 0.2, hardness: 1, flow: 0.8, pressure: [0.5, 0.5] };
    const first = (mode?: "size" | "flow" | "both" | "off") => Array.from(strokeDabs({ ...base, pressureUse: mode }, 100, 100).subarray(0, 5));
    expect(first()).toEqual([50, 50, 5, 1, expect.closeTo(0.8)]);
    expect(first("flow")).toEqual([50, 50, 10, 1, expect.closeTo(0.4)]);
    expect(first("both")).toEqual([50, 50, 5, 1, expect.closeTo(0.4)]);
    expect(first("off")).toEqual([50, 50, 10, 1, expect.closeTo(0.8)]);
    // Pressures that do not match the points are ignored rather than misread.
    expect(Array.from(strokeDabs({ ...base, pressure: [0.5] }, 100, 100).subarray(0, 3))).toEqual([50, 50, 10]);
  });

  it("gives nothing for an empty or sizeless stroke", () => {
    expect(strokeDabs({ pts: [], size: 0.1, hardness: 0, flow: 1 }, 10, 10).length).toBe(0);
    expect(strokeDabs({ pts: [0.1, 0.1], size: 0, hardness: 0, flow: 1 }, 10, 10).length).toBe(0);
  });
});

describe("layer tables", () => {
  it("keys a mask by its shape only: ranges, inversion and the fade line are per pixel", () => {
    const l = newLayer("radial");
    const k = maskKey(l.mask, null);
    expect(maskKey({ ...l.mask, invert: true, luma: { ...l.mask.luma, enabled: true } }, null)).toBe(k);
    expect(maskKey({ ...l.mask, feather: 0.2 }, null)).not.toBe(k);
  });

  it("zeroes a disabled layer's opacity and packs one row per layer", () => {
    const on = newLayer("full");
    on.opacity = 0.4;
    on.adj.exposure = 1;
    const off = newLayer("full");
    off.enabled = false;
    const rows = layerRows([on, off]);
    expect(rows.length).toBe(2 * LAYER_TEXELS * 4);
    expect(Array.from(rows.subarray(0, 4)).map((v) => +v.toFixed(3))).toEqual([2, 2, 2, 0.4]);
    expect(rows[LAYER_TEXELS * 4 + 3]).toBe(0);
  });

  it("refines brush and gradient masks by refineEdges and AI masks by their own switch only", () => {
    const l = newLayer("brush");
    const ai = { kind: "subject", id: "a1" };
    const cases: [object, unknown][] = [
      [{}, null],
      [{ refineEdges: true }, REFINE.edges],
      [{ ai }, null],
      [{ ai, refineEdges: true }, null],
      [{ ai: { ...ai, refine: true } }, REFINE.hair],
    ];
    for (const [m, want] of cases) expect(refineOf({ ...l.mask, ...m })).toBe(want);
    // The guide is part of a refined mask's key only.
    const guide = { tex: {} as WebGLTexture, w: 4, h: 4, key: "wb1" };
    expect(maskKey(l.mask, null, guide)).toBe(maskKey(l.mask, null, { ...guide, key: "wb2" }));
    const refined = { ...l.mask, refineEdges: true };
    expect(maskKey(refined, null, guide)).not.toBe(maskKey(refined, null, { ...guide, key: "wb2" }));
  });

  it("runs the neighbourhood passes for a layer's detail only while that layer is drawn", () => {
    const mk = (f: (l: ReturnType<typeof newLayer>) => void) => {
      const l = newLayer("full");
      f(l);
      return { layers: [l] };
    };
    expect(layersChangeDetail(mk(() => undefined))).toBe(false);
    expect(layersChangeDetail(mk((l) => (l.adj.sharpen = -40)))).toBe(true);
    expect(layersChangeDetail(mk((l) => (l.adj.moire = 20)), ["sharpen"])).toBe(false);
    expect(layersChangeDetail(mk((l) => ((l.adj.noise = 50), (l.enabled = false))))).toBe(false);
    expect(layersChangeDetail(mk((l) => ((l.adj.noise = 50), (l.opacity = 0))))).toBe(false);
  });

  it("moves warmth and tint on the scale the layer white-balance picker solves against", () => {
    // A neutral grey through a layer of warmth t and tint n: the picker's step must undo them.
    for (const [t, n] of [[40, 0], [0, -30], [-25, 60]]) {
      const g = layerWbGains(t, n);
      const grey = g.map((v) => srgbEncode(0.18 * v));
      const step = layerWbStep(grey);
      expect(step.dTemp).toBeCloseTo(-t, 0);
      expect(step.dTint).toBeCloseTo(-n, 0);
    }
  });
});

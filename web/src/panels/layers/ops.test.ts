import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAdjust, MAX_LAYERS, newLayer, type Adjust, type Layer } from "../../develop/adjust";
import { FakeHost } from "../../store/fakeHost";
import { makeStore } from "../../store/testSetup";
import type { LayerEnv } from "./env";
import { createLayerOps, darkCircleStrokes, LAYER_LIMIT, LAYER_LIMIT_SHORT } from "./ops";

const P = (n: number) => `/p/${n}.nef`;

async function opened(count = 1, env: Partial<LayerEnv> = {}) {
  const host = new FakeHost().folder("/p", Array.from({ length: count }, (_, i) => `${i + 1}.nef`));
  const t = makeStore(host);
  await t.s().openFolder("/p");
  for (let i = 1; i <= count; i++) await t.s().ensureSidecar(P(i));
  let brushes: unknown = [];
  const fake: LayerEnv = {
    store: t.useStore,
    ask: vi.fn(async () => null),
    aiMask: vi.fn(async () => new Uint8Array([2, 0, 0, 0, 1, 0, 0, 0, 255, 0])),
    aiLandmarks: vi.fn(async () => []),
    saveMask: vi.fn(async () => ({ ok: true })),
    renderSource: vi.fn(async () => ({ w: 4, h: 2, px: new Uint8Array(24) })),
    encodeJpeg: vi.fn(async () => new Uint8Array([0xff, 0xd8])),
    subjectSupport: () => "yes",
    proposeSpotSource: () => null,
    readBrushes: () => brushes,
    writeBrushes: (list) => void (brushes = list),
    ...env,
  };
  return { host, t, env: fake, ops: createLayerOps(fake), adj: (n = 1): Adjust => t.s().sidecars[P(n)].adjust };
}

/** Gives a photo `n` layers (committed). */
function fill(t: Awaited<ReturnType<typeof opened>>["t"], n: number) {
  t.s().update((a) => {
    a.layers = Array.from({ length: n }, (_, i) => newLayer("brush", `L${i}`));
  }, { commit: true });
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the layer limit", () => {
  it("refuses a seventeenth layer on every path that makes one", async () => {
    const { t, ops, env } = await opened();
    fill(t, MAX_LAYERS);
    t.s().set({ activeLayer: t.s().sidecars[P(1)].adjust.layers[0].id });
    (env.aiLandmarks as ReturnType<typeof vi.fn>).mockResolvedValue([{ parts: { leftEye: [[0.4, 0.4], [0.45, 0.42], [0.5, 0.4]] } }]);
    const paths: [string, () => unknown, string][] = [
      ["filled", () => ops.addLayer(true), LAYER_LIMIT],
      ["empty", () => ops.addLayer(false), LAYER_LIMIT],
      ["+ Brush", () => ops.addKind("brush"), LAYER_LIMIT],
      ["+ Radial", () => ops.addKind("radial"), LAYER_LIMIT],
      ["duplicate", () => ops.duplicateLayer(), LAYER_LIMIT],
      ["style brush", () => ops.applyStyleBrush({ name: "Warm", adj: { temp: 20 } }), LAYER_LIMIT],
      ["background to layer", () => ops.moveBaseToLayer(), LAYER_LIMIT],
      ["AI layer", () => ops.addAiLayer("sky"), LAYER_LIMIT],
      ["dark circles", () => ops.addDarkCircleLayer(), LAYER_LIMIT_SHORT],
    ];
    for (const [what, run, text] of paths) {
      t.s().say("");
      await run();
      expect(t.s().sidecars[P(1)].adjust.layers.length, what).toBe(MAX_LAYERS);
      expect(t.s().status, what).toBe(text);
    }
    expect(env.aiMask).not.toHaveBeenCalled();
  });

  it("moves the background adjustments into a new full layer and resets them in the record", async () => {
    const { t, ops, adj } = await opened();
    t.s().update((a) => {
      a.exposure = 1.2;
      a.contrast = 30;
      a.shadows = 40;
      a.vibrance = 15;
      a.curves.master = [{ x: 0, y: 0.1 }, { x: 1, y: 1 }];
      a.balance.shadows.amount = 0.4;
    }, { commit: true });
    expect(ops.moveBaseToLayer()).toBe(true);
    const a = adj();
    const layer = a.layers[0];
    expect(layer).toMatchObject({ name: "Background Adjustments", mask: { type: "full" }, adj: { exposure: 1.2, contrast: 30, shadows: 40 } });
    expect(layer.adj.curves.master[0]).toEqual({ x: 0, y: 0.1 });
    expect(layer.adj.balance.shadows.amount).toBe(0.4);
    const d = defaultAdjust();
    expect([a.exposure, a.contrast, a.shadows, a.curves, a.balance]).toEqual([d.exposure, d.contrast, d.shadows, d.curves, d.balance]);
    expect(a.vibrance).toBe(15); // not one of the moved fields
    expect(t.s().activeLayer).toBe(layer.id);
    expect(t.s().status).toBe("배경 조정을 새 레이어로 옮겼어요");
  });
});

describe("copying a layer to the selected photos", () => {
  it("adds it to the photos with room, reports the full ones, and keeps a gradient's type", async () => {
    const { t, ops, adj } = await opened(6);
    // Photos 3 and 5 already hold sixteen layers.
    for (const n of [3, 5]) {
      await t.s().setCurrent(P(n));
      fill(t, MAX_LAYERS);
    }
    await t.s().setCurrent(P(1));
    const radial = newLayer("radial", "Sun");
    radial.mask.a = { x: 0.2, y: 0.3 };
    t.s().update((a) => void a.layers.push(radial), { commit: true });
    t.s().set({ activeLayer: radial.id, selected: [1, 2, 3, 4, 5, 6].map(P) });
    expect(await ops.copyLayerToSelected()).toBe(3);
    expect(t.s().status).toBe('"Sun" 레이어를 3장에 복사했어요 (레이어가 가득 찬 2장 제외)');
    for (const n of [2, 4, 6]) {
      const got = adj(n).layers;
      expect(got).toHaveLength(1);
      expect(got[0].id).not.toBe(radial.id);
      expect(got[0].mask).toMatchObject({ type: "radial", a: { x: 0.2, y: 0.3 } });
    }
    for (const n of [3, 5]) expect(adj(n).layers).toHaveLength(MAX_LAYERS);
    expect(adj(1).layers).toHaveLength(1);
  });

  it("computes an AI mask again for each photo and skips, with the reason, a photo it cannot be made for", async () => {
    const aiMask = vi.fn(async () => new Uint8Array([1, 0, 0, 0, 1, 0, 0, 0, 200]));
    aiMask.mockResolvedValueOnce(new Uint8Array([1, 0, 0, 0, 1, 0, 0, 0, 200]));
    aiMask.mockRejectedValueOnce(new Error("the vision tool is not available in this build"));
    const { t, ops, adj, env } = await opened(4, { aiMask });
    const sky = newLayer("brush", "AI 하늘");
    sky.mask.ai = { kind: "sky", id: "sky0" };
    t.s().update((a) => void a.layers.push(sky), { commit: true });
    t.s().set({ activeLayer: sky.id, selected: [1, 2, 3, 4].map(P) });
    expect(await ops.copyLayerToSelected()).toBe(2);
    expect(t.s().status).toBe(
      '"AI 하늘" 레이어를 2장에 복사했어요 (AI 마스크를 만들지 못한 1장 제외: the vision tool is not available in this build) — AI 마스크는 사진마다 새로 계산했어요',
    );
    expect(adj(3).layers).toEqual([]); // never a full-frame layer in its place
    const ids = [2, 4].map((n) => adj(n).layers[0].mask.ai?.id);
    for (const [i, n] of [2, 4].entries()) {
      expect(adj(n).layers[0].mask).toMatchObject({ type: "brush", ai: { kind: "sky" } });
      expect(ids[i]).toMatch(/^[A-Za-z0-9]+$/);
      expect(env.saveMask).toHaveBeenCalledWith(P(n), ids[i], expect.any(Uint8Array));
    }
    expect(new Set([...ids, "sky0"]).size).toBe(3);
  });

  it("drops a magic-brush region; a brush mask left with nothing becomes full, one with strokes stays a brush", async () => {
    const { t, ops, adj } = await opened(2);
    const bare = newLayer("brush", "Region");
    bare.mask.ai = { kind: "magic", id: "m1" };
    const stroked = newLayer("brush", "Region+");
    stroked.mask.ai = { kind: "magic", id: "m2" };
    stroked.mask.strokes = [{ pts: [0.1, 0.1], size: 0.03, hardness: 0.3, flow: 0.8 }];
    t.s().update((a) => void a.layers.push(bare, stroked), { commit: true });
    t.s().set({ selected: [P(1), P(2)] });
    await ops.copyLayerToSelected(bare.id);
    await ops.copyLayerToSelected(stroked.id);
    const [a, b] = adj(2).layers;
    expect(a.mask.type).toBe("full");
    expect(a.mask.ai).toBeUndefined();
    expect(b.mask.type).toBe("brush");
    expect(b.mask.ai).toBeUndefined();
  });

  it("says what is missing without a layer or without other photos", async () => {
    const { t, ops } = await opened(2);
    await ops.copyLayerToSelected();
    expect(t.s().status).toBe("복사할 레이어를 고르세요");
    ops.addKind("brush");
    t.s().set({ selected: [P(1)] });
    await ops.copyLayerToSelected();
    expect(t.s().status).toBe("레이어를 받을 사진을 브라우저에서 함께 선택하세요");
  });
});

describe("layer operations", () => {
  it("selects the background after deleting the active layer, and keeps another selection", async () => {
    const { t, ops, adj } = await opened();
    ops.addKind("brush");
    ops.addKind("linear");
    const [first, second] = adj().layers;
    expect(t.s().activeLayer).toBe(second.id);
    ops.deleteLayer();
    expect(t.s().activeLayer).toBeNull();
    expect(adj().layers.map((l) => l.id)).toEqual([first.id]);
    ops.addKind("radial");
    const third = adj().layers[1];
    ops.deleteLayer(first.id);
    expect(t.s().activeLayer).toBe(third.id);
    t.s().undo();
    expect(adj().layers.map((l) => l.id)).toEqual([first.id, third.id]);
  });

  it("steps through the layers: below the first is the background, above the last stays", async () => {
    const { t, ops, adj } = await opened();
    for (const k of ["brush", "linear", "radial"] as const) ops.addKind(k);
    const ids = adj().layers.map((l) => l.id);
    const steps: [string | null, 1 | -1, string | null][] = [
      [ids[0], -1, null],
      [null, -1, null],
      [null, 1, ids[0]],
      [ids[1], 1, ids[2]],
      [ids[2], 1, ids[2]],
    ];
    for (const [from, by, to] of steps) {
      t.s().set({ activeLayer: from });
      ops.stepLayer(by);
      expect(t.s().activeLayer).toBe(to);
    }
  });

  it("asks the feather with the current value: blur for brush masks, feather x 100 for gradients", async () => {
    const ask = vi.fn(async (_q: string, _v: string): Promise<string | null> => "140");
    const { t, ops, adj } = await opened(1, { ask });
    ops.addKind("brush");
    t.s().update((a) => void (a.layers[0].mask.blur = 12), { commit: true });
    await ops.featherMask();
    expect(ask).toHaveBeenLastCalledWith("페더 반경 (0–100)", "12");
    expect(adj().layers[0].mask.blur).toBe(100);
    ops.addKind("linear");
    ask.mockResolvedValueOnce("25");
    await ops.featherMask();
    expect(ask).toHaveBeenLastCalledWith("페더 반경 (0–100)", "50");
    expect(adj().layers[1].mask.feather).toBe(0.25);
    expect(adj().layers[1].mask.blur).toBeUndefined();
    ask.mockResolvedValueOnce("soft");
    await ops.featherMask();
    expect(adj().layers[1].mask.feather).toBe(0.25);
  });

  it("duplicates above the copied layer, fills, clears, inverts and steps the opacity within 0..1", async () => {
    const { t, ops, adj } = await opened();
    ops.addKind("brush");
    ops.addKind("linear");
    t.s().set({ activeLayer: adj().layers[0].id });
    ops.duplicateLayer();
    expect(adj().layers.map((l) => l.name)).toEqual(["Brush", "Brush 복사", "Linear gradient"]);
    expect(t.s().activeLayer).toBe(adj().layers[1].id);
    ops.fillMask();
    expect(adj().layers[1].mask.strokes).toEqual([{ pts: [0.5, 0.5], size: 2, hardness: 1, flow: 1 }]);
    ops.clearMask();
    ops.invertMask();
    expect(adj().layers[1].mask).toMatchObject({ strokes: [], invert: true });
    for (let i = 0; i < 3; i++) ops.layerOpacity(0.1);
    expect(adj().layers[1].opacity).toBe(1);
    for (let i = 0; i < 3; i++) ops.layerOpacity(-0.1);
    expect(adj().layers[1].opacity).toBe(0.7);
    t.s().set({ activeLayer: null });
    ops.invertMask();
    expect(t.s().status).toBe("레이어를 먼저 고르세요");
  });

  it("saves style brushes by name (replacing one of the same name) and paints with them", async () => {
    const ask = vi.fn(async (): Promise<string | null> => "Glow");
    const { t, ops, adj } = await opened(1, { ask });
    ops.addKind("brush");
    t.s().update((a) => void (a.layers[0].adj.exposure = 0.5), { commit: true });
    await ops.saveStyleBrush();
    t.s().update((a) => void (a.layers[0].adj.exposure = 0.8), { commit: true });
    await ops.saveStyleBrush();
    expect(t.s().status).toBe('스타일 브러시 "Glow"를 저장했어요');
    expect(ops.brushes().map((b) => [b.name, b.adj.exposure])).toEqual([["Glow", 0.8]]);
    t.s().setTool("hand");
    ops.applyStyleBrush(ops.brushes()[0]);
    const made: Layer = adj().layers[1];
    expect(made).toMatchObject({ name: "Glow", mask: { type: "brush" }, adj: { exposure: 0.8, contrast: 0 } });
    expect(t.s().tool).toBe("brush");
    expect(t.s().status).toBe('"Glow" 브러시로 칠하세요');
    ops.deleteStyleBrush("Glow");
    expect(ops.brushes()).toEqual([]);
  });
});

describe("AI layers", () => {
  it("finds subjects as people where subject masks cannot be made, and says so", async () => {
    const { t, ops, adj, env } = await opened(1, { subjectSupport: () => "no" });
    await ops.addAiLayer("background");
    expect(env.aiMask).toHaveBeenCalledWith("person", expect.any(Uint8Array));
    expect(adj().layers[0]).toMatchObject({ name: "AI 배경", mask: { type: "brush", invert: true, ai: { kind: "background" } } });
    expect(t.s().status).toBe("이 컴퓨터에서는 배경를 사람 기준으로 골랐어요");
    expect(t.s().tool).toBe("brush");
  });

  it("reports the vision tool's reason and adds nothing", async () => {
    const aiMask = vi.fn(async () => {
      throw new Error("the vision tool is not available in this build");
    });
    const { t, ops, adj } = await opened(1, { aiMask });
    await expect(ops.addAiLayer("person")).rejects.toThrow("not available");
    expect(adj().layers).toEqual([]);
    expect(t.s().status).toBe("AI 마스크 실패: the vision tool is not available in this build");
  });
});

describe("the magic brush and the skin-smoothing layer", () => {
  it("a magic-brush layer masks the clicked colour's region, saved as a grey bitmap", async () => {
    // A 4 x 2 picture: the left two columns red, the rest grey.
    const px = new Uint8Array(24);
    for (let i = 0; i < 8; i++) px.set(i % 4 < 2 ? [200, 30, 30] : [120, 120, 120], i * 3);
    const { ops, adj, env } = await opened(1, { renderSource: vi.fn(async () => ({ w: 4, h: 2, px })) });
    expect(await ops.magicSelect({ x: 0.1, y: 0.2 }, 10)).toBe(true);
    const saved = (env.saveMask as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(saved[0]).toBe(P(1));
    expect([...(saved[2] as Uint8Array)]).toEqual([4, 0, 0, 0, 2, 0, 0, 0, 255, 255, 128, 0, 255, 255, 128, 0]);
    expect(adj().layers[0]).toMatchObject({ name: "매직 브러시", mask: { type: "brush", ai: { kind: "magic", id: saved[1] } } });
  });

  it("the skin-smoothing layer takes the AI skin mask and softens structure", async () => {
    const { ops, adj, env } = await opened();
    expect(await ops.addSkinSmoothLayer()).toBe(true);
    expect(env.aiMask).toHaveBeenCalledWith("skin", expect.any(Uint8Array));
    expect(adj().layers[0]).toMatchObject({ name: "피부 보정", mask: { ai: { kind: "skin" } }, adj: { structure: -45 } });
  });
});

describe("dark circles", () => {
  const reply = [
    {
      x: 0.3,
      y: 0.2,
      w: 0.4,
      h: 0.5,
      parts: {
        leftEye: [[0.4, 0.4], [0.45, 0.38], [0.5, 0.41]],
        rightEye: [{ x: 0.6, y: 0.4 }, { x: 0.7, y: 0.42 }],
      },
    },
  ];

  it("draws nine points under each eye with three or more points, 0.3 eye widths wide", () => {
    const strokes = darkCircleStrokes(reply, 1.5);
    expect(strokes).toHaveLength(1); // the right eye has only two points
    const s = strokes[0];
    expect(s.pts).toHaveLength(18);
    expect(s).toMatchObject({ hardness: 0.2, flow: 0.8 });
    expect(s.size).toBeCloseTo(0.03, 10);
    // First, middle and last points: x = c + 0.95 f w, y = lowest + w aspect (0.38 - 0.48 f²).
    expect(s.pts[0]).toBeCloseTo(0.45 - 0.95 * 0.5 * 0.1, 10);
    expect(s.pts[1]).toBeCloseTo(0.41 + 0.1 * 1.5 * (0.38 - 0.48 * 0.25), 10);
    expect(s.pts[8]).toBeCloseTo(0.45, 10);
    expect(s.pts[9]).toBeCloseTo(0.41 + 0.1 * 1.5 * 0.38, 10);
    expect(s.pts[16]).toBeCloseTo(0.45 + 0.95 * 0.5 * 0.1, 10);
  });

  it("makes the committed, active dark-circle layer from the landmark reply, or says no eye was found", async () => {
    const aiLandmarks = vi.fn(async (): Promise<unknown> => reply);
    const { t, ops, adj, env } = await opened(1, { aiLandmarks });
    await ops.addDarkCircleLayer();
    expect(env.renderSource).toHaveBeenCalledWith(P(1), expect.objectContaining({ layers: [], spots: [] }), 2400);
    expect(env.encodeJpeg).toHaveBeenCalledWith(expect.any(Uint8Array), 4, 2, 0.92);
    const l = adj().layers[0];
    expect(l).toMatchObject({
      name: "다크서클 완화",
      auto: { kind: "darkCircles", for: P(1) },
      mask: { type: "brush", blur: 25 },
      adj: { exposure: 0.3, shadows: 25, temp: 12, tint: 5, saturation: -10 },
    });
    expect(l.mask.strokes).toEqual(darkCircleStrokes(reply, 2));
    expect(t.s().activeLayer).toBe(l.id);
    t.s().undo();
    expect(adj().layers).toEqual([]);
    aiLandmarks.mockResolvedValueOnce([{ parts: {} }]);
    await expect(ops.addDarkCircleLayer()).rejects.toThrow("사진에서 눈을 찾지 못했어요");
  });
});

describe("AI and automatic layers fitted to the photo they land on", () => {
  const eyes = [{ parts: { leftEye: [[0.2, 0.4], [0.25, 0.38], [0.3, 0.41]] } }];

  function pasted(kind: string, id: string): Layer {
    const l = newLayer("brush", kind);
    l.mask.ai = { kind, id, edge: 0, refine: false };
    return l;
  }

  it("makes each foreign AI mask and dark-circle stroke again for this photo, leaving its own, magic and plain layers", async () => {
    const own = new Set(["sky-own"]);
    const hasMask = vi.fn(async (_path: string, id: string) => own.has(id));
    const { t, ops, env, adj } = await opened(2, { hasMask, aiLandmarks: vi.fn(async () => eyes) });
    const sky = pasted("sky", "sky-of-1");
    const mine = pasted("sky", "sky-own");
    const magic = pasted("magic", "magic-of-1");
    const plain = newLayer("radial", "plain");
    const circles = newLayer("brush", "다크서클 완화");
    circles.auto = { kind: "darkCircles", for: P(1) };
    circles.mask.strokes = [{ pts: [0.9, 0.9], size: 0.1, hardness: 0.2, flow: 0.8 }] as never;
    await t.s().applyPreset({ name: "AI mask", adjust: { layers: [sky, mine, magic, plain, circles] } }, [P(2)]);
    const before = structuredClone(adj(2).layers);
    expect(await ops.rebindAiLayers(P(2))).toBe(2);
    const after = adj(2).layers;
    expect(after[0].mask.ai).toMatchObject({ kind: "sky", id: expect.not.stringMatching(/^sky-of-1$/) });
    expect(env.saveMask).toHaveBeenCalledWith(P(2), after[0].mask.ai!.id, expect.any(Uint8Array));
    expect(env.renderSource).toHaveBeenCalledWith(P(2), expect.objectContaining({ layers: [] }), 1536);
    expect(after[4].mask.strokes).toEqual(darkCircleStrokes(eyes, 2));
    expect(after[4].auto).toEqual({ kind: "darkCircles", for: P(2) });
    expect(after.slice(1, 4)).toEqual(before.slice(1, 4));
    // Fitted once, nothing is foreign any more.
    own.add(after[0].mask.ai!.id);
    expect(await ops.rebindAiLayers(P(2))).toBe(0);
  });

  it("keeps the pasted mask of a layer it cannot fit and counts only the others", async () => {
    const aiMask = vi.fn(async () => {
      throw new Error("no vision tool");
    });
    const { t, ops, adj } = await opened(2, { aiMask, hasMask: async () => false });
    await t.s().applyPreset({ name: "AI mask", adjust: { layers: [pasted("person", "person-of-1")] } }, [P(2)]);
    expect(await ops.rebindAiLayers(P(2))).toBe(0);
    expect(adj(2).layers[0].mask.ai?.id).toBe("person-of-1");
  });
});

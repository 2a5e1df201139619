import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Adjust } from "../develop/adjust";
import { FakeHost } from "./fakeHost";
import { makeStore } from "./testSetup";

const P = (n: number) => `/p/${n}.nef`;

async function opened(count = 3) {
  const host = new FakeHost().folder("/p", Array.from({ length: count }, (_, i) => `${i + 1}.nef`));
  const t = makeStore(host);
  await t.s().openFolder("/p");
  for (let i = 1; i <= count; i++) await t.s().ensureSidecar(P(i));
  return { host, ...t };
}

const adj = (t: Awaited<ReturnType<typeof opened>>, path: string): Adjust => t.s().sidecars[path].adjust;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("edit history", () => {
  it("undoes a rating made after an exposure change first, then the exposure; redo comes back in order", async () => {
    const t = await opened();
    t.s().update((a) => {
      a.exposure = 1;
    }, { commit: true });
    await t.s().setMeta({ rating: 4 });
    t.s().undo();
    expect(t.s().sidecars[P(1)].meta.rating).toBe(0);
    expect(adj(t, P(1)).exposure).toBe(1);
    expect(t.s().status).toBe("별점·라벨을 되돌렸어요 (1장)");
    t.s().undo();
    expect(adj(t, P(1)).exposure).toBe(0);
    t.s().redo();
    expect(adj(t, P(1)).exposure).toBe(1);
    t.s().redo();
    expect(t.s().sidecars[P(1)].meta.rating).toBe(4);
    expect(t.s().status).toBe("별점·라벨을 다시 적용했어요 (1장)");
  });

  it("reaches a rating made before an exposure change once the exposure is undone", async () => {
    const t = await opened();
    await t.s().setMeta({ rating: 2 });
    t.s().update((a) => {
      a.exposure = 1;
    }, { commit: true });
    t.s().undo();
    expect(adj(t, P(1)).exposure).toBe(0);
    t.s().undo();
    expect(t.s().sidecars[P(1)].meta.rating).toBe(0);
  });

  it("keeps the last 100 states", async () => {
    const t = await opened();
    for (let i = 1; i <= 101; i++) t.s().update((a) => void (a.exposure = i / 100), { commit: true });
    for (let i = 0; i < 150; i++) t.s().undo();
    expect(adj(t, P(1)).exposure).toBe(0.01);
    expect(t.s().history[P(1)].future).toHaveLength(100);
  });

  it("records one entry holding only the photos whose rating changed", async () => {
    const t = await opened();
    await t.s().setMeta({ rating: 3 }, [P(2), P(3)], false);
    await t.s().setMeta({ rating: 3 }, [P(1), P(2), P(3)]);
    expect(t.s().metaUndoN).toBe(1);
    t.s().undo();
    expect(t.s().status).toBe("별점·라벨을 되돌렸어요 (1장)");
    expect([1, 2, 3].map((i) => t.s().sidecars[P(i)].meta.rating)).toEqual([0, 3, 3]);
  });

  it("spreads an edit to the selection except the keys that stay with a photo; one undo steps back every photo", async () => {
    const t = await opened();
    await t.s().setCurrent(P(1));
    await t.s().setCurrent(P(2), "toggle");
    await t.s().setCurrent(P(1), "keep");
    t.s().set({ editAll: true });
    t.s().update((a) => {
      a.wb = { mode: "custom", temp: 4000, tint: 5 };
      a.crop = { ...a.crop, w: 0.5 };
    }, { commit: true });
    expect(adj(t, P(2)).wb.temp).toBe(4000);
    expect(adj(t, P(2)).crop.w).toBe(1);
    expect(adj(t, P(1)).crop.w).toBe(0.5);
    expect(adj(t, P(3)).wb.temp).toBe(5500);
    t.s().undo();
    expect(adj(t, P(1)).wb.temp).toBe(5500);
    expect(adj(t, P(2)).wb.temp).toBe(5500);
  });

  it("closes the undo step of a change still open on the photo that is left", async () => {
    const t = await opened();
    t.s().update((a) => void (a.exposure = 0.7));
    await t.s().setCurrent(P(2));
    t.s().update((a) => void (a.contrast = 20), { commit: true });
    expect(adj(t, P(2))).toMatchObject({ exposure: 0, contrast: 20 });
    await t.s().setCurrent(P(1));
    expect(adj(t, P(1)).exposure).toBe(0.7);
    t.s().undo();
    expect(adj(t, P(1)).exposure).toBe(0);
  });

  it("jumps along the timeline", async () => {
    const t = await opened();
    for (const e of [1, 2, 3]) t.s().update((a) => void (a.exposure = e), { commit: true });
    const before = t.s().history[P(1)];
    t.s().historyJump(3);
    expect(t.s().history[P(1)]).toBe(before);
    t.s().historyJump(0);
    expect(adj(t, P(1)).exposure).toBe(0);
    expect(t.s().history[P(1)].past).toHaveLength(0);
    expect(t.s().history[P(1)].future.map((a) => a.exposure)).toEqual([1, 2, 3]);
    t.s().redo();
    expect(adj(t, P(1)).exposure).toBe(1);
  });

  it("edits a picked person's settings in their entry, leaving the global ones", async () => {
    const detection = { faces: [{ x: 0.3, y: 0.4, size: 0.1 }], aspect: 1.5 };
    const host = new FakeHost().folder("/p", ["1.nef"]);
    const t = makeStore(host, {});
    const { detectionOf: _none, ...rest } = t.deps.people;
    const withFace = makeStore(host, { people: { ...rest, detectionOf: () => detection } });
    await withFace.s().openFolder("/p");
    withFace.s().update((a) => void (a.skinRetouch = { smooth: 10 }), { commit: true });
    withFace.s().set({ personPick: { path: P(1), face: 0 } });
    withFace.s().update((a) => void (a.skinRetouch = { smooth: 60 }));
    const a = withFace.s().sidecars[P(1)].adjust;
    expect(a.skinRetouch).toEqual({ smooth: 10 });
    expect(a.people).toMatchObject([{ at: { x: 0.3, y: 0.4 }, size: 0.1, skinRetouch: { smooth: 60 } }]);
    expect(withFace.shownAdjust(withFace.s())?.skinRetouch).toEqual({ smooth: 60 });

    // Without the portrait engine nothing is detected: the same pick edits the global settings.
    await t.s().openFolder("/p");
    t.s().set({ personPick: { path: P(1), face: 0 } });
    t.s().update((x) => void (x.skinRetouch = { smooth: 60 }));
    expect(t.s().sidecars[P(1)].adjust.skinRetouch).toEqual({ smooth: 60 });
    expect(t.s().sidecars[P(1)].adjust.people).toBeUndefined();
  });
});

describe("copy, paste and presets", () => {
  it("pastes only the copied groups, keeps each photo's liquify strokes, and is undoable per photo", async () => {
    const t = await opened();
    t.s().update((a) => {
      a.wb = { mode: "custom", temp: 3200, tint: 0 };
      a.exposure = 1.2;
      a.liquify = { face: { eyes: 10 }, body: {}, strokes: [{ pts: [1, 1] }] };
    }, { commit: true });
    t.s().copy(["wb", "portrait"]);
    expect(t.s().status).toBe("보정을 복사했어요");
    expect(Object.keys(t.s().clipboard!).sort()).toEqual(["liquify", "wb"]);

    await t.s().setCurrent(P(2));
    t.s().update((a) => void (a.liquify = { face: {}, body: {}, strokes: [{ pts: [9, 9] }] }), { commit: true });
    await t.s().setCurrent(P(1));
    await t.s().paste([P(2), P(3)]);
    expect(t.s().status).toBe("2장에 붙여 넣었어요 (⌘Z 되돌리기)");
    expect(adj(t, P(2)).wb.temp).toBe(3200);
    expect(adj(t, P(2)).exposure).toBe(0);
    expect(adj(t, P(2)).liquify).toEqual({ face: { eyes: 10 }, body: {}, strokes: [{ pts: [9, 9] }] });
    expect(adj(t, P(3)).liquify).toEqual({ face: { eyes: 10 }, body: {} });

    await t.s().setCurrent(P(2));
    t.s().undo();
    expect(adj(t, P(2)).wb.temp).toBe(5500);
    expect(adj(t, P(2)).liquify).toEqual({ face: {}, body: {}, strokes: [{ pts: [9, 9] }] });
  });

  it("lays a client's liquify with its strokes as the photo's own only when asked", async () => {
    const t = await opened();
    await t.s().setCurrent(P(2));
    t.s().update((a) => void (a.liquify = { face: {}, body: {}, strokes: [{ pts: [9, 9] }] }), { commit: true });
    const liquify = { face: {}, body: {}, strokes: [{ pts: [9, 9] }, { pts: [5, 5] }] };
    await t.s().applyPreset({ name: "Plain", adjust: { liquify } }, [P(2), P(3)]);
    expect(adj(t, P(2)).liquify).toEqual({ face: {}, body: {}, strokes: [{ pts: [9, 9] }] });
    expect(adj(t, P(3)).liquify).toEqual({ face: {}, body: {} });
    await t.s().applyPreset({ name: "Client", adjust: { liquify } }, [P(2), P(3)], { ownStrokes: true });
    expect(adj(t, P(2)).liquify).toEqual(liquify);
    expect(adj(t, P(3)).liquify).toEqual(liquify);
  });

  it("copies only the chosen layers", async () => {
    const t = await opened();
    t.s().update((a) => {
      a.layers = [{ id: "L1" }, { id: "L2" }] as never;
    });
    t.s().set({ copyLayers: ["L2"] });
    t.s().copy(["layers"]);
    expect(t.s().clipboard?.layers?.map((l) => l.id)).toEqual(["L2"]);
    expect(t.s().status).toBe("보정 복사 (레이어 1개)");
  });

  it("applies a preset as one undo step, together with the uncommitted change it lands on", async () => {
    const t = await opened();
    t.s().update((a) => void (a.exposure = 0.5), { commit: true });
    t.s().update((a) => void (a.clarity = 30));
    await t.s().applyPreset({ name: "Warm", adjust: { contrast: 20, wb: { mode: "custom", temp: 6500, tint: 3 } } }, [P(1), P(2)]);
    expect(t.s().status).toBe('"Warm"을(를) 2장에 적용했어요 (⌘Z 되돌리기)');
    expect(adj(t, P(1))).toMatchObject({ contrast: 20, exposure: 0.5, clarity: 30 });
    expect(adj(t, P(2)).contrast).toBe(20);
    t.s().undo();
    expect(adj(t, P(1))).toMatchObject({ contrast: 0, exposure: 0.5, clarity: 0 });
    t.s().undo();
    expect(adj(t, P(1)).exposure).toBe(0);
  });

  it("saves presets by name and deletes them; a failed preset write rejects", async () => {
    const t = await opened();
    t.s().update((a) => void (a.exposure = 0.7));
    await t.s().savePreset("Bright", ["exposure"]);
    await t.s().savePreset("Bright", ["exposure", "wb"]);
    expect(t.s().presets.map((p) => p.name)).toEqual(["Bright"]);
    expect(t.host.presets).toEqual([{ name: "Bright", adjust: expect.objectContaining({ exposure: 0.7, wb: expect.any(Object) }) }]);
    await t.s().deletePreset("Bright");
    expect(t.host.presets).toEqual([]);

    const api = t.host.api();
    api.writePresets = async () => {
      throw new Error("disk full");
    };
    const broken = makeStore(t.host, { api });
    await broken.s().openFolder("/p");
    await expect(broken.s().savePreset("X", ["wb"])).rejects.toThrow("disk full");
  });
});

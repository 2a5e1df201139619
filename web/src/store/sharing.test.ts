import { describe, expect, it } from "vitest";
import { newLayer, type Adjust } from "../develop/adjust";
import { FakeHost } from "./fakeHost";
import { makeStore } from "./testSetup";

const A = "/p/a.nef";

async function withBrush() {
  const host = new FakeHost().folder("/p", ["a.nef", "b.nef"]);
  const layer = newLayer("brush", "Brush");
  layer.mask.strokes = [
    { pts: [0.1, 0.1, 0.2, 0.2], size: 0.03, hardness: 0.3, flow: 0.8 },
    { pts: [0.5, 0.5], size: 0.03, hardness: 0.3, flow: 0.8 },
  ];
  host.docs.set(A, { v: 1, meta: {}, adjust: { layers: [layer] } });
  const t = makeStore(host);
  await t.s().openFolder("/p");
  t.s().set({ activeLayer: layer.id });
  return { ...t, adjust: (): Adjust => t.s().sidecars[A].adjust };
}

describe("records shared between edits", () => {
  it("an edit copies only what it touches; the history keeps the earlier record itself", async () => {
    const { s, adjust } = await withBrush();
    const before = adjust();
    s().update((a) => void (a.exposure = 0.5), { commit: true });
    const after = adjust();
    expect(after).not.toBe(before);
    expect(after.exposure).toBe(0.5);
    for (const k of ["curves", "layers", "hsl", "wb", "crop"] as const) expect(after[k]).toBe(before[k]);
    expect(s().history[A].past.at(-1)).toBe(before);
    // Nothing can change a stored record behind the history's back.
    expect(() => {
      (after as { exposure: number }).exposure = 2;
    }).toThrow(TypeError);
    s().undo();
    expect(adjust()).toBe(before);
  });

  it("a brush point copies the open stroke only; closed strokes keep their identity", async () => {
    const { s, adjust } = await withBrush();
    const [closed, open] = adjust().layers[0].mask.strokes;
    s().appendStrokePts([0.6, 0.6]);
    const [closedNow, openNow] = adjust().layers[0].mask.strokes;
    expect(closedNow).toBe(closed);
    expect(openNow.pts).toEqual([0.5, 0.5, 0.6, 0.6]);
    expect(open.pts).toEqual([0.5, 0.5]);
    expect(adjust().curves).toBe(adjust().curves);
  });

  it("a selector of one part hears only changes of that part", async () => {
    const { s, useStore } = await withBrush();
    const heard: unknown[] = [];
    const off = useStore.subscribe((st) => st.sidecars[A]?.adjust.curves, (curves) => heard.push(curves));
    for (let i = 1; i <= 5; i++) s().update((a) => void (a.exposure = i / 10));
    expect(heard).toEqual([]);
    s().update((a) => void a.curves.master.push({ x: 0.5, y: 0.6 }));
    expect(heard).toHaveLength(1);
    off();
  });

  it("editing all selected photos shares the changed part and keeps each photo's own layers", async () => {
    const { s, adjust } = await withBrush();
    await s().setCurrent("/p/b.nef");
    await s().setCurrent(A, "toggle");
    s().set({ editAll: true });
    const otherLayers = s().sidecars["/p/b.nef"].adjust.layers;
    s().update((a) => void (a.wb = { ...a.wb, temp: 5200 }));
    const b = s().sidecars["/p/b.nef"].adjust;
    expect(b.wb).toBe(adjust().wb);
    expect(b.layers).toBe(otherLayers);
  });
});

import { describe, expect, it, vi } from "vitest";

vi.mock("../../shell", async (original) => ({
  ...(await original<typeof import("../../shell")>()),
  call: () => Promise.reject(new Error("no host in this test")),
}));
vi.spyOn(console, "warn").mockImplementation(() => undefined);
import { performAction } from "../../frame/actions";
import { useStore } from "../../store";
import { freshRecord } from "../../store/record";
import { registerLayerActions } from "./actions";

const PHOTO = "/p/a.jpg";
const adjust = () => useStore.getState().sidecars[PHOTO].adjust;
/** Actions run their effect a microtask later. */
const run = async (id: string) => {
  performAction(id);
  for (let i = 0; i < 3; i++) await Promise.resolve();
};

describe("layer and mask actions", () => {
  it("run the layer operations on the current photo's active layer", async () => {
    useStore.setState({ images: [], current: null, selected: [PHOTO], sidecars: { [PHOTO]: freshRecord() }, infos: {}, lenses: { [PHOTO]: null }, status: "" });
    await useStore.getState().setCurrent(PHOTO);
    const off = registerLayerActions();
    try {
      await run("layer.newFilled");
      await run("layer.newEmpty");
      expect(adjust().layers.map((l) => [l.name, l.mask.type])).toEqual([
        ["Filled Adjustment", "full"],
        ["Adjustment", "brush"],
      ]);
      const [first, second] = adjust().layers.map((l) => l.id);
      const steps: [string, string | null][] = [
        ["layer.down", first],
        ["layer.down", null],
        ["layer.up", first],
        ["layer.up", second],
        ["layer.bg", null],
      ];
      for (const [id, want] of steps) {
        await run(id);
        expect(useStore.getState().activeLayer, id).toBe(want);
      }
      await run("layer.up");
      await run("layer.opDown");
      await run("mask.invert");
      await run("mask.fade");
      expect(adjust().layers[0].mask.limit).toBeUndefined(); // a full mask has no fade line
      await run("mask.fill");
      expect(adjust().layers[0]).toMatchObject({ opacity: 0.9, mask: { invert: true, type: "brush", strokes: [{ size: 2 }] } });
      await run("layers.toggleAll");
      expect(adjust().layers.map((l) => l.enabled)).toEqual([false, false]);
      await run("layers.toggleAll");
      expect(adjust().layers.map((l) => l.enabled)).toEqual([true, true]);
      await run("layer.up");
      await run("mask.fade");
      expect(adjust().layers[1].mask.limit).toEqual({ enabled: true, a: { x: 0.5, y: 0.35 }, b: { x: 0.5, y: 0.65 } });
      expect(useStore.getState().tool).toBe("fade");
      await run("layer.delete");
      expect(adjust().layers).toHaveLength(1);
      expect(useStore.getState().activeLayer).toBeNull();
      // The spot tool is the heal tool, in the Layers & Retouch tab.
      await run("tool.spot");
      expect([useStore.getState().tool, useStore.getState().tab]).toEqual(["heal", "local"]);
    } finally {
      off();
    }
  });
});

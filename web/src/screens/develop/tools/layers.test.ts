// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

vi.mock("../../../shell", async (original) => ({
  ...(await original<typeof import("../../../shell")>()),
  call: () => Promise.reject(new Error("no host in this test")),
}));
vi.spyOn(console, "warn").mockImplementation(() => undefined);
import { newLayer, type Adjust } from "../../../develop/adjust";
import { ToolHandlers, type Renderer, type ToolMods, type ToolPoint, type Viewer } from "../../../develop/renderer";
import { useStore } from "../../../store";
import { freshRecord } from "../../../store/record";
import { BrushTool, GradientTool, HealTool, installLayerTools, sourceMap } from "./layers";

const PHOTO = "/p/a.jpg";
const W = 400;
const H = 200;

async function photo(edit: (a: Adjust) => void = () => {}) {
  const rec = freshRecord();
  edit(rec.adjust);
  const layer = newLayer("brush", "Brush");
  rec.adjust.layers = [layer];
  useStore.setState({
    images: [],
    current: null,
    selected: [PHOTO],
    sidecars: { [PHOTO]: rec },
    infos: { [PHOTO]: { width: W, height: H } as never },
    lenses: { [PHOTO]: null },
    status: "",
  });
  await useStore.getState().setCurrent(PHOTO);
  useStore.setState({ activeLayer: layer.id, brush: { size: 0.03, hardness: 0.3, flow: 0.8, pressure: "size" } });
}

const adjust = () => useStore.getState().sidecars[PHOTO].adjust;
const NO_MODS: ToolMods = { alt: false, shift: false, cmd: false };
const renderer = { outputSize: () => ({ w: 400, h: 200 }) } as unknown as Renderer;
const at = (tool: string, x: number, y: number, mods: ToolMods = NO_MODS): ToolPoint => ({
  tool,
  x,
  y,
  cx: 0,
  cy: 0,
  mods,
  renderer,
  viewer: { view: { scale: 1, offX: 0, offY: 0 } } as unknown as Viewer,
});

describe("brush strokes", () => {
  it("land at the source point under the cursor on a cropped photo, and on a turned one", async () => {
    await photo((a) => void (a.crop = { ...a.crop, cx: 0.75, w: 0.5 }));
    const brush = new BrushTool();
    brush.press(at("brush", 0.5, 0.5));
    brush.move(at("brush", 0, 0));
    brush.release();
    const [s] = adjust().layers[0].mask.strokes;
    expect(s.pts[0]).toBeCloseTo(0.75, 9);
    expect(s.pts[1]).toBeCloseTo(0.5, 9);
    expect(s.pts[2]).toBeCloseTo(0.5, 9);
    expect(s.pts[3]).toBeCloseTo(0, 9);

    await photo((a) => {
      a.rotate = 1;
      a.crop = { ...a.crop, cx: 0.5, cy: 0.25, w: 1, h: 0.5 };
    });
    const turned = sourceMap(adjust(), W, H);
    brush.press(at("brush", 0.2, 0.7));
    brush.release();
    const p = adjust().layers[0].mask.strokes[0].pts;
    const want = turned.toSource(0.2, 0.7);
    expect([p[0], p[1]]).toEqual([want.x, want.y]);
    // Round trip, and a quarter turn swaps which source axis the output's x runs along.
    const back = turned.toOutput(p[0], p[1]);
    expect(back.x).toBeCloseTo(0.2, 9);
    expect(back.y).toBeCloseTo(0.7, 9);
    const right = turned.toSource(0.3, 0.7);
    expect(Math.abs(right.x - want.x)).toBeLessThan(1e-9);
  });

  it("keeps pen pressure only, closes one undo step and saves the stroke", async () => {
    await photo();
    const brush = new BrushTool();
    brush.press(at("brush", 0.1, 0.1));
    brush.move(at("brush", 0.3, 0.1));
    brush.release();
    brush.press(at("erase", 0.5, 0.5, { ...NO_MODS, pressure: 0.7 }));
    brush.move(at("erase", 0.6, 0.5, { ...NO_MODS, pressure: 0.4 }));
    brush.release();
    const [mouse, pen] = adjust().layers[0].mask.strokes;
    expect(mouse.pressure).toBeUndefined();
    expect(mouse.erase).toBeUndefined();
    expect(mouse.pts).toHaveLength(4);
    expect(pen).toMatchObject({ erase: true, pressure: [0.7, 0.4], pressureUse: "size" });
    useStore.setState({ brush: { ...useStore.getState().brush, pressure: "off" } });
    brush.press(at("brush", 0.2, 0.8, { ...NO_MODS, pressure: 0.9 }));
    brush.release();
    expect(adjust().layers[0].mask.strokes[2].pressure).toBeUndefined();
    useStore.getState().undo();
    expect(adjust().layers[0].mask.strokes).toHaveLength(2);
  });

  it("refuses to paint without an active layer", async () => {
    await photo();
    useStore.setState({ activeLayer: null });
    expect(new BrushTool().press(at("brush", 0.5, 0.5))).toBe(true);
    expect(useStore.getState().status).toBe("레이어를 먼저 고르세요");
  });
});

describe("gradients", () => {
  it("a drag on empty ground draws a new linear gradient; a press on its end moves that end", async () => {
    await photo();
    useStore.getState().update((a) => void (a.layers[0] = { ...a.layers[0], mask: { ...a.layers[0].mask, type: "linear" } }), { commit: true });
    const tool = new GradientTool("linear");
    tool.press(at("linear", 0.1, 0.2));
    tool.move(at("linear", 0.9, 0.8));
    tool.release();
    expect(adjust().layers[0].mask).toMatchObject({ a: { x: 0.1, y: 0.2 }, b: { x: 0.9, y: 0.8 } });
    tool.press(at("linear", 0.905, 0.8));
    tool.move(at("linear", 0.5, 0.5));
    tool.release();
    expect(adjust().layers[0].mask).toMatchObject({ a: { x: 0.1, y: 0.2 }, b: { x: 0.5, y: 0.5 } });
  });
});

describe("heal spots", () => {
  it("a click places a spot with its source 2.5 radii to the right; its source drags and Alt-clicks", async () => {
    await photo();
    const heal = new HealTool();
    heal.press(at("heal", 0.4, 0.5));
    heal.release();
    const r = useStore.getState().heal.size;
    expect(adjust().spots).toEqual([{ x: 0.4, y: 0.5, sx: 0.4 + 2.5 * r, sy: 0.5, r, feather: 0.5, opacity: 1, mode: "heal" }]);
    expect(useStore.getState().activeSpot).toBe(0);
    // Dragging the dashed source circle moves the source only.
    heal.press(at("heal", 0.4 + 2.5 * r, 0.5));
    heal.move(at("heal", 0.6, 0.3));
    heal.release();
    expect(adjust().spots[0]).toMatchObject({ x: 0.4, y: 0.5, sx: 0.6, sy: 0.3 });
    heal.press(at("heal", 0.1, 0.9, { ...NO_MODS, alt: true }));
    expect(adjust().spots[0]).toMatchObject({ x: 0.4, sx: 0.1, sy: 0.9 });
    expect(adjust().spots).toHaveLength(1);
    // A second spot elsewhere, then a click on the first selects it again.
    heal.press(at("heal", 0.8, 0.2));
    expect(useStore.getState().activeSpot).toBe(1);
    heal.press(at("heal", 0.401, 0.5));
    heal.release();
    expect(useStore.getState().activeSpot).toBe(0);
    expect(adjust().spots).toHaveLength(2);
  });
});

describe("Backspace with the heal tool", () => {
  it("deletes the active spot, but not while a text field has the focus", async () => {
    await photo();
    const off = installLayerTools(new ToolHandlers());
    try {
      const heal = new HealTool();
      heal.press(at("heal", 0.3, 0.3));
      heal.press(at("heal", 0.7, 0.7));
      useStore.getState().setTool("heal");
      const input = document.body.appendChild(document.createElement("input"));
      input.focus();
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace" }));
      expect(adjust().spots).toHaveLength(2);
      input.remove();
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace" }));
      expect(adjust().spots).toEqual([expect.objectContaining({ x: 0.3, y: 0.3 })]);
      expect(useStore.getState().activeSpot).toBeNull();
    } finally {
      off();
    }
  });
});

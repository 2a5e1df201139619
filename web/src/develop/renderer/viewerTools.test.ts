// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import type { Renderer } from "./renderer";
import { Viewer, storeTool, storeZoom, type ToolPoint, type Zoom } from "./viewer";

/** A renderer without a GPU for a 200 x 100 output. */
function fake() {
  return {
    onChange: null,
    setSource: vi.fn(),
    prepare: vi.fn(),
    outputSize: () => ({ w: 200, h: 100 }),
    draw: vi.fn(),
    readPixel: () => [0, 0, 0],
    pickOutput: () => [0.2, 0.4, 0.6],
    pickOutputAsync: () => Promise.resolve([0.2, 0.4, 0.6]),
    readAreaAsync: () => Promise.resolve([0, 0, 0]),
    sampleCam: () => [1, 1, 1],
    dispose: vi.fn(),
  } as unknown as Renderer;
}

function setup() {
  const store = createStore<{ tool: string; pickTarget: string; zoom: Zoom }>(() => ({ tool: "hand", pickTarget: "editor", zoom: "fit" }));
  const viewer = new Viewer({ tool: storeTool(store), pickTarget: () => store.getState().pickTarget, zoom: storeZoom(store), makeRenderer: fake });
  const c = document.createElement("canvas");
  c.width = 400;
  c.height = 400;
  viewer.attach(c);
  viewer.show({ info: {} as never, width: 200, height: 100, data: new Uint16Array(0), half: false }, { adjust: {} });
  return { store, viewer };
}

const NO = { alt: false, shift: false, cmd: false };

describe("viewer tools", () => {
  it("hand a dragging tool press, move and release in output fractions, then go back to the hand tool when it says so", () => {
    const { store, viewer } = setup();
    // Fit: 200 x 100 drawn at scale 2 into 400 x 400, so the photo spans y 100..300.
    const seen: [string, number, number, boolean][] = [];
    const rec = (kind: string) => (p: ToolPoint) => void seen.push([kind, p.x, p.y, p.mods.alt]);
    viewer.tools.handlers.registerDrag("brush", { press: rec("press"), move: rec("move"), release: (p) => (rec("release")(p), true) });
    store.setState({ tool: "brush" });
    viewer.pointerDown(0, 100, NO);
    viewer.pointerMove(200, 200, { ...NO, alt: true });
    expect(viewer.gestureActive).toBe(true);
    viewer.pointerUp(400, 300, NO);
    expect(seen).toEqual([
      ["press", 0, 0, false],
      ["move", 0.5, 0.5, true],
      ["release", 1, 1, false],
    ]);
    expect(store.getState().tool).toBe("hand");
  });

  it("releases a running drag where it last was when asked to stop", () => {
    const { store, viewer } = setup();
    const release = vi.fn();
    viewer.tools.handlers.registerDrag("brush", { press: () => undefined, release });
    store.setState({ tool: "brush" });
    viewer.pointerDown(100, 200, NO);
    viewer.pointerMove(300, 200, NO);
    viewer.endGesture();
    expect(release).toHaveBeenCalledTimes(1);
    expect(release.mock.calls[0][0]).toMatchObject({ x: 0.75, y: 0.5 });
    viewer.pointerMove(10, 10, NO);
    expect(release).toHaveBeenCalledTimes(1);
  });

  it("sends a colour pick to the handler of the store's pick target", async () => {
    const { store, viewer } = setup();
    const editor = vi.fn(() => true);
    const skin = vi.fn(() => true);
    viewer.tools.handlers.registerPick("editor", editor);
    viewer.tools.handlers.registerPick("skin", skin);
    store.setState({ tool: "colorpick", pickTarget: "skin" });
    viewer.pointerDown(200, 200, NO);
    await new Promise((r) => setTimeout(r, 0));
    expect(skin).toHaveBeenCalledWith(expect.objectContaining({ x: 0.5, y: 0.5, rgb: [0.2, 0.4, 0.6] }));
    expect(editor).not.toHaveBeenCalled();
    expect(store.getState().tool).toBe("hand");
  });

  it("knows the visible part of the photo and writes wheel and double-click zooms to the store", () => {
    const { store, viewer } = setup();
    expect(viewer.nav.visible()).toEqual({ x: 0, y: 0, w: 1, h: 1 });
    viewer.toggleZoomAt(200, 200);
    expect(store.getState().zoom).toBe(1);
    // At 100 % the 200 x 100 photo still fits into the 400 x 400 canvas.
    expect(viewer.nav.visible()).toEqual({ x: 0, y: 0, w: 1, h: 1 });
    viewer.applyZoom(4);
    const v = viewer.nav.visible()!;
    expect(v.w).toBeCloseTo(0.5);
    expect(v.h).toBeCloseTo(1);
    expect(v.x).toBeCloseTo(0.25);
    viewer.wheelAt(2, 200, 200);
    expect(store.getState().zoom).toBe(8);
    viewer.toggleZoomAt(200, 200);
    expect(store.getState().zoom).toBe("fit");
    expect(viewer.zoom()).toBe("fit");
  });

  it("draws its overlays with the output-to-canvas mapping", () => {
    const { viewer } = setup();
    const overlay = document.createElement("canvas");
    const g = { clearRect: vi.fn(), save: vi.fn(), restore: vi.fn() };
    overlay.getContext = (() => g) as never;
    const points: { x: number; y: number }[] = [];
    viewer.tools.handlers.registerOverlay((f) => void points.push(f.toCanvas(0.5, 0.5), f.toCanvas(1, 1)));
    viewer.attachOverlay(overlay);
    expect(points).toEqual([{ x: 200, y: 200 }, { x: 400, y: 300 }]);
    expect(overlay.width).toBe(400);
  });
});

// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import type { Renderer } from "../../../develop/renderer";
import { Viewer, storeTool, storeZoom, type Zoom } from "../../../develop/renderer/viewer";
import { MemoryStorage } from "../../../store/fakeHost";
import { setKeyValueStore } from "../../../store/local";
import { settings, useStore } from "../../../store";
import { guideAt, installUserGuides, movedGuides } from "./userGuides";

describe("finding and moving a guide", () => {
  const g = { h: [0.5, 0.52], v: [0.25] };
  const span = { w: 400, h: 200 };
  it.each([
    ["the nearest of two close ones", 0.7, 0.515, { axis: "h", index: 1 }],
    ["a vertical one by the width", 0.26, 0.9, { axis: "v", index: 0 }],
    ["none beyond reach", 0.4, 0.6, null],
    ["none outside the photo, even on its line", -0.1, 0.5, null],
  ])("%s", (_, x, y, want) => {
    expect(guideAt(g, x, y, span, 6)).toEqual(want);
  });

  it("moves a guide along its axis, and removes one let go outside the photo", () => {
    expect(movedGuides(g, { axis: "h", index: 0 }, 0.9, 0.1)).toEqual({ h: [0.1, 0.52], v: [0.25] });
    expect(movedGuides(g, { axis: "v", index: 0 }, 1.2, 0.5)).toEqual({ h: [0.5, 0.52], v: [] });
  });
});

/** A renderer without a GPU for a 200 x 100 output. */
const fake = () =>
  ({
    onChange: null, setSource: vi.fn(), prepare: vi.fn(), outputSize: () => ({ w: 200, h: 100 }), draw: vi.fn(), readPixel: () => [0, 0, 0],
    pickOutput: () => [0, 0, 0], pickOutputAsync: () => Promise.resolve([0, 0, 0]), readAreaAsync: () => Promise.resolve([0, 0, 0]), sampleCam: () => [1, 1, 1], dispose: vi.fn(),
  }) as unknown as Renderer;

describe("guides in the viewer", () => {
  beforeEach(() => setKeyValueStore(new MemoryStorage()));

  function setup() {
    const tools = createStore<{ tool: string; zoom: Zoom }>(() => ({ tool: "hand", zoom: "fit" }));
    const viewer = new Viewer({ tool: storeTool(tools), pickTarget: () => "editor", zoom: storeZoom(tools), makeRenderer: fake });
    const c = document.createElement("canvas");
    c.width = 400;
    c.height = 400;
    viewer.attach(c);
    viewer.show({ info: {} as never, width: 200, height: 100, data: new Uint16Array(0), half: false }, { adjust: {} });
    installUserGuides(viewer.tools.handlers);
    return viewer;
  }
  const NO = { alt: false, shift: false, cmd: false };

  it("drag a guide the hand tool presses near, without panning, and store where it was let go", () => {
    const viewer = setup();
    // Fit: 200 x 100 at scale 2 into 400 x 400, so the photo spans y 100..300.
    useStore.setState({ userGuides: { h: [0.5], v: [] } });
    const before = { ...viewer.view };
    viewer.pointerDown(100, 204, NO);
    viewer.pointerMove(100, 250, NO);
    viewer.pointerUp(100, 250, NO);
    expect(viewer.view).toEqual(before);
    expect(useStore.getState().userGuides).toEqual({ h: [0.75], v: [] });
    expect(settings.guides.read()).toEqual({ h: [0.75], v: [] });
    // Dragged above the photo: gone.
    viewer.pointerDown(120, 250, NO);
    viewer.pointerUp(120, 60, NO);
    expect(useStore.getState().userGuides).toEqual({ h: [], v: [] });
  });

  it("pan as before when the press is away from every guide", () => {
    const viewer = setup();
    useStore.setState({ userGuides: { h: [0.5], v: [] } });
    const y0 = viewer.view.offY;
    viewer.pointerDown(100, 240, NO);
    viewer.pointerMove(100, 260, NO);
    viewer.pointerUp(100, 260, NO);
    expect(viewer.view.offY).toBe(y0 + 20);
    expect(useStore.getState().userGuides).toEqual({ h: [0.5], v: [] });
  });
});

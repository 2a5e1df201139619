// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import type { Renderer } from "./renderer";
import { Viewer, storeTool, type Readout } from "./viewer";
import { ViewerProvider, useReadout } from "./ViewerContext";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** A renderer without a GPU: a 100 x 50 photo whose canvas pixel (x, y) reads (x, y, tag). */
function fakeRenderer(tag: number) {
  const r = {
    onChange: null as (() => void) | null,
    disposed: false,
    draws: 0,
    setSource: vi.fn(),
    prepare: vi.fn(),
    outputSize: () => ({ w: 100, h: 50 }),
    draw: () => void r.draws++,
    readPixel: (x: number, y: number) => [Math.floor(x), Math.floor(y), tag],
    readAreaAsync: (x: number, y: number) => Promise.resolve([Math.floor(x), Math.floor(y), tag]),
    pickOutput: () => [0.5, 0.5, 0.5],
    pickOutputAsync: () => Promise.resolve([0.5, 0.5, 0.5]),
    sampleCam: () => [1, 1, 1],
    dispose: () => void (r.disposed = true),
  };
  return r;
}

type Fake = ReturnType<typeof fakeRenderer>;

function canvas(w = 100, h = 50): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  return c;
}

function setup(tag = 1) {
  const store = createStore<{ tool: string }>(() => ({ tool: "hand" }));
  const made: Fake[] = [];
  const viewer = new Viewer({
    tool: storeTool(store),
    makeRenderer: () => {
      const r = fakeRenderer(tag);
      made.push(r);
      return r as unknown as Renderer;
    },
  });
  return { store, viewer, made };
}

const settle = () => new Promise((r) => setTimeout(r, 5));

describe("the viewer's readout", () => {
  it("tells its subscribers each new colour once, null off the photo and after the canvas goes", async () => {
    const { viewer } = setup(9);
    viewer.attach(canvas());
    const heard: (Readout | null)[] = [];
    const stop = viewer.tools.readout.subscribe((v) => heard.push(v));
    viewer.tools.hover(10, 20);
    await settle();
    viewer.tools.hover(10.4, 20.2); // same pixel, same colour: nothing new
    await settle();
    viewer.tools.hover(60, 1); // overtaken by the next move before it is read back
    viewer.tools.hover(30, 40);
    await settle();
    viewer.tools.hover(200, 20); // beside the photo
    await settle();
    viewer.tools.hover(null);
    await settle();
    expect(heard).toEqual([{ r: 10, g: 20, b: 9 }, { r: 30, g: 40, b: 9 }, null]);
    viewer.tools.hover(5, 5);
    await settle();
    viewer.tools.hover(6, 6); // still in flight when the viewer goes
    viewer.dispose();
    await settle();
    expect(heard.slice(3)).toEqual([{ r: 5, g: 5, b: 9 }, null]);
    stop();
  });

  it("re-renders a component that shows it, per viewer in context", async () => {
    const a = setup(1);
    const b = setup(2);
    a.viewer.attach(canvas());
    b.viewer.attach(canvas());
    function Shown({ name }: { name: string }) {
      const r = useReadout();
      return <span data-name={name}>{r ? `${r.r},${r.g},${r.b}` : "-"}</span>;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <>
          <ViewerProvider viewer={a.viewer}>
            <Shown name="a" />
          </ViewerProvider>
          <ViewerProvider viewer={b.viewer}>
            <Shown name="b" />
          </ViewerProvider>
        </>,
      ),
    );
    const text = (n: string) => host.querySelector(`[data-name=${n}]`)!.textContent;
    expect([text("a"), text("b")]).toEqual(["-", "-"]);
    await act(async () => {
      a.viewer.tools.hover(3, 4);
      await settle();
    });
    expect([text("a"), text("b")]).toEqual(["3,4,1", "-"]);
    await act(async () => root.unmount());
  });
});

describe("one viewer per canvas", () => {
  it("keeps its own renderer: freeing one viewer leaves the other drawing", async () => {
    const a = setup(1);
    const b = setup(2);
    a.viewer.attach(canvas());
    b.viewer.attach(canvas());
    a.viewer.dispose();
    expect(a.made[0].disposed).toBe(true);
    expect(b.made[0].disposed).toBe(false);
    expect(b.viewer.renderer).toBe(b.made[0]);
    const before = b.made[0].draws;
    b.viewer.fit();
    await new Promise((r) => setTimeout(r, 50)); // the next animation frame
    expect(b.made[0].draws).toBe(before + 1);
  });

  it("survives a detach and re-attach of the same canvas (a component mounted twice)", async () => {
    const { viewer, made } = setup();
    const c = canvas();
    viewer.attach(c);
    viewer.detach();
    viewer.attach(c);
    await settle();
    expect(made.length).toBe(1);
    expect(made[0].disposed).toBe(false);
    viewer.detach();
    await settle();
    expect(made[0].disposed).toBe(true);
    expect(viewer.renderer).toBeNull();
    // A shown photo comes back on the next canvas.
    viewer.show({ info: {} as never, width: 1, height: 1, data: new Uint16Array(3), half: true }, { adjust: {} });
    viewer.attach(canvas());
    expect(made[1].setSource).toHaveBeenCalledTimes(1);
  });
});

describe("tool dispatch", () => {
  it("runs the store's active tool on its own viewer and hands back to the hand tool", async () => {
    const a = setup(1);
    const b = setup(2);
    a.viewer.attach(canvas());
    b.viewer.attach(canvas());
    const clicks: { x: number; y: number; viewer: Viewer }[] = [];
    a.viewer.tools.register("wb", (c) => {
      clicks.push({ x: c.x, y: c.y, viewer: c.viewer });
      return true;
    });
    a.viewer.pointerDown(50, 25); // the hand tool: no handler runs
    a.store.setState({ tool: "wb" });
    b.store.setState({ tool: "wb" });
    expect(b.viewer.tools.click(50, 25)).toBe(false); // b has no wb handler of its own
    a.viewer.pointerDown(50, 25);
    await settle();
    expect(clicks).toEqual([{ x: 0.5, y: 0.5, viewer: a.viewer }]);
    expect(a.store.getState().tool).toBe("hand");
    expect(b.store.getState().tool).toBe("wb");
  });

  it("gives a tool back to the handler a later registration replaced", async () => {
    const { viewer, store } = setup();
    viewer.attach(canvas());
    store.setState({ tool: "colorpick" });
    const seen: string[] = [];
    const stopFirst = viewer.tools.register("colorpick", () => void seen.push("first"));
    const stopSecond = viewer.tools.register("colorpick", () => void seen.push("second"));
    viewer.tools.click(10, 10);
    stopSecond();
    stopSecond(); // twice is harmless
    viewer.tools.click(10, 10);
    stopFirst();
    expect(viewer.tools.click(10, 10)).toBe(false);
    await settle();
    expect(seen).toEqual(["second", "first"]);
    expect(store.getState().tool).toBe("colorpick");
  });
});

import { describe, expect, it, vi } from "vitest";

vi.mock("../../../shell", async (original) => ({
  ...(await original<typeof import("../../../shell")>()),
  call: () => Promise.reject(new Error("no host in this test")),
}));
vi.spyOn(console, "warn").mockImplementation(() => undefined);
import type { OverlayFrame, ToolGesture, ToolHandlers } from "../../../develop/renderer";
import { useStore } from "../../../store";
import { freshRecord } from "../../../store/record";
import { currentStrokes, drawStrokes, installAnnotate, strokeWidth } from "./annotate";

const PHOTO = "/p/a.jpg";

function handlers() {
  const got: { drag?: ToolGesture; overlays: ((f: OverlayFrame) => void)[] } = { overlays: [] };
  const h = { registerDrag: (_t: string, g: ToolGesture) => ((got.drag = g), () => undefined), registerOverlay: (d: (f: OverlayFrame) => void) => (got.overlays.push(d), () => undefined) };
  installAnnotate(h as unknown as ToolHandlers);
  return got;
}

describe("annotations", () => {
  it("draws the photo's stored strokes while annotations are shown or being drawn", async () => {
    const rec = freshRecord();
    rec.meta.annotations = [{ pts: [0.1, 0.2, 0.3, 0.4], color: "#34c759", width: 5 }, { pts: [0.5], color: "#fff", width: 2 }];
    useStore.setState({ images: [], current: null, selected: [PHOTO], sidecars: { [PHOTO]: rec }, infos: {}, lenses: { [PHOTO]: null } });
    await useStore.getState().setCurrent(PHOTO);
    expect(currentStrokes()).toHaveLength(1);
    const { overlays } = handlers();
    let strokes = 0;
    const g = { beginPath: () => undefined, moveTo: () => undefined, lineTo: () => undefined, stroke: () => strokes++ };
    const frame = (tool: string) => ({ g, view: { scale: 1, offX: 0, offY: 0 }, output: { w: 1000, h: 800 }, tool, toCanvas: (x: number, y: number) => ({ x, y }) }) as unknown as OverlayFrame;
    for (const [show, tool, want] of [[false, "hand", 0], [true, "hand", 1], [false, "annotate", 1]] as const) {
      useStore.setState({ annot: { color: "#ff3b30", width: 3, show } });
      strokes = 0;
      overlays.forEach((d) => d(frame(tool)));
      expect(strokes, `show ${show}, tool ${tool}`).toBe(want);
    }
  });

  it("draws strokes only while shown or drawing, scaled with the view", () => {
    const calls: string[] = [];
    const g = { lineCap: "", lineJoin: "", strokeStyle: "", lineWidth: 0, beginPath: () => calls.push("begin"), moveTo: () => calls.push("move"), lineTo: () => calls.push("line"), stroke: () => calls.push("stroke") };
    const frame = { g, view: { scale: 0.5, offX: 0, offY: 0 }, output: { w: 4000, h: 3000 }, tool: "hand", toCanvas: (x: number, y: number) => ({ x, y }) } as unknown as OverlayFrame;
    drawStrokes(frame, [{ pts: [0, 0, 1, 1, 2, 2], color: "#fff", width: 3 }], 1);
    expect(calls).toEqual(["begin", "move", "line", "line", "stroke"]);
    expect(g.lineWidth).toBe(6);
    expect([strokeWidth(3, 0.01, 1000, 1), strokeWidth(3, 10, 6000, 1), strokeWidth(3, 1, 2000, 2)]).toEqual([1.5, 12, 3]);
  });
});

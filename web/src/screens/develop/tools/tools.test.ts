import { describe, expect, it, vi } from "vitest";

vi.mock("../../../shell", async (original) => ({
  ...(await original<typeof import("../../../shell")>()),
  call: () => Promise.reject(new Error("no host in this test")),
}));
vi.spyOn(console, "warn").mockImplementation(() => undefined);
import type { Renderer, ToolClick, ToolPoint, Viewer } from "../../../develop/renderer";
import { useStore } from "../../../store";
import { freshRecord } from "../../../store/record";
import { editorPick, GREY_PICK, hazePick } from "./colourPicks";
import { TAT_GREY, TatTool } from "./tat";

const PHOTO = "/p/a.jpg";

async function photo() {
  useStore.setState({ images: [], current: null, selected: [PHOTO], sidecars: { [PHOTO]: freshRecord() }, infos: {}, lenses: { [PHOTO]: null }, status: "" });
  await useStore.getState().setCurrent(PHOTO);
}

const adjust = () => useStore.getState().sidecars[PHOTO].adjust;

function point(renderer: Partial<Renderer>, cy: number, mods = { alt: false, shift: false, cmd: false }): ToolPoint {
  return { tool: "tat", x: 0.5, y: 0.5, cx: 100, cy, mods, renderer: renderer as Renderer, viewer: {} as Viewer };
}

describe("targeted adjustment", () => {
  it("drags the two bands around the pressed hue in one undo step, and refuses a grey", async () => {
    await photo();
    const tat = new TatTool();
    // An orange-red (hue 15): half red, half orange.
    const probe = vi.fn(() => [0.8, 0.35, 0.2] as [number, number, number]);
    tat.press(point({ probe }, 200));
    expect(useStore.getState().status).toContain("Red·Orange 채도");
    tat.move(point({ probe }, 180));
    tat.release();
    const hsl = adjust().hsl;
    expect([hsl[0].sat, hsl[1].sat, hsl[2].sat]).toEqual([5, 5, 0]);
    // The press measured the colour with every band at zero.
    expect((probe.mock.calls[0] as unknown[])[2]).toMatchObject({ hsl: expect.arrayContaining([{ hue: 0, sat: 0, lum: 0 }]) });
    useStore.getState().undo();
    expect(adjust().hsl[0].sat).toBe(0);
    tat.press(point({ probe: () => [0.5, 0.51, 0.5] }, 200));
    expect(useStore.getState().status).toBe(TAT_GREY);
  });

  it("with the command key takes a master-curve point and drags its output", async () => {
    await photo();
    const tat = new TatTool();
    tat.press(point({ probe: () => [0.5, 0.5, 0.5] }, 200, { alt: false, shift: false, cmd: true }));
    tat.move(point({}, 160));
    tat.release();
    const master = adjust().curves.master;
    expect(master).toHaveLength(3);
    expect(master[1]).toEqual({ x: 0.5, y: 0.6 });
  });
});

describe("colour picks", () => {
  const click = (rgb: [number, number, number], probe?: () => [number, number, number]): ToolClick =>
    ({ tool: "colorpick", x: 0.5, y: 0.5, rgb, cam: [1, 1, 1], renderer: { probe } as unknown as Renderer, viewer: {} as Viewer }) as ToolClick;

  it("adds a colour range per pick up to six, and refuses grey", async () => {
    await photo();
    expect(editorPick(click([0.5, 0.5, 0.52]))).toBe(false);
    expect(useStore.getState().status).toBe(GREY_PICK);
    for (let i = 0; i < 6; i++) expect(editorPick(click([0.2, 0.4, 0.8]))).toBe(true);
    expect(useStore.getState().activeRange).toBe(5);
    editorPick(click([0.2, 0.4, 0.8]));
    expect(useStore.getState().status).toBe("색 범위는 최대 6개까지예요");
    expect(adjust().colorRanges).toHaveLength(6);
  });

  it("stores the haze tone probed without dehaze, and turns a zero dehaze to 30", async () => {
    await photo();
    const probe = vi.fn(() => [0.5, 0.5, 0.6] as [number, number, number]);
    expect(hazePick(click([0, 0, 0], probe))).toBe(true);
    expect((probe.mock.calls[0] as unknown[])[2]).toMatchObject({ dehaze: 0 });
    expect(adjust().dehaze).toBe(30);
    expect(adjust().dehazeTone?.[2]).toBeGreaterThan(1);
  });
});

describe("annotation strokes", () => {
  it("keep a stroke of two points or more after the stored ones, never a lone click", async () => {
    const { withStroke } = await import("./annotate");
    const old = [{ pts: [0, 0, 1, 1], color: "#fff", width: 2 }];
    expect(withStroke(old, [0.5, 0.5], "#ff3b30", 3)).toBeNull();
    expect(withStroke(old, [0.1, 0.2, 0.3, 0.4], "#ff3b30", 30)).toEqual([...old, { pts: [0.1, 0.2, 0.3, 0.4], color: "#ff3b30", width: 12 }]);
    expect(withStroke("junk", [0, 0, 1, 1], "#000000", 0)).toEqual([{ pts: [0, 0, 1, 1], color: "#000000", width: 1 }]);
  });
});

describe("choosing a person by their face", () => {
  it("a click on a face picks that person in the Portrait tab; a drag pans instead; elsewhere the hand keeps the press", async () => {
    const { noteDetection } = await import("../../../portrait/people");
    const { FacePick } = await import("./faces");
    await photo();
    useStore.setState({ infos: { [PHOTO]: { width: 600, height: 400 } as never }, personPick: null });
    const faces = [
      { x: 0.3, y: 0.4, size: 0.2, box: { x: 0.2, y: 0.25, w: 0.2, h: 0.3 } },
      { x: 0.7, y: 0.4, size: 0.2 },
    ];
    noteDetection(PHOTO, { faces, aspect: 1.5 });
    const panTo = vi.fn();
    const viewer = { nav: { center: () => ({ x: 0.5, y: 0.5 }), panTo } } as unknown as Viewer;
    const at = (x: number, y: number, cx = 100, cy = 100): ToolPoint => ({ tool: "hand", x, y, cx, cy, mods: { alt: false, shift: false, cmd: false }, renderer: {} as Renderer, viewer });
    const span = { w: 600, h: 400 };
    const pick = new FacePick();
    try {
      useStore.setState({ tab: "exposure" });
      expect(pick.grab(at(0.3, 0.4), span)).toBe(false);
      useStore.setState({ tab: "portrait" });
      for (const [x, y, face] of [[0.25, 0.5, 0], [0.72, 0.45, 1], [0.5, 0.4, null], [0.3, 0.9, null]] as const) {
        useStore.setState({ personPick: null });
        const took = pick.grab(at(x, y), span);
        expect(took, `${x},${y}`).toBe(face !== null);
        if (!took) continue;
        pick.move(at(x, y, 102, 101));
        pick.release(at(x, y, 102, 101));
        expect(useStore.getState().personPick).toEqual({ path: PHOTO, face });
      }
      useStore.setState({ personPick: null });
      expect(pick.grab(at(0.3, 0.4), span)).toBe(true);
      pick.move(at(0.3, 0.4, 160, 100));
      pick.release(at(0.3, 0.4, 100, 100));
      expect(useStore.getState().personPick).toBeNull();
      expect(panTo).toHaveBeenCalledWith(0.4, 0.5);
      // With one face the people bar is not there, and neither is the choice.
      noteDetection(PHOTO, { faces: faces.slice(0, 1), aspect: 1.5 });
      expect(pick.grab(at(0.3, 0.4), span)).toBe(false);
    } finally {
      noteDetection(PHOTO, null);
    }
  });
});

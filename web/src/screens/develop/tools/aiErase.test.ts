// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

vi.mock("../../../shell", async (original) => ({
  ...(await original<typeof import("../../../shell")>()),
  call: () => Promise.reject(new Error("no host in this test")),
}));
vi.spyOn(console, "warn").mockImplementation(() => undefined);
import type { Renderer, ToolPoint, Viewer } from "../../../develop/renderer";
import { historyEntryText } from "../../../develop/changes";
import { eraseStatus, type EraseDeps } from "../../../portrait/erase";
import type { Picture } from "../../../portrait/eraser";
import { useStore } from "../../../store";
import { freshRecord } from "../../../store/record";
import { EraseTool, fillLimitText, runErase } from "./aiErase";

const A = "/p/a.jpg";
const B = "/p/b.jpg";
const W = 400;
const H = 200;

async function photos() {
  useStore.setState({
    images: [],
    current: null,
    selected: [A],
    sidecars: { [A]: freshRecord(), [B]: freshRecord() },
    infos: { [A]: { width: W, height: H } as never, [B]: { width: W, height: H } as never },
    lenses: { [A]: null, [B]: null },
    history: {},
    status: "",
  });
  await useStore.getState().setCurrent(A);
  eraseStatus.setState({ busy: 0, error: null });
}

const renderer = {
  outputSize: () => ({ w: W, h: H }),
  workingSize: () => ({ w: W, h: H }),
  readWorkingAsync: async (_x: number, _y: number, w: number, h: number) => new Float32Array(w * h * 4).fill(0.2),
} as unknown as Renderer;
const stroke = { pts: [0.5, 0.2, 0.5, 0.8], size: 0.03 };
const fills = (p: string) => useStore.getState().sidecars[p].adjust.fills;

/** Steps that save in memory and inpaint at once (or when `gate` opens). */
function steps(gate?: Promise<void>) {
  const saved: string[] = [];
  const s: Partial<EraseDeps> = {
    saveFill: async (_p, id) => void saved.push(id),
    inpaint: async (pic: Picture) => (await gate, pic),
    newId: () => `fill${saved.length + 1}`,
  };
  return { s, saved };
}

describe("the eraser's strokes", () => {
  it("commit their fill as one step of the photo's history, named AI 지우개", async () => {
    await photos();
    const { s, saved } = steps();
    expect(await runErase(stroke, renderer, A, s)).toBe(true);
    expect(saved).toEqual(["fill1"]);
    expect(fills(A)).toEqual([expect.objectContaining({ id: "fill1" })]);
    const h = useStore.getState().history[A];
    expect(h.past).toHaveLength(1);
    expect(historyEntryText([...h.past, useStore.getState().sidecars[A].adjust], 1)).toBe("AI 지우개 1개 추가");
    useStore.getState().undo();
    expect(fills(A)).toEqual([]);
    expect(eraseStatus.getState()).toEqual({ busy: 0, error: null });
  });

  it("leave the record alone and say why when the fill cannot be saved or the photo changed meanwhile", async () => {
    await photos();
    const failing = { ...steps().s, saveFill: () => Promise.reject(new Error("disk full")) };
    expect(await runErase(stroke, renderer, A, failing)).toBe(false);
    expect(fills(A)).toEqual([]);
    expect(eraseStatus.getState().error).toBe("AI 지우개 실패: disk full");

    let open = () => {};
    const gate = new Promise<void>((r) => (open = r));
    const { s, saved } = steps(gate);
    const job = runErase(stroke, renderer, A, s);
    expect(eraseStatus.getState().busy).toBe(1);
    await useStore.getState().setCurrent(B);
    open();
    expect(await job).toBe(false);
    // The blob may be written, but neither photo's record names it.
    expect(saved).toEqual(["fill1"]);
    expect([fills(A), fills(B)]).toEqual([[], []]);
    expect(eraseStatus.getState()).toEqual({ busy: 0, error: "AI 지우개 실패: 다른 사진으로 넘어가서 지운 것을 넣지 않았어요" });
  });

  it("are refused at the photo's fill limit before anything is painted", async () => {
    await photos();
    useStore.getState().update((a) => void (a.fills = Array.from({ length: 8 }, (_, i) => ({ id: `f${i}`, x: 0, y: 0, w: 0.1, h: 0.1 }))), { commit: true });
    const tool = new EraseTool();
    const p = { tool: "aierase", x: 0.5, y: 0.5, cx: 0, cy: 0, mods: { alt: false, shift: false, cmd: false }, renderer, viewer: { drawOverlay: () => {} } as unknown as Viewer } as ToolPoint;
    expect(tool.press(p)).toBeUndefined();
    tool.release(p);
    expect(eraseStatus.getState()).toEqual({ busy: 0, error: fillLimitText() });
    expect(fills(A)).toHaveLength(8);
  });
});

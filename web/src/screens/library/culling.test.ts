import { beforeEach, describe, expect, it, vi } from "vitest";

const UNAVAILABLE = new Error("the vision tool is not available in this build");
const fake = vi.hoisted(() => ({
  faceInfo: vi.fn<(b: Uint8Array) => Promise<unknown>>(),
  faces: vi.fn<(b: Uint8Array) => Promise<unknown>>(),
  prints: vi.fn<(p: string[]) => Promise<unknown>>(),
}));

vi.mock("../../core/api", () => ({
  api: {
    thumbBytes: async () => new Uint8Array([1, 2, 3]),
    aiFaceInfo: (b: Uint8Array) => fake.faceInfo(b),
    aiFaces: (b: Uint8Array) => fake.faces(b),
    featurePrints: (p: string[]) => fake.prints(p),
    readSidecar: async () => null,
    info: async () => { throw new Error("no info here"); },
  },
}));

import { useStore } from "../../store";
import { computeSimilar, eyeCheck, pickBestFrames, resetCulling, setFaceView, useCulling, wantCulling } from "./culling";

const row = (name: string, mtime: number) => ({ name, path: `/f/${name}`, size: 1, mtime, ext: "jpg", isDir: false });

beforeEach(() => {
  resetCulling();
  setFaceView(false);
  fake.faceInfo.mockReset();
  fake.faces.mockReset();
  fake.prints.mockReset();
  useStore.setState({ images: [row("a.jpg", 0), row("b.jpg", 1), row("c.jpg", 20)], selected: [], current: null, status: "" });
  useStore.getState().setBrowse({ stack: false, sortBy: "name" });
});

const settle = () => new Promise((r) => setTimeout(r, 10));

describe("face view without the vision tool", () => {
  // The tool's build without the face verbs, and no tool at all.
  it.each([
    UNAVAILABLE,
    new Error("faces 실패: vision: faces is not available in this build"),
    new Error("AI 도우미(halvane-vision)를 찾을 수 없어요"),
  ])("leaves photos undetermined, says so once and stops asking: $message", async (reason) => {
    fake.faces.mockRejectedValue(reason);
    fake.faceInfo.mockRejectedValue(reason);
    const said = vi.spyOn(useStore.getState(), "say");
    setFaceView(true);
    wantCulling(["/f/a.jpg", "/f/b.jpg", "/f/c.jpg"]);
    await settle();
    wantCulling(["/f/a.jpg", "/f/b.jpg", "/f/c.jpg"]);
    await settle();
    const c = useCulling.getState();
    expect(c.crops).toEqual({});
    expect(c.eyes).toEqual({});
    // Two slots each at most before the first answer stopped the queue.
    expect(fake.faces.mock.calls.length).toBeLessThanOrEqual(2);
    expect(fake.faceInfo.mock.calls.length).toBeLessThanOrEqual(2);
    expect(said.mock.calls.filter(([t]) => t.startsWith("얼굴 인식을 쓸 수 없어요"))).toHaveLength(1);
    said.mockRestore();
  });

  it("records a photo without faces as having none", async () => {
    fake.faceInfo.mockResolvedValue({ faces: [{ w: 0.01, quality: 0.9 }] });
    await eyeCheck("/f/a.jpg");
    expect(useCulling.getState().eyes).toEqual({ "/f/a.jpg": null });
  });
});

describe("best frame per burst", () => {
  it("selects nothing and reports the failure when an eye check fails", async () => {
    fake.faceInfo.mockRejectedValue(UNAVAILABLE);
    useStore.setState({ selected: ["/f/c.jpg"] });
    await pickBestFrames();
    expect(useStore.getState().selected).toEqual(["/f/c.jpg"]);
    expect(useStore.getState().status).toMatch(/^베스트 컷을 고르지 못했어요: .*not available/);
  });

  it("picks the earlier of two equal frames in each time stack", async () => {
    fake.faceInfo.mockResolvedValue({ faces: [{ w: 0.2, quality: 0.6, leftEye: 0.8, rightEye: 0.8 }] });
    await pickBestFrames();
    // No stack is on: one group of all shown photos.
    expect(useStore.getState().selected).toEqual(["/f/a.jpg"]);
    expect(useStore.getState().status).toBe("묶음 1개에서 베스트 컷 1장을 선택했어요 — 별점이나 Selects로 옮기세요");
  });
});

describe("similar stacks", () => {
  it("never keep a failed batch, and say it failed", async () => {
    fake.prints.mockRejectedValueOnce(new Error("feature prints: the vision tool is not available in this build"));
    const rows = useStore.getState().images;
    expect(await computeSimilar(rows, 0.5)).toBeNull();
    expect(useStore.getState().status).toMatch(/^비슷한 사진을 찾지 못했어요: /);
    fake.prints.mockResolvedValueOnce([[0], [0.1], [9]]);
    const groups = await computeSimilar(rows, 0.5);
    // The second run asked for every photo again: nothing of the failed one was kept.
    expect(fake.prints.mock.calls[1][0]).toEqual(["/f/a.jpg", "/f/b.jpg", "/f/c.jpg"]);
    expect([...groups!.entries()]).toEqual([["/f/a.jpg", ["/f/a.jpg", "/f/b.jpg"]]]);
  });
});

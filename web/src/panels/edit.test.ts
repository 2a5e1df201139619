import { describe, expect, it, vi } from "vitest";

// No host behind these tests: every command fails at once instead of reaching for one.
vi.mock("../shell", async (original) => ({
  ...(await original<typeof import("../shell")>()),
  call: () => Promise.reject(new Error("no host in this test")),
}));
vi.spyOn(console, "warn").mockImplementation(() => undefined);
import { useStore } from "../store";
import { freshRecord } from "../store/record";
import { beginGesture, endGesture, gestureLive, liveEdit } from "./edit";

describe("a gesture", () => {
  it("belongs to the photo it began on: a change of photo stops it without writing into the new one", async () => {
    useStore.setState({ images: [], current: "/p/a.jpg", selected: ["/p/a.jpg"], sidecars: { "/p/a.jpg": freshRecord(), "/p/b.jpg": freshRecord() }, infos: {}, lenses: { "/p/a.jpg": null, "/p/b.jpg": null } });
    await useStore.getState().setCurrent("/p/a.jpg");
    beginGesture();
    liveEdit((a) => void (a.exposure = 0.5));
    expect(gestureLive()).toBe(true);
    await useStore.getState().setCurrent("/p/b.jpg");
    liveEdit((a) => void (a.exposure = 0.9));
    expect(gestureLive()).toBe(false);
    endGesture();
    const s = useStore.getState();
    expect(s.sidecars["/p/a.jpg"].adjust.exposure).toBe(0.5);
    expect(s.sidecars["/p/b.jpg"].adjust.exposure).toBe(0);
    // The first photo's change has its own undo step.
    await useStore.getState().setCurrent("/p/a.jpg");
    useStore.getState().undo();
    expect(useStore.getState().sidecars["/p/a.jpg"].adjust.exposure).toBe(0);
  });
});

describe("tool values", () => {
  it("apply to another photo keeping that photo's other fields, and paste needs this tool's values", async () => {
    const { applyFieldsTo, toolMenuItems, clearToolClip, toolClip } = await import("./toolValues");
    const a = freshRecord();
    const b = freshRecord();
    b.adjust.sharpen = { ...b.adjust.sharpen, amount: 120, threshold: 7 };
    useStore.setState({ images: [], current: "/p/a.jpg", selected: ["/p/a.jpg", "/p/b.jpg"], sidecars: { "/p/a.jpg": a, "/p/b.jpg": b }, infos: {}, lenses: { "/p/a.jpg": null } });
    await applyFieldsTo({ "sharpen.radius": 2.5, "noise.luma": 5 }, ["/p/b.jpg"], "Sharpening");
    const got = useStore.getState().sidecars["/p/b.jpg"].adjust;
    expect(got.sharpen).toEqual({ amount: 120, radius: 2.5, threshold: 7, halo: 50 });
    expect(got.noise).toEqual({ luma: 5, color: 25, detail: 50 });
    expect(useStore.getState().sidecars["/p/a.jpg"].adjust.sharpen.radius).toBe(1);

    clearToolClip();
    const label = (it: unknown) => (it && typeof it === "object" && "label" in it ? (it as { label: string }).label : "");
    const find = (items: unknown[], text: string) => items.find((it) => label(it).startsWith(text)) as { run: () => unknown; disabled?: boolean };
    let items = toolMenuItems("sharpen", "Sharpening", ["sharpen.amount"], "copy");
    expect(label(items[0])).toBe("선택한 사진에 적용 (1장)");
    expect(find(items, "붙여넣기").disabled).toBe(true);
    find(items, "이 도구 값 복사").run();
    expect(toolClip()).toEqual({ tool: "sharpen", values: { "sharpen.amount": 40 } });
    items = toolMenuItems("sharpen", "Sharpening", ["sharpen.amount"], "copy");
    expect(find(items, "붙여넣기").disabled).toBe(false);
    expect(find(toolMenuItems("noise", "Noise Reduction", ["noise.luma"], "copy"), "붙여넣기").disabled).toBe(true);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const rendered = vi.hoisted(() => ({ fail: false, edges: [] as number[] }));
vi.mock("./renderForPrint", () => ({
  renderForPrint: async (paths: string[], edge: number) => {
    rendered.edges.push(edge);
    if (rendered.fail) throw new Error("decode failed");
    return paths.map((path) => ({ path, w: 2048, h: 1365, rgb: new Uint8Array(3) }));
  },
}));
vi.mock("./jpeg", () => ({ encodePng: async () => new Blob([new Uint8Array([0x89, 0x50])], { type: "image/png" }) }));
const native = vi.hoisted(() => ({ copied: [] as Uint8Array[] }));
vi.mock("../core/api", () => ({ api: { copyImage: async (png: Uint8Array) => void native.copied.push(png) } }));

import { useStore } from "../store";
import { copyRenderedImage } from "./clipboard";

const g = globalThis as { navigator?: unknown; ClipboardItem?: unknown };
const saved = { navigator: g.navigator, item: g.ClipboardItem };

beforeEach(() => {
  rendered.fail = false;
  rendered.edges.length = 0;
  native.copied.length = 0;
  useStore.setState({ current: "/p/a.cr3", status: "" });
});
afterEach(() => {
  Object.defineProperty(globalThis, "navigator", { value: saved.navigator, configurable: true });
  g.ClipboardItem = saved.item;
});

function clipboard(write: (items: unknown[]) => Promise<void>) {
  g.ClipboardItem = class {
    constructor(readonly parts: Record<string, Promise<Blob>>) {}
  };
  Object.defineProperty(globalThis, "navigator", { value: { clipboard: { write } }, configurable: true });
}

describe("copy to the clipboard", () => {
  it("hands the web view's clipboard a pending PNG of the current photo at 2048 pixels", async () => {
    let got: Blob | null = null;
    clipboard(async ([item]) => void (got = await (item as { parts: Record<string, Promise<Blob>> }).parts["image/png"]));
    await copyRenderedImage();
    expect(rendered.edges).toEqual([2048]);
    expect(got).not.toBeNull();
    expect(native.copied).toEqual([]);
    expect(useStore.getState().status).toBe("보정된 이미지를 클립보드에 복사했어요 (2048×1365)");
  });

  it("falls back to the display's clipboard when the web view refuses images, and reports a failed render", async () => {
    clipboard(async () => Promise.reject(new DOMException("not allowed", "NotAllowedError")));
    await copyRenderedImage("/p/b.jpg", 1000);
    expect(native.copied.map((b) => [...b])).toEqual([[0x89, 0x50]]);
    expect(useStore.getState().status).toBe("보정된 이미지를 클립보드에 복사했어요 (2048×1365)");

    rendered.fail = true;
    await copyRenderedImage();
    expect(useStore.getState().status).toBe("이미지를 복사하지 못했어요: decode failed");
    useStore.setState({ current: null, status: "" });
    await copyRenderedImage();
    expect(useStore.getState().status).toBe("");
  });
});

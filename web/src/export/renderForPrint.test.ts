import { describe, expect, it, vi } from "vitest";

// A GPU that needs GPU_MS for a render: a read that waits for it stalls the page that long
// (what a heavy record costs a software rasterizer, tens of seconds), a fenced read does not.
const GPU_MS = 80;
const gpu = vi.hoisted(() => ({ sizes: [] as [number, number][] }));

function fakeRenderer() {
  const pixels = (w: number, h: number) => {
    gpu.sizes.push([w, h]);
    return new Uint8Array(w * h * 3).fill(7);
  };
  return {
    outputSize: () => ({ w: 600, h: 400 }),
    renderPixels(w: number, h: number) {
      const until = performance.now() + GPU_MS;
      while (performance.now() < until) {
        /* the stalled read */
      }
      return pixels(w, h);
    },
    renderPixelsAsync: (w: number, h: number) => new Promise<Uint8Array>((r) => setTimeout(() => r(pixels(w, h)), GPU_MS)),
  };
}

vi.mock("../core/api", () => ({ api: { decode: async () => ({ width: 600, height: 400 }) } }));
vi.mock("./prepare", () => ({ photoInputs: async () => ({}), preparePhoto: () => undefined }));
vi.mock("../develop/renderer", async (real) => ({
  ...(await real<typeof import("../develop/renderer")>()),
  withOffscreen: async <T>(job: (r: ReturnType<typeof fakeRenderer>) => T | Promise<T>) => job(fakeRenderer()),
}));

import { renderForPrint } from "./renderForPrint";

describe("renders for prints and edited thumbnails", () => {
  it("let the page run while the GPU works: a save due meanwhile is written before the render ends", async () => {
    gpu.sizes.length = 0;
    const order: string[] = [];
    setTimeout(() => order.push("save"), 5);
    const [one] = await renderForPrint(["/p/a.jpg"], 300);
    order.push("rendered");
    expect(order).toEqual(["save", "rendered"]);
    expect([one.w, one.h, one.rgb.length, one.rgb[0]]).toEqual([300, 200, 300 * 200 * 3, 7]);
    expect(gpu.sizes).toEqual([[300, 200]]);
  });

  it("a render the photographer waits on holds the page until the GPU is done", async () => {
    gpu.sizes.length = 0;
    const order: string[] = [];
    setTimeout(() => order.push("save"), 5);
    const [one] = await renderForPrint(["/p/a.jpg"], 300, undefined, undefined, true);
    order.push("rendered");
    expect(order).toEqual(["rendered"]);
    expect([one.w, one.h, one.rgb.length, one.rgb[0]]).toEqual([300, 200, 300 * 200 * 3, 7]);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { FENCE_GRACE_MS, readPixelsAsync, type GL } from "./gl";

const TIMEOUT_EXPIRED = 0x911b;
const ALREADY_SIGNALED = 0x911a;

/** A context whose fence signals `gpuMs` after it was set and that is lost `lostAfterMs` after. */
function fakeGl(gpuMs: number, lostAfterMs = Infinity) {
  let setAt = 0;
  const gl = {
    PIXEL_PACK_BUFFER: 0x88eb,
    STREAM_READ: 0x88e1,
    SYNC_GPU_COMMANDS_COMPLETE: 0x9117,
    TIMEOUT_EXPIRED,
    ALREADY_SIGNALED,
    WAIT_FAILED: 0x911d,
    createBuffer: () => ({}),
    bindBuffer: () => undefined,
    bufferData: () => undefined,
    readPixels: () => undefined,
    fenceSync: () => {
      setAt = Date.now();
      return {};
    },
    flush: () => undefined,
    deleteSync: () => undefined,
    deleteBuffer: () => undefined,
    isContextLost: () => Date.now() - setAt >= lostAfterMs,
    clientWaitSync: () => {
      return Date.now() - setAt >= gpuMs ? ALREADY_SIGNALED : TIMEOUT_EXPIRED;
    },
    getBufferSubData: (_t: number, _o: number, dst: Float32Array) => dst.fill(0.5),
  };
  return gl;
}

describe("reads that do not stall the page", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    // A light read is back at the first check, a longer one once its fence is signalled; a fence
    // the browser leaves unsignalled does not hold the read (and what waits on it) for ever.
    { what: "light render", gpuMs: 0, after: 0 },
    { what: "render of 2 s", gpuMs: 2000, after: 2000 },
    { what: "fence never signalled", gpuMs: Infinity, after: FENCE_GRACE_MS },
  ])("$what: the pixels arrive after $after ms", async ({ gpuMs, after }) => {
    vi.useFakeTimers();
    const gl = fakeGl(gpuMs);
    const dst = new Float32Array(16);
    let done: boolean | null = null;
    void readPixelsAsync(gl as unknown as GL, 0, 0, 2, 2, 0x1908, 0x1406, dst).then((ok) => (done = ok));
    if (after > 100) {
      await vi.advanceTimersByTimeAsync(after - 100);
      expect(done).toBe(null);
    }
    await vi.advanceTimersByTimeAsync(200);
    expect(done).toBe(true);
    expect(dst[0]).toBe(0.5);
  });

  it("answers false once the context is lost while the GPU works", async () => {
    vi.useFakeTimers();
    const gl = fakeGl(10_000, 1000);
    const dst = new Float32Array(16);
    let done: boolean | null = null;
    void readPixelsAsync(gl as unknown as GL, 0, 0, 2, 2, 0x1908, 0x1406, dst).then((ok) => (done = ok));
    await vi.advanceTimersByTimeAsync(1500);
    expect(done).toBe(false);
    expect(dst[0]).toBe(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "./fakeHost";
import { SAVE_FAILED } from "./index";
import { flushOnLeave } from "./saves";
import { makeStore } from "./testSetup";

const A = "/shoot/a.nef";
const B = "/shoot/b.nef";

async function opened() {
  const host = new FakeHost().folder("/shoot", ["a.nef", "b.nef"]);
  const t = makeStore(host);
  await t.s().openFolder("/shoot");
  return { host, ...t };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("sidecar saves", () => {
  it("writes once per address, 400 ms after its last change, with the final record", async () => {
    const { host, s } = await opened();
    expect(s().current).toBe(A);
    for (let i = 1; i <= 10; i++) {
      s().update((a) => {
        a.exposure = i / 10;
      });
      vi.advanceTimersByTime(30);
    }
    await s().setCurrent(B);
    s().update((a) => {
      a.contrast = 12;
    });
    vi.advanceTimersByTime(369);
    expect(host.writesOf(A)).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await vi.runAllTimersAsync();
    expect(host.writesOf(A)).toHaveLength(1);
    expect((host.writesOf(A)[0] as { adjust: { exposure: number } }).adjust.exposure).toBe(1);
    // B had its own timer, started later.
    expect(host.writesOf(B)).toHaveLength(1);
    expect((host.docs.get(B) as { adjust: { contrast: number } }).adjust.contrast).toBe(12);
  });

  it("flushSaves waits for an edit still reading its photo's record (quitting right after a rating)", async () => {
    const host = new FakeHost().folder("/shoot", ["a.nef", "b.nef"]);
    host.failReads.add(B);
    const { s, flushSaves } = makeStore(host);
    await s().openFolder("/shoot");
    expect(s().sidecars[B]).toBeUndefined();
    host.failReads.delete(B);
    host.delayReads.set(B, 50);
    void s().setMeta({ rating: 3 }, [B]);
    const flushed = flushSaves();
    await vi.advanceTimersByTimeAsync(60);
    await expect(flushed).resolves.toBe(true);
    expect((host.docs.get(B) as { meta: { rating: number } } | undefined)?.meta.rating).toBe(3);
  });

  it("flushSaves writes every pending record at once and resolves when they landed", async () => {
    const { host, s, flushSaves, saves } = await opened();
    s().update((a) => {
      a.exposure = 0.5;
    });
    await s().setMeta({ rating: 4 }, [B]);
    expect(saves.pending().sort()).toEqual([A, B]);
    await expect(flushSaves()).resolves.toBe(true);
    expect(saves.pending()).toEqual([]);
    expect((host.docs.get(A) as { adjust: { exposure: number } }).adjust.exposure).toBe(0.5);
    expect((host.docs.get(B) as { meta: { rating: number } }).meta.rating).toBe(4);
    // Nothing is written twice when the timers would have fired.
    await vi.runAllTimersAsync();
    expect(host.writesOf(A)).toHaveLength(1);
  });

  it("pending saves go out when the page is hidden", async () => {
    const { host, s, flushSaves } = await opened();
    const page = new EventTarget();
    const remove = flushOnLeave(flushSaves, page);
    s().update((a) => {
      a.exposure = 0.25;
    });
    page.dispatchEvent(new Event("pagehide"));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.writesOf(A)).toHaveLength(1);
    remove();
  });

  it("a failed write stays pending, is retried at the next flush, and is reported once", async () => {
    const { host, s, saves, warn, flushSaves, useStore } = await opened();
    await s().ensureSidecar(B);
    host.failWrites.set(A, 1).set(B, 1);
    const statuses: string[] = [];
    useStore.subscribe((st, prev) => {
      if (st.status !== prev.status) statuses.push(st.status);
    });
    s().update((a) => {
      a.exposure = 0.7;
    });
    await s().setMeta({ rating: 2 }, [B]);
    await vi.advanceTimersByTimeAsync(400);

    expect(host.writesOf(A)).toHaveLength(1);
    expect(host.docs.get(A)).toBeUndefined();
    expect(saves.failed().sort()).toEqual([A, B]);
    expect(statuses).toEqual([SAVE_FAILED + "Read-only file system (os error 30)"]);
    expect(warn).toHaveBeenCalledWith("save sidecar", expect.any(Error));

    await expect(flushSaves()).resolves.toBe(true);
    expect((host.docs.get(A) as { adjust: { exposure: number } }).adjust.exposure).toBe(0.7);
    expect((host.docs.get(B) as { meta: { rating: number } }).meta.rating).toBe(2);
    expect(saves.pending()).toEqual([]);

    // A later failure is news again.
    s().set({ status: "다른 소식" });
    host.failWrites.set(A, 1);
    s().update((a) => {
      a.exposure = 0.8;
    });
    await vi.advanceTimersByTimeAsync(400);
    expect(statuses).toHaveLength(3);
    expect(s().status.startsWith(SAVE_FAILED)).toBe(true);
  });

  it("a change made while a write fails is not replaced by the failed record", async () => {
    const host = new FakeHost().folder("/shoot", ["a.nef", "b.nef"]);
    let release!: () => void;
    const api = host.api();
    const slow = api.writeSidecar;
    let first = true;
    (api as { writeSidecar: typeof slow }).writeSidecar = async (p, d) => {
      if (first) {
        first = false;
        await new Promise<void>((r) => (release = r));
        throw new Error("disk full");
      }
      return slow(p, d);
    };
    const t = makeStore(host, { api });
    await t.s().openFolder("/shoot");
    t.s().update((a) => {
      a.exposure = 1;
    });
    await vi.advanceTimersByTimeAsync(400);
    t.s().update((a) => {
      a.exposure = 2;
    });
    release();
    await vi.advanceTimersByTimeAsync(400);
    await t.flushSaves();
    expect((host.docs.get(A) as { adjust: { exposure: number } }).adjust.exposure).toBe(2);
  });
});

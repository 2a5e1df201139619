import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "./fakeHost";
import { isJsonObject, lsJson } from "./local";
import { makeStore } from "./testSetup";
import { viewKey } from "./viewMemory";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("view memory", () => {
  it("remembers a folder's selection and zoom, and restores them when it reopens", async () => {
    const host = new FakeHost().folder("/a", ["1.jpg", "2.jpg", "3.jpg"]).folder("/b", ["x.jpg"]);
    const t = makeStore(host);
    t.viewMemory.install(null);
    let center = { x: 0.2, y: 0.7 };
    const panned: unknown[] = [];
    t.viewMemory.setHooks({ center: () => center, panTo: (c) => panned.push(c), frame: (fn) => setTimeout(fn, 0) });
    await t.s().openFolder("/a");
    await t.s().setCurrent("/a/2.jpg");
    t.s().set({ zoom: 2 });
    await vi.advanceTimersByTimeAsync(400);
    await t.s().setCurrent("/a/3.jpg", "toggle");
    // Leaving the folder writes at once, with the state it had; the viewer already shows the
    // next folder, so the centre is the one stored before.
    center = { x: 0.9, y: 0.9 };
    await t.s().openFolder("/b");
    expect(lsJson(viewKey("/a"), isJsonObject, null)).toEqual({ selected: ["/a/2.jpg", "/a/3.jpg"], zoom: 2, current: "/a/3.jpg", center: { x: 0.2, y: 0.7 } });

    center = { x: 0.5, y: 0.5 };
    t.s().set({ zoom: "fit" });
    const opening = t.s().openFolder("/a");
    await vi.runAllTimersAsync();
    await opening;
    expect(t.s().current).toBe("/a/3.jpg");
    expect(t.s().selected).toEqual(["/a/2.jpg", "/a/3.jpg"]);
    expect(t.s().zoom).toBe(2);
    expect(panned).toEqual([{ x: 0.2, y: 0.7 }]);
  });

  it("remembers a selection of more than 2000 photos as the current photo alone", async () => {
    const names = Array.from({ length: 2500 }, (_, i) => `${i}.jpg`);
    const host = new FakeHost().folder("/many", names);
    const t = makeStore(host);
    t.viewMemory.install(null);
    await t.s().openFolder("/many");
    t.s().selectAll();
    expect(t.s().selected).toHaveLength(2500);
    await vi.advanceTimersByTimeAsync(400);
    expect(lsJson(viewKey("/many"), isJsonObject, null)).toMatchObject({ selected: ["/many/0.jpg"], current: "/many/0.jpg", zoom: "fit" });
  });
});

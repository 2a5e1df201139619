import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { captureNumberPattern, nextCaptureNumber } from "../capture/captureNames";
import { FakeHost } from "./fakeHost";
import { lsSet } from "./local";
import { makeStore } from "./testSetup";

const D = "/s/Wed_Capture";

async function shooting(over: Parameters<typeof makeStore>[1] = {}) {
  const host = new FakeHost().folder(D, ["Wed_0001.nef"]);
  host.sessions.set("/s", { root: "/s", name: "Wed", kind: "halvane", folders: { capture: "Wed_Capture", selects: "Wed_Selects", trash: "Wed_Trash" } });
  const t = makeStore(host, over);
  await t.s().openFolder(D);
  await vi.runAllTimersAsync();
  const arrive = async (...names: string[]) => {
    host.folders.set(D, [...host.folders.get(D)!, ...names.map((n) => `${D}/${n}`)]);
    await t.s().refreshFolder();
  };
  return { host, arrive, ...t };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("new captures", () => {
  it("arrive styled, tagged and current, and are announced to the capture screens", async () => {
    const t = await shooting();
    t.host.docs.set(`${D}/Wed_0003.nef`, { v: 1, meta: { keywords: ["own"] }, adjust: { clarity: 5 } });
    t.s().set({
      presets: [{ name: "Warm", adjust: { wb: { mode: "custom", temp: 6500, tint: 0 }, contrast: 15 } }],
      autoMode: "style",
      autoStyle: "Warm",
      autoMeta: { keywords: ["wedding", "own"], rating: 2 },
    });
    await t.arrive("Wed_0002.nef", "Wed_0003.nef");
    expect(t.noteCaptures).toHaveBeenCalledWith([`${D}/Wed_0002.nef`, `${D}/Wed_0003.nef`]);
    const rec = t.s().sidecars[`${D}/Wed_0003.nef`];
    expect(rec.adjust).toMatchObject({ contrast: 15, clarity: 5, wb: { temp: 6500 } });
    expect(rec.meta.keywords).toEqual(["own", "wedding"]);
    expect(rec.meta.rating).toBe(2);
    expect(t.s().sidecars[`${D}/Wed_0002.nef`].meta.keywords).toEqual(["wedding", "own"]);
    expect(t.s().current).toBe(`${D}/Wed_0003.nef`);
    expect(t.s().lastCapture).toBe(`${D}/Wed_0003.nef`);
    await t.flushSaves();
    expect(t.host.docs.get(`${D}/Wed_0003.nef`)).toMatchObject({ adjust: { contrast: 15 }, meta: { keywords: ["own", "wedding"] } });
  });

  it("take the last capture's settings without its spots", async () => {
    const t = await shooting();
    t.s().set({ autoMode: "last" });
    await t.arrive("Wed_0002.nef");
    t.s().update((a) => {
      a.exposure = 0.6;
      a.spots = [{ x: 1 }];
    }, { commit: true });
    await t.arrive("Wed_0003.nef");
    const a = t.s().sidecars[`${D}/Wed_0003.nef`].adjust;
    expect(a.exposure).toBe(0.6);
    expect(a.spots).toEqual([]);
  });

  it.each([
    ["an unknown style leaves their own settings", () => ({ autoMode: "style" as const, autoStyle: "Nope" })],
    ["the defaults mode leaves their own settings", () => ({ autoMode: "defaults" as const })],
  ])("%s", async (_n, fields) => {
    const t = await shooting();
    t.s().set(fields());
    await t.arrive("Wed_0002.nef");
    expect(t.s().sidecars[`${D}/Wed_0002.nef`]?.adjust.contrast ?? 0).toBe(0);
    expect(t.s().current).toBe(`${D}/Wed_0002.nef`);
  });

  it("do not take the viewer when auto-select is off", async () => {
    const t = await shooting({ captureAutoSelect: () => false });
    await t.arrive("Wed_0002.nef");
    expect(t.s().current).toBe(`${D}/Wed_0001.nef`);
  });

  it("in a composition run only the newest stays; the rest go to the session trash", async () => {
    const t = await shooting();
    t.s().set({ composition: true });
    await t.arrive("Wed_0002.nef", "Wed_0003.nef", "Wed_0004.nef");
    expect(t.host.folders.get(D)).toEqual([`${D}/Wed_0001.nef`, `${D}/Wed_0004.nef`]);
    expect(t.host.folders.get("/s/Wed_Trash")).toEqual(["/s/Wed_Trash/Wed_0002.nef", "/s/Wed_Trash/Wed_0003.nef"]);
    expect(t.s().compLast).toBe(`${D}/Wed_0004.nef`);
    await t.arrive("Wed_0005.nef");
    expect(t.host.folders.get(D)).toEqual([`${D}/Wed_0001.nef`, `${D}/Wed_0005.nef`]);
    expect(t.s().current).toBe(`${D}/Wed_0005.nef`);
  });
});

describe("capture numbers", () => {
  it.each([
    ["{session}_{seq4}", "Wed", ["Wed_0007.CR3", "Wed_0012.CR3", "Other_0099.CR3"], 13],
    ["{session}_{seq}", "Wedding", ["Wedding_0001.CR3", "Wedding_0002.CR3"], 3],
    // Literals that mean something in a pattern must match only themselves.
    ["{session}_{seq}", "Kim (2)", ["Kim (2)_0004.NEF", "Kim 2_0040.NEF"], 5],
    ["{session}+{seq}", "a.b", ["a.b+0002.jpg", "aXb+0050.jpg", "a.bb+0060.jpg"], 3],
    ["[{date}]-{seq6}", "S", ["[20250101]-000009.ARW", "x[1]-000777.ARW"], 10],
    ["{session}_{name}", "S", ["S_IMG1.jpg"], 1],
  ])("%s in session %s", (template, session, names, next) => {
    expect(nextCaptureNumber(template, session, names)).toBe(next);
  });

  it("never throws on session names full of pattern syntax", () => {
    expect(() => captureNumberPattern("{session}_{seq}", "((*+?[")).not.toThrow();
  });

  it("a chosen start number wins when larger", () => {
    expect(nextCaptureNumber("{session}_{seq}", "W", ["W_0003.nef"], 20)).toBe(20);
    expect(nextCaptureNumber("{session}_{seq}", "W", ["W_0030.nef"], 20)).toBe(31);
  });

  it("reads the auto-select switch from local storage", async () => {
    const { captureAutoSelect } = await import("../capture/captures");
    const { setKeyValueStore } = await import("./local");
    const { MemoryStorage } = await import("./fakeHost");
    setKeyValueStore(new MemoryStorage());
    expect(captureAutoSelect()).toBe(true);
    lsSet("halvane.capAutoSelect", "0");
    expect(captureAutoSelect()).toBe(false);
  });
});

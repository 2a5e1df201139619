import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "./fakeHost";
import { lsStrings } from "./local";
import { makeStore } from "./testSetup";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("opening folders", () => {
  it.each([
    ["an own session file opens its capture folder", "/s/Wed.hvs", { root: "/s", name: "Wed", kind: "halvane", folders: { capture: "Wed_Capture" } }, "/s/Wed_Capture"],
    ["a Capture One file without own session opens its folder", "/c/Job.COSESSIONDB", { root: "/c", name: "Job", kind: "captureone", folders: { capture: "Capture" } }, "/c"],
    ["an own session whose capture folder is gone opens the file's folder", "/g/Gone.hvs", { root: "/g", name: "Gone", kind: "halvane", folders: { capture: "Missing" } }, "/g"],
  ])("%s", async (_name, file, session, opened) => {
    const host = new FakeHost().folder("/s", []).folder("/s/Wed_Capture", ["1.nef"]).folder("/c", ["x.jpg"]).folder("/g", []);
    host.sessions.set(session.root, session);
    const { s } = makeStore(host);
    await s().openFolder(file);
    expect(s().listing?.path).toBe(opened);
  });

  it("fetches missing Info records in batches of 400, merging each", async () => {
    const names = Array.from({ length: 1000 }, (_, i) => `IMG_${String(i).padStart(4, "0")}.CR3`);
    const host = new FakeHost().folder("/big", names);
    const { s } = makeStore(host);
    await s().openFolder("/big");
    await vi.runAllTimersAsync();
    const sizes = host.calls.filter((c) => c.cmd === "infos").map((c) => (c.args as { paths: string[] }).paths.length);
    expect(sizes).toEqual([400, 400, 200]);
    expect(Object.keys(s().infos)).toHaveLength(1000);
  });

  it("keeps eight recent folders, newest first, and announces a changed list", async () => {
    const host = new FakeHost();
    for (let i = 1; i <= 9; i++) host.folder(`/f${i}`, []);
    const { s, dispatch } = makeStore(host);
    for (let i = 1; i <= 9; i++) await s().openFolder(`/f${i}`);
    expect(lsStrings("halvane.recent")).toEqual(["/f9", "/f8", "/f7", "/f6", "/f5", "/f4", "/f3", "/f2"]);
    expect(dispatch).toHaveBeenCalledWith("halvane-keymap");
    dispatch.mockClear();
    await s().openFolder("/f9");
    expect(dispatch).not.toHaveBeenCalled();
  });

  it("loads stored records and variants, shows variants after their photo, and reopens the last current", async () => {
    const host = new FakeHost().folder("/p", ["a.nef", "b.nef"]);
    host.docs.set("/p/a.nef", {
      v: 1,
      meta: { rating: 3 },
      adjust: { exposure: 0.4 },
      variants: { v7: { v: 1, meta: {}, adjust: { exposure: 2 } }, v2: { v: 1, meta: {}, adjust: {} }, v3: null },
    });
    const t = makeStore(host);
    await t.s().openFolder("/p");
    expect(t.s().images.map((i) => i.name)).toEqual(["a.nef", "a.nef · v2", "a.nef · v7", "b.nef"]);
    const rec = t.s().sidecars["/p/a.nef"];
    expect(rec.meta).toEqual({ rating: 3, label: null, pick: false });
    expect(rec.adjust.exposure).toBe(0.4);
    expect(rec.adjust.contrast).toBe(0);
    expect(t.s().sidecars["/p/a.nef#v7"].adjust.exposure).toBe(2);
    expect(t.s().current).toBe("/p/a.nef");

    await t.s().setCurrent("/p/b.nef");
    const again = makeStore(host, {}, t.storage);
    await again.s().openFolder("/p");
    expect(again.s().current).toBe("/p/b.nef");
  });

  it("rejects when the folder cannot be listed", async () => {
    const { s } = makeStore(new FakeHost());
    await expect(s().openFolder("/nowhere")).rejects.toThrow("os error 2");
  });
});

describe("variants", () => {
  it("names the first v2 and the next one past the highest, saving each at once", async () => {
    const host = new FakeHost().folder("/p", ["a.nef"]);
    const { s } = makeStore(host);
    await s().openFolder("/p");
    s().update((a) => {
      a.exposure = 1.5;
    });
    await s().newVariant(true);
    expect(s().current).toBe("/p/a.nef#v2");
    expect(s().status).toBe("복제 변형 v2 만들었어요");
    expect(s().sidecars["/p/a.nef#v2"].adjust.exposure).toBe(1.5);
    expect(host.readRecord("/p/a.nef#v2")).toMatchObject({ adjust: { exposure: 1.5 } });

    // A stored v7 beside it: the next is v8, a fresh record.
    host.docs.set("/p/a.nef", { ...(host.docs.get("/p/a.nef") as object), variants: { v2: {}, v7: {} } });
    const other = makeStore(host);
    await other.s().openFolder("/p");
    await other.s().newVariant(false);
    expect(other.s().current).toBe("/p/a.nef#v8");
    expect(other.s().status).toBe("새 변형 v8 만들었어요");
    expect(other.s().sidecars["/p/a.nef#v8"].adjust.exposure).toBe(0);
    expect(other.s().images.map((i) => i.path)).toEqual(["/p/a.nef", "/p/a.nef#v2", "/p/a.nef#v7", "/p/a.nef#v8"]);
  });

  it("removes a variant from memory and disk, leaving the photo and its other variants", async () => {
    const host = new FakeHost().folder("/p", ["a.nef"]);
    host.docs.set("/p/a.nef", { v: 1, meta: {}, adjust: { exposure: 1 }, variants: { v2: { adjust: {} }, v3: { adjust: {} } } });
    const { s, flushSaves } = makeStore(host);
    await s().openFolder("/p");
    await s().setCurrent("/p/a.nef#v2");
    s().update((a) => {
      a.contrast = 5;
    });
    await s().deleteVariant("/p/a.nef#v2");
    await flushSaves();
    await vi.runAllTimersAsync();
    expect(s().current).toBe("/p/a.nef");
    expect(s().images.map((i) => i.path)).toEqual(["/p/a.nef", "/p/a.nef#v3"]);
    // The pending edit of the removed variant must not bring it back.
    expect(host.readRecord("/p/a.nef#v2")).toBeNull();
    expect(host.readRecord("/p/a.nef#v3")).not.toBeNull();
    expect(host.readRecord("/p/a.nef")).toMatchObject({ adjust: { exposure: 1 } });
  });

  it("reports a variant that could not be written and keeps it pending", async () => {
    const host = new FakeHost().folder("/p", ["a.nef"]);
    host.failWrites.set("/p/a.nef#v2", 1);
    const { s, flushSaves } = makeStore(host);
    await s().openFolder("/p");
    await s().newVariant(false);
    expect(s().status).toBe("변형 저장 실패: Read-only file system (os error 30)");
    await flushSaves();
    expect(host.readRecord("/p/a.nef#v2")).not.toBeNull();
  });
});

describe("selection", () => {
  it("toggling the current photo out of three makes the nearest remaining one current", async () => {
    const host = new FakeHost().folder("/p", ["1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"]);
    const { s } = makeStore(host);
    await s().openFolder("/p");
    await s().setCurrent("/p/1.jpg");
    await s().setCurrent("/p/3.jpg", "toggle");
    await s().setCurrent("/p/5.jpg", "toggle");
    expect(s().current).toBe("/p/5.jpg");
    await s().setCurrent("/p/5.jpg", "toggle");
    expect(s().selected).toEqual(["/p/1.jpg", "/p/3.jpg"]);
    expect(s().current).toBe("/p/3.jpg");
  });

  it("selects a range from the anchor", async () => {
    const host = new FakeHost().folder("/p", ["1.jpg", "2.jpg", "3.jpg", "4.jpg"]);
    const { s } = makeStore(host);
    await s().openFolder("/p");
    await s().setCurrent("/p/2.jpg");
    await s().setCurrent("/p/4.jpg", "range");
    expect(s().selected).toEqual(["/p/2.jpg", "/p/3.jpg", "/p/4.jpg"]);
    await s().setCurrent("/p/1.jpg", "range");
    expect(s().selected).toEqual(["/p/1.jpg", "/p/2.jpg"]);
  });

  it("moves the selection to the session's selects folder and reports it", async () => {
    const host = new FakeHost().folder("/s/Wed_Capture", ["1.nef", "2.nef", "3.nef"]).folder("/s/Wed_Selects", []);
    host.sessions.set("/s", { root: "/s", name: "Wed", kind: "halvane", folders: { capture: "Wed_Capture", selects: "Wed_Selects", trash: "Wed_Trash" } });
    const { s } = makeStore(host);
    await s().openFolder("/s/Wed_Capture");
    await vi.runAllTimersAsync();
    await s().setCurrent("/s/Wed_Capture/2.nef");
    s().update((a) => {
      a.exposure = 1;
    });
    await s().moveSelected("Selects");
    expect(host.folders.get("/s/Wed_Selects")).toEqual(["/s/Wed_Selects/2.nef"]);
    expect(s().status).toBe("1장을 Wed_Selects(으)로 옮겼어요");
    expect(s().current).toBe("/s/Wed_Capture/3.nef");
    expect(s().sidecars["/s/Wed_Capture/2.nef"]).toBeUndefined();
    // The edit was written before the photo left.
    expect(host.writesOf("/s/Wed_Capture/2.nef")).toHaveLength(1);
  });

  it("an edit that could not be saved before a move follows the photo", async () => {
    const host = new FakeHost().folder("/p", ["1.nef", "2.nef"]);
    host.failWrites.set("/p/1.nef", 1);
    const { s, flushSaves } = makeStore(host);
    await s().openFolder("/p");
    s().update((a) => void (a.exposure = 0.9));
    await s().moveSelected("Trash");
    await flushSaves();
    expect(host.docs.get("/p/1.nef")).toBeUndefined();
    expect(host.docs.get("/p/Trash/1.nef")).toMatchObject({ adjust: { exposure: 0.9 } });
  });
});

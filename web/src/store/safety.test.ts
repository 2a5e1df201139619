import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "./fakeHost";
import { READ_FAILED, RECIPES_UNREAD } from "./index";
import { ALBUMS_FAILED } from "./folder";
import { visibleRows } from "./selection";
import { makeStore } from "./testSetup";

const A = "/shoot/a.nef";
const B = "/shoot/b.nef";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const edited = { v: 1, meta: { rating: 0, label: "red" }, adjust: { exposure: 1.5, contrast: 40 }, variants: { v2: { v: 1, meta: {}, adjust: { exposure: -1 } } } };

describe("a sidecar that cannot be read", () => {
  it.each([
    ["a rating", (t: ReturnType<typeof makeStore>) => t.s().setMeta({ rating: 4 })],
    ["an edit", (t: ReturnType<typeof makeStore>) => t.s().update((a) => void (a.exposure = 0))],
    ["a paste", async (t: ReturnType<typeof makeStore>) => {
      t.s().set({ clipboard: { exposure: 0 } });
      await t.s().paste([A]);
    }],
    ["a reset", (t: ReturnType<typeof makeStore>) => t.s().resetPaths([A])],
  ])("is not replaced by %s, and its record arrives with the retry", async (_what, act) => {
    const host = new FakeHost().folder("/shoot", ["a.nef", "b.nef"]);
    host.docs.set(A, structuredClone(edited));
    host.failReads.add(A);
    const t = makeStore(host);
    const statuses: string[] = [];
    t.useStore.subscribe((st, prev) => st.status !== prev.status && statuses.push(st.status));
    await t.s().openFolder("/shoot");
    // Shown, but without a record: nothing can be saved over what is on disk.
    expect(t.s().current).toBe(A);
    expect(t.s().sidecars[A]).toBeUndefined();
    await act(t);
    await t.flushSaves();
    expect(host.writesOf(A)).toEqual([]);
    expect(host.docs.get(A)).toEqual(edited);
    expect(statuses).toEqual([READ_FAILED + "connection to the host was lost"]);

    // The host is back: the retry reads the record, its variant shows, and the next rating keeps the edits.
    host.failReads.clear();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.s().sidecars[A]?.adjust.exposure).toBe(1.5);
    expect(t.s().images.map((i) => i.name)).toEqual(["a.nef", "a.nef · v2", "b.nef"]);
    await t.s().setMeta({ rating: 2 }, [A]);
    await t.flushSaves();
    expect(host.docs.get(A)).toMatchObject({ meta: { rating: 2, label: "red" }, adjust: { exposure: 1.5, contrast: 40 } });
    expect(t.reads.list()).toEqual([]);
  });

  it("keeps retrying with a growing pause, and an unread photo left behind is given up", async () => {
    const host = new FakeHost().folder("/shoot", ["a.nef"]).folder("/other", ["c.nef"]);
    host.failReads.add(A);
    const t = makeStore(host);
    await t.s().openFolder("/shoot");
    const reads = () => host.count("read_sidecars") + host.count("read_sidecar");
    const first = reads();
    await vi.advanceTimersByTimeAsync(1000);
    await vi.advanceTimersByTimeAsync(2000);
    expect(reads() - first).toBe(2);
    expect(t.warn).toHaveBeenCalledWith("read sidecar", expect.any(Error));
    await t.s().openFolder("/other");
    await vi.advanceTimersByTimeAsync(30000);
    expect(t.reads.list()).toEqual([]);
  });
});

describe("writes to one sidecar", () => {
  it("land in the order they were made even when the first one is slow", async () => {
    const host = new FakeHost().folder("/shoot", ["a.nef"]);
    const t = makeStore(host);
    await t.s().openFolder("/shoot");
    host.delayWrites.set(A, [300, 0]);
    t.s().update((a) => void (a.exposure = 1));
    await vi.advanceTimersByTimeAsync(400);
    t.s().update((a) => void (a.exposure = 2));
    const flushed = t.flushSaves();
    await vi.advanceTimersByTimeAsync(300);
    expect(await flushed).toBe(true);
    expect(host.writesOf(A)).toHaveLength(2);
    expect(host.docs.get(A)).toMatchObject({ adjust: { exposure: 2 } });
  });
});

describe("folder operations", () => {
  it("a slow folder opened first does not replace a fast one opened after it", async () => {
    const host = new FakeHost().folder("/slow", ["s.nef"]).folder("/fast", ["f.nef"]);
    host.delayLists.set("/slow", 500);
    const t = makeStore(host);
    const slow = t.s().openFolder("/slow");
    await t.s().openFolder("/fast");
    await vi.advanceTimersByTimeAsync(500);
    await slow;
    expect(t.s().listing?.path).toBe("/fast");
    expect(t.s().current).toBe("/fast/f.nef");
  });

  it("a move onto a taken name keeps each record with its own photo", async () => {
    const host = new FakeHost().folder("/p", ["1.nef", "2.nef"]).folder("/p/Trash", ["1.nef"]);
    host.docs.set("/p/Trash/1.nef", { v: 1, meta: { rating: 5 }, adjust: { exposure: -2 } });
    host.failWrites.set("/p/1.nef", 1);
    const t = makeStore(host);
    await t.s().openFolder("/p");
    t.s().update((a) => void (a.exposure = 0.9));
    await t.s().moveSelected("Trash");
    await t.flushSaves();
    expect(host.folders.get("/p/Trash")).toEqual(["/p/Trash/1.nef", "/p/Trash/1-1.nef"]);
    expect(host.docs.get("/p/Trash/1.nef")).toEqual({ v: 1, meta: { rating: 5 }, adjust: { exposure: -2 } });
    expect(host.docs.get("/p/Trash/1-1.nef")).toMatchObject({ adjust: { exposure: 0.9 } });
    expect(t.s().status).toBe("1장을 Trash(으)로 옮겼어요");
  });

  it("a move answered after another folder was opened leaves that folder on screen", async () => {
    const host = new FakeHost().folder("/p", ["1.nef"]).folder("/q", ["9.nef"]);
    const t = makeStore(host);
    await t.s().openFolder("/p");
    host.delayLists.set("/p", 500);
    const move = t.s().moveSelected("Trash");
    await vi.advanceTimersByTimeAsync(0);
    await t.s().openFolder("/q");
    await vi.advanceTimersByTimeAsync(500);
    await move;
    expect(t.s().listing?.path).toBe("/q");
    expect(t.s().current).toBe("/q/9.nef");
  });
});

describe("records from outside", () => {
  it("a sidecar with wrongly typed metadata opens, filters and navigates", async () => {
    const host = new FakeHost().folder("/shoot", ["a.nef", "b.nef"]);
    host.docs.set(A, { v: 1, meta: { keywords: 5, rating: -3, label: 7, title: ["x"], pick: "yes", client: "Mina" }, adjust: {} });
    host.docs.set(B, { v: 1, meta: { keywords: ["sea", 4], rating: 9 }, adjust: {} });
    const t = makeStore(host);
    await t.s().openFolder("/shoot");
    expect(t.s().sidecars[A].meta).toEqual({ rating: 0, label: null, pick: false, client: "Mina" });
    expect(t.s().sidecars[B].meta).toEqual({ rating: 5, label: null, pick: false, keywords: ["sea"] });
    t.s().set({ filterKeyword: "sea", search: "sea" });
    expect(visibleRows(t.s()).map((r) => r.path)).toEqual([B]);
    t.s().set({ filterKeyword: null, search: "", filterRating: 1 });
    expect(visibleRows(t.s()).map((r) => r.path)).toEqual([B]);
  });

  it("a subscriber that throws does not keep the change from the others", async () => {
    const reportError = vi.fn();
    vi.stubGlobal("reportError", reportError);
    const t = makeStore(new FakeHost());
    const heard: string[] = [];
    t.useStore.subscribe(() => {
      throw new RangeError("Invalid count value: -1");
    });
    t.useStore.subscribe((st) => heard.push(st.status));
    t.s().set({ status: "x" });
    expect(heard).toEqual(["x"]);
    expect(reportError).toHaveBeenCalledWith(expect.any(RangeError));
    vi.unstubAllGlobals();
  });
});

describe("shared settings documents", () => {
  it("albums: a failed read writes nothing; two saves in a row both land beside other folders' albums", async () => {
    const host = new FakeHost().folder("/shoot", ["a.nef"]);
    const other = [{ id: "x", name: "Other", paths: ["/else/1.nef"] }];
    host.settings.set("albums", { "/else": other });
    const t = makeStore(host);
    await t.s().openFolder("/shoot");
    host.failReads.add("settings:albums");
    await t.s().saveAlbums([{ id: "a", name: "Picks", paths: [A] }]);
    expect(host.count("write_settings")).toBe(0);
    expect(t.s().status).toBe(ALBUMS_FAILED + "connection to the host was lost");

    host.failReads.clear();
    const one = [{ id: "a", name: "Picks", paths: [A] }];
    const two = [...one, { id: "b", name: "Maybe", paths: [] }];
    await Promise.all([t.s().saveAlbums(one), t.s().saveAlbums(two)]);
    expect(host.settings.get("albums")).toEqual({ "/else": other, "/shoot": two });
  });

  it("albums that could not be shown are kept when new ones are saved", async () => {
    const host = new FakeHost().folder("/shoot", ["a.nef"]);
    const mine = [{ id: "old", name: "Kept", paths: [A] }];
    host.settings.set("albums", { "/shoot": mine });
    host.failReads.add("settings:albums");
    const t = makeStore(host);
    await t.s().openFolder("/shoot");
    expect(t.s().albums).toEqual([]);
    host.failReads.clear();
    const added = { id: "new", name: "Added", paths: [] };
    await t.s().saveAlbums([added]);
    expect(host.settings.get("albums")).toEqual({ "/shoot": [...mine, added] });
    expect(t.s().albums).toEqual([...mine, added]);
  });

  it("presets and recipes that could not be read are never written over", async () => {
    const host = new FakeHost().folder("/shoot", ["a.nef"]);
    host.presets = [{ name: "Mine", adjust: { exposure: 1 } }];
    host.settings.set("recipes", [{ id: "r1", name: "Client" }]);
    host.failReads.add("presets").add("settings:recipes");
    const t = makeStore(host);
    await expect(t.s().loadPresets()).rejects.toThrow("lost");
    await expect(t.s().loadRecipes()).rejects.toThrow("lost");
    await t.s().openFolder("/shoot");
    await expect(t.s().savePreset("New", ["exposure"])).rejects.toThrow("lost");
    t.s().setRecipe(0, { quality: 50 });
    t.s().replaceRecipes([...t.s().recipes].slice(1), 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.count("write_presets") + host.count("write_settings")).toBe(0);
    expect(t.s().status).toBe(RECIPES_UNREAD);

    // Once the presets can be read, a new one is saved beside the stored ones.
    host.failReads.clear();
    await t.s().savePreset("New", ["exposure"]);
    expect((host.presets as { name: string }[]).map((p) => p.name)).toEqual(["Mine", "New"]);
  });

  it("a replaced recipe list is written at once and the edited recipe stays inside it", async () => {
    const host = new FakeHost().folder("/shoot", ["a.nef"]);
    host.settings.set("recipes", [{ id: "r1", name: "One" }, { id: "r2", name: "Two" }]);
    const t = makeStore(host);
    await t.s().loadRecipes();
    t.s().set({ recipeIdx: 4 });
    t.s().setRecipe(3, { quality: 50 });
    const list = t.s().recipes.slice(0, 4);
    t.s().replaceRecipes(list);
    expect(t.s().recipeIdx).toBe(3);
    await vi.advanceTimersByTimeAsync(0);
    expect((host.settings.get("recipes") as { id: string }[]).map((r) => r.id)).toEqual(list.map((r) => r.id));
    // The pending field edit is part of the list just written; no later write follows it.
    const writes = host.count("write_settings");
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.count("write_settings")).toBe(writes);
  });
});

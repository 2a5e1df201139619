import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../store/fakeHost";
import { makeStore } from "../store/testSetup";
import {
  addKeywords,
  applyMetaPreset,
  cleanPreset,
  createLibrary,
  exifRows,
  keywordGroups,
  keywordSuggestions,
  mapUrl,
  metaPresets,
  shutterText,
  splitKeywords,
  toggleKeyword,
  type KeywordGroup,
  type MetaPreset,
} from "./metaOps";

const P = (n: number) => `/p/${n}.nef`;

async function photos(n: number, stored: Record<number, object> = {}, unreadable: number[] = []) {
  const host = new FakeHost().folder("/p", Array.from({ length: n }, (_, i) => `${i + 1}.nef`));
  for (const [i, meta] of Object.entries(stored)) host.docs.set(P(Number(i)), { v: 1, meta, adjust: { exposure: Number(i) } });
  for (const i of unreadable) host.failReads.add(P(i));
  const t = makeStore(host);
  await t.s().openFolder("/p");
  return { host, ...t };
}
const keywords = (t: Awaited<ReturnType<typeof photos>>, n: number) => t.s().sidecars[P(n)]?.meta.keywords ?? [];

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe("keywords of the selection", () => {
  it("adds a comma list once to every selected photo, after each photo's own", async () => {
    const t = await photos(2, { 1: { keywords: ["bride"] } });
    t.s().select([P(1), P(2)]);
    expect(splitKeywords(" bride, ,church,bride , rings,")).toEqual(["bride", "church", "rings"]);
    await addKeywords(splitKeywords("church, ,rings,church"), t.useStore);
    expect(keywords(t, 1)).toEqual(["bride", "church", "rings"]);
    expect(keywords(t, 2)).toEqual(["church", "rings"]);
    await vi.runAllTimersAsync();
    expect((t.host.readRecord(P(2)) as { meta: { keywords: string[] } }).meta.keywords).toEqual(["church", "rings"]);
  });

  it("a library chip adds to the photos that lack it, then takes it off all of them", async () => {
    const t = await photos(3, { 1: { keywords: ["kid"] }, 2: { keywords: ["kid", "dog"] } });
    t.s().select([P(1), P(2), P(3)]);
    await toggleKeyword("kid", t.useStore);
    expect([1, 2, 3].map((n) => keywords(t, n))).toEqual([["kid"], ["kid", "dog"], ["kid"]]);
    await toggleKeyword("kid", t.useStore);
    expect([1, 2, 3].map((n) => keywords(t, n))).toEqual([[], ["dog"], []]);
  });

  it("skips and counts a photo whose record cannot be read, leaving its sidecar as it is", async () => {
    // The folder's batch read fails too, so neither record is in memory at first.
    const t = await photos(2, { 2: { keywords: ["old"], title: "kept" } }, [2]);
    t.s().select([P(1), P(2)]);
    const before = JSON.stringify(t.host.readRecord(P(2)));
    const r = await addKeywords(["new"], t.useStore);
    // Past the save delay (the failed read keeps retrying, so the timers never all run out).
    await vi.advanceTimersByTimeAsync(1000);
    expect(r).toEqual({ changed: 1, skipped: 1 });
    expect(JSON.stringify(t.host.readRecord(P(2)))).toBe(before);
    expect(t.host.writesOf(P(2))).toEqual([]);
    expect(t.s().status).toBe("기록을 읽지 못한 1장은 건너뛰었어요");
  });

  it("suggests the keywords in memory by count, without the current photo's own", async () => {
    const t = await photos(3, { 1: { keywords: ["a", "b"] }, 2: { keywords: ["c", "b"] }, 3: { keywords: ["c", "d", "b"] } });
    await t.s().setCurrent(P(1));
    expect(keywordSuggestions(t.s().sidecars, P(1))).toEqual(["c", "d"]);
    expect(keywordSuggestions(t.s().sidecars, null, 2)).toEqual(["b", "c"]);
  });
});

describe("metadata presets", () => {
  it("set the texts they hold and add their keywords; empty ones leave the photo's values", async () => {
    const t = await photos(2, { 1: { creator: "Kim", keywords: ["x"] }, 2: { caption: "c2" } });
    t.s().select([P(1), P(2)]);
    const plain = cleanPreset({ name: "studio", creator: "", copyright: "© Studio", keywords: [] });
    expect(plain).toEqual({ name: "studio", copyright: "© Studio" });
    await applyMetaPreset(plain, t.useStore);
    expect(t.s().sidecars[P(1)].meta).toMatchObject({ creator: "Kim", copyright: "© Studio", keywords: ["x"] });
    expect(t.s().sidecars[P(2)].meta.keywords).toBeUndefined();
    await applyMetaPreset({ name: "k", keywords: ["y", "x"], title: "T" }, t.useStore);
    expect(t.s().sidecars[P(1)].meta).toMatchObject({ title: "T", keywords: ["x", "y"] });
    expect(t.s().sidecars[P(1)].meta).not.toHaveProperty("caption");
    expect(t.s().sidecars[P(2)].meta).toMatchObject({ title: "T", caption: "c2", keywords: ["y", "x"] });
  });

  it("read back from what is stored, dropping entries that are not presets", () => {
    expect(metaPresets([{ name: "a", title: "", keywords: ["k", 3] }, { title: "no name" }, 7])).toEqual([{ name: "a", keywords: ["k"] }]);
    expect(keywordGroups([{ name: "g", keywords: ["a", null] }, { keywords: [] }])).toEqual([{ name: "g", keywords: ["a"] }]);
  });
});

describe("a settings library", () => {
  const make = (host: FakeHost, said: string[]) =>
    createLibrary<MetaPreset>("metaPresets", metaPresets, { blocked: "blocked", failed: "failed:" }, () => host.api(), (s) => said.push(s));

  it("writes the whole list after each change; a name saved again goes to the end", async () => {
    const host = new FakeHost();
    host.settings.set("metaPresets", [{ name: "a" }, { name: "b" }]);
    const lib = make(host, []);
    await lib.change((l) => [...l.filter((p) => p.name !== "a"), { name: "a", creator: "Lee" }]);
    expect(host.settings.get("metaPresets")).toEqual([{ name: "b" }, { name: "a", creator: "Lee" }]);
  });

  it("never writes over a list it could not read, and keeps a list whose write failed marked unsaved", async () => {
    const host = new FakeHost();
    host.settings.set("metaPresets", [{ name: "kept" }]);
    host.failReads.add("settings:metaPresets");
    const said: string[] = [];
    const lib = make(host, said);
    await lib.load();
    expect(await lib.change((l) => [...l, { name: "new" }])).toBe(false);
    expect(host.settings.get("metaPresets")).toEqual([{ name: "kept" }]);
    expect(said).toEqual(["blocked"]);
    // The store answers again: the next change reads first and keeps what was stored.
    host.failReads.clear();
    const api = host.api();
    const failing = { ...api, writeSettings: async () => Promise.reject(new Error("disk full")) };
    const lib2 = createLibrary<KeywordGroup>("keywordLib", keywordGroups, { blocked: "blocked", failed: "failed:" }, () => failing, (s) => said.push(s));
    await lib2.change((l) => [...l, { name: "g", keywords: [] }]);
    expect(lib2.use.getState()).toMatchObject({ list: [{ name: "g", keywords: [] }], unsaved: true });
    expect(said.at(-1)).toBe("failed: disk full");
    expect(await lib.change((l) => [...l, { name: "new" }])).toBe(true);
    expect(host.settings.get("metaPresets")).toEqual([{ name: "kept" }, { name: "new" }]);
  });
});

describe("shooting data", () => {
  it("reads shutter times, the map address and the table rows", () => {
    expect([0.004, 2, 1 / 3, 0].map(shutterText)).toEqual(["1/250s", "2s", "1/3s", ""]);
    const url = new URL(mapUrl(37.56654, 126.97797, "서울 1.jpg"));
    expect(url.protocol).toBe("https:");
    expect(url.hostname).toBe("www.openstreetmap.org");
    expect([url.searchParams.get("mlat"), url.searchParams.get("mlon"), url.searchParams.get("query")]).toEqual(["37.566540", "126.977970", "서울 1.jpg"]);
    expect(exifRows("a.nef", null, undefined)).toEqual([]);
    const info = { width: 6000, height: 4000, iso: 200, shutter: 0.004, aperture: 2.8, focalLen: 85, timestamp: 0, make: "Nikon", model: "Z8", lens: "", gps: [37.5, 127.25, 31.6] } as never;
    const rows = Object.fromEntries(exifRows("a.nef", info, { rating: 3, label: null, pick: false }).map((r) => [r.label, r.value]));
    expect(rows).toMatchObject({ Camera: "Nikon Z8", Lens: "—", Shutter: "1/250s", Aperture: "f/2.8", "Focal length": "85mm", Date: "—", GPS: "37.50000, 127.25000 · 32 m", Rating: "★★★", Label: "—" });
  });
});

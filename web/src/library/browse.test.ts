import { afterEach, describe, expect, it } from "vitest";
import { defaultAdjust } from "../develop/adjust";
import type { Info } from "../core/types";
import {
  applyStacks,
  buildStacks,
  customOrder,
  dayLabel,
  facetsOf,
  hiddenByType,
  inAlbum,
  isAdjusted,
  kindOf,
  orderKey,
  reorder,
  searchTerms,
  textScore,
  visibleImages,
  type Row,
  type SidecarRecord,
} from "./browse";

const row = (path: string, extra: Partial<Row> = {}): Row => {
  const file = path.replace(/#.*$/, "").split("/").pop()!;
  const variant = /#(\w+)$/.exec(path)?.[1];
  return {
    name: variant ? `${file} · ${variant}` : file,
    path,
    size: 1,
    mtime: 0,
    ext: file.split(".").pop()!,
    isDir: false,
    ...extra,
  };
};

const paths = (rows: { path: string }[]) => rows.map((r) => r.path);

const info = (over: Partial<Info>): Info => ({
  width: 1,
  height: 1,
  rawWidth: 1,
  rawHeight: 1,
  flip: 0,
  camMul: [1, 1, 1, 1],
  preMul: [1, 1, 1, 1],
  rgbCam: [],
  camXyz: [],
  iso: 100,
  shutter: 0.01,
  aperture: 4,
  focalLen: 35,
  timestamp: 0,
  make: "Canon",
  model: "Canon EOS R5",
  lens: "RF24-70mm",
  kind: "raw",
  ...over,
});

describe("kinds and hidden types", () => {
  it.each([
    ["a.CR3", "raw"],
    ["a.x3f", "raw"],
    ["a.JPEG", "jpeg"],
    ["a.tif", "tiff"],
    ["a.hif", "heif"],
    ["a.avif", "heif"],
    ["a.png", "png"],
    ["a.hvhdr", null],
    ["noext", null],
  ])("kindOf(%s) = %s", (name, kind) => {
    expect(kindOf(name)).toBe(kind);
  });

  it.each<[string, string[], string[]]>([
    ["raw and jpeg pair shows only the raw", ["/f/IMG_1.CR3", "/f/IMG_1.JPG"], ["/f/IMG_1.JPG"]],
    ["a jpeg alone stays", ["/f/IMG_1.JPG", "/f/IMG_2.CR3"], []],
    ["case differs between the pair", ["/f/img_1.cr3", "/f/IMG_1.jpg"], ["/f/IMG_1.jpg"]],
    ["heif pairs too", ["/f/A.arw", "/f/A.HEIC"], ["/f/A.HEIC"]],
    ["other folder is no pair", ["/f/A.arw", "/g/A.jpg"], []],
    ["variants of the jpeg go with it", ["/f/A.nef", "/f/A.jpg", "/f/A.jpg#v2"], ["/f/A.jpg", "/f/A.jpg#v2"]],
  ])("jpegPair: %s", (_n, files, hidden) => {
    expect([...hiddenByType(files.map((p) => row(p)), ["jpegPair"])]).toEqual(hidden);
  });

  it("hides listed kinds, variants included", () => {
    const rows = ["/f/a.png", "/f/a.png#v1", "/f/b.dng"].map((p) => row(p));
    expect([...hiddenByType(rows, ["png"])]).toEqual(["/f/a.png", "/f/a.png#v1"]);
    expect(hiddenByType(rows, undefined).size).toBe(0);
  });
});

describe("search", () => {
  it.each<[string, string[]]>([
    ["red car", ["red", "car"]],
    ['"red car" Blue', ["red car", "blue"]],
    ['  "unclosed phrase', ["unclosed", "phrase"]],
    ['"" x', ["x"]],
    ["", []],
  ])("terms of %j", (text, terms) => {
    expect(searchTerms(text)).toEqual(terms);
  });

  it("any term matches; a quoted phrase must occur whole", () => {
    const rows = [row("/f/a.jpg"), row("/f/b.jpg"), row("/f/c.jpg")];
    const records: Record<string, SidecarRecord> = {
      "/f/a.jpg": { meta: { keywords: ["car"] } },
      "/f/b.jpg": { meta: { caption: "A Red Car at dusk" } },
      "/f/c.jpg": { meta: { title: "car red" } },
    };
    expect(paths(visibleImages(rows, records, { search: "red car" }, {}))).toEqual(["/f/a.jpg", "/f/b.jpg", "/f/c.jpg"]);
    expect(paths(visibleImages(rows, records, { search: '"red car"' }, {}))).toEqual(["/f/b.jpg"]);
  });
});

describe("sorting", () => {
  const rows = [row("/f/B.jpg"), row("/f/B.jpg#v1"), row("/f/a.jpg"), row("/f/c.jpg")];
  const records: Record<string, SidecarRecord> = {
    "/f/B.jpg": { meta: { rating: 3, label: "green" } },
    "/f/B.jpg#v1": { meta: { rating: 3 } },
    "/f/a.jpg": { meta: { rating: 5, label: "red" } },
    "/f/c.jpg": { meta: { rating: 3, label: "purple" } },
  };
  it.each<[string, boolean, string[]]>([
    ["name", false, ["/f/B.jpg", "/f/B.jpg#v1", "/f/a.jpg", "/f/c.jpg"]],
    ["name", true, ["/f/c.jpg", "/f/B.jpg", "/f/B.jpg#v1", "/f/a.jpg"]],
    ["rating", true, ["/f/a.jpg", "/f/B.jpg", "/f/B.jpg#v1", "/f/c.jpg"]],
    ["rating", false, ["/f/B.jpg", "/f/B.jpg#v1", "/f/c.jpg", "/f/a.jpg"]],
    ["label", false, ["/f/a.jpg", "/f/B.jpg", "/f/c.jpg", "/f/B.jpg#v1"]],
  ])("by %s, descending %s", (sortBy, sortDesc, want) => {
    expect(paths(visibleImages(rows, records, {}, { sortBy, sortDesc }))).toEqual(want);
  });

  it("by date uses the capture time, else the file time", () => {
    const rs = [row("/f/a.nef", { mtime: 50 }), row("/f/b.nef", { mtime: 10 }), row("/f/c.nef", { mtime: 30 })];
    const infos = { "/f/a.nef": info({ timestamp: 20 }) };
    expect(paths(visibleImages(rs, {}, { infos }, { sortBy: "date" }))).toEqual(["/f/b.nef", "/f/a.nef", "/f/c.nef"]);
  });

  afterEach(() => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it("custom order puts saved paths first and the rest in listing order", () => {
    const store = new Map<string, string>([[orderKey("/f"), JSON.stringify(["/f/c.jpg", "/f/gone.jpg", "/f/a.jpg"])]]);
    (globalThis as { localStorage?: unknown }).localStorage = { getItem: (k: string) => store.get(k) ?? null };
    expect(paths(visibleImages(rows, records, { folder: "/f" }, { sortBy: "custom", sortDesc: true }))).toEqual([
      "/f/c.jpg",
      "/f/a.jpg",
      "/f/B.jpg",
      "/f/B.jpg#v1",
    ]);
    store.set(orderKey("/g"), '{"not":"a list"}');
    expect(customOrder("/g")).toEqual([]);
    expect(customOrder("/none")).toEqual([]);
  });
});

describe("filters and albums", () => {
  const rows = ["/f/1.jpg", "/f/2.jpg", "/f/3.jpg", "/f/4.jpg"].map((p) => row(p));
  const edited = { ...defaultAdjust(), exposure: 0.5 };
  const records: Record<string, SidecarRecord> = {
    "/f/1.jpg": { meta: { rating: 5, label: "red", keywords: ["Beach"] }, adjust: edited },
    "/f/2.jpg": { meta: { rating: 4, label: "red", exportedAt: 1 } },
    "/f/3.jpg": { meta: { rating: 3, label: "red" } },
    "/f/4.jpg": { meta: { rating: 5, label: "blue" } },
  };
  it.each<[string, object, string[]]>([
    ["rating", { filterRating: 4 }, ["/f/1.jpg", "/f/2.jpg", "/f/4.jpg"]],
    ["label", { filterLabel: "blue" }, ["/f/4.jpg"]],
    ["keyword ignores case", { filterKeyword: "beach" }, ["/f/1.jpg"]],
    ["adjusted", { filterStatus: "adjusted" }, ["/f/1.jpg"]],
    ["exported", { filterStatus: "notExported" }, ["/f/1.jpg", "/f/3.jpg", "/f/4.jpg"]],
    ["smart album rating 4 and red", { album: { id: "s", name: "s", rule: { rating: 4, label: "red" } } }, ["/f/1.jpg", "/f/2.jpg"]],
    ["manual album by base path", { album: { id: "m", name: "m", paths: ["/f/3.jpg"] } }, ["/f/3.jpg"]],
  ])("%s", (_n, state, want) => {
    expect(paths(visibleImages(rows, records, state, {}))).toEqual(want);
  });

  it("manual albums hold the variants of a listed base file", () => {
    expect(inAlbum({ id: "m", name: "m", paths: ["/f/a.nef"] }, "/f/a.nef#v2", null)).toBe(true);
    expect(inAlbum({ id: "m", name: "m", paths: ["/f/a.nef#v2"] }, "/f/a.nef#v2", null)).toBe(true);
    expect(inAlbum({ id: "m", name: "m", paths: ["/f/a.nef#v2"] }, "/f/a.nef", null)).toBe(false);
  });

  it("facets come from the base file's metadata and the time shift", () => {
    const inf = info({ timestamp: new Date(2025, 4, 1, 23, 30).getTime() / 1000, iso: 99.6, focalLen: 35.4 });
    expect(facetsOf(inf, { timeShift: 3600 })).toEqual({
      camera: "Canon EOS R5",
      lens: "RF24-70mm",
      iso: 100,
      focal: 35,
      day: "2025-05-02",
    });
    expect(facetsOf(info({ make: "SONY", model: "ILCE-7M4", look: "Velvia" }), null).camera).toBe("SONY ILCE-7M4");
    expect(facetsOf(undefined, null)).toEqual({});
    const rs = [row("/f/a.nef"), row("/f/a.nef#v1"), row("/f/b.nef")];
    const infos = { "/f/a.nef": inf, "/f/b.nef": info({ model: "Canon EOS R6" }) };
    expect(paths(visibleImages(rs, {}, { infos, facets: { camera: "Canon EOS R5" } }, {}))).toEqual(["/f/a.nef", "/f/a.nef#v1"]);
  });
});

describe("isAdjusted", () => {
  const d = defaultAdjust;
  it.each<[string, unknown, boolean]>([
    ["no record", null, false],
    ["the defaults", d(), false],
    ["only lens correction off", { ...d(), lens: { ...d().lens, enabled: false } }, false],
    ["only sharpening and noise at zero", { ...d(), sharpen: { ...d().sharpen, amount: 0 }, noise: { ...d().noise, luma: 0, color: 0 } }, false],
    ["all three raster defaults", { ...d(), sharpen: { ...d().sharpen, amount: 0 }, noise: { ...d().noise, luma: 0, color: 0 }, lens: { ...d().lens, enabled: false } }, false],
    ["profile, base and match are not edits", { ...d(), profile: "x", base: "linear", jpegMatch: { a: 1 } }, false],
    ["an as-shot balance of its own", { ...d(), wb: { mode: "asShot", temp: 4100, tint: 3 } }, false],
    ["the clarity method left at its default", { ...d(), clarityMode: "natural" }, false],
    ["exposure changed", { ...d(), exposure: 0.3 }, true],
    ["exposure with lens off", { ...d(), exposure: 0.3, lens: { ...d().lens, enabled: false } }, true],
    ["a custom balance", { ...d(), wb: { mode: "custom", temp: 5500, tint: 0 } }, true],
    ["another clarity method", { ...d(), clarityMode: "punch" }, true],
    ["a layer", { ...d(), layers: [{ id: "L1" }] }, true],
  ])("%s: %s", (_n, rec, want) => {
    expect(isAdjusted(rec)).toBe(want);
  });
});

describe("stacks", () => {
  const shots = ["e", "c", "a", "d", "b"].map((n, i) => row(`/f/${n}.jpg`, { mtime: 100 + i }));
  const lone = row("/f/z.jpg", { mtime: 115 });
  const variant = row("/f/c.jpg#v1", { mtime: 500 });
  const all = [...shots, lone, variant];

  it("a burst one second apart and a shot ten seconds later give one stack of five", () => {
    const stacks = buildStacks(all, 2);
    expect([...stacks.keys()]).toEqual(["/f/a.jpg"]);
    expect(stacks.get("/f/a.jpg")).toEqual(paths(shots));
    expect(buildStacks(all, 0).size).toBe(0);
  });

  it("shows the top with its count, members and variants only while open", () => {
    const stacks = buildStacks(all, 2);
    const shown = (open: string[]) => applyStacks(all, stacks, open).map((d) => [d.row.path, d.count, d.top]);
    expect(shown([])).toEqual([
      ["/f/a.jpg", 5, "/f/a.jpg"],
      ["/f/z.jpg", 0, null],
    ]);
    const opened = shown(["/f/a.jpg"]);
    expect(opened).toHaveLength(7);
    expect(opened).toContainEqual(["/f/c.jpg#v1", 0, "/f/a.jpg"]);
    expect(opened).toContainEqual(["/f/e.jpg", 0, "/f/a.jpg"]);
  });
});

describe("reorder", () => {
  const all = ["a", "b", "c", "d", "e"];
  it.each<[string, string[], string[], string | null, string[]]>([
    ["into a fresh order", [], ["d"], "b", ["a", "d", "b", "c", "e"]],
    ["keeps saved order, drops gone paths", ["c", "x", "a"], ["e"], "a", ["c", "e", "a", "b", "d"]],
    ["several, in merged order, to the end", [], ["d", "a"], null, ["b", "c", "e", "a", "d"]],
    ["target gone: at the end", [], ["a"], "zz", ["b", "c", "d", "e", "a"]],
  ])("%s", (_n, saved, moved, before, want) => {
    expect(reorder(all, saved, moved, before)).toEqual(want);
  });
});

describe("dayLabel and textScore", () => {
  it("formats a Korean date with its weekday", () => {
    expect(dayLabel(new Date(2025, 4, 1, 12).getTime() / 1000)).toBe("2025년 5월 1일 (목)");
  });

  it.each<[string, string, number]>([
    ["", "아무거나", 1],
    ["ㅂㅈ", "보정", 3],
    ["ㅈ", "보정", 1],
    ["zz", "보정", 0],
    ["exp", "Export photos", 3],
    ["pho", "Export photos", 2],
    ["xpo", "Export photos", 1],
    ["ㄴㅂ", "사진 내보내기", 2],
    ["crop tool", "Crop · Tool", 5],
    ["crop zz", "Crop", 0],
    ["view", "Open (viewer)", 2],
  ])("%j in %j scores %i", (q, label, want) => {
    expect(textScore(q, label)).toBe(want);
  });
});

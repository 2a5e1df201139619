import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Entry, Info } from "../core/types";
import type { StoreState } from "../store";
import { nudgedWb } from "../colour/wb";
import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { settings } from "../store/settings";
import {
  NAME_CLASH,
  NEED_PRIMARY,
  TIME_FORMAT,
  batchNames,
  changeCaptureTime,
  copyFromPrimary,
  editWithApp,
  localTimeText,
  parseLocalTime,
  regenerateThumbs,
  renamePhotos,
  type FileActionDeps,
} from "./fileActions";

const entry = (path: string): Entry => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return { name, path, size: 1, mtime: 0, ext: name.slice(name.lastIndexOf(".") + 1), isDir: false };
};

type Meta = Record<string, unknown>;

/** A store holding just what the file actions read, with setMeta writing into its records. */
function fakeStore(init: { images: string[]; current?: string | null; selected?: string[]; metas?: Record<string, Meta>; infos?: Record<string, Partial<Info>> }) {
  const state = {
    images: init.images.map(entry),
    current: init.current ?? null,
    selected: init.selected ?? [],
    sidecars: Object.fromEntries(Object.entries(init.metas ?? {}).map(([a, m]) => [a, { meta: { rating: 0, label: null, pick: false, ...m } as Meta }])) as Record<string, { meta: Meta }>,
    infos: init.infos ?? {},
    thumbs: {} as Record<string, string>,
    listing: { path: "/p", parent: null, dirs: [], images: [] },
    filterRating: 0, filterLabel: null, filterKeyword: null, filterStatus: null, facets: {}, album: null, search: "",
    browse: { sort: "name" },
    status: "",
    say: (t: string) => void (state.status = t),
    refreshFolder: vi.fn(async () => undefined),
    setCurrent: vi.fn(async (a: string) => void (state.current = a)),
    ensureSidecar: async (a: string) => {
      state.sidecars[a] ??= { meta: { rating: 0, label: null, pick: false } };
      return state.sidecars[a];
    },
    setMeta: vi.fn(async (fields: Meta, addresses: string[]) => {
      for (const a of addresses) {
        const rec = (state.sidecars[a] ??= { meta: { rating: 0, label: null, pick: false } });
        rec.meta = { ...rec.meta, ...fields };
      }
    }),
  };
  const store = {
    getState: () => state as unknown as StoreState,
    setState: (p: Partial<StoreState>) => void Object.assign(state, p),
  };
  return { state, store };
}

function deps(store: FileActionDeps["store"], over: Partial<FileActionDeps> = {}): FileActionDeps {
  return {
    store,
    openWith: vi.fn(async () => undefined),
    listFolder: vi.fn(async (path: string) => ({ path, parent: null, dirs: [], images: [] })),
    renameFiles: vi.fn(async (items: [string, string][]) => items.map(([p, n]) => p.replace(/[^/]*(\.[^./]+)$/, `${n}$1`))),
    moveFiles: vi.fn(async (files: string[]) => files),
    clearThumbs: vi.fn(async () => ({ removed: 0 })),
    copyText: vi.fn(async () => undefined),
    reveal: vi.fn(async () => undefined),
    pickApp: vi.fn(async () => "/usr/share/applications/org.example.Paint.desktop"),
    pickFolder: vi.fn(async () => null),
    ask: vi.fn(async (_t: string, v: string) => v),
    exportImages: vi.fn(async () => []),
    sessionName: () => "Wedding",
    ...over,
  };
}

beforeEach(() => setKeyValueStore(new MemoryStorage()));
afterEach(() => setKeyValueStore(undefined));

describe("edit with another application", () => {
  it("writes the first free TIFF name beside the photo, case ignored, and opens what was written", async () => {
    const { store } = fakeStore({ images: ["/p/IMG_1.CR3"] });
    const listFolder = vi.fn(async (path: string) => ({ path, parent: null, dirs: [], images: ["/p/IMG_1.CR3", "/p/IMG_1.tif", "/p/IMG_1_1.TIF", "/p/IMG_1_v2_1.tif"].map(entry) }));
    const exportImages = vi.fn(async (addresses: readonly string[], opts: { recipes?: { suffix: string }[] }) => [
      `/p/IMG_1${addresses[0].endsWith("#v2") ? "_v2" : ""}${opts.recipes![0].suffix}.tif`,
    ]);
    const d = deps(store, { listFolder, exportImages: exportImages as never });
    await editWithApp(["/p/IMG_1.CR3", "/p/IMG_1.CR3#v2"], d);

    const recipes = exportImages.mock.calls.map((c) => (c[1] as unknown as { recipes: Record<string, unknown>[]; quiet: boolean }));
    expect(recipes.map((o) => o.quiet)).toEqual([true, true]);
    expect(recipes[0].recipes[0]).toMatchObject({ format: "tiff16", quality: 100, colorspace: "adobergb", longEdge: 0, folder: "/p", suffix: "_2", naming: "", name: "Edit With" });
    // The variant's own stem has no TIFF yet.
    expect(recipes[1].recipes[0].suffix).toBe("");
    expect(d.openWith).toHaveBeenCalledWith(["/p/IMG_1_2.tif", "/p/IMG_1_v2.tif"], "org.example.Paint.desktop");
    expect(store.getState().status).toBe("2장을 TIFF로 만들어 org.example.Paint에서 열었어요");
    expect(settings.editWithApp.read()).toBe("/usr/share/applications/org.example.Paint.desktop");
  });

  it("reports a failed export and opens nothing; no app picked means nothing happens", async () => {
    const { store } = fakeStore({ images: ["/p/a.jpg"] });
    const d = deps(store, { exportImages: vi.fn(async () => Promise.reject(new Error("디스크가 가득 찼어요"))) });
    await editWithApp(["/p/a.jpg"], d);
    expect(store.getState().status).toBe("디스크가 가득 찼어요");
    expect(d.openWith).not.toHaveBeenCalled();

    setKeyValueStore(new MemoryStorage());
    const none = deps(store, { pickApp: vi.fn(async () => null) });
    await editWithApp(["/p/a.jpg"], none);
    expect(none.exportImages).not.toHaveBeenCalled();
  });
});

describe("capture time", () => {
  const local = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime() / 1000;

  it("reads the answer's forms as local time and refuses fields out of range", () => {
    const cases: [string, number | null][] = [
      ["2026-11-27 14:30:00", local(2026, 11, 27, 14, 30)],
      [" 2026.11.27T14:30 ", local(2026, 11, 27, 14, 30)],
      ["2026/1/5  9 : 05 : 07", local(2026, 1, 5, 9, 5, 7)],
      ["2024:02:29 23:59:59", local(2024, 2, 29, 23, 59, 59)],
      ["2026-02-30 10:00:00", null],
      ["2025-02-29 10:00:00", null],
      ["2026-13-01 10:00:00", null],
      ["2026-11-31 10:00", null],
      ["2026-11-27 13:75:00", null],
      ["2026-11-27 24:00:00", null],
      ["2026-11-27 14:30:60", null],
      ["2026-11-27", null],
      ["tomorrow", null],
    ];
    for (const [text, want] of cases) expect([text, parseLocalTime(text)]).toEqual([text, want]);
    expect(localTimeText(local(2026, 3, 4, 5, 6, 7))).toBe("2026-03-04 05:06:07");
  });

  it("shifts every target by what the answer moves the current photo, shift included", async () => {
    const taken = local(2026, 6, 1, 12, 0);
    const { state, store } = fakeStore({
      images: ["/p/a.CR3", "/p/b.CR3"],
      current: "/p/a.CR3",
      selected: ["/p/a.CR3", "/p/b.CR3"],
      metas: { "/p/a.CR3": { timeShift: 60 }, "/p/b.CR3": { timeShift: -30 } },
      infos: { "/p/a.CR3": { timestamp: taken } },
    });
    const ask = vi.fn(async (_t: string, shown: string) => localTimeText(parseLocalTime(shown)! - 5400));
    await changeCaptureTime(state.selected, deps(store, { ask }));
    expect(ask.mock.calls[0]).toEqual(["새 촬영 시간 (선택한 2장을 같은 만큼 옮겨요)", localTimeText(taken + 60)]);
    expect([state.sidecars["/p/a.CR3"].meta.timeShift, state.sidecars["/p/b.CR3"].meta.timeShift]).toEqual([60 - 5400, -30 - 5400]);
    expect(state.status).toBe("2장의 촬영 시간을 -1.5시간 옮겼어요 (내보내기 EXIF·이름에 반영)");

    await changeCaptureTime(state.selected, deps(store, { ask: vi.fn(async (_t: string, shown: string) => localTimeText(parseLocalTime(shown)! + 30)) }));
    expect(state.status).toBe("2장의 촬영 시간을 +30초 옮겼어요 (내보내기 EXIF·이름에 반영)");
  });

  it("changes nothing for a date that would roll over, or a photo without a time", async () => {
    const { state, store } = fakeStore({ images: ["/p/a.CR3"], current: "/p/a.CR3", metas: { "/p/a.CR3": {} }, infos: { "/p/a.CR3": { timestamp: local(2026, 2, 1, 10, 0) } } });
    await changeCaptureTime(["/p/a.CR3"], deps(store, { ask: vi.fn(async () => "2026-02-30 10:00:00") }));
    expect(state.status).toBe(TIME_FORMAT);
    expect(state.setMeta).not.toHaveBeenCalled();

    state.infos = {};
    const ask = vi.fn();
    await changeCaptureTime(["/p/a.CR3"], deps(store, { ask }));
    expect(state.status).toBe("이 사진에는 촬영 시간이 없어요");
    expect(ask).not.toHaveBeenCalled();
  });
});

describe("renaming", () => {
  it("finds clashing batch names: with the same extension on disk, any extension in the preview", () => {
    const s = { infos: {}, sidecars: {} } as unknown as StoreState;
    // [template, files, clash on disk (same extension), clash in the panel's preview (any extension)]
    const cases: [string, string[], boolean, boolean][] = [
      ["{session}", ["/p/a.CR3", "/p/b.CR3"], true, true],
      ["{session}", ["/p/a.jpg", "/q/b.JPG"], true, true],
      ["{name}", ["/p/IMG_1.CR3", "/p/IMG_1.JPG"], false, true],
      ["{session}_{seq}", ["/p/a.CR3", "/p/b.CR3"], false, false],
    ];
    for (const [template, files, onDisk, inPreview] of cases) {
      const got = [batchNames(template, files, s, "Wedding", { byExtension: true }).clash, batchNames(template, files, s, "Wedding").clash];
      expect([template, files, got]).toEqual([template, files, [onDisk, inPreview]]);
    }
    expect(batchNames("{session}_{seq}", ["/p/a.CR3", "/p/b.CR3"], s, "Wedding", { start: 7 }).names).toEqual(["Wedding_007", "Wedding_008"]);
  });

  it("stops a clashing batch before renaming anything, and remembers the template", async () => {
    const { state, store } = fakeStore({ images: ["/p/a.CR3", "/p/b.CR3"] });
    const d = deps(store, { ask: vi.fn(async () => "{session}") });
    await renamePhotos(["/p/a.CR3", "/p/b.CR3"], false, d);
    expect(state.status).toBe(NAME_CLASH);
    expect(d.renameFiles).not.toHaveBeenCalled();
    expect(settings.batchRename.read()).toBe("{session}");
  });

  it("renames in grid order once per file, and a renamed current photo stays current", async () => {
    const { state, store } = fakeStore({ images: ["/p/a.CR3", "/p/b.CR3"], current: "/p/b.CR3#v2" });
    const batch = deps(store, { ask: vi.fn(async () => "{session}_{seq}") });
    await renamePhotos(["/p/b.CR3", "/p/a.CR3", "/p/b.CR3#v2"], false, batch);
    expect(batch.renameFiles).toHaveBeenCalledWith([["/p/a.CR3", "Wedding_001"], ["/p/b.CR3", "Wedding_002"]]);
    expect(state.status).toBe("2장 이름을 바꿨어요");

    const one = deps(store, { ask: vi.fn(async () => "Bride") });
    await renamePhotos(["/p/b.CR3#v2"], false, one);
    expect(one.ask).toHaveBeenCalledWith("새 파일 이름 (확장자 빼고)", "b");
    expect(state.current).toBe("/p/Bride.CR3#v2");
    expect(state.status).toBe("b.CR3 → Bride.CR3");

    const failing = deps(store, { ask: vi.fn(async () => "x"), renameFiles: vi.fn(async () => Promise.reject(new Error("x.CR3 already exists"))) });
    await renamePhotos(["/p/a.CR3"], false, failing);
    expect(state.status).toBe("이름을 바꾸지 못했어요: x.CR3 already exists");
    expect(state.refreshFolder).toHaveBeenCalled();
  });
});

describe("other file actions", () => {
  it("drops the thumbnails of a variant's base file and all its variants", async () => {
    const { state, store } = fakeStore({ images: ["/p/a.CR3", "/p/b.CR3"] });
    state.thumbs = { "/p/a.CR3": "u1", "/p/a.CR3#v2": "u2", "/p/a.CR3#v3": "u3", "/p/b.CR3": "u4" };
    const d = deps(store);
    await regenerateThumbs(["/p/a.CR3#v2"], d);
    expect(d.clearThumbs).toHaveBeenCalledWith(["/p/a.CR3"]);
    expect(state.thumbs).toEqual({ "/p/b.CR3": "u4" });
    expect(state.status).toBe("미리보기 1장을 다시 만들어요");
  });

  it("copies keywords or all descriptive fields from the current photo to the other selected ones", async () => {
    const meta = { keywords: ["bride"], title: "Vows", caption: "c", creator: "Kim", copyright: "©", rating: 5 };
    const { state, store } = fakeStore({ images: ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"], current: "/p/a.jpg", selected: ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"], metas: { "/p/a.jpg": meta } });
    await copyFromPrimary(false, deps(store));
    expect(state.setMeta).toHaveBeenLastCalledWith({ keywords: ["bride"] }, ["/p/b.jpg", "/p/c.jpg"]);
    expect(state.status).toBe("2장에 키워드를 복사했어요");
    await copyFromPrimary(true, deps(store));
    expect(state.setMeta).toHaveBeenLastCalledWith({ keywords: ["bride"], title: "Vows", caption: "c", creator: "Kim", copyright: "©" }, ["/p/b.jpg", "/p/c.jpg"]);

    state.selected = ["/p/a.jpg"];
    await copyFromPrimary(true, deps(store));
    expect(state.status).toBe(NEED_PRIMARY);
  });

  it("nudges white balance from the as-shot values, rounded and clamped", () => {
    const asShot = { temp: 5123.4, tint: 3.2 };
    expect(nudgedWb({ mode: "asShot", temp: 5500, tint: 0 }, asShot, 100, 0)).toEqual({ mode: "custom", temp: 5223, tint: 3 });
    expect(nudgedWb({ mode: "custom", temp: 49990, tint: 149 }, asShot, 100, 2)).toEqual({ mode: "custom", temp: 50000, tint: 150 });
    expect(nudgedWb({ mode: "custom", temp: 2050, tint: -149 }, asShot, -100, -2)).toEqual({ mode: "custom", temp: 2000, tint: -150 });
  });
});

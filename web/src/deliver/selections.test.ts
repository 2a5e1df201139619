import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { JsonValue } from "../core/types";
import { useStore } from "../store";
import type { SidecarRecord } from "../store/record";
import { GalleryClient, photoId } from "./client";
import { fakeService, fakeTokens } from "./fakeService";
import type { Gallery, Selection } from "./galleryTypes";
import { newLink, setLinkHost, useSessionGallery, type SessionLinkRecord } from "./links";
import { applySelections, bestOriginal, clientStrokes, deliverSelects, importSelection, requestsText, servicePath, setClientLiquifyImporter, defaultLiquifyImporter, type DeliverHost } from "./selections";
import { strokesHash } from "../portrait/warps";

type Meta = Record<string, JsonValue | undefined>;

/** The open folder's photos with their meta, behind the store's three calls used here. */
function folder(paths: string[], metas: Record<string, Meta> = {}) {
  const meta: Record<string, Meta> = {};
  const adjust: Record<string, Record<string, JsonValue>> = {};
  for (const p of paths) {
    meta[p] = { rating: 0, label: null, pick: false, ...(metas[p] ?? {}) };
    adjust[p] = {};
  }
  const presets: { name: string; adjust: Record<string, JsonValue>; to: string[]; ownStrokes?: boolean }[] = [];
  const rec = (a: string) => ({ adjust: adjust[a], meta: meta[a] }) as unknown as SidecarRecord;
  useStore.setState({
    images: paths.map((path) => ({ name: path.split("/").pop()!, path })) as never,
    ensureSidecar: async (a: string) => rec(a),
    setMeta: async (fields: Meta, addresses?: string[]) => {
      for (const a of addresses ?? []) {
        meta[a] = { ...meta[a], ...fields };
        for (const k of Object.keys(meta[a])) if (meta[a][k] === undefined) delete meta[a][k];
      }
    },
    applyPreset: async (p: { name: string; adjust: Record<string, JsonValue> }, to?: string[], opts?: { ownStrokes?: boolean }) => {
      presets.push({ ...p, to: to ?? [], ownStrokes: opts?.ownStrokes });
      for (const a of to ?? []) adjust[a] = { ...adjust[a], ...p.adjust };
    },
    say: (t: string) => useStore.setState({ status: t }),
  } as never);
  return { meta, adjust, presets };
}

const sel = (path: string, fields: Partial<Selection>): Selection => ({ photoId: photoId(path), selected: false, updatedAt: 1, ...fields });

describe("applying client selections", () => {
  it("picks and labels hearts green with the note and the rounded rating; an un-heart clears green, another label stays", async () => {
    const f = folder(["/s/a.CR3", "/s/b.CR3", "/s/c.CR3", "/s/d.CR3"], {
      "/s/b.CR3": { label: "green", pick: true, clientNote: "old", clientRating: 3 },
      "/s/c.CR3": { label: "red", clientRating: 2 },
    });
    const r = await applySelections([
      sel("/s/a.CR3", { selected: true, rating: 4.6, comment: "brighter" }),
      sel("/s/b.CR3", { selected: false, rating: 0 }),
      sel("/s/c.CR3", { selected: false, rating: 0 }),
      sel("/s/d.CR3", { selected: true, rating: 9 }),
      sel("/x/gone.CR3", { selected: true }),
      sel("/x/other.CR3", { selected: false }),
    ], [{ id: photoId("/x/gone.CR3"), name: "gone.CR3" }]);
    expect(r).toEqual({ matched: 4, selected: 3, missing: ["gone.CR3"] });
    expect(f.meta["/s/a.CR3"]).toMatchObject({ pick: true, label: "green", clientNote: "brighter", clientRating: 5 });
    expect(f.meta["/s/b.CR3"]).toEqual({ rating: 0, label: null, pick: false });
    expect(f.meta["/s/c.CR3"]).toEqual({ rating: 0, label: "red", pick: false });
    expect(f.meta["/s/d.CR3"].clientRating).toBe(5);
  });

  it("lets the last selection of a photo win, and an import un-picks photos the client did not choose", async () => {
    const f = folder(["/s/a.jpg", "/s/b.jpg"], { "/s/b.jpg": { label: "green", pick: true } });
    await importSelection([sel("/s/a.jpg", { selected: true }), sel("/s/a.jpg", { selected: false })], [
      { id: photoId("/s/a.jpg"), name: "a.jpg" },
      { id: photoId("/s/b.jpg"), name: "b.jpg" },
    ]);
    expect(f.meta["/s/a.jpg"].label).toBeNull();
    expect(f.meta["/s/b.jpg"]).toMatchObject({ label: null, pick: false });
  });
});

describe("requests, originals and service paths", () => {
  it("writes one line per photo, a comment's lines joined by ' / '", () => {
    expect(requestsText([{ name: "a.CR3", comment: "  warmer \n  less grain  " }, { name: "b.CR3", comment: " " }, { name: "c.CR3" }])).toBe("a.CR3: warmer / less grain\nb.CR3\nc.CR3\n");
  });

  it("prefers the same extension, then a non-JPEG, then the shorter and alphabetical path", () => {
    expect(bestOriginal("A.CR3", ["/long/path/A.jpg", "/b/A.CR3", "/a/A.nef"])).toBe("/b/A.CR3");
    expect(bestOriginal("A.jpg", ["/x/A.JPG", "/w/A.jpg"])).toBe("/w/A.jpg");
    expect(bestOriginal("A.heic", ["/x/A.jpg", "/yy/A.dng", "/xx/A.dng"])).toBe("/xx/A.dng");
    expect(bestOriginal("A.heic", [])).toBeNull();
  });

  it("downloads only the service's /api/ paths, whatever host an address names", () => {
    expect(servicePath("https://elsewhere.example/api/v2/m.png?x=1")).toBe("/api/v2/m.png?x=1");
    expect(servicePath("https://elsewhere.example/files/m.png")).toBeNull();
    expect(servicePath("/api/x")).toBe("/api/x");
    expect(servicePath(null)).toBeNull();
  });

  it("takes a client liquify record only when every stroke is sound", () => {
    const stroke = { tool: "push", size: 0.1, strength: 0.5, pts: [[0.1, 0.2], [0.2, 0.3, 0.5]] };
    expect(clientStrokes({ v: 1, strokes: [stroke, { ...stroke, pts: [] }] })).toEqual([stroke]);
    for (const bad of [{ v: 2, strokes: [] }, { v: 1, formula: 2, strokes: [] }, { v: 1, strokes: [{ ...stroke, tool: "swirl" }] }, { v: 1, strokes: [{ ...stroke, size: NaN }] }, { v: 1, strokes: [{ ...stroke, pts: [[1]] }] }]) {
      expect(clientStrokes(bad)).toBeNull();
    }
    // Nothing is applied without a sound record and a geometry to carry the strokes back.
    const unit = { geo: [1, 0, 0, 0, 1, 0, 0, 0, 1], outW: 1, outH: 1, W: 1, H: 1 };
    for (const [record, geo] of [
      [{ v: 2, strokes: [stroke] }, unit],
      [{ v: 1, strokes: [stroke] }, null],
      [{ v: 1, strokes: [stroke] }, { ...unit, geo: [1, 0, 0, 0, 1, 0, 0, 0] }],
      [{ v: 1, strokes: [stroke] }, { ...unit, geo: [1, 0, NaN, 0, 1, 0, 0, 0, 1] }],
      [{ v: 1, strokes: [stroke] }, { ...unit, outW: 0 }],
    ] as const) {
      expect(defaultLiquifyImporter(record, { adjust: {}, geo: geo as never })).toBeNull();
    }
  });

  it("carries the client's strokes from the gallery image back to the source, after the photo's own", () => {
    // The gallery image is the source's 2400 x 1200 halved and shifted by (100, 40) pixels.
    const geo = { geo: [2, 0, 100, 0, 2, 40, 0, 0, 1], outW: 1000, outH: 500, W: 2400, H: 1200 };
    const record = { v: 1, strokes: [{ tool: "push", size: 0.1, strength: 0.5, pts: [[0.25, 0.5], [0.5, 0.5, 0.7]] }] };
    const own = { tool: "bloat", size: 0.2, strength: 1, pts: [[0.1, 0.1]] };
    const r = defaultLiquifyImporter(record, { adjust: { liquify: { face: { eyeSize: 10 }, body: {}, strokes: [own] } }, geo })!;
    const [added] = r.added as { tool: string; size: number; pts: number[][] }[];
    expect(added.tool).toBe("push");
    expect(added.size).toBeCloseTo(0.1 * 2 * (1000 / 2400), 9);
    expect(added.pts[0][0]).toBeCloseTo(600 / 2400, 9);
    expect(added.pts[0][1]).toBeCloseTo(540 / 1200, 9);
    expect(added.pts[1][0]).toBeCloseTo(1100 / 2400, 9);
    expect(added.pts[1][2]).toBe(0.7);
    expect(r.liquify).toEqual({ face: { eyeSize: 10 }, body: {}, strokes: [own, added] });
    expect(r.hash).toBe(strokesHash(r.added));
    expect(defaultLiquifyImporter(record, { adjust: {}, geo })!.liquify).toEqual({ face: {}, body: {}, strokes: r.added });
  });
});

describe("delivering the selects", () => {
  const BASE = "https://gallery.test";
  let svc: ReturnType<typeof fakeService>;
  let gallery: Gallery;
  let stored: Record<string, SessionLinkRecord>;
  const root = "/s/Wed";
  beforeEach(() => {
    svc = fakeService(BASE);
    stored = { [root]: newLink("g1", "me", "Wed") };
    setLinkHost({
      readSettings: async () => stored,
      writeSettings: async (_n, d) => void (stored = JSON.parse(JSON.stringify(d))),
      sessionInfo: async () => ({ root, name: "Wed", kind: "halvane", gallery: { id: "g1", owner: "me" } }),
      setSessionGallery: async () => undefined,
      owner: async () => "me",
    });
    useSessionGallery.setState({ root, link: stored[root] });
    useStore.setState({ session: { root, name: "Wed", folders: { capture: "Wed_Capture", selects: "Wed_Selects" } } } as never);
  });
  afterEach(() => {
    setLinkHost(null);
    setClientLiquifyImporter(defaultLiquifyImporter);
    useSessionGallery.setState({ root: null, link: null });
  });

  function host(extra: Partial<DeliverHost> = {}) {
    const written: Record<string, string> = {};
    const exported: string[][] = [];
    const h: DeliverHost = {
      client: () => new GalleryClient(BASE, { http: svc.http, tokens: fakeTokens("me") }),
      listFolder: async (p) => (p.endsWith("Wed_Capture") ? { images: ["A.CR3", "B.CR3"].map((n) => ({ name: n, path: `${p}/${n}` })) } : { images: [] }),
      findByStem: async () => ({}),
      writeText: async (p, t) => void (written[p] = t),
      mkdir: async () => undefined,
      exportImages: async (a) => {
        exported.push([...a]);
        return a.map((x) => `/out/${x}`);
      },
      ...extra,
    };
    return { h, written, exported };
  }

  const answer = (g: Gallery) => {
    const orig = svc.http;
    svc.http = async (req) => (String(req.url).endsWith("/api/v2/galleries/g1") ? { status: 200, body: JSON.stringify(g) } : orig(req));
  };

  it("develops the chosen photos in gallery order, writes the requests and fetches markups under safe names", async () => {
    folder(["/s/Wed/Wed_Capture/A.CR3", "/s/Wed/Wed_Capture/B.CR3"]);
    gallery = {
      id: "g1",
      title: "Wed",
      photoCount: 3,
      selectedCount: 3,
      submittedAt: 500,
      photos: [
        { id: photoId("B.CR3"), name: "B.CR3" },
        { id: photoId("A.CR3"), name: "A.CR3" },
        { id: "evil", name: "../x.CR3" },
      ],
      selections: [
        { photoId: photoId("A.CR3"), selected: true, comment: "one\ntwo", updatedAt: 2 },
        { photoId: photoId("B.CR3"), selected: true, updatedAt: 3, markupUrl: "https://other.example/api/v2/galleries/g1/photos/b/markup" },
        { photoId: "evil", selected: true, updatedAt: 4, markupUrl: `${BASE}/api/v2/m` },
      ],
    };
    answer(gallery);
    const t = host();
    const r = await deliverSelects(root, {}, t.h);
    expect(t.exported).toEqual([["/s/Wed/Wed_Capture/B.CR3", "/s/Wed/Wed_Capture/A.CR3"]]);
    expect(t.written["/s/Wed/Wed_Selects/Requests.txt"]).toBe("B.CR3\nA.CR3: one / two\n../x.CR3\n");
    const saved = svc.seen.filter((x) => x.path.startsWith("/api/v2/galleries/g1/photos/b/markup") || x.path === "/api/v2/m");
    expect(saved).toHaveLength(2);
    expect(r).toMatchObject({ developed: 2, requests: 1, images: 2, missing: ["../x.CR3"] });
    expect(stored[root].delivered).toBe(500);
    expect(useStore.getState().status).toBe("셀렉 완료: 2장을 Selects에 현상 · 요청 1건 · 표시·리퀴파이 2장 · 이 세션에 없는 파일 1개");
  });

  it("names every download inside Requests", async () => {
    folder([]);
    answer({ id: "g1", title: "W", photoCount: 1, selectedCount: 1, photos: [{ id: "evil", name: "../../x.CR3" }], selections: [{ photoId: "evil", selected: true, updatedAt: 1, markupUrl: "/api/v2/m" }] });
    const saves: string[] = [];
    const orig = svc.http;
    svc.http = async (req) => {
      if (req.saveTo) saves.push(String(req.saveTo));
      return orig(req);
    };
    await deliverSelects(root, {}, host().h);
    expect(saves).toHaveLength(1);
    expect(saves[0].startsWith("/s/Wed/Wed_Selects/Requests/")).toBe(true);
    expect(saves[0].slice("/s/Wed/Wed_Selects/Requests/".length)).not.toContain("/");
  });

  it("applies a client liquify once per record and replaces an earlier one", async () => {
    const f = folder(["/s/Wed/Wed_Capture/A.CR3"]);
    f.adjust["/s/Wed/Wed_Capture/A.CR3"] = { liquify: { strokes: [{ own: 1 }] } };
    setClientLiquifyImporter((record, ctx) => {
      const added = (record as { strokes: JsonValue[] }).strokes;
      const prev = ((ctx.adjust.liquify as { strokes?: JsonValue[] })?.strokes ?? []) as JsonValue[];
      return { liquify: { strokes: [...prev, ...added] }, added, hash: strokesHash(added) };
    });
    const geo = { geo: [1, 0, 0, 0, 1, 0, 0, 0, 1], outW: 10, outH: 10, W: 10, H: 10 };
    const g = (liq: JsonValue, at: number): Gallery => ({
      id: "g1",
      title: "W",
      photoCount: 1,
      selectedCount: 1,
      submittedAt: at,
      photos: [{ id: photoId("A.CR3"), name: "A.CR3", geo }],
      selections: [{ photoId: photoId("A.CR3"), selected: true, updatedAt: at, liquify: liq as never }],
    });
    answer(g({ v: 1, strokes: [{ c: 1 }] }, 10));
    await deliverSelects(root, {}, host().h);
    useSessionGallery.setState({ link: stored[root] });
    await deliverSelects(root, {}, host().h);
    expect(f.adjust["/s/Wed/Wed_Capture/A.CR3"].liquify).toEqual({ strokes: [{ own: 1 }, { c: 1 }] });
    answer(g({ v: 1, strokes: [{ c: 2 }, { c: 3 }] }, 20));
    useSessionGallery.setState({ link: stored[root] });
    await deliverSelects(root, {}, host().h);
    expect(f.adjust["/s/Wed/Wed_Capture/A.CR3"].liquify).toEqual({ strokes: [{ own: 1 }, { c: 2 }, { c: 3 }] });
    expect(f.presets.map((p) => p.name)).toEqual(["고객 리퀴파이", "고객 리퀴파이"]);
  });

  it("applies the client's strokes through the default importer once, a changed record in place of the old strokes", async () => {
    const a = "/s/Wed/Wed_Capture/A.CR3";
    const f = folder([a]);
    const own = { tool: "restore", size: 0.3, strength: 1, pts: [[0.9, 0.9]] };
    f.adjust[a] = { liquify: { face: {}, body: { slim: 20 }, strokes: [own] } };
    const geo = { geo: [4, 0, 0, 0, 4, 0, 0, 0, 1], outW: 1000, outH: 500, W: 4000, H: 2000 };
    const stroke = (x: number) => ({ tool: "push", size: 0.05, strength: 0.5, pts: [[x, 0.5], [x + 0.1, 0.5]] });
    const g = (strokes: JsonValue[], at: number): Gallery => ({
      id: "g1",
      title: "W",
      photoCount: 1,
      selectedCount: 1,
      submittedAt: at,
      photos: [{ id: photoId("A.CR3"), name: "A.CR3", geo }],
      selections: [{ photoId: photoId("A.CR3"), selected: true, updatedAt: at, liquify: { v: 1, strokes } as never }],
    });
    const xs = () => ((f.adjust[a].liquify as { strokes: { pts: number[][] }[] }).strokes ?? []).map((s) => s.pts[0][0]);
    answer(g([stroke(0.2)], 10));
    await deliverSelects(root, {}, host().h);
    useSessionGallery.setState({ link: stored[root] });
    await deliverSelects(root, {}, host().h);
    expect(xs()).toEqual([0.9, 0.2]);
    expect((f.adjust[a].liquify as { body: unknown }).body).toEqual({ slim: 20 });
    expect(useStore.getState().status).toContain("셀렉 완료: 1장을 Selects에 현상");
    answer(g([stroke(0.4), stroke(0.6)], 20));
    useSessionGallery.setState({ link: stored[root] });
    await deliverSelects(root, {}, host().h);
    expect(xs()).toEqual([0.9, 0.4, 0.6]);
    expect(useStore.getState().status).toContain("고객 리퀴파이 1장 적용");
    // The strokes are laid as the photo's own (a plain preset would keep the ones it had).
    expect(f.presets.map((p) => p.ownStrokes)).toEqual([true, true]);
  });

  it("refuses a second delivery while one runs, and a folder that is not the linked session", async () => {
    folder([]);
    answer({ id: "g1", title: "W", photoCount: 0, selectedCount: 0, photos: [], selections: [] });
    const first = deliverSelects(root, {}, host().h);
    await expect(deliverSelects(root, {}, host().h)).rejects.toMatchObject({ code: "busy", status: 409 });
    await first;
    await expect(deliverSelects("/other", {}, host().h)).rejects.toMatchObject({ code: "no_session", status: 400 });
  });
});

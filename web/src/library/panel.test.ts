import { describe, expect, it } from "vitest";
import type { Entry, Info } from "../core/types";
import { inAlbum, type SidecarRecord } from "./browse";
import { facetGroups, folderSummary, homePlaces, pathPlaces, shownCrumbs, sizeText, smartName, smartRule } from "./panel";

const entry = (path: string, size = 1): Entry => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return { name, path, size, mtime: 0, ext: name.slice(name.lastIndexOf(".") + 1), isDir: false };
};
const record = (meta: Record<string, unknown>, adjust: unknown = {}) => ({ meta: { rating: 0, label: null, pick: false, ...meta }, adjust }) as unknown as SidecarRecord;

const places = [
  { name: "Home", path: "/home/kim" },
  { name: "Pictures", path: "/home/kim/Bilder" },
  { name: "Desktop", path: "/home/kim/Desktop" },
  { name: "Downloads", path: "/home/kim/Downloads" },
  { name: "EOS_DIGITAL", path: "/media/kim/EOS_DIGITAL" },
];

describe("crumbs", () => {
  it("name the home folder, user folders, volumes and the computer", () => {
    const labels = (p: string, pl = places) => shownCrumbs(pathPlaces(p, pl)).map((c) => (c ? c.label : "…"));
    const std = [{ name: "Home", path: "/home/kim" }, { name: "Pictures", path: "/home/kim/Pictures" }];
    expect(labels("/home/kim/Pictures/2025/05/01/Shoot/Capture", std)).toEqual(["홈", "사진", "…", "01", "Shoot", "Capture"]);
    // A localised pictures folder still reads as the pictures folder.
    expect(labels("/home/kim/Bilder/Hochzeit")).toEqual(["홈", "사진", "Hochzeit"]);
    expect(labels("/home/kim/Videos/clip/")).toEqual(["홈", "동영상", "clip"]);
    expect(labels("/home/kim")).toEqual(["홈"]);
    expect(labels("/media/kim/EOS_DIGITAL/DCIM/100CANON")).toEqual(["EOS_DIGITAL", "DCIM", "100CANON"]);
    expect(labels("/srv/x")).toEqual(["이 컴퓨터", "srv", "x"]);
    // Decomposed Hangul from a file system comes out composed.
    expect(labels("/srv/\u1112\u1161\u11AB")).toEqual(["이 컴퓨터", "srv", "한"]);
  });

  it("open the folder each stands for", () => {
    const crumbs = pathPlaces("/home/kim/Bilder/a/b", places);
    expect(crumbs.map((c) => c.path)).toEqual(["/home/kim", "/home/kim/Bilder", "/home/kim/Bilder/a", "/home/kim/Bilder/a/b"]);
    expect(pathPlaces("/srv/x", places).map((c) => c.path)).toEqual(["/", "/srv", "/srv/x"]);
  });

  it("give home places their icons and names", () => {
    expect(homePlaces(places).map((p) => [p.icon, p.label])).toEqual([
      ["home", "홈"], ["photo", "사진"], ["monitor", "데스크탑"], ["download", "다운로드"], ["drive", "EOS_DIGITAL"],
    ]);
  });
});

describe("filters", () => {
  it("order facet values, keep twelve, and show a group only with two values or while it is set", () => {
    const rows: Entry[] = [];
    const infos: Record<string, Info> = {};
    const isos = [800, 100, 100, 3200, 200, 400, 640, 1000, 1250, 1600, 2000, 2500, 5000, 6400];
    isos.forEach((iso, i) => {
      const p = `/p/${i}.CR3`;
      rows.push(entry(p));
      infos[p] = { make: "Canon", model: i < 10 ? "Canon EOS R5" : "Canon EOS R6", iso, lens: "RF50", timestamp: 1_700_000_000 + (i % 3) * 86400 * 2 } as unknown as Info;
    });
    const groups = facetGroups(rows, {}, infos, {});
    const byFacet = Object.fromEntries(groups.map((g) => [g.facet, g.values]));
    expect(groups.map((g) => g.facet)).toEqual(["camera", "iso", "day"]);
    expect(byFacet.camera.map((v) => [v.value, v.count])).toEqual([["Canon EOS R5", 10], ["Canon EOS R6", 4]]);
    expect(byFacet.iso).toHaveLength(12);
    expect(byFacet.iso.slice(0, 3).map((v) => [v.label, v.count])).toEqual([["ISO 100", 2], ["ISO 200", 1], ["ISO 400", 1]]);
    const days = byFacet.day.map((v) => String(v.value));
    expect(days).toEqual([...days].sort().reverse());
    // One lens only: shown while it is the active facet.
    expect(facetGroups(rows, {}, infos, { lens: "RF50" }).map((g) => g.facet)).toContain("lens");
  });

  it("make a smart album from rating 4 and red that matches what the filters showed", () => {
    const rule = smartRule({ filterRating: 4, filterLabel: "red", filterKeyword: null, filterStatus: null, facets: {} });
    expect(rule).toEqual({ rating: 4, label: "red" });
    expect(smartName(rule!)).toBe("4★+ · red");
    const album = { id: "x", name: "4★+ · red", rule: rule! };
    const cases: [Record<string, unknown>, boolean][] = [
      [{ rating: 5, label: "red" }, true],
      [{ rating: 4, label: "red" }, true],
      [{ rating: 3, label: "red" }, false],
      [{ rating: 5, label: "green" }, false],
    ];
    for (const [meta, want] of cases) expect([meta, inAlbum(album, "/p/a.jpg", record(meta).meta)]).toEqual([meta, want]);
    expect(smartRule({ filterRating: 0, filterLabel: null, filterKeyword: null, filterStatus: null, facets: {} })).toBeNull();
  });
});

describe("folder summary", () => {
  it("counts photos apart from variants and shares of all rows", () => {
    const rows = [entry("/p/a.CR3", 600e6), entry("/p/a.CR3#v2", 600e6), entry("/p/b.CR3", 500e6), entry("/p/c.jpg", 1e6)];
    const records = {
      "/p/a.CR3": record({ rating: 5, exportedAt: 1 }, { exposure: 1 }),
      "/p/a.CR3#v2": record({ rating: 3 }),
      "/p/b.CR3": record({ rating: 5, timeShift: 3600 }),
    };
    const infos = {
      "/p/a.CR3": { make: "Canon", model: "Canon EOS R5", timestamp: 1_700_000_000 },
      "/p/b.CR3": { make: "Canon", model: "Canon EOS R5", timestamp: 1_700_100_000 },
      "/p/c.jpg": { make: "Apple", model: "iPhone 15", timestamp: 0 },
    } as unknown as Record<string, Info>;
    const sum = folderSummary(rows, records, infos);
    expect(sum).toMatchObject({ photos: 3, variants: 1, rows: 4, rated: 3, perStar: [2, 0, 1, 0, 0], exported: 1, first: 1_700_000_000, last: 1_700_103_600 });
    expect(sum.bytes).toBe(1101e6);
    expect(sum.cameras).toEqual([{ name: "Canon EOS R5", count: 2 }, { name: "Apple iPhone 15", count: 1 }]);
    expect([sizeText(sum.bytes), sizeText(999_400_000), sizeText(0)]).toEqual(["1.1 GB", "999 MB", "0 MB"]);
  });
});

// What the library tab shows, worked out from the store's rows: the open folder's crumbs and
// places, the filter groups with their counts, smart albums from the filters and the folder's
// summary. Pure functions; the panel draws them.

import type { Entry, Info } from "../core/types";
import type { Meta } from "../develop/adjust";
import { basePath, facetsOf, isAdjusted, type AlbumRule, type Facets, type SidecarRecord, type Status } from "./browse";

export interface Place {
  name: string;
  path: string;
}

export interface Crumb {
  label: string;
  path: string;
}

/** The user folders by the names `home_dirs` and the home folder's own entries use. */
export const WELL_KNOWN: Readonly<Record<string, string>> = {
  Desktop: "데스크탑",
  Documents: "문서",
  Downloads: "다운로드",
  Pictures: "사진",
  Movies: "동영상",
  Videos: "동영상",
  Music: "음악",
};

export const HOME_WORD = "홈";
export const COMPUTER_WORD = "이 컴퓨터";

const OWN_WORDS: ReadonlySet<string> = new Set([...Object.values(WELL_KNOWN), HOME_WORD, COMPUTER_WORD]);

/** True for a place name the program itself gives (and translates); any other label is a folder's own name. */
export const isOwnWord = (label: string): boolean => OWN_WORDS.has(label);

export const trimSlash = (p: string): string => (p.length > 1 ? p.replace(/\/+$/, "") : p);
export const partsOf = (p: string): string[] => p.split("/").filter((x) => x !== "");

/** The rest of `path` below `root` ("" for the root itself), or null when it is not inside it. */
export function below(path: string, root: string): string | null {
  const r = trimSlash(root);
  if (!r) return null;
  if (path === r) return "";
  if (r === "/") return path.slice(1);
  return path.startsWith(r + "/") ? path.slice(r.length + 1) : null;
}

const isUserDir = (name: string): boolean => name !== "Home" && Object.hasOwn(WELL_KNOWN, name);

/** One crumb per remaining part below `root`. */
const partCrumbs = (root: string, rest: string): Crumb[] => {
  const out: Crumb[] = [];
  let at = trimSlash(root);
  for (const part of partsOf(rest)) {
    at = at === "/" ? `/${part}` : `${at}/${part}`;
    out.push({ label: part, path: at });
  }
  return out;
};

/**
 * The crumbs of a folder: inside the home folder "홈", then a user folder under its own name
 * (its XDG path may be localised, "Bilder"); on a mounted volume its name; else "이 컴퓨터"
 * for "/"; then one crumb per remaining part. Texts are NFC-normalised.
 */
export function pathPlaces(path: string, places: readonly Place[]): Crumb[] {
  const p = trimSlash(path.normalize("NFC"));
  const home = places.find((pl) => pl.name === "Home");
  const homeCrumb = home ? { label: HOME_WORD, path: trimSlash(home.path) } : null;
  const crumbs = ((): Crumb[] => {
    for (const place of places) {
      if (!isUserDir(place.name)) continue;
      const rest = below(p, place.path);
      if (rest === null) continue;
      const own = { label: WELL_KNOWN[place.name], path: trimSlash(place.path) };
      const inHome = homeCrumb && below(own.path, homeCrumb.path) !== null;
      return [...(inHome ? [homeCrumb] : []), own, ...partCrumbs(own.path, rest)];
    }
    const inHome = home ? below(p, home.path) : null;
    if (homeCrumb && inHome !== null) {
      const [first, ...rest] = partsOf(inHome);
      if (first === undefined) return [homeCrumb];
      const firstPath = `${homeCrumb.path}/${first}`;
      return [homeCrumb, { label: WELL_KNOWN[first] ?? first, path: firstPath }, ...partCrumbs(firstPath, rest.join("/"))];
    }
    let best: { place: Place; rest: string; depth: number } | null = null;
    for (const place of places) {
      if (place.name === "Home" || isUserDir(place.name)) continue;
      const rest = below(p, place.path);
      const depth = partsOf(place.path).length;
      if (rest !== null && (!best || depth > best.depth)) best = { place, rest, depth };
    }
    if (best) return [{ label: best.place.name, path: trimSlash(best.place.path) }, ...partCrumbs(best.place.path, best.rest)];
    return [{ label: COMPUTER_WORD, path: "/" }, ...partCrumbs("/", p.slice(1))];
  })();
  return crumbs.map((c) => ({ ...c, label: c.label.normalize("NFC") }));
}

/** The crumbs shown: with more than five, the first two, a gap (null) and the last three. */
export function shownCrumbs(crumbs: readonly Crumb[]): (Crumb | null)[] {
  return crumbs.length > 5 ? [...crumbs.slice(0, 2), null, ...crumbs.slice(-3)] : [...crumbs];
}

export type PlaceIcon = "drive" | "home" | "photo" | "monitor" | "download" | "folder";

/** The home places as the panel lists them: icon, shown name and path. */
export function homePlaces(places: readonly Place[]): { icon: PlaceIcon; label: string; path: string }[] {
  const standard = new Set(["Home", "Pictures", "Desktop", "Downloads", "Documents", "Music", "Videos", "Movies"]);
  return places.map((pl) => {
    const icon: PlaceIcon = pl.name === "Home" ? "home" : pl.name === "Pictures" ? "photo" : pl.name === "Desktop" ? "monitor" : pl.name === "Downloads" ? "download" : standard.has(pl.name) ? "folder" : "drive";
    const label = pl.name === "Home" ? HOME_WORD : (WELL_KNOWN[pl.name] ?? pl.name.normalize("NFC"));
    return { icon, label, path: pl.path };
  });
}

/** The last two parts of a path, as favourite and recent rows show it. */
export const lastTwo = (path: string): string => partsOf(path).slice(-2).join("/") || "/";

/** A new album's id: seven random base-36 characters. */
export const albumId = (): string => Array.from({ length: 7 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

// ---- filters ----

type Records = Readonly<Record<string, SidecarRecord | undefined>>;
type Infos = Readonly<Record<string, Info | undefined>>;

export interface FacetGroup {
  facet: keyof Facets;
  title: string;
  values: { value: string | number; label: string; count: number }[];
}

const FACETS: readonly { facet: keyof Facets; title: string; label: (v: string | number) => string }[] = [
  { facet: "camera", title: "카메라", label: String },
  { facet: "look", title: "필름 시뮬레이션", label: String },
  { facet: "lens", title: "렌즈", label: String },
  { facet: "iso", title: "ISO", label: (v) => `ISO ${v}` },
  { facet: "focal", title: "초점 거리", label: (v) => `${v}mm` },
  { facet: "day", title: "촬영일", label: String },
];

/**
 * The facet groups over all rows: numbers ascending, days newest first, other values by count;
 * at most 12 values; a group only with two values or more, or while its facet is set.
 */
export function facetGroups(rows: readonly Entry[], records: Records, infos: Infos, active: Partial<Record<keyof Facets, string | number>>): FacetGroup[] {
  const counts = new Map<keyof Facets, Map<string | number, number>>();
  for (const row of rows) {
    const f = facetsOf(infos[basePath(row.path)], records[row.path]?.meta);
    for (const [k, v] of Object.entries(f) as [keyof Facets, string | number][]) {
      const m = counts.get(k) ?? new Map<string | number, number>();
      m.set(v, (m.get(v) ?? 0) + 1);
      counts.set(k, m);
    }
  }
  const out: FacetGroup[] = [];
  for (const def of FACETS) {
    const m = counts.get(def.facet) ?? new Map<string | number, number>();
    const entries = [...m.entries()];
    if (def.facet === "iso" || def.facet === "focal") entries.sort((a, b) => Number(a[0]) - Number(b[0]));
    else if (def.facet === "day") entries.sort((a, b) => (a[0] < b[0] ? 1 : a[0] > b[0] ? -1 : 0));
    else entries.sort((a, b) => b[1] - a[1] || String(a[0]).localeCompare(String(b[0])));
    if (entries.length < 2 && active[def.facet] === undefined) continue;
    out.push({ facet: def.facet, title: def.title, values: entries.slice(0, 12).map(([value, count]) => ({ value, label: def.label(value), count })) });
  }
  return out;
}

/** How many rows are rated at least 5, 4, 3, 2 and 1 stars. */
export function ratingCounts(rows: readonly Entry[], records: Records): number[] {
  return [5, 4, 3, 2, 1].map((n) => rows.filter((r) => (records[r.path]?.meta?.rating ?? 0) >= n).length);
}

export const STATUSES: readonly { id: Status; label: string }[] = [
  { id: "adjusted", label: "보정함" },
  { id: "unadjusted", label: "보정 안 함" },
  { id: "exported", label: "내보냄" },
  { id: "notExported", label: "안 내보냄" },
];

export function statusCount(rows: readonly Entry[], records: Records, status: Status): number {
  return rows.filter((r) => {
    const rec = records[r.path];
    const adjusted = isAdjusted(rec?.adjust);
    const exported = !!rec?.meta?.exportedAt;
    return status === "adjusted" ? adjusted : status === "unadjusted" ? !adjusted : status === "exported" ? exported : !exported;
  }).length;
}

/** The most used keywords with their counts, most used first. */
export function keywordCounts(rows: readonly Entry[], records: Records, limit = 30): { word: string; count: number }[] {
  const m = new Map<string, number>();
  for (const r of rows) for (const k of records[r.path]?.meta?.keywords ?? []) if (typeof k === "string" && k) m.set(k, (m.get(k) ?? 0) + 1);
  return [...m.entries()].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0])).slice(0, limit).map(([word, count]) => ({ word, count }));
}

export interface FilterFields {
  filterRating: number;
  filterLabel: string | null;
  filterKeyword: string | null;
  filterStatus: string | null;
  facets: Partial<Record<keyof Facets, string | number>>;
}

/** The rule of a smart album made from the active filters; null when none is set. */
export function smartRule(f: FilterFields): AlbumRule | null {
  const rule: AlbumRule = {};
  if (f.filterRating) rule.rating = f.filterRating;
  if (f.filterLabel) rule.label = f.filterLabel;
  if (f.filterKeyword) rule.keyword = f.filterKeyword;
  if (f.filterStatus) rule.status = f.filterStatus as Status;
  const facets = Object.fromEntries(Object.entries(f.facets).filter(([, v]) => v !== undefined && v !== null && v !== ""));
  if (Object.keys(facets).length) rule.facets = facets;
  return Object.keys(rule).length ? rule : null;
}

/** A smart album's suggested name: "4★+", the label, the keyword and the facet values, joined by " · ". */
export function smartName(rule: AlbumRule): string {
  const parts: string[] = [];
  if (rule.rating) parts.push(`${rule.rating}★+`);
  if (rule.label) parts.push(rule.label);
  if (rule.keyword) parts.push(rule.keyword);
  for (const v of Object.values(rule.facets ?? {})) if (v !== undefined && v !== null) parts.push(String(v));
  return parts.join(" · ");
}

// ---- folder summary ----

export interface Summary {
  photos: number;
  variants: number;
  bytes: number;
  adjusted: number;
  rated: number;
  /** Rows with exactly 5, 4, 3, 2 and 1 stars. */
  perStar: number[];
  exported: number;
  /** First and last capture time in seconds, null without any. */
  first: number | null;
  last: number | null;
  cameras: { name: string; count: number }[];
  /** All rows, variants included: what shares are of. */
  rows: number;
}

export function folderSummary(rows: readonly Entry[], records: Records, infos: Infos): Summary {
  const files = rows.filter((r) => basePath(r.path) === r.path);
  const cams = new Map<string, number>();
  let first: number | null = null;
  let last: number | null = null;
  for (const f of files) {
    const facet = facetsOf(infos[f.path], null);
    if (facet.camera) cams.set(facet.camera, (cams.get(facet.camera) ?? 0) + 1);
    const t = infos[f.path]?.timestamp;
    if (typeof t === "number" && t > 0) {
      const shift = records[f.path]?.meta?.timeShift;
      const at = t + (typeof shift === "number" && Number.isFinite(shift) ? shift : 0);
      first = first === null ? at : Math.min(first, at);
      last = last === null ? at : Math.max(last, at);
    }
  }
  const metaOf = (r: Entry): Partial<Meta> | undefined => records[r.path]?.meta ?? undefined;
  return {
    photos: files.length,
    variants: rows.length - files.length,
    bytes: files.reduce((n, f) => n + (f.size || 0), 0),
    adjusted: rows.filter((r) => isAdjusted(records[r.path]?.adjust)).length,
    rated: rows.filter((r) => (metaOf(r)?.rating ?? 0) > 0).length,
    perStar: [5, 4, 3, 2, 1].map((n) => rows.filter((r) => (metaOf(r)?.rating ?? 0) === n).length),
    exported: rows.filter((r) => !!metaOf(r)?.exportedAt).length,
    first,
    last,
    cameras: [...cams.entries()].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0])).slice(0, 4).map(([name, count]) => ({ name, count })),
    rows: rows.length,
  };
}

/** "2.3 GB" from 10^9 bytes on, else whole megabytes. */
export const sizeText = (bytes: number): string => (bytes >= 1e9 ? `${(bytes / 1e9).toFixed(1)} GB` : `${Math.round(bytes / 1e6)} MB`);

/** A share of all rows as a whole percentage. */
export const share = (n: number, of: number): string => `${of ? Math.round((n / of) * 100) : 0}%`;

// The browser's view of a folder: which photos show, in what order, and how bursts stack.
// Pure functions over the store's rows, sidecar records and metadata; nothing here calls the core.

import { settings } from "../store/settings";
import type { Entry, Info } from "../core/types";
import { defaultAdjust, normalizeAdjust, type Adjust, type Meta } from "../develop/adjust";

export type Row = Entry;

export interface SidecarRecord {
  meta?: Partial<Meta> | null;
  adjust?: unknown;
}

export type Status = "adjusted" | "unadjusted" | "exported" | "notExported";
export type Kind = "raw" | "jpeg" | "png" | "tiff" | "heif";
export type HideKind = Kind | "jpegPair";

export interface Facets {
  camera?: string;
  look?: string;
  lens?: string;
  iso?: number;
  focal?: number;
  day?: string;
}

export interface AlbumRule {
  rating?: number;
  label?: string | null;
  keyword?: string | null;
  status?: Status | null;
  facets?: Partial<Record<keyof Facets, string | number>>;
}

export type Album = { id: string; name: string; paths: string[] } | { id: string; name: string; rule: AlbumRule };

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The albums of a stored list that are albums: an id, a name, and a path list or a rule. */
export function albumList(stored: unknown): Album[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter((a): a is Album => {
    if (!isRecord(a) || typeof a.id !== "string" || typeof a.name !== "string") return false;
    if (Array.isArray(a.paths)) return a.paths.every((p) => typeof p === "string");
    return isRecord(a.rule);
  });
}

export interface BrowseSettings {
  sortBy: "name" | "date" | "rating" | "label" | "type" | "size" | "custom" | (string & {});
  sortDesc: boolean;
  thumbSize: number;
  view: "thumbs" | "list";
  showName: boolean;
  showRating: boolean;
  showLabel: boolean;
  showExif?: boolean;
  hide?: HideKind[];
  stack?: boolean;
  stackMode?: "time" | "similar";
  stackGap?: number;
  stackSim?: number;
}

export const DEFAULT_BROWSE: Readonly<BrowseSettings> = Object.freeze({
  sortBy: "name",
  sortDesc: false,
  thumbSize: 140,
  view: "thumbs",
  showName: true,
  showRating: true,
  showLabel: true,
});

const BROWSE_KINDS: Record<keyof BrowseSettings, "string" | "boolean" | "number" | "strings"> = {
  sortBy: "string", sortDesc: "boolean", thumbSize: "number", view: "string", showName: "boolean", showRating: "boolean",
  showLabel: "boolean", showExif: "boolean", hide: "strings", stack: "boolean", stackMode: "string", stackGap: "number",
  stackSim: "number",
};

/** Stored browser settings over the defaults: fields of the wrong kind, and unknown ones, are left out. */
export function browseSettings(stored: unknown): BrowseSettings {
  const out: Record<string, unknown> = { ...DEFAULT_BROWSE };
  if (!isRecord(stored)) return out as unknown as BrowseSettings;
  for (const [k, kind] of Object.entries(BROWSE_KINDS)) {
    const v = stored[k];
    const fits =
      kind === "number" ? typeof v === "number" && Number.isFinite(v)
      : kind === "strings" ? Array.isArray(v) && v.every((x) => typeof x === "string")
      : typeof v === kind;
    if (fits) out[k] = v;
  }
  if (out.view !== "thumbs" && out.view !== "list") out.view = DEFAULT_BROWSE.view;
  return out as unknown as BrowseSettings;
}

export interface FilterState {
  filterRating?: number;
  filterLabel?: string | null;
  filterKeyword?: string | null;
  filterStatus?: Status | null;
  facets?: Partial<Record<keyof Facets, string | number>> | null;
  album?: Album | null;
  search?: string;
  infos?: Record<string, Info | undefined>;
  folder?: string | null;
  listing?: { path: string } | null;
}

/** The row's path without a trailing variant ("#" and ASCII letters or digits). */
export function basePath(path: string): string {
  return path.replace(/#[A-Za-z0-9]+$/, "");
}

const isVariant = (row: Row): boolean => basePath(row.path) !== row.path;

/** A variant row's name without its " · variant" suffix, so it sorts beside its base file. */
function baseName(row: Row): string {
  if (!isVariant(row)) return row.name;
  const at = row.name.lastIndexOf(" · ");
  return at < 0 ? row.name : row.name.slice(0, at);
}

const RAW_EXT = new Set(
  "3fr arw cr2 cr3 crw dcr dng erf fff iiq kdc mef mos mrw nef nrw orf pef raf rw2 rwl sr2 srf srw x3f".split(" "),
);

export function kindOf(name: string): Kind | null {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  if (RAW_EXT.has(ext)) return "raw";
  if (ext === "jpg" || ext === "jpeg") return "jpeg";
  if (ext === "png") return "png";
  if (ext === "tif" || ext === "tiff") return "tiff";
  if (ext === "heic" || ext === "heif" || ext === "hif" || ext === "avif") return "heif";
  return null;
}

function fileName(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i < 0 ? path : path.slice(i + 1);
}

/** A row's kind comes from its base file, so a variant hides along with its file. */
const rowKind = (row: Row): Kind | null => kindOf(fileName(basePath(row.path)));

function stemOf(path: string): string {
  const base = basePath(path);
  const name = fileName(base);
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? base : base.slice(0, base.length - (name.length - dot))).toLowerCase();
}

export function hiddenByType(rows: readonly Row[], kinds: readonly string[] | null | undefined): Set<string> {
  const hidden = new Set<string>();
  if (!kinds || kinds.length === 0) return hidden;
  const pair = kinds.includes("jpegPair");
  const rawStems = pair ? new Set(rows.filter((r) => rowKind(r) === "raw").map((r) => stemOf(r.path))) : null;
  for (const row of rows) {
    const kind = rowKind(row);
    if (kind && kinds.includes(kind)) hidden.add(row.path);
    else if (rawStems && (kind === "jpeg" || kind === "heif") && rawStems.has(stemOf(row.path))) hidden.add(row.path);
  }
  return hidden;
}

export function searchTerms(text: string | null | undefined): string[] {
  const terms: string[] = [];
  for (const m of (text ?? "").matchAll(/"[^"]*"|\S+/g)) {
    const t = m[0].replace(/^"+|"+$/g, "").trim().toLowerCase();
    if (t) terms.push(t);
  }
  return terms;
}

/** The capture time of a photo in Unix seconds, null when the camera recorded none. */
export function captureTime(info: Pick<Info, "timestamp"> | null | undefined): number | null {
  const t = info?.timestamp;
  return typeof t === "number" && Number.isFinite(t) && t !== 0 ? t : null;
}

const pad2 = (n: number): string => String(n).padStart(2, "0");

export function facetsOf(info: Info | null | undefined, meta?: Partial<Meta> | null): Facets {
  if (!info) return {};
  const f: Facets = {};
  const make = (info.make ?? "").trim();
  const model = (info.model ?? "").trim();
  const camera = (model.startsWith(make) ? model : `${make} ${model}`).trim();
  if (camera) f.camera = camera;
  if (info.look) f.look = info.look;
  if (info.lens) f.lens = info.lens;
  if (typeof info.iso === "number" && info.iso > 0) f.iso = Math.round(info.iso);
  if (typeof info.focalLen === "number" && info.focalLen > 0) f.focal = Math.round(info.focalLen);
  const t = captureTime(info);
  if (t !== null) {
    const shift = typeof meta?.timeShift === "number" && Number.isFinite(meta.timeShift) ? meta.timeShift : 0;
    const d = new Date((t + shift) * 1000);
    f.day = `${String(d.getFullYear()).padStart(4, "0")}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
  }
  return f;
}

const WEEKDAYS = ["일", "월", "화", "수", "목", "금", "토"];

/** For example "2025년 5월 1일 (목)", in local time. */
export function dayLabel(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}년 ${d.getMonth() + 1}월 ${d.getDate()}일 (${WEEKDAYS[d.getDay()]})`;
}

// ---- adjusted or not ----

type Obj = Record<string, unknown>;
const IGNORED = new Set(["profile", "base", "jpegMatch"]);

function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== "object") return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => deepEqual(v, bb[i]));
  }
  const ao = a as Obj;
  const bo = b as Obj;
  const keys = new Set([...Object.keys(ao), ...Object.keys(bo)]);
  for (const k of keys) if (!deepEqual(ao[k], bo[k])) return false;
  return true;
}

/** Fields a fresh record leaves out compare as their documented defaults. */
function withImplicitDefaults(a: Adjust): Obj {
  const o: Obj = { ...a, vignette: { method: "circular", ...a.vignette } };
  if (o.clarityMode === undefined) o.clarityMode = "natural";
  if (o.dehazeTone === undefined) o.dehazeTone = null;
  return o;
}

export function isAdjusted(record: unknown): boolean {
  if (!record || typeof record !== "object") return false;
  const a = normalizeAdjust(record);
  const d = defaultAdjust();
  if (a.wb.mode === "asShot") d.wb = a.wb;
  const d2: Adjust = { ...d, sharpen: { ...d.sharpen, amount: 0 }, noise: { ...d.noise, luma: 0, color: 0 } };
  const d3: Adjust = { ...d2, lens: { ...d2.lens, enabled: false } };
  // Lens correction switched off alone is a camera default too (the sharpening and noise
  // defaults kept), so it gets a reference of its own.
  const dLens: Adjust = { ...d, lens: { ...d.lens, enabled: false } };
  const rec = withImplicitDefaults(a);
  const differs = (ref: Adjust): boolean => {
    const r = withImplicitDefaults(ref);
    const keys = new Set([...Object.keys(rec), ...Object.keys(r)]);
    for (const k of keys) if (!IGNORED.has(k) && !deepEqual(rec[k], r[k])) return true;
    return false;
  };
  return differs(d) && differs(d2) && differs(d3) && differs(dLens);
}

// ---- filters and albums ----

function statusHolds(status: Status | null | undefined, meta: Partial<Meta> | null | undefined, adjust: unknown): boolean {
  switch (status) {
    case "exported":
      return !!meta?.exportedAt;
    case "notExported":
      return !meta?.exportedAt;
    case "adjusted":
      return isAdjusted(adjust);
    case "unadjusted":
      return !isAdjusted(adjust);
    default:
      return true;
  }
}

function facetsHold(want: AlbumRule["facets"] | null | undefined, have: Facets): boolean {
  if (!want) return true;
  for (const [k, v] of Object.entries(want)) {
    if (v === undefined || v === null) continue;
    const got = have[k as keyof Facets];
    if (got === undefined || String(got) !== String(v)) return false;
  }
  return true;
}

const hasKeyword = (meta: Partial<Meta> | null | undefined, keyword: string): boolean =>
  (meta?.keywords ?? []).some((k) => typeof k === "string" && k.toLowerCase() === keyword.toLowerCase());

export function inAlbum(
  album: Album,
  path: string,
  meta: Partial<Meta> | null | undefined,
  extra: { info?: Info | null; adjust?: unknown } = {},
): boolean {
  if ("paths" in album) return album.paths.includes(basePath(path)) || album.paths.includes(path);
  const rule = album.rule ?? {};
  if (rule.rating && (meta?.rating ?? 0) < rule.rating) return false;
  if (rule.label && meta?.label !== rule.label) return false;
  if (rule.keyword && !hasKeyword(meta, rule.keyword)) return false;
  if (!statusHolds(rule.status, meta, extra.adjust)) return false;
  return facetsHold(rule.facets, facetsOf(extra.info, meta));
}

// ---- custom order ----

export function orderKey(folder: string): string {
  return settings.folderOrder(folder).key;
}

/** The saved drag-and-drop order of a folder; anything but a list of paths reads as none. */
export function customOrder(folder: string): string[] {
  return settings.folderOrder(folder).read();
}

export function reorder(
  all: readonly string[],
  saved: readonly string[],
  moved: readonly string[],
  before: string | null,
): string[] {
  const exists = new Set(all);
  const merged: string[] = [];
  const seen = new Set<string>();
  for (const p of [...saved, ...all]) {
    if (exists.has(p) && !seen.has(p)) {
      seen.add(p);
      merged.push(p);
    }
  }
  const movedSet = new Set(moved);
  const rest = merged.filter((p) => !movedSet.has(p));
  const block = merged.filter((p) => movedSet.has(p));
  const at = before === null ? -1 : rest.indexOf(before);
  if (at < 0) return [...rest, ...block];
  return [...rest.slice(0, at), ...block, ...rest.slice(at)];
}

// ---- visible rows ----

const LABEL_ORDER: Record<string, number> = { red: 1, yellow: 2, green: 3, blue: 4, purple: 5 };
const labelRank = (label: string | null | undefined): number => (label ? (LABEL_ORDER[label] ?? 9) : 99);

const byteCompare = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

export function visibleImages(
  rows: readonly Row[],
  records: Readonly<Record<string, SidecarRecord | undefined>>,
  state: FilterState,
  browse: Partial<BrowseSettings>,
): Row[] {
  const terms = searchTerms(state.search);
  const hidden = hiddenByType(rows, browse.hide);
  const infos = state.infos ?? {};
  const infoOf = (row: Row): Info | undefined => infos[basePath(row.path)];

  const kept = rows.filter((row) => {
    if (hidden.has(row.path)) return false;
    const rec = records[row.path];
    const meta = rec?.meta ?? undefined;
    if (state.facets && Object.keys(state.facets).length && !facetsHold(state.facets, facetsOf(infoOf(row), meta))) return false;
    if (!statusHolds(state.filterStatus, meta, rec?.adjust)) return false;
    if (state.filterRating && (meta?.rating ?? 0) < state.filterRating) return false;
    if (state.filterLabel && meta?.label !== state.filterLabel) return false;
    if (state.filterKeyword && !hasKeyword(meta, state.filterKeyword)) return false;
    if (state.album && !inAlbum(state.album, row.path, meta, { info: infoOf(row), adjust: rec?.adjust })) return false;
    if (terms.length) {
      const text = [row.name, meta?.title ?? "", meta?.caption ?? "", ...(meta?.keywords ?? [])].join(" ").toLowerCase();
      if (!terms.some((t) => text.includes(t))) return false;
    }
    return true;
  });

  const sortBy = browse.sortBy ?? "name";
  const desc = !!browse.sortDesc;
  if (sortBy === "name" && !desc) return kept;

  if (sortBy === "custom") {
    const folder = state.folder || state.listing?.path || "";
    const pos = new Map<string, number>();
    customOrder(folder).forEach((p, i) => {
      if (!pos.has(p)) pos.set(p, i);
    });
    const inOrder = kept.filter((r) => pos.has(r.path)).sort((a, b) => pos.get(a.path)! - pos.get(b.path)!);
    return [...inOrder, ...kept.filter((r) => !pos.has(r.path))];
  }

  const key = (row: Row): number | string => {
    const meta = records[row.path]?.meta;
    switch (sortBy) {
      case "date":
        return captureTime(infoOf(row)) ?? row.mtime;
      case "rating":
        return meta?.rating ?? 0;
      case "size":
        return row.size;
      case "type":
        return (row.ext ?? "").toLowerCase();
      case "label":
        return labelRank(meta?.label);
      default:
        return baseName(row).toLowerCase();
    }
  };
  const keyed = kept.map((row) => ({ row, k: key(row), base: basePath(row.path) }));
  keyed.sort((a, b) => {
    const c = a.k < b.k ? -1 : a.k > b.k ? 1 : 0;
    if (c) return desc ? -c : c;
    return byteCompare(a.base, b.base) || a.row.path.length - b.row.path.length;
  });
  return keyed.map((x) => x.row);
}

// ---- stacks ----

const locale = (a: string, b: string): number => a.localeCompare(b);

/** Groups bursts: rows no more than `gap` seconds apart share a stack. Top path -> member paths. */
export function buildStacks(rows: readonly Row[], gap: number): Map<string, string[]> {
  const walk = rows.filter((r) => !isVariant(r)).sort((a, b) => a.mtime - b.mtime || locale(a.name, b.name));
  const stacks = new Map<string, string[]>();
  let group: Row[] = [];
  const close = () => {
    if (group.length >= 2) {
      const top = [...group].sort((a, b) => locale(a.name, b.name))[0];
      stacks.set(top.path, group.map((r) => r.path));
    }
  };
  for (const row of walk) {
    if (group.length && row.mtime - group[group.length - 1].mtime > gap) {
      close();
      group = [];
    }
    group.push(row);
  }
  close();
  return stacks;
}

export interface DisplayRow {
  row: Row;
  /** Members in the stack for its top row, else 0. */
  count: number;
  /** The stack's top for rows inside a stack, else null. */
  top: string | null;
}

export function applyStacks(
  visible: readonly Row[],
  stacks: ReadonlyMap<string, readonly string[]>,
  openStacks: Iterable<string>,
): DisplayRow[] {
  const topOf = new Map<string, string>();
  for (const [top, members] of stacks) for (const m of members) topOf.set(m, top);
  const open = new Set(openStacks);
  const out: DisplayRow[] = [];
  for (const row of visible) {
    const top = topOf.get(basePath(row.path));
    if (top === undefined) out.push({ row, count: 0, top: null });
    else if (row.path === top) out.push({ row, count: stacks.get(top)!.length, top });
    else if (open.has(top)) out.push({ row, count: 0, top });
  }
  return out;
}

// ---- text scorer (command palette, shortcut list) ----

const INITIALS = "ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ";

function initialsOf(text: string): string {
  let out = "";
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    out += c >= 44032 && c <= 44032 + 11171 ? INITIALS[Math.floor((c - 44032) / 588)] : ch;
  }
  return out;
}

const onlyJamo = (word: string): boolean => /^[\u3131-\u314e]+$/.test(word);

/** How well `label` answers `query`: 0 when some query word is missing, higher is better. */
export function textScore(query: string, label: string): number {
  const q = query.trim().toLowerCase();
  if (!q) return 1;
  const plain = label.toLowerCase();
  const initials = initialsOf(plain);
  let score = 0;
  for (const word of q.split(/\s+/)) {
    const hay = onlyJamo(word) ? initials : plain;
    const at = hay.indexOf(word);
    if (at < 0) return 0;
    const prev = at > 0 ? hay[at - 1] : "";
    score += at === 0 ? 3 : /\s/.test(prev) || prev === "·" || prev === "/" || prev === "(" ? 2 : 1;
  }
  return score;
}

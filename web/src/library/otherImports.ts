// Importing the settings another application left for the open folder: Capture One's
// adjustments, ratings, labels, variants and albums, and Lightroom's XMP settings. What was
// imported is counted for the notice, and a set most photos share is offered as the camera's
// default.

import type { Adjust, Curves } from "../develop/adjust";
import type { Entry, Info, JsonValue } from "../core/types";
import { mapCaptureOne, type CaptureOneSettings } from "../colour/captureOne";
import { wbFromMul } from "../colour/wb";
import { asShotMul, isRaw } from "../develop/renderer/colour";
import { albumList, isAdjusted, kindOf, type Album } from "./browse";
import { fromLightroom, type CrsSettings } from "./lightroom";
import { expandVariants, fileName } from "../store/address";
import { settings } from "../store/settings";
import type { SidecarRecord } from "../store/record";
import type { StoreState } from "../store/state";

export interface CommonSettings {
  adjust: Partial<Adjust>;
  /** The share of the photos with settings that use this set, 0..1. */
  share: number;
  /** A photo that uses it (its camera is the one the offer names). */
  path: string;
}

export interface ImportSummary {
  found: number;
  applied: number;
  rated: number;
  skipped: number;
  common: CommonSettings | null;
}

export interface CaptureOneSummary extends ImportSummary {
  labeled: number;
  variants: number;
  albums: number;
  unsupported: Record<string, number>;
}

type Store = { getState: () => StoreState; setState: (p: Partial<StoreState>) => void };

export interface ImportDeps {
  store: Store;
  lightroomSettings: (folder: string) => Promise<unknown>;
  captureOneSettings: (folder: string) => Promise<unknown>;
  captureOneAlbums: (folder: string) => Promise<unknown>;
  info: (path: string) => Promise<Info>;
  readSettings: (name: string) => Promise<unknown>;
  writeSidecar: (address: string, record: SidecarRecord) => Promise<unknown>;
  cameraDefaults: (info: Info | null) => Adjust;
  random: () => number;
}

export type Progress = (at: number, total: number) => void;

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** Maps of text settings by key; anything else in the reply is passed over. */
function settingsMaps(reply: unknown): [string, Record<string, string>][] {
  if (!isObject(reply)) return [];
  const out: [string, Record<string, string>][] = [];
  for (const [key, v] of Object.entries(reply)) {
    if (!isObject(v)) continue;
    const map: Record<string, string> = {};
    for (const [k, t] of Object.entries(v)) if (typeof t === "string") map[k] = t;
    out.push([key, map]);
  }
  return out;
}

const stemOf = (name: string): string => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
};

/** Keys in a fixed order, so two equal sets compare equal as text. */
function stable(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(stable).join(",")}]`;
  if (isObject(v)) return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${stable(v[k])}`).join(",")}}`;
  return JSON.stringify(v) ?? "null";
}

/** The set that at least 80 % of at least three photos received, or null. */
export function commonSettings(sets: readonly { path: string; adjust: Partial<Adjust> }[]): CommonSettings | null {
  if (sets.length < 3) return null;
  const groups = new Map<string, { n: number; first: { path: string; adjust: Partial<Adjust> } }>();
  for (const s of sets) {
    const key = stable(s.adjust);
    const g = groups.get(key);
    if (g) g.n++;
    else groups.set(key, { n: 1, first: s });
  }
  let best: { n: number; first: { path: string; adjust: Partial<Adjust> } } | null = null;
  for (const g of groups.values()) if (!best || g.n > best.n) best = g;
  if (!best || best.n / sets.length < 0.8) return null;
  return { adjust: best.first.adjust, share: best.n / sets.length, path: best.first.path };
}

const OFFER_FIELDS: readonly [keyof Adjust, string][] = [
  ["exposure", "노출"],
  ["contrast", "대비"],
  ["brightness", "밝기"],
  ["saturation", "채도"],
  ["highlights", "하이라이트"],
  ["shadows", "섀도"],
  ["whites", "화이트"],
  ["blacks", "블랙"],
  ["clarity", "명료도"],
  ["structure", "구조"],
  ["dehaze", "디헤이즈"],
];

const signed = (v: number): string => (v > 0 ? `+${v}` : String(v));

/** The offer's sentence: the share and, for Capture One, the changed values. */
export function commonOfferText(common: CommonSettings, source: "captureone" | "lightroom"): string {
  const pct = Math.round(common.share * 100);
  if (source === "lightroom") return `사진 ${pct}%가 같은 Lightroom 값을 써요.`;
  const parts: string[] = [];
  for (const [field, label] of OFFER_FIELDS) {
    const v = common.adjust[field];
    if (typeof v === "number" && v !== 0) parts.push(`${label} ${signed(v)}`);
  }
  if (common.adjust.curves) parts.push("커브");
  return `사진 ${pct}%가 같은 값(${parts.join(", ")})을 써요.`;
}

/** Merges the common set into the camera's stored default record; the status text. */
export function saveCommonAsCameraDefault(common: CommonSettings, info: Pick<Info, "make" | "model">): string {
  const key = `${info.make} ${info.model}`;
  const setting = settings.camDefault(key);
  setting.write({ ...(setting.read() ?? {}), ...(JSON.parse(JSON.stringify(common.adjust)) as Record<string, JsonValue>) });
  return `${info.make} ${info.model} 기본값으로 저장했어요`;
}

// ---- Lightroom -------------------------------------------------------------------------

/** The photo each stem stands for: the first with it, a raw one winning over its JPEG twin. */
function photosByStem(images: readonly Entry[]): Map<string, Entry> {
  const out = new Map<string, Entry>();
  for (const e of images) {
    const stem = stemOf(e.name);
    const had = out.get(stem);
    if (!had || (kindOf(had.name) !== "raw" && kindOf(e.name) === "raw")) out.set(stem, e);
  }
  return out;
}

/** How many photos of the open folder have Lightroom settings. */
export async function scanLightroom(folder: string, deps: Pick<ImportDeps, "lightroomSettings" | "store">): Promise<number> {
  const maps = settingsMaps(await deps.lightroomSettings(folder));
  const photos = photosByStem(deps.store.getState().listing?.images ?? []);
  return maps.filter(([stem]) => photos.has(stem)).length;
}

const mergeCurves = (own: Curves, given: Partial<Curves> | undefined): Curves | undefined => (given ? { ...own, ...given } : undefined);

/** Applies what rating and label say, under the overwrite rule; whether either was set. */
async function rateAndLabel(store: Store, address: string, rec: SidecarRecord, rating: number | null, label: string | null | undefined, overwrite: boolean): Promise<{ rated: boolean; labeled: boolean }> {
  const out = { rated: false, labeled: false };
  if (rating !== null && (overwrite || !rec.meta.rating)) {
    await store.getState().setMeta({ rating }, [address]);
    out.rated = true;
  }
  if (label !== undefined && (overwrite || !rec.meta.label) && label !== (rec.meta.label ?? null)) {
    await store.getState().setMeta({ label }, [address]);
    out.labeled = label !== null;
  }
  return out;
}

export async function importLightroom(folder: string, overwrite: boolean, progress: Progress, deps: ImportDeps): Promise<ImportSummary> {
  const maps = settingsMaps(await deps.lightroomSettings(folder));
  const photos = photosByStem(deps.store.getState().listing?.images ?? []);
  const mapped = maps.filter(([stem]) => photos.has(stem));
  const sum: ImportSummary = { found: mapped.length, applied: 0, rated: 0, skipped: 0, common: null };
  const sets: { path: string; adjust: Partial<Adjust> }[] = [];
  for (let i = 0; i < mapped.length; i++) {
    progress(i + 1, mapped.length);
    const [stem, map] = mapped[i];
    const photo = photos.get(stem)!;
    const rec = await deps.store.getState().ensureSidecar(photo.path).catch(() => null);
    if (!rec) continue;
    const t = fromLightroom(map as CrsSettings);
    const marks = await rateAndLabel(deps.store, photo.path, rec, t.rating, t.label ?? undefined, overwrite);
    if (marks.rated || marks.labeled) sum.rated++;
    if (!t.keys.length) continue;
    const { wb: _wb, ...common } = t.adjust;
    sets.push({ path: photo.path, adjust: common });
    if (isAdjusted(rec.adjust) && !overwrite) {
      sum.skipped++;
      continue;
    }
    const change: Partial<Adjust> = { ...t.adjust };
    const curves = mergeCurves(rec.adjust.curves, t.adjust.curves);
    if (curves) change.curves = curves;
    await deps.store.getState().applyPreset({ name: "Lightroom", adjust: change }, [photo.path]);
    sum.applied++;
  }
  const common = commonSettings(sets);
  sum.common = common && kindOf(fileName(common.path)) === "raw" ? common : null;
  return sum;
}

const skippedText = (n: number) => (n ? ` (이미 Halvane Studio로 보정한 ${n}장은 건너뜀)` : "");

export function lightroomNotice(s: ImportSummary): string {
  return `Lightroom에서 ${s.applied}장 보정, ${s.rated}장 별점·라벨을 가져왔어요${skippedText(s.skipped)}`;
}

// ---- Capture One -------------------------------------------------------------------------

interface Look {
  key: string;
  balanceScale: number;
}

let lookTable: Promise<Record<string, unknown>> | null = null;

/** The "c1Look" settings, read once per page. */
function c1Looks(deps: Pick<ImportDeps, "readSettings">): Promise<Record<string, unknown>> {
  return (lookTable ??= deps.readSettings("c1Look").then(
    (v) => (isObject(v) ? v : {}),
    () => {
      lookTable = null;
      return {};
    },
  ));
}

function lookFor(info: Info, table: Record<string, unknown>): Look | null {
  for (const key of [info.look, `${info.make} ${info.model}`]) {
    if (!key) continue;
    const v = table[key];
    if (!isObject(v)) continue;
    const scale = typeof v.balanceScale === "number" && Number.isFinite(v.balanceScale) ? v.balanceScale : 1;
    return { key: typeof v.key === "string" && v.key ? v.key : key, balanceScale: scale };
  }
  return null;
}

/** A record against its camera's defaults, leaving the look out: a look alone is no edit. */
function editedBeyondDefaults(adjust: Adjust, defaults: Adjust): boolean {
  const strip = ({ profile: _p, base: _b, ...rest }: Adjust) => rest;
  return stable(strip(adjust)) !== stable(strip(defaults));
}

const RATING_RULE = "IB_I_BASIC_RATING";

interface ImportedAlbums {
  albums: Album[];
  unsupported: string[];
}

const trimPath = (p: string) => p.replace(/^\/private(?=\/)/, "").replace(/\/+$/, "");

/** Capture One albums as albums of the open folder; smart albums only when they filter by rating alone. */
export function albumsFromCaptureOne(reply: unknown, folder: string, images: readonly Entry[], existing: readonly Album[], random: () => number): ImportedAlbums {
  const list = Array.isArray(reply) ? reply : [];
  const root = trimPath(folder);
  const inFolder = new Map(images.map((e) => [trimPath(e.path), e.path]));
  const names = new Set(existing.map((a) => a.name));
  const out: ImportedAlbums = { albums: [], unsupported: [] };
  const id = () => Array.from({ length: 7 }, () => Math.floor(random() * 36).toString(36)).join("");
  const add = (album: { name: string; paths: string[] } | { name: string; rule: { rating: number } }) => {
    if (names.has(album.name)) return;
    names.add(album.name);
    out.albums.push({ id: id(), ...album } as Album);
  };
  for (const a of list) {
    if (!isObject(a) || typeof a.name !== "string") continue;
    if (a.kind === "smart") {
      const rules = Array.isArray(a.rules) ? a.rules : [];
      const ratings = rules.map((r) => (isObject(r) && r.key === RATING_RULE && String(r.op) === "0" ? Number(r.value) : NaN));
      const ok = ratings.length > 0 && ratings.every((v) => Number.isInteger(v) && v >= 1 && v <= 5);
      if (!ok) {
        out.unsupported.push(`스마트 앨범 "${a.name}"`);
        continue;
      }
      const rating = Math.max(...ratings);
      add({ name: rating === 5 ? a.name : `${a.name} (${rating}★ 이상)`, rule: { rating } });
      continue;
    }
    const files = Array.isArray(a.files) ? a.files.filter((f): f is string => typeof f === "string") : [];
    const paths = files.map((f) => trimPath(f)).filter((f) => f.startsWith(root + "/") && inFolder.has(f)).map((f) => inFolder.get(f)!);
    if (paths.length) add({ name: a.name, paths: [...new Set(paths)] });
  }
  return out;
}

export async function importCaptureOne(folder: string, overwrite: boolean, progress: Progress, deps: ImportDeps): Promise<CaptureOneSummary> {
  const maps = settingsMaps(await deps.captureOneSettings(folder));
  const st = () => deps.store.getState();
  const byName = new Map((st().listing?.images ?? []).map((e) => [e.name, e]));
  const mapped = maps
    .map(([key, map]) => {
      const [base, variant] = key.split("#");
      const photo = byName.get(base);
      return photo ? { address: variant ? `${photo.path}#${variant}` : photo.path, path: photo.path, variant: variant ?? null, map } : null;
    })
    .filter((m): m is NonNullable<typeof m> => m !== null);
  const sum: CaptureOneSummary = { found: mapped.length, applied: 0, rated: 0, skipped: 0, common: null, labeled: 0, variants: 0, albums: 0, unsupported: {} };
  const sets: { path: string; adjust: Partial<Adjust> }[] = [];
  const looks = await c1Looks(deps);
  for (let i = 0; i < mapped.length; i++) {
    progress(i + 1, mapped.length);
    const m = mapped[i];
    const isNew = m.variant !== null && !st().sidecars[m.address];
    const info = st().infos[m.path] ?? (await deps.info(m.path).catch(() => null));
    const raw = !!info && isRaw(info);
    const look = raw && info ? lookFor(info, looks) : null;
    const t = mapCaptureOne(m.map as CaptureOneSettings, { balanceScale: look?.balanceScale ?? 1 });
    const rec = await st().ensureSidecar(m.address).catch(() => null);
    if (!rec) continue;
    if (isNew) sum.variants++;
    const marks = await rateAndLabel(deps.store, m.address, rec, t.rating, t.label, overwrite);
    if (marks.rated) sum.rated++;
    if (marks.labeled) sum.labeled++;
    for (const name of t.unsupported) sum.unsupported[name] = (sum.unsupported[name] ?? 0) + 1;
    // A new variant exists once its record is stored, whatever else it gets.
    if (isNew) await deps.writeSidecar(m.address, st().sidecars[m.address] ?? rec).catch(() => undefined);
    if (!t.keys.length && !t.geo) continue;
    sets.push({ path: m.path, adjust: t.adjust });
    const current = st().sidecars[m.address] ?? rec;
    if (!overwrite && isAdjusted(current.adjust) && editedBeyondDefaults(current.adjust, deps.cameraDefaults(info))) {
      sum.skipped++;
      continue;
    }
    const change: Partial<Adjust> = { ...t.adjust };
    if (t.keys.length) change.toneModel = "c1";
    if (t.geo) Object.assign(change, t.geo);
    if (look) {
      change.profile = "hvc1:" + look.key;
      change.base = "profile";
    }
    const curves = mergeCurves(current.adjust.curves, t.adjust.curves);
    if (curves) change.curves = curves;
    if (t.wbMul && raw && info) {
      const shot = asShotMul(info);
      const tt = wbFromMul(m.path, info, [shot[0] * t.wbMul[0], 1, shot[2] * t.wbMul[2]]);
      change.wb = { mode: "custom", temp: tt.temp, tint: tt.tint };
    }
    await st().applyPreset({ name: "Capture One", adjust: change }, [m.address]);
    sum.applied++;
  }
  sum.common = commonSettings(sets);
  if (sum.variants) {
    const listing = st().listing;
    if (listing) deps.store.setState({ images: expandVariants(listing.images, st().sidecars) });
  }
  try {
    const got = albumsFromCaptureOne(await deps.captureOneAlbums(folder), folder, st().listing?.images ?? [], st().albums, deps.random);
    for (const name of got.unsupported) sum.unsupported[name] = (sum.unsupported[name] ?? 0) + 1;
    if (got.albums.length) {
      await st().saveAlbums([...albumList(st().albums), ...got.albums]);
      sum.albums = got.albums.length;
    }
  } catch {
    /* a session without a readable album database still imports its settings */
  }
  return sum;
}

export function captureOneNotice(s: CaptureOneSummary): string {
  const extra = [
    s.labeled ? `컬러 태그 ${s.labeled}장` : "",
    s.variants ? `변형 ${s.variants}개` : "",
    s.albums ? `앨범 ${s.albums}개` : "",
  ].filter(Boolean);
  let text = `Capture One에서 ${s.applied}장 보정, ${s.rated}장 별점${extra.length ? ", " + extra.join(", ") : ""}을 가져왔어요`;
  text += skippedText(s.skipped);
  const missing = Object.entries(s.unsupported);
  if (missing.length) text += ` · 못 가져온 것: ${missing.map(([name, n]) => `${name} ${n}`).join(", ")}`;
  return text;
}


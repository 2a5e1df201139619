// Captions and keywords of the selected photos, the keyword library, metadata presets and the
// shooting data lines. Every change goes through the store's `setMeta`; a photo whose record
// cannot be read is skipped and counted, never given a fresh record that would replace its own.

import { create, type StoreApi, type UseBoundStore } from "zustand";
import type { Info } from "../core/types";
import type { Meta } from "../develop/adjust";
import { captureTime } from "../develop/adjust";
import { useStore, type StoreState } from "../store";

export interface StoreLike {
  getState: () => StoreState;
  setState: (p: Partial<StoreState>) => void;
}

/** The targets of a metadata change: the selection, or the current photo. */
export function metaTargets(s: Pick<StoreState, "selected" | "current">): string[] {
  return s.selected.length ? [...s.selected] : s.current ? [s.current] : [];
}

/** Comma-separated entry text as keywords: trimmed, no empty ones, each once. */
export function splitKeywords(text: string): string[] {
  return [...new Set(text.split(",").map((k) => k.trim()).filter(Boolean))];
}

/** One list after another, each keyword once, the first list's order first. */
export const unionKeywords = (own: readonly string[], more: readonly string[]): string[] => [...new Set([...own, ...more])];

const keywordsOf = (meta: Partial<Meta> | undefined): string[] => (Array.isArray(meta?.keywords) ? meta.keywords.filter((k): k is string => typeof k === "string") : []);

/**
 * Changes each target's metadata from its own record, loading records not yet in memory.
 * Returns how many photos were changed and how many were skipped because their record could
 * not be read; the skipped ones are reported in the status.
 */
export async function changeEach(targets: readonly string[], change: (meta: Meta) => Partial<Meta> | null, store: StoreLike = useStore): Promise<{ changed: number; skipped: number }> {
  let changed = 0;
  let skipped = 0;
  for (const a of targets) {
    const rec = await store.getState().ensureSidecar(a).catch(() => null);
    if (!rec) {
      skipped++;
      continue;
    }
    const now = store.getState().sidecars[a] ?? rec;
    const fields = change(now.meta);
    if (!fields) continue;
    await store.getState().setMeta(fields, [a], false);
    changed++;
  }
  if (skipped) store.getState().say(`기록을 읽지 못한 ${skipped}장은 건너뛰었어요`);
  return { changed, skipped };
}

export function addKeywords(words: readonly string[], store: StoreLike = useStore) {
  if (!words.length) return Promise.resolve({ changed: 0, skipped: 0 });
  return changeEach(
    metaTargets(store.getState()),
    (m) => {
      const own = keywordsOf(m);
      const next = unionKeywords(own, words);
      return next.length === own.length ? null : { keywords: next };
    },
    store,
  );
}

export function removeKeyword(word: string, store: StoreLike = useStore) {
  return changeEach(
    metaTargets(store.getState()),
    (m) => {
      const own = keywordsOf(m);
      return own.includes(word) ? { keywords: own.filter((k) => k !== word) } : null;
    },
    store,
  );
}

/** True when every selected photo in memory carries the keyword. */
export function allHave(s: Pick<StoreState, "selected" | "current" | "sidecars">, word: string): boolean {
  const t = metaTargets(s);
  return t.length > 0 && t.every((a) => keywordsOf(s.sidecars[a]?.meta).includes(word));
}

/** A library chip: off every selected photo when all have it, else onto those that lack it. */
export async function toggleKeyword(word: string, store: StoreLike = useStore) {
  const targets = metaTargets(store.getState());
  // Records not in memory are read first, so "all have it" is decided on what is on disk.
  for (const a of targets) await store.getState().ensureSidecar(a).catch(() => null);
  return allHave(store.getState(), word) ? removeKeyword(word, store) : addKeywords([word], store);
}

/**
 * Keywords of the records in memory by how many carry them (ties in order of first
 * appearance), without the current photo's own, at most 24.
 */
export function keywordSuggestions(sidecars: StoreState["sidecars"], current: string | null, limit = 24): string[] {
  const count = new Map<string, number>();
  for (const rec of Object.values(sidecars)) for (const k of new Set(keywordsOf(rec?.meta))) count.set(k, (count.get(k) ?? 0) + 1);
  const own = new Set(current ? keywordsOf(sidecars[current]?.meta) : []);
  return [...count.entries()]
    .filter(([k]) => !own.has(k))
    .sort((a, b) => b[1] - a[1])
    .slice(0, limit)
    .map(([k]) => k);
}

// ---- libraries stored in the settings store ----

export interface KeywordGroup {
  name: string;
  keywords: string[];
}

export interface MetaPreset {
  name: string;
  title?: string;
  caption?: string;
  creator?: string;
  copyright?: string;
  keywords?: string[];
}

export const PRESET_TEXTS = ["title", "caption", "creator", "copyright"] as const;

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function keywordGroups(stored: unknown): KeywordGroup[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter(isObj).filter((g) => typeof g.name === "string").map((g) => ({ name: g.name as string, keywords: texts(g.keywords) }));
}

/** A preset as stored: every field but the name left out when empty. */
export function cleanPreset(p: Partial<MetaPreset> & { name: string }): MetaPreset {
  const out: MetaPreset = { name: p.name };
  for (const k of PRESET_TEXTS) if (typeof p[k] === "string" && p[k]) out[k] = p[k];
  const kws = texts(p.keywords);
  if (kws.length) out.keywords = kws;
  return out;
}

export function metaPresets(stored: unknown): MetaPreset[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter(isObj).filter((p) => typeof p.name === "string").map((p) => cleanPreset(p as unknown as MetaPreset));
}

/** The fields a preset sets on a photo: its texts, and its keywords after the photo's own. */
export function presetFields(preset: MetaPreset, meta: Partial<Meta>): Partial<Meta> | null {
  const out: Partial<Meta> = {};
  for (const k of PRESET_TEXTS) if (preset[k]) out[k] = preset[k];
  if (preset.keywords?.length) out.keywords = unionKeywords(keywordsOf(meta), preset.keywords);
  return Object.keys(out).length ? out : null;
}

export function applyMetaPreset(preset: MetaPreset, store: StoreLike = useStore) {
  return changeEach(metaTargets(store.getState()), (m) => presetFields(preset, m), store);
}

export interface SettingsIo {
  readSettings: (name: string) => Promise<unknown>;
  writeSettings: (name: string, data: unknown) => Promise<unknown>;
}

export interface LibraryState<T> {
  list: T[];
  /** "blocked": the stored list could not be read, so it is never written over. */
  read: "no" | "yes" | "blocked";
  /** The last write failed: the list shown is not the one stored. */
  unsaved: boolean;
}

export interface Library<T> {
  use: UseBoundStore<StoreApi<LibraryState<T>>>;
  load(): Promise<void>;
  /** Changes the list and writes it whole; refused while the stored list is unknown. */
  change(fn: (list: T[]) => T[]): Promise<boolean>;
}

export interface LibraryTexts {
  blocked: string;
  /** The failed write's status, before the reason. */
  failed: string;
}

/**
 * A list kept in one settings document: read when first shown (nothing stored reads as empty),
 * written whole after every change. A read that fails leaves the list unknown, and a change then
 * tries the read again first rather than replace the stored list with the shown one.
 */
export function createLibrary<T>(name: string, shape: (stored: unknown) => T[], texts: LibraryTexts, io: () => SettingsIo, say: (s: string) => void): Library<T> {
  const use = create<LibraryState<T>>()(() => ({ list: [], read: "no", unsaved: false }));
  let loading: Promise<void> | null = null;
  const load = (): Promise<void> => {
    if (use.getState().read === "yes") return Promise.resolve();
    loading ??= (async () => {
      try {
        const stored = await io().readSettings(name);
        use.setState({ list: stored === null || stored === undefined ? [] : shape(stored), read: "yes" });
      } catch {
        use.setState({ read: "blocked" });
      } finally {
        loading = null;
      }
    })();
    return loading;
  };
  return {
    use,
    load,
    async change(fn) {
      await load();
      if (use.getState().read !== "yes") {
        say(texts.blocked);
        return false;
      }
      const list = fn(use.getState().list);
      use.setState({ list });
      try {
        await io().writeSettings(name, list);
        use.setState({ unsaved: false });
      } catch (e) {
        use.setState({ unsaved: true });
        say(`${texts.failed} ${e instanceof Error ? e.message : String(e)}`);
      }
      return true;
    },
  };
}

// ---- shooting data ----

/** "1/250s" below a second (the reciprocal rounded), "2s" from a second on; empty without a time. */
export function shutterText(s: number | null | undefined): string {
  if (!s || !Number.isFinite(s) || s <= 0) return "";
  return s >= 1 ? `${Math.round(s * 10) / 10}s` : `1/${Math.round(1 / s)}s`;
}

/** An OpenStreetMap address that marks the position and names the photo. */
export function mapUrl(lat: number, lon: number, fileName: string): string {
  const q = new URLSearchParams({ mlat: lat.toFixed(6), mlon: lon.toFixed(6), query: fileName });
  return `https://www.openstreetmap.org/?${q.toString()}#map=16/${lat.toFixed(6)}/${lon.toFixed(6)}`;
}

export interface ExifRow {
  label: string;
  value: string;
}

/** The rows of the EXIF table; empty before the photo's `Info` is known. */
export function exifRows(fileName: string, info: Info | null | undefined, meta: Partial<Meta> | undefined): ExifRow[] {
  if (!info) return [];
  const dash = "—";
  const stars = (n: unknown) => (typeof n === "number" && n > 0 ? "★".repeat(Math.min(5, Math.round(n))) : dash);
  const shift = typeof meta?.timeShift === "number" ? meta.timeShift : 0;
  const at = captureTime(info.timestamp, meta);
  const when = (sec: number) => new Date(sec * 1000).toLocaleString();
  let date = dash;
  if (at !== null) date = shift ? `${when(at)} (수정됨, 원래 ${when(at - shift)})` : when(at);
  const gps = gpsOf(info);
  let place = dash;
  if (gps) place = `${gps.lat.toFixed(5)}, ${gps.lon.toFixed(5)}${gps.alt ? ` · ${Math.round(gps.alt)} m` : ""}`;
  return [
    { label: "File", value: fileName },
    { label: "Camera", value: `${info.make ?? ""} ${info.model ?? ""}`.trim() },
    { label: "Lens", value: info.lens || dash },
    { label: "Size", value: `${info.width} × ${info.height}` },
    { label: "ISO", value: info.iso ? String(info.iso) : dash },
    { label: "Shutter", value: shutterText(info.shutter) || dash },
    { label: "Aperture", value: info.aperture ? `f/${info.aperture}` : dash },
    { label: "Focal length", value: info.focalLen ? `${info.focalLen}mm` : dash },
    { label: "Date", value: date },
    { label: "GPS", value: place },
    { label: "Rating", value: stars(meta?.rating) },
    { label: "Label", value: typeof meta?.label === "string" && meta.label ? meta.label : dash },
    { label: "Client note", value: typeof meta?.clientNote === "string" && meta.clientNote ? meta.clientNote : dash },
    { label: "Client stars", value: stars(meta?.clientRating) },
  ];
}

/** The photo's position (latitude, longitude, altitude), when it has one. */
export function gpsOf(info: Info): { lat: number; lon: number; alt: number } | null {
  const g = info.gps;
  if (!Array.isArray(g) || g.length < 2 || !Number.isFinite(g[0]) || !Number.isFinite(g[1])) return null;
  return { lat: g[0], lon: g[1], alt: Number.isFinite(g[2]) ? g[2] : 0 };
}

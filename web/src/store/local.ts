// The page's local storage. Storage may be missing (tests, private windows), full, or hold
// text another version wrote; none of that may break the page, and a full storage must not
// silently stop remembering things either.

import type { JsonValue } from "../core/types";

export type KeyValueStore = Pick<Storage, "getItem" | "setItem" | "removeItem" | "key" | "length">;

/** Per-folder keys: one entry per folder ever opened, so these are what a full storage gives up. */
export const PRUNABLE_PREFIXES = ["halvane.view.", "halvane.last.", "halvane.order."] as const;

/** Last write time of each per-folder key, so the oldest can go first when the storage is full. */
export const WRITE_TIMES_KEY = "halvane.lsTimes";

let override: KeyValueStore | null | undefined;

/** Points the helpers at another storage (tests); undefined goes back to the window's. */
export function setKeyValueStore(store: KeyValueStore | null | undefined): void {
  override = store;
}

function storage(): KeyValueStore | null {
  if (override !== undefined) return override;
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

const prunable = (key: string): boolean => PRUNABLE_PREFIXES.some((p) => key.startsWith(p));

/** The stored text of a key, or null when absent or when storage cannot be read. */
export function lsGet(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/**
 * The stored JSON of a key when `guard` accepts it. Absent or unreadable text, and values of
 * another shape (another version wrote them, or someone edited them), give the fallback.
 * Without a guard, the value must be of the fallback's kind (a list, an object, a number...);
 * a null fallback takes any JSON, which the caller then checks itself.
 */
export function lsJson<T>(key: string, guard: (v: unknown) => v is T, fallback: T): T;
export function lsJson<T>(key: string, fallback: T): T;
export function lsJson<T>(key: string, guardOrFallback: unknown, fallback?: T): T {
  const guarded = typeof guardOrFallback === "function";
  const fb = (guarded ? fallback : guardOrFallback) as T;
  const guard = guarded ? (guardOrFallback as (v: unknown) => v is T) : sameKindAs(fb);
  const text = lsGet(key);
  if (text === null) return fb;
  try {
    const v: unknown = JSON.parse(text);
    return guard(v) ? v : fb;
  } catch {
    return fb;
  }
}

function sameKindAs<T>(fallback: T): (v: unknown) => v is T {
  if (fallback === null || fallback === undefined) return (_v): _v is T => true;
  if (Array.isArray(fallback)) return (v): v is T => Array.isArray(v);
  if (typeof fallback === "object") return (v): v is T => isJsonObject(v);
  return (v): v is T => typeof v === typeof fallback;
}

export const isJsonObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
export const isJsonArray = (v: unknown): v is unknown[] => Array.isArray(v);
export const anyJson = (_v: unknown): _v is JsonValue => true;

/** The texts of a stored list; entries that are not texts are left out. */
export function lsStrings(key: string, fallback: string[] = []): string[] {
  const list = lsJson(key, isJsonArray, null);
  return list ? list.filter((x): x is string => typeof x === "string") : fallback;
}

function readTimes(s: KeyValueStore): Record<string, number> {
  try {
    const v: unknown = JSON.parse(s.getItem(WRITE_TIMES_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, number>) : {};
  } catch {
    return {};
  }
}

function writeTimes(s: KeyValueStore, times: Record<string, number>): void {
  try {
    s.setItem(WRITE_TIMES_KEY, JSON.stringify(times));
  } catch {
    /* the index is a hint; losing it only makes pruning less exact */
  }
}

function prunableKeys(s: KeyValueStore): string[] {
  const keys: string[] = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (k !== null && prunable(k)) keys.push(k);
  }
  return keys;
}

/**
 * Drops the oldest quarter (at least one) of the per-folder keys other than `keep`.
 * Keys missing from the time index are older than any that has a time.
 */
function pruneOldest(s: KeyValueStore, times: Record<string, number>, keep: string): boolean {
  const keys = prunableKeys(s).filter((k) => k !== keep);
  if (!keys.length) return false;
  keys.sort((a, b) => (times[a] ?? -1) - (times[b] ?? -1));
  const n = Math.max(1, Math.ceil(keys.length / 4));
  for (const k of keys.slice(0, n)) {
    s.removeItem(k);
    delete times[k];
  }
  return true;
}

/**
 * Stores a text. When the storage is full, the oldest per-folder entries make room; true when
 * the text was stored.
 */
export function lsSet(key: string, value: string): boolean {
  const s = storage();
  if (!s) return false;
  const times = readTimes(s);
  const track = prunable(key);
  for (;;) {
    try {
      s.setItem(key, value);
      break;
    } catch {
      try {
        if (!pruneOldest(s, times, key)) {
          if (track) writeTimes(s, times);
          return false;
        }
      } catch {
        return false;
      }
    }
  }
  if (track) {
    times[key] = Date.now();
    // Keys removed behind our back (another window, the user) leave no stale times.
    for (const k of Object.keys(times)) if (s.getItem(k) === null) delete times[k];
    writeTimes(s, times);
  }
  return true;
}

/** Removes a key; storage failures are ignored. */
export function lsRemove(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    /* nothing to remove from a storage that cannot be reached */
  }
}

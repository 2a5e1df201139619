// The page's form of an image sidecar, and what happens to a record read from disk.

import { defaultAdjust, defaultMeta, normalizeAdjust, normalizeMeta, type Adjust, type Meta } from "../develop/adjust";
import type { JsonObject } from "../core/types";

export interface SidecarRecord {
  v: 1;
  meta: Meta;
  adjust: Adjust;
  /** Revision of the camera defaults given to a non-raw photo. */
  defaultsRev?: number;
}

export function freshRecord(): SidecarRecord {
  return { v: 1, meta: defaultMeta(), adjust: defaultAdjust() };
}

const isObj = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);

/** A stored record made whole; anything that is not a record gives a fresh one. */
export function normalizeRecord(stored: unknown): SidecarRecord {
  if (!isObj(stored)) return freshRecord();
  const out: SidecarRecord = { v: 1, meta: normalizeMeta(stored.meta), adjust: normalizeAdjust(stored.adjust) };
  if (typeof stored.defaultsRev === "number" && Number.isFinite(stored.defaultsRev)) out.defaultsRev = stored.defaultsRev;
  return out;
}

/** The stored variant records of a base record (non-null entries of its `variants`). */
export function storedVariants(stored: unknown): [string, unknown][] {
  if (!isObj(stored) || !isObj(stored.variants)) return [];
  return Object.entries(stored.variants).filter(
    ([id, rec]) => rec !== null && rec !== undefined && /^[A-Za-z0-9]+$/.test(id),
  );
}

export function cloneRecord(r: SidecarRecord): SidecarRecord {
  return JSON.parse(JSON.stringify(r)) as SidecarRecord;
}

export function cloneAdjust(a: Adjust): Adjust {
  return JSON.parse(JSON.stringify(a)) as Adjust;
}

function canonical(v: unknown): string {
  if (Array.isArray(v)) return "[" + v.map((x) => (x === undefined ? "null" : canonical(x))).join(",") + "]";
  if (isObj(v)) {
    const keys = Object.keys(v)
      .filter((k) => v[k] !== undefined)
      .sort();
    return "{" + keys.map((k) => JSON.stringify(k) + ":" + canonical(v[k])).join(",") + "}";
  }
  return JSON.stringify(v) ?? "null";
}

/** Equality as stored: key order does not count, absent and undefined are alike. */
export function sameJson(a: unknown, b: unknown): boolean {
  return canonical(a) === canonical(b);
}

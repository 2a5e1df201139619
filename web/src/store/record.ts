// The page's form of an image sidecar, and what happens to a record read from disk.

import { freeze } from "immer";
import { defaultAdjust, defaultMeta, markNormalized, normalizeAdjust, normalizeMeta, type Adjust, type Meta } from "../develop/adjust";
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

/**
 * A record as the store keeps it: frozen, since every version shares its unchanged parts
 * with the ones before it (the undo history holds them), and known to be whole, so the
 * renderer does not make it whole again on every draw.
 */
export function sharedRecord(r: SidecarRecord): SidecarRecord {
  markNormalized(r.adjust);
  return freeze(r, true);
}

export { sameJson } from "../core/equal";

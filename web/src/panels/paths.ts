// Dotted field paths into an adjustment record ("liquify.strokes", "hsl.3.sat"): how every
// section names the fields it edits, resets, copies and applies.

import type { Adjust } from "../develop/adjust";

type Bag = Record<string, unknown>;

const isBag = (v: unknown): v is Bag => typeof v === "object" && v !== null;
const clone = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

/** The value at `path`, or undefined when any step is missing. */
export function getPath(obj: unknown, path: string): unknown {
  let at: unknown = obj;
  for (const key of path.split(".")) {
    if (!isBag(at)) return undefined;
    at = at[key];
  }
  return at;
}

/** Sets `path`, creating missing objects on the way; undefined deletes the last key. */
export function setPath(obj: object, path: string, value: unknown): void {
  const keys = path.split(".");
  let at = obj as Bag;
  for (const key of keys.slice(0, -1)) {
    if (!isBag(at[key])) {
      if (value === undefined) return; // nothing there to delete
      at[key] = {};
    }
    at = at[key] as Bag;
  }
  const last = keys[keys.length - 1];
  if (value === undefined) {
    if (Array.isArray(at)) at[Number(last)] = undefined;
    else delete at[last];
  } else at[last] = clone(value);
}

/** Copies of the values at `paths` of a record, by path. */
export function valuesAt(adjust: unknown, paths: readonly string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const p of paths) out[p] = clone(getPath(adjust, p));
  return out;
}

/**
 * The top-level fields of `target` that `values` touch, each the target's own value with the
 * paths set in it: what writing those values into another photo may replace, and nothing more.
 */
export function fieldsFor(target: Adjust, values: Record<string, unknown>): Partial<Adjust> {
  const holder: Bag = {};
  for (const path of Object.keys(values)) {
    const top = path.split(".")[0];
    if (!(top in holder)) holder[top] = clone((target as unknown as Bag)[top]);
  }
  for (const [path, v] of Object.entries(values)) setPath(holder, path, v);
  return holder as Partial<Adjust>;
}

/** True when any path holds a different value (as JSON) in the two records. */
export function differsAt(a: unknown, b: unknown, paths: readonly string[]): boolean {
  return paths.some((p) => JSON.stringify(getPath(a, p) ?? null) !== JSON.stringify(getPath(b, p) ?? null));
}

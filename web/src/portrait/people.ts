// The people side of the portrait engine as the store sees it: per-person portrait settings
// folded in and out of a record, matched to the faces the detection found.

import type { JsonObject, JsonValue } from "../core/types";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import { realPath } from "../store/address";
import { detectionOf, ensureDetection, type Detection } from "./detect";

import { matchFaces, peopleEntries, type PersonEntry } from "./match";

export { detectionOf, noteDetection, type Detection, type FaceAnchor } from "./detect";
export { matchFaces, type PersonEntry } from "./match";

export interface PersonPick {
  path: string;
  face: number;
}

/** The per-person settings a person's entry holds in place of the record's global ones. */
export const PERSON_KEYS = ["skinRetouch", "faceFix", "hair"] as const;

type AfterDetection = (path: string, record: Adjust) => Promise<unknown>;
const preparers: AfterDetection[] = [];

/** Registers a step that follows a photo's detection ahead of use (the skin map). */
export function onPredetect(fn: AfterDetection): void {
  preparers.push(fn);
}

// The store imports this module, so its records are reached when first needed.
const storeRecord = async (address: string): Promise<Adjust | null> => {
  const { useStore } = await import("../store");
  return useStore.getState().sidecars[address]?.adjust ?? null;
};

/**
 * Starts the people analysis (and what follows it) of those photos ahead of use, one photo at a
 * time; failures are swallowed. Photos without a loaded record are analysed as developed by
 * default.
 */
export async function predetect(addresses: readonly string[], _quiet = false, recordOf: (address: string) => Promise<Adjust | null> = storeRecord): Promise<void> {
  const seen = new Set<string>();
  for (const address of addresses) {
    const file = realPath(address);
    if (seen.has(file)) continue;
    seen.add(file);
    try {
      const record = (await recordOf(address)) ?? defaultAdjust();
      await ensureDetection(file, record);
      for (const fn of preparers) await fn(file, record).catch(() => undefined);
    } catch {
      /* a photo that cannot be analysed is skipped */
    }
  }
}

/**
 * Re-fits the AI masks and face positions of a photo's AI and automatic layers to that photo
 * (after they were pasted or synced from another); resolves to how many were rebound, 0 on failure.
 */
export async function rebindAiLayers(address: string): Promise<number> {
  // The layer operations import the store, which imports this module: reached when first needed.
  const { layers } = await import("../panels/layers");
  return layers.rebindAiLayers(address).catch(() => 0);
}

const isObj = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);
const clone = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

/** Faces in person-number order: by anchor x, then y. Returns the original indices. */
export function faceOrder(detection: Detection): number[] {
  return detection.faces
    .map((f, i) => ({ f, i }))
    .sort((a, b) => a.f.x - b.f.x || a.f.y - b.f.y)
    .map((e) => e.i);
}

const entriesOf = (adjust: Pick<Adjust, "people">): PersonEntry[] => peopleEntries(adjust.people);

function entryFor(adjust: Adjust, detection: Detection, face: number): PersonEntry | null {
  const entries = entriesOf(adjust);
  const at = matchFaces(detection, entries).get(face);
  return at === undefined ? null : entries[at];
}

function liquifyParts(v: JsonValue | undefined): { face: JsonValue; body: JsonValue } {
  const o = isObj(v) ? v : {};
  return { face: clone(o.face ?? {}), body: clone(o.body ?? {}) };
}

const holdsValue = (v: unknown): boolean =>
  v !== undefined && v !== null && !(isObj(v) && Object.keys(v).length === 0);

/** The record with one person's portrait settings in place of the global ones. */
export function foldPerson(adjust: Adjust, detection: Detection, face: number): Adjust {
  const out = clone(adjust);
  const entry = entryFor(adjust, detection, face);
  for (const k of PERSON_KEYS) {
    const v = entry?.[k];
    if (v === undefined) delete out[k];
    else out[k] = clone(v);
  }
  const global = isObj(out.liquify) ? out.liquify : {};
  out.liquify = { ...global, ...liquifyParts(entry?.liquify) };
  return out;
}

/**
 * Writes the person's edited settings back into their `people` entry (made when new) and gives
 * the record its global portrait settings again. Other changes of the edit stay.
 */
export function unfoldPerson(original: Adjust, edited: Adjust, detection: Detection, face: number): Adjust {
  const out = clone(edited);
  for (const k of PERSON_KEYS) {
    if (original[k] === undefined) delete out[k];
    else out[k] = clone(original[k]);
  }
  const editedLiq = isObj(edited.liquify) ? edited.liquify : {};
  const origLiq = isObj(original.liquify) ? original.liquify : undefined;
  if (origLiq) out.liquify = { ...clone(origLiq), strokes: clone(editedLiq.strokes ?? origLiq.strokes) } as JsonValue;
  else if (editedLiq.strokes !== undefined) out.liquify = { face: {}, body: {}, strokes: clone(editedLiq.strokes) };
  else delete out.liquify;
  if (isObj(out.liquify) && out.liquify.strokes === undefined) delete out.liquify.strokes;

  return updatePerson(out, detection, face, (entry) => {
    for (const k of PERSON_KEYS) {
      if (holdsValue(edited[k])) entry[k] = clone(edited[k]);
      else delete entry[k];
    }
    const parts = liquifyParts(edited.liquify);
    if (holdsValue(parts.face) || holdsValue(parts.body)) entry.liquify = parts as JsonValue;
    else delete entry.liquify;
  }, original);
}

const keeps = (e: PersonEntry): boolean => e.off === true || PERSON_KEYS.some((k) => holdsValue(e[k])) || holdsValue(e.liquify);

function withEntries(adjust: Adjust, entries: PersonEntry[]): Adjust {
  const out = { ...adjust };
  if (entries.length) out.people = entries as unknown as JsonValue;
  else delete out.people;
  return out;
}

/**
 * Changes one person's entry through `fn` (working on a copy, made when the face has none) and
 * keeps only the entries that are off or hold values. `from` is the record whose entries are
 * read (the record itself when not given).
 */
export function updatePerson(adjust: Adjust, detection: Detection, face: number, fn: (entry: PersonEntry) => void, from: Adjust = adjust): Adjust {
  const entries = entriesOf(from).map(clone);
  const at = matchFaces(detection, entries).get(face);
  const f = detection.faces[face];
  if (!f) return adjust;
  const entry: PersonEntry = at !== undefined ? entries[at] : { id: `p${Date.now().toString(36)}${face}`, at: { x: f.x, y: f.y }, size: f.size };
  fn(entry);
  if (at === undefined) entries.push(entry);
  return withEntries(adjust, entries.filter(keeps));
}

/** Gives the other faces a copy of one person's values (their own `off` marks stay). */
export function copyPerson(adjust: Adjust, detection: Detection, face: number, to: readonly number[]): Adjust {
  const source = entryFor(adjust, detection, face);
  let out = adjust;
  for (const t of to) {
    if (t === face) continue;
    out = updatePerson(out, detection, t, (entry) => {
      for (const k of PERSON_KEYS) {
        if (source && holdsValue(source[k])) entry[k] = clone(source[k]);
        else delete entry[k];
      }
      if (source && holdsValue(source.liquify)) entry.liquify = clone(source.liquify);
      else delete entry.liquify;
    });
  }
  return out;
}

/** Clears a person: their entry keeps its `id`, `at` and `size` only. */
export function clearPerson(adjust: Adjust, detection: Detection, face: number): Adjust {
  const entries = entriesOf(adjust).map(clone);
  const at = matchFaces(detection, entries).get(face);
  if (at === undefined) return adjust;
  const e = entries[at];
  entries[at] = { id: e.id, at: e.at, size: e.size };
  return withEntries(adjust, entries);
}

/** The stored entry of a detected face, or null. */
export function personEntry(adjust: Adjust, detection: Detection, face: number): PersonEntry | null {
  return entryFor(adjust, detection, face);
}

/**
 * The face at (x, y) (picture fractions): among the faces whose box holds the point, or lacking
 * a box lie within half their size of it (x scaled by the aspect), the one whose anchor is
 * nearest; null when there is none.
 */
export function faceAt(detection: Detection, x: number, y: number): number | null {
  const aspect = detection.aspect && detection.aspect > 0 ? detection.aspect : 1;
  let best: number | null = null;
  let nearest = Infinity;
  detection.faces.forEach((f, i) => {
    const d = Math.hypot((x - f.x) * aspect, y - f.y);
    const b = f.box;
    const on = b ? x >= b.x && x <= b.x + b.w && y >= b.y && y <= b.y + b.h : d <= f.size / 2;
    if (on && d < nearest) [nearest, best] = [d, i];
  });
  return best;
}

/** The detection and face index of a people-bar pick on this photo, or null. */
export function personFace(pick: PersonPick | null | undefined, path: string): { detection: Detection; face: number } | null {
  // Detections belong to the photo file, so a variant's pick finds them under the file's path.
  const file = realPath(path);
  if (!pick || (pick.path !== path && pick.path !== file)) return null;
  const detection = detectionOf(file);
  if (!detection || !detection.faces[pick.face]) return null;
  return { detection, face: pick.face };
}

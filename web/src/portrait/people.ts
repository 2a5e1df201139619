// The people side of the portrait engine as the store sees it: per-person portrait settings
// folded in and out of a record, and the detections held in memory. Until the engine runs
// its analysis nothing is ever detected, so every caller takes its "no people" path.

import type { JsonObject, JsonValue } from "../core/types";
import type { Adjust } from "../develop/adjust";

export interface FaceAnchor {
  /** Anchor point in picture fractions. */
  x: number;
  y: number;
  /** Face size in picture fractions. */
  size: number;
}

export interface Detection {
  faces: FaceAnchor[];
  bodies?: JsonValue[];
  hands?: JsonValue[];
  /** Width over height of the analysed picture. */
  aspect?: number;
  [key: string]: unknown;
}

export interface PersonEntry {
  id: string;
  at: { x: number; y: number };
  size: number;
  off?: boolean;
  skinRetouch?: JsonValue;
  faceFix?: JsonValue;
  hair?: JsonValue;
  liquify?: JsonValue;
}

export interface PersonPick {
  path: string;
  face: number;
}

/** The per-person settings a person's entry holds in place of the record's global ones. */
export const PERSON_KEYS = ["skinRetouch", "faceFix", "hair"] as const;

const detections = new Map<string, Detection>();

/** The people detection of a photo held in memory, or undefined when none was made. */
export function detectionOf(path: string): Detection | undefined {
  return detections.get(path);
}

/** Stores an analysis result for a photo (the engine calls it); null drops it. */
export function noteDetection(path: string, detection: Detection | null): void {
  if (detection) detections.set(path, detection);
  else detections.delete(path);
}

/** Starts the people analysis of those photos ahead of use; failures are swallowed. */
export async function predetect(_addresses: readonly string[], _quiet = false): Promise<void> {
  // The analysis runs where the engine is; without it there is nothing to start.
}

/** Re-fits the AI masks and face positions of a photo's AI layers; resolves to how many were rebound. */
export async function rebindAiLayers(_address: string): Promise<number> {
  return 0;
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

function entriesOf(adjust: Pick<Adjust, "people">): PersonEntry[] {
  const list = adjust.people;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (e): e is PersonEntry & JsonObject =>
      isObj(e) && typeof e.id === "string" && isObj(e.at) && typeof e.size === "number",
  ) as unknown as PersonEntry[];
}

/**
 * Pairs detected faces with stored entries: anchor distance (x scaled by the picture's aspect)
 * over the larger size, below 0.75, closest pairs first. Face index -> entry index.
 */
export function matchFaces(detection: Detection, entries: readonly PersonEntry[]): Map<number, number> {
  const aspect = detection.aspect && detection.aspect > 0 ? detection.aspect : 1;
  const pairs: { f: number; e: number; d: number }[] = [];
  detection.faces.forEach((face, f) => {
    entries.forEach((entry, e) => {
      const dx = (face.x - entry.at.x) * aspect;
      const dy = face.y - entry.at.y;
      const d = Math.hypot(dx, dy) / Math.max(face.size, entry.size, 1e-9);
      if (d < 0.75) pairs.push({ f, e, d });
    });
  });
  pairs.sort((a, b) => a.d - b.d);
  const out = new Map<number, number>();
  const used = new Set<number>();
  for (const p of pairs) {
    if (out.has(p.f) || used.has(p.e)) continue;
    out.set(p.f, p.e);
    used.add(p.e);
  }
  return out;
}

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

  const entries = entriesOf(original).map(clone);
  const at = matchFaces(detection, entries).get(face);
  const f = detection.faces[face];
  const entry: PersonEntry =
    at !== undefined ? entries[at] : { id: `p${Date.now().toString(36)}${face}`, at: { x: f.x, y: f.y }, size: f.size };
  for (const k of PERSON_KEYS) {
    if (holdsValue(edited[k])) entry[k] = clone(edited[k]);
    else delete entry[k];
  }
  const parts = liquifyParts(edited.liquify);
  if (holdsValue(parts.face) || holdsValue(parts.body)) entry.liquify = parts as JsonValue;
  else delete entry.liquify;
  if (at === undefined) entries.push(entry);
  const kept = entries.filter((e) => e.off || PERSON_KEYS.some((k) => holdsValue(e[k])) || holdsValue(e.liquify));
  if (kept.length) out.people = kept as unknown as JsonValue;
  else delete out.people;
  return out;
}

/** The detection and face index of a people-bar pick on this photo, or null. */
export function personFace(pick: PersonPick | null | undefined, path: string): { detection: Detection; face: number } | null {
  // Detections belong to the photo file, so a variant's pick finds them under the file's path.
  const file = path.replace(/#[A-Za-z0-9]+$/, "");
  if (!pick || (pick.path !== path && pick.path !== file)) return null;
  const detection = detectionOf(file);
  if (!detection || !detection.faces[pick.face]) return null;
  return { detection, face: pick.face };
}
